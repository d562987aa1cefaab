#pragma once

#include <typeinfo>

#include "Devices/ZR1000FeatureImplementation.h"
#include "Devices/ZR1B04FeatureImplementation.h"
#include "Devices/ZR1B04_PresenterImplementation.h"
#include "Devices/ZRFeatureBridges.h"

// The feature bridges register themselves from their own units; naming each class here keeps its
// unit (and its registration) in the program when it links the static library. A bridge left out
// would be lost without a word, so a test compares this list with what the factory holds.
struct LinkedBridge {
    const std::type_info* type;
    int featureId;
};

template <class Bridge>
LinkedBridge linkedBridge() {
    return {&typeid(Bridge), Bridge::kFeatureID};
}

inline const LinkedBridge kLinkedBridges[] = {
    linkedBridge<ZR0003FeatureImplementation>(),    linkedBridge<ZR0005FeatureImplementation>(),
    linkedBridge<ZR1000FeatureImplementation>(),    linkedBridge<ZR1B04FeatureImplementation>(),
    linkedBridge<ZR2005FeatureImplementation>(),    linkedBridge<ZR2205FeatureImplementation>(),
    linkedBridge<ZR1B04_PresenterImplementation>(),
};
