#pragma once

#include <cstdint>
#include <memory>

namespace platform {
class Timer;
}
class IdleTime;

// What the low-battery machine asks of its owner.
class BatteryStateMachineActions {
  public:
    virtual ~BatteryStateMachineActions() = default;
    virtual void onShowLowBatteryOSD() = 0;
};

class BatteryStateMachine;

// One state of the low-battery machine; each event answers the state to change to, or null.
class BatteryState {
  public:
    explicit BatteryState(BatteryStateMachine& machine) : machine_(machine) {}
    virtual ~BatteryState() = default;
    virtual void deInit() {}
    virtual void onEnter() {}
    virtual void onExit() {}
    virtual BatteryState* onLowBatteryEvent() { return nullptr; }
    virtual BatteryState* onGoodBatteryEvent() { return nullptr; }
    virtual BatteryState* onChargingEvent() { return nullptr; }
    virtual BatteryState* onDisconnectedEvent() { return nullptr; }
    virtual BatteryState* onTimer(std::int64_t) { return nullptr; }

  protected:
    BatteryStateMachine& machine_;
};

class StateBatteryOK : public BatteryState {
  public:
    using BatteryState::BatteryState;
    BatteryState* onLowBatteryEvent() override;
};

// A state with a main-loop timer of its own, which it stops on leaving; a good level or charging ends
// both timed states.
class TimedBatteryState : public BatteryState {
  public:
    using BatteryState::BatteryState;
    ~TimedBatteryState() override { stopTimer(); }
    void deInit() override { stopTimer(); }
    void onExit() override { stopTimer(); }
    BatteryState* onGoodBatteryEvent() override;
    BatteryState* onChargingEvent() override;
    bool timerRunning() const { return timer_ != nullptr; }

  protected:
    // Unless one is running; its ticks go through onTimer(id) to the machine.
    void startTimer(std::int64_t seconds, bool repeats, std::int64_t id);
    void stopTimer();

  private:
    std::shared_ptr<platform::Timer> timer_;
};

// Low battery: watches once a second for the user to be active, then gives one notice.
class StateLowBattery : public TimedBatteryState {
  public:
    explicit StateLowBattery(BatteryStateMachine& machine);
    ~StateLowBattery() override;
    void onEnter() override { startTimer(1, true, 0); }
    BatteryState* onTimer(std::int64_t id) override;

  private:
    std::unique_ptr<IdleTime> idleTime_;
};

// The 48-hour quiet period after a notice.
class StateNoOSDPeriod : public TimedBatteryState {
  public:
    static constexpr std::int64_t kQuietPeriodSeconds = 172800;
    using TimedBatteryState::TimedBatteryState;
    void onEnter() override { startTimer(kQuietPeriodSeconds, false, 1); }
    BatteryState* onTimer(std::int64_t id) override;
};

class BatteryStateMachine {
  public:
    // initWithActions: starts in the OK state.
    explicit BatteryStateMachine(BatteryStateMachineActions& actions);
    ~BatteryStateMachine();
    BatteryStateMachine(const BatteryStateMachine&) = delete;
    BatteryStateMachine& operator=(const BatteryStateMachine&) = delete;

    void onLowBatteryEvent();
    void onGoodBatteryEvent();
    void onChargingEvent();
    void onDisconnectedEvent();
    void changeState(BatteryState* state);
    void deInit();

    StateBatteryOK& batteryOKState() { return batteryOK_; }
    StateLowBattery& lowBatteryState() { return lowBattery_; }
    StateNoOSDPeriod& noOSDPeriodState() { return noOSDPeriod_; }
    BatteryStateMachineActions& machineActions() { return actions_; }
    BatteryState* currentState() const { return current_; }

  private:
    BatteryStateMachineActions& actions_;
    StateBatteryOK batteryOK_;
    StateLowBattery lowBattery_;
    StateNoOSDPeriod noOSDPeriod_;
    BatteryState* current_ = nullptr;
};
