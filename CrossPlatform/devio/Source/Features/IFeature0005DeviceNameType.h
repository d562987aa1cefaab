#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Basics.h"

namespace devio {

// Feature 0x0005: the device's fixed name and its device type.
class IFeature0005DeviceNameType {
  public:
    static constexpr int FEATURE_ID = 0x0005;
    // The device-type code byte; the library gives the codes no names.
    enum Type : std::int32_t {};

    virtual ~IFeature0005DeviceNameType() = default;
    virtual bool GetCount(unsigned int* length) = 0;
    // One chunk of the name from a byte offset: the whole reply payload.
    virtual bool GetDeviceName(Byte offset, std::vector<Byte>* chunk) = 0;
    virtual bool GetDeviceType(Byte* type) = 0;
    virtual bool GetDeviceType(Type& type) = 0;
    // The whole name, read once and kept.
    virtual bool GetDeviceName(std::string* name) = 0;
};

class IFeatureForceInclusion0005 {
  public:
    IFeatureForceInclusion0005();
};
static IFeatureForceInclusion0005 ForceInclusion0005;

}  // namespace devio
