#include "Devices/BatteryStateMachine.h"

#include <chrono>

#include "Devices/IdleTime.h"
#include "platform/core/Log.h"
#include "platform/core/Timer.h"

BatteryState* StateBatteryOK::onLowBatteryEvent() {
    return &machine_.lowBatteryState();
}

void TimedBatteryState::startTimer(std::int64_t seconds, bool repeats, std::int64_t id) {
    if (timer_) return;
    timer_ = platform::Timer::scheduledOn(platform::RunLoop::main(), std::chrono::seconds(seconds), repeats,
                                          [this, repeats, id](platform::Timer&) {
                                              // A one-shot timer is spent once it fired.
                                              if (!repeats) timer_.reset();
                                              machine_.changeState(onTimer(id));
                                          });
}

void TimedBatteryState::stopTimer() {
    if (timer_) timer_->invalidate();
    timer_.reset();
}

BatteryState* TimedBatteryState::onGoodBatteryEvent() {
    return &machine_.batteryOKState();
}
BatteryState* TimedBatteryState::onChargingEvent() {
    return &machine_.batteryOKState();
}

StateLowBattery::StateLowBattery(BatteryStateMachine& machine) : TimedBatteryState(machine) {}
StateLowBattery::~StateLowBattery() = default;

BatteryState* StateLowBattery::onTimer(std::int64_t) {
    std::uint64_t seconds = 0;
    try {
        if (!idleTime_) idleTime_ = std::make_unique<IdleTime>();
        seconds = idleTime_->secondsIdle();
    } catch (const IdleTimeException& e) {
        // Without the idle time this tick cannot tell whether the user is there: skip it, try again
        // on the next one (the HID system may come back).
        platform::logf(platform::LogLevel::Warning, "Low battery: idle time unavailable (%s: %s)",
                       e.name().c_str(), e.what());
        idleTime_.reset();
        return nullptr;
    }
    if (seconds > 1) return nullptr;
    machine_.machineActions().onShowLowBatteryOSD();
    return &machine_.noOSDPeriodState();
}

BatteryState* StateNoOSDPeriod::onTimer(std::int64_t) {
    return &machine_.lowBatteryState();
}

BatteryStateMachine::BatteryStateMachine(BatteryStateMachineActions& actions)
    : actions_(actions), batteryOK_(*this), lowBattery_(*this), noOSDPeriod_(*this) {
    current_ = &batteryOK_;
    current_->onEnter();
}

BatteryStateMachine::~BatteryStateMachine() {
    deInit();
}

void BatteryStateMachine::onLowBatteryEvent() {
    changeState(current_->onLowBatteryEvent());
}
void BatteryStateMachine::onGoodBatteryEvent() {
    changeState(current_->onGoodBatteryEvent());
}
void BatteryStateMachine::onChargingEvent() {
    changeState(current_->onChargingEvent());
}
void BatteryStateMachine::onDisconnectedEvent() {
    changeState(current_->onDisconnectedEvent());
}

void BatteryStateMachine::changeState(BatteryState* state) {
    if (!state) return;
    current_->onExit();
    current_ = state;
    current_->onEnter();
}

void BatteryStateMachine::deInit() {
    batteryOK_.deInit();
    lowBattery_.deInit();
    noOSDPeriod_.deInit();
}
