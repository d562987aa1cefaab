#pragma once

#include <memory>
#include <vector>

#include "Basics.h"

namespace devio {

class IDevice;

// Common interface of every feature object. Each feature interface (IFeature0003FirmwareInfo ...)
// declares `static constexpr int FEATURE_ID` so that IDevice::feature<T>() can find it.
class IFeature {
public:
    virtual ~IFeature() = default;
    virtual int id() = 0;
    virtual bool sendFeatureCommand(int function, const std::vector<Byte>& params, std::vector<Byte>& reply,
                                    Cached cached) = 0;
    virtual bool sendFeatureCommandWithMatch(int function, const std::vector<Byte>& params,
                                             std::vector<Byte>& reply, Cached cached,
                                             const std::vector<unsigned int>& match) = 0;
    virtual bool sendFeatureCommand(int function, const std::vector<Byte>& params) = 0;
    virtual bool configured() = 0;
    virtual bool pending() = 0;
    virtual std::shared_ptr<IDevice> device() = 0;
    virtual bool obsolete() = 0;
    virtual bool sw_hidden() = 0;
    virtual bool eng_hidden() = 0;
    virtual unsigned int feature_index() = 0;
    virtual unsigned int version() = 0;
    virtual std::shared_ptr<IFeature> as_ifeature() = 0;

    class FeatureReport {
    public:
        virtual ~FeatureReport() = default;
        virtual void onFeatureReport(int /*function*/, const std::vector<Byte>& /*payload*/) {}
        virtual void onUnexpectedResponse(unsigned int /*function*/, unsigned int /*swid*/,
                                          const std::vector<Byte>& /*payload*/) {}
    };
};

}  // namespace devio
