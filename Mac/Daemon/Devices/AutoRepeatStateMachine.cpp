#include "Devices/AutoRepeatStateMachine.h"

#include <algorithm>
#include <chrono>

#include "Actions/ZRPreferences.h"
#include "platform/core/RunLoop.h"
#include "platform/core/Timer.h"

namespace {

// The keyboard repeat settings count in units of 15 ms. The preference is outside input: more than
// an hour of units is taken as an hour, so the product never overflows.
constexpr std::int64_t kRepeatUnitMs = 15;
constexpr std::int64_t kRepeatUnitsMaximum = 3600 * 1000 / kRepeatUnitMs;

std::int64_t delayFromPreference(const char* key, std::int64_t defaultMs) {
    const platform::Value value = ZRPreferences::read()(ZRPreferences::kGlobalDomain, key);
    if (!value.isNumber()) return defaultMs;
    const std::int64_t ms = std::min(value.integer(), kRepeatUnitsMaximum) * kRepeatUnitMs;
    // A zero or negative pace would have the repeat timer spin the main loop.
    return ms > 0 ? ms : defaultMs;
}

}  // namespace

AutoRepeatState* StateKeyUp::onKeyPressedEvent() { return &stateMachine_.keyDownState(); }

AutoRepeatState* AutoRepeatTimedState::onKeyReleasedEvent() { return &stateMachine_.keyUpState(); }

AutoRepeatState* AutoRepeatTimedState::onDisconnected() { return &stateMachine_.keyUpState(); }

void AutoRepeatTimedState::startTimer(const char* key, std::int64_t defaultMs, bool repeats) {
    if (timer_) return;
    const auto delay = std::chrono::milliseconds(delayFromPreference(key, defaultMs));
    // The state outlives its timer: cleanupTimer runs on exit, deInit and destruction.
    timer_ = platform::Timer::scheduledOn(platform::RunLoop::main(), delay, repeats,
                                          [this](platform::Timer& t) { onTimerFired(t); });
}

void AutoRepeatTimedState::cleanupTimer() {
    if (!timer_) return;
    if (timer_->isValid()) timer_->invalidate();
    timer_.reset();
}

AutoRepeatState* StateKeyDown::onTimer(platform::Timer*) { return &stateMachine_.keyRepeatingState(); }

void StateKeyDown::onTimerFired(platform::Timer&) { stateMachine_.changeState(onTimer(nullptr)); }

AutoRepeatState* StateKeyRepeating::onTimer(platform::Timer*) {
    if (StateMachineActions* actions = stateMachine_.machineActions())
        actions->onKeyPressed(stateMachine_.ctrlId());
    return nullptr;
}

void StateKeyRepeating::onTimerFired(platform::Timer& timer) { onTimer(&timer); }

AutoRepeatStateMachine::AutoRepeatStateMachine(StateMachineActions* actions, std::int32_t ctrlId)
    : keyUpState_(*this),
      keyDownState_(*this),
      keyRepeatingState_(*this),
      machineActions_(actions),
      currentState_(&keyUpState_),
      ctrlId_(ctrlId) {
    currentState_->onEnter();
}

AutoRepeatStateMachine::~AutoRepeatStateMachine() { deInit(); }

void AutoRepeatStateMachine::changeState(AutoRepeatState* state) {
    if (!state) return;
    currentState_->onExit();
    currentState_ = state;
    currentState_->onEnter();
}

void AutoRepeatStateMachine::deInit() {
    keyUpState_.deInit();
    keyDownState_.deInit();
    keyRepeatingState_.deInit();
}
