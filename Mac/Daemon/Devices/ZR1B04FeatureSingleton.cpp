#include "Devices/ZR1B04FeatureSingleton.h"

#include "Devices/PZDeviceIdentification.h"

ZR1B04FeatureSingleton* ZR1B04FeatureSingleton::MarvessaInstance() {
    // Made once, thread-safely; bridges share its dictionaries, so they outlive it if need be.
    static ZR1B04FeatureSingleton instance;
    return &instance;
}

ZR1B04FeatureSingleton* ZR1B04FeatureSingleton::QuillonInstance() {
    static ZR1B04FeatureSingleton instance;
    return &instance;
}

ZR1B04FeatureSingleton* ZR1B04FeatureSingleton::sharedInstanceForModelId(std::uint64_t modelId) {
    if (modelId == PZDeviceIdentification::kLumenorModelId) return MarvessaInstance();
    if (modelId == PZDeviceIdentification::kCorvexModelId) return QuillonInstance();
    return nullptr;
}

void ZR1B04FeatureSingleton::resetForTesting() {
    MarvessaInstance()->initOnce();
    QuillonInstance()->initOnce();
}

void ZR1B04FeatureSingleton::initOnce() {
    mDictionaryCtrlIdToTask = std::make_shared<CtrlIdToTask>();
    mDictionaryCtrlIdToTaskOnboarding = std::make_shared<CtrlIdToTask>();
    mDictionaryCtrlIdToAutoRepeatStateMachine = std::make_shared<CtrlIdToAutoRepeatStateMachine>();
    mDictionaryCtrlIdToReportingCache = std::make_shared<CtrlIdToReportingCache>();
    mDictionaryTaskIdToGestureHandler = std::make_shared<TaskIdToGestureHandler>();
    mDictionaryCtrlIdToGestureTaskId = std::make_shared<CtrlIdToGestureTaskId>();
}
