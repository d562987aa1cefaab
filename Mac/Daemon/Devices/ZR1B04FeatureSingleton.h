#pragma once

#include <cstdint>
#include <map>
#include <memory>

class AutoRepeatStateMachine;
class ZRGestureHandlerBase;

// One holder per presenter model of the dictionaries that every special-keys bridge of that model
// shares: a binding made for one remote of a model holds for every remote of that model. Created
// once each, on first request; the dictionaries are used on the main thread only.
class ZR1B04FeatureSingleton {
  public:
    // The last known reporting of a control.
    struct Reporting {
        unsigned int reporting = 0;
        unsigned int remap = 0;
        unsigned int analytics = 0;
    };
    using CtrlIdToTask = std::map<unsigned int, std::int32_t>;
    using CtrlIdToAutoRepeatStateMachine = std::map<unsigned int, std::shared_ptr<AutoRepeatStateMachine>>;
    using CtrlIdToReportingCache = std::map<unsigned int, Reporting>;
    using TaskIdToGestureHandler = std::map<std::int32_t, std::shared_ptr<ZRGestureHandlerBase>>;
    using CtrlIdToGestureTaskId = std::map<unsigned int, std::int32_t>;

    static ZR1B04FeatureSingleton* MarvessaInstance();
    static ZR1B04FeatureSingleton* QuillonInstance();
    // The holder of the model (0x4C2E1 or 0x4C2E3); null for any other model.
    static ZR1B04FeatureSingleton* sharedInstanceForModelId(std::uint64_t modelId);
    // Both holders start again with empty dictionaries, as in a new process (tests: a binding one
    // test made, such as the pointer's current effect, must not carry into the next). Bridges made
    // before keep the dictionaries they took.
    static void resetForTesting();
    // The same for a device object (anything with modelId()).
    template <class Device>
    static ZR1B04FeatureSingleton* sharedInstanceForDevice(const Device& device) {
        return sharedInstanceForModelId(device.modelId());
    }

    ZR1B04FeatureSingleton(const ZR1B04FeatureSingleton&) = delete;
    ZR1B04FeatureSingleton& operator=(const ZR1B04FeatureSingleton&) = delete;

    // Bridges take these shared dictionaries at creation and change them in place.
    const std::shared_ptr<CtrlIdToTask>& dictionaryCtrlIdToTask() const { return mDictionaryCtrlIdToTask; }
    void setDictionaryCtrlIdToTask(std::shared_ptr<CtrlIdToTask> d) { mDictionaryCtrlIdToTask = std::move(d); }
    const std::shared_ptr<CtrlIdToTask>& dictionaryCtrlIdToTaskOnboarding() const {
        return mDictionaryCtrlIdToTaskOnboarding;
    }
    void setDictionaryCtrlIdToTaskOnboarding(std::shared_ptr<CtrlIdToTask> d) {
        mDictionaryCtrlIdToTaskOnboarding = std::move(d);
    }
    const std::shared_ptr<CtrlIdToAutoRepeatStateMachine>& dictionaryCtrlIdToAutoRepeatStateMachine() const {
        return mDictionaryCtrlIdToAutoRepeatStateMachine;
    }
    void setDictionaryCtrlIdToAutoRepeatStateMachine(std::shared_ptr<CtrlIdToAutoRepeatStateMachine> d) {
        mDictionaryCtrlIdToAutoRepeatStateMachine = std::move(d);
    }
    const std::shared_ptr<CtrlIdToReportingCache>& dictionaryCtrlIdToReportingCache() const {
        return mDictionaryCtrlIdToReportingCache;
    }
    void setDictionaryCtrlIdToReportingCache(std::shared_ptr<CtrlIdToReportingCache> d) {
        mDictionaryCtrlIdToReportingCache = std::move(d);
    }
    const std::shared_ptr<TaskIdToGestureHandler>& dictionaryTaskIdToGestureHandler() const {
        return mDictionaryTaskIdToGestureHandler;
    }
    void setDictionaryTaskIdToGestureHandler(std::shared_ptr<TaskIdToGestureHandler> d) {
        mDictionaryTaskIdToGestureHandler = std::move(d);
    }
    const std::shared_ptr<CtrlIdToGestureTaskId>& dictionaryCtrlIdToGestureTaskId() const {
        return mDictionaryCtrlIdToGestureTaskId;
    }
    void setDictionaryCtrlIdToGestureTaskId(std::shared_ptr<CtrlIdToGestureTaskId> d) {
        mDictionaryCtrlIdToGestureTaskId = std::move(d);
    }

  private:
    // A holder exists only through the two class operations.
    ZR1B04FeatureSingleton() { initOnce(); }
    void initOnce();

    std::shared_ptr<CtrlIdToTask> mDictionaryCtrlIdToTask;
    std::shared_ptr<CtrlIdToTask> mDictionaryCtrlIdToTaskOnboarding;
    std::shared_ptr<CtrlIdToAutoRepeatStateMachine> mDictionaryCtrlIdToAutoRepeatStateMachine;
    std::shared_ptr<CtrlIdToReportingCache> mDictionaryCtrlIdToReportingCache;
    std::shared_ptr<TaskIdToGestureHandler> mDictionaryTaskIdToGestureHandler;
    std::shared_ptr<CtrlIdToGestureTaskId> mDictionaryCtrlIdToGestureTaskId;
};
