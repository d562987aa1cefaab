#pragma once

// What every feature unit shares: the core feature units are pulled in with it (their markers are
// constructed by this unit's start-up), its own marker sets its inclusion flag, and the class registers
// its creation function with the feature factory.

#include <atomic>
#include <memory>

#include "Feature.h"
#include "Features/IFeature0000Root.h"
#include "Features/IFeature0001FeatureSet.h"
#include "Features/IFeature0003FirmwareInfo.h"
#include "Features/IFeature0005DeviceNameType.h"
#include "Features/IFeature1D4BWirelessStatus.h"

namespace devio {

// A feature version asked of the device's root feature (afresh, not from the reply cache) by the first
// call that needs it, from whichever thread; 255 while it is not known.
class LazyFeatureVersion {
  public:
    static constexpr unsigned int kUnknown = 255;

    unsigned int get(Feature& feature) {
        if (held_.load() == kUnknown) ask(feature);
        return held_.load();
    }
    // What is known now, without asking (for the reader thread, which must not send).
    unsigned int held() const { return held_.load(); }

  private:
    void ask(Feature& feature) {
        auto device = feature.device();
        if (!device) return;
        auto root = device->feature_by_id(0);
        if (!root) return;
        auto cast = std::dynamic_pointer_cast<IFeature0000Root>(root);
        if (!cast) {
            set_error(ERR_GENERAL, 0, errtext::CANNOT_CAST);
            return;
        }
        unsigned int v = 0;
        if (cast->GetFeature(static_cast<unsigned int>(feature.id()), nullptr, nullptr, nullptr, nullptr, &v,
                             Cached::No))
            held_ = v;
    }

    std::atomic<unsigned int> held_{kUnknown};
};

}  // namespace devio

// ID is the feature id in four hexadecimal digits without prefix (6501, 40A0 ...).
#define DEVIO_FEATURE_UNIT(ID, CLASS)                                                           \
    namespace {                                                                                 \
    unsigned char inclusion_##ID = 0;                                                           \
    }                                                                                           \
    IFeatureForceInclusion##ID::IFeatureForceInclusion##ID() {                                  \
        if (inclusion_##ID != 1) inclusion_##ID = 1;                                            \
    }                                                                                           \
    std::shared_ptr<Feature> CLASS::create_feature(Byte index, std::weak_ptr<IDevice> device) { \
        return std::make_shared<CLASS>(index, std::move(device));                               \
    }                                                                                           \
    DEVIO_REGISTER_FEATURE(0x##ID, CLASS)
