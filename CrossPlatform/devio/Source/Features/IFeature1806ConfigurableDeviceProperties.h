#pragma once

#include <vector>

#include "Basics.h"

namespace devio {

// Feature 0x1806: writes the device's configurable name (in pieces of 15 bytes, then committed with its
// length) and its property byte.
class IFeature1806ConfigurableDeviceProperties {
  public:
    static constexpr int FEATURE_ID = 0x1806;

    virtual ~IFeature1806ConfigurableDeviceProperties() = default;
    virtual bool getDeviceNameMaxCount(unsigned int& max) = 0;
    // A caller starts with chunk 0; later pieces follow the first one's offset.
    virtual bool setDeviceName(unsigned int offset, std::vector<Byte> name, unsigned int chunk) = 0;
    virtual bool setDeviceNameCommit(unsigned int length) = 0;
    virtual bool setDeviceProperties(unsigned int value) = 0;
};

class IFeatureForceInclusion1806 {
  public:
    IFeatureForceInclusion1806();
};
static IFeatureForceInclusion1806 ForceInclusion1806;

}  // namespace devio
