#pragma once

#include <cstdint>
#include <memory>

namespace platform {
class Timer;
}

class AutoRepeatStateMachine;

// The owner of a machine (the special-keys bridge): runs the press path again for every repeat.
class StateMachineActions {
  public:
    virtual ~StateMachineActions() = default;
    virtual void onKeyPressed(std::int32_t ctrlId) = 0;
};

// One state of the machine. The event operations answer the state to change to, or null to stay.
class AutoRepeatState {
  public:
    explicit AutoRepeatState(AutoRepeatStateMachine& machine) : stateMachine_(machine) {}
    virtual ~AutoRepeatState() = default;
    AutoRepeatState(const AutoRepeatState&) = delete;
    AutoRepeatState& operator=(const AutoRepeatState&) = delete;

    virtual void deInit() {}
    virtual void onEnter() {}
    virtual void onExit() {}
    virtual AutoRepeatState* onKeyPressedEvent() { return nullptr; }
    virtual AutoRepeatState* onKeyReleasedEvent() { return nullptr; }
    virtual AutoRepeatState* onDisconnected() { return nullptr; }
    virtual AutoRepeatState* onTimer(platform::Timer* timer) {
        (void)timer;
        return nullptr;
    }

  protected:
    AutoRepeatStateMachine& stateMachine_;
};

class StateKeyUp final : public AutoRepeatState {
  public:
    using AutoRepeatState::AutoRepeatState;
    AutoRepeatState* onKeyPressedEvent() override;
};

// A state that keeps one timer while it is current.
class AutoRepeatTimedState : public AutoRepeatState {
  public:
    using AutoRepeatState::AutoRepeatState;
    ~AutoRepeatTimedState() override { cleanupTimer(); }
    void deInit() override { cleanupTimer(); }
    void onExit() override { cleanupTimer(); }
    AutoRepeatState* onKeyReleasedEvent() override;
    AutoRepeatState* onDisconnected() override;
    bool hasTimer() const { return timer_ != nullptr; }

  protected:
    // Schedules the state's timer on the main run loop unless one runs. The delay is the global
    // preference `key` times 15 ms, or `defaultMs` when it is missing or not a number.
    void startTimer(const char* key, std::int64_t defaultMs, bool repeats);
    virtual void onTimerFired(platform::Timer& timer) = 0;
    void cleanupTimer();

  private:
    std::shared_ptr<platform::Timer> timer_;
};

class StateKeyDown final : public AutoRepeatTimedState {
  public:
    using AutoRepeatTimedState::AutoRepeatTimedState;
    void onEnter() override { startTimer("InitialKeyRepeat", 1000, false); }
    AutoRepeatState* onTimer(platform::Timer* timer) override;

  private:
    // onKeyDownTimer: changes the machine to the answer of onTimer.
    void onTimerFired(platform::Timer& timer) override;
};

class StateKeyRepeating final : public AutoRepeatTimedState {
  public:
    using AutoRepeatTimedState::AutoRepeatTimedState;
    void onEnter() override { startTimer("KeyRepeat", 150, true); }
    AutoRepeatState* onTimer(platform::Timer* timer) override;

  private:
    // onKeyRepeatingTimer: the answer of onTimer is not used.
    void onTimerFired(platform::Timer& timer) override;
};

// Repeats the press of one held control at the pace of the user's keyboard repeat settings.
// Main thread only; the actions object must outlive the machine's timers (deInit stops them).
class AutoRepeatStateMachine {
  public:
    AutoRepeatStateMachine(StateMachineActions* actions, std::int32_t ctrlId);
    ~AutoRepeatStateMachine();
    AutoRepeatStateMachine(const AutoRepeatStateMachine&) = delete;
    AutoRepeatStateMachine& operator=(const AutoRepeatStateMachine&) = delete;

    void onKeyPressedEvent() { changeState(currentState_->onKeyPressedEvent()); }
    void onKeyReleasedEvent() { changeState(currentState_->onKeyReleasedEvent()); }
    void onDisconnected() { changeState(currentState_->onDisconnected()); }
    void changeState(AutoRepeatState* state);
    void deInit();

    StateKeyUp& keyUpState() { return keyUpState_; }
    StateKeyDown& keyDownState() { return keyDownState_; }
    StateKeyRepeating& keyRepeatingState() { return keyRepeatingState_; }
    AutoRepeatState& currentState() { return *currentState_; }
    StateMachineActions* machineActions() const { return machineActions_; }
    std::int32_t ctrlId() const { return ctrlId_; }

  private:
    StateKeyUp keyUpState_;
    StateKeyDown keyDownState_;
    StateKeyRepeating keyRepeatingState_;
    StateMachineActions* machineActions_;
    AutoRepeatState* currentState_;
    std::int32_t ctrlId_;
};
