#pragma once

// What every feature unit shares: the core feature units are pulled in with it (their markers are
// constructed by this unit's start-up), its own marker sets its inclusion flag, and the class registers
// its creation function with the feature factory.

#include <memory>

#include "Feature.h"
#include "Features/IFeature0000Root.h"
#include "Features/IFeature0001FeatureSet.h"
#include "Features/IFeature0003FirmwareInfo.h"
#include "Features/IFeature0005DeviceNameType.h"
#include "Features/IFeature1D4BWirelessStatus.h"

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
