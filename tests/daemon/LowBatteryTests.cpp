// The low-battery machine on the virtual clock, the battery bridge's reading rules and the HID
// system's idle time.
#include <gtest/gtest.h>

#include "Devices/BatteryStateMachine.h"
#include "Devices/IdleTime.h"
#include "Devices/ZR1000FeatureImplementation.h"
#include "Devices/ZROrlentaDevice.h"
#include "platform/core/Log.h"
#include "platform/hid/HIDSystem.h"
#include "support/VirtualClockTest.h"

namespace hidsystem = platform::hid::hidsystem;
using namespace std::chrono_literals;

namespace {

struct Notices : BatteryStateMachineActions {
    int shown = 0;
    void onShowLowBatteryOSD() override { ++shown; }
};

}  // namespace

class LowBatteryTest : public VirtualClockTest {
  protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        hidsystem::resetForTesting();
        platform::setLogSink([this](platform::LogLevel, std::string_view line) { log_.emplace_back(line); });
    }
    void TearDown() override {
        platform::setLogSink(nullptr);
        hidsystem::resetForTesting();
        VirtualClockTest::TearDown();
    }
    void run(platform::Clock::duration d) { platform::RunLoop::main()->runFor(d); }
    // The user touches the keyboard now and then, or never.
    void runWithUserActive(platform::Clock::duration d) {
        for (auto t = platform::Clock::duration::zero(); t < d; t += 500ms) {
            hidsystem::noteUserActivity();
            run(500ms);
        }
    }
    Notices notices_;
    std::vector<std::string> log_;
};

TEST_F(LowBatteryTest, OneNoticeAtTheFirstActiveSecondThenFortyEightQuietHours) {
    BatteryStateMachine machine(notices_);
    hidsystem::setIdleTime(10min);
    machine.onLowBatteryEvent();
    EXPECT_EQ(machine.currentState(), &machine.lowBatteryState());
    run(30s);  // the user is away: no notice, the watch goes on
    EXPECT_EQ(notices_.shown, 0);
    EXPECT_TRUE(machine.lowBatteryState().timerRunning());

    runWithUserActive(2s);
    EXPECT_EQ(notices_.shown, 1);
    EXPECT_EQ(machine.currentState(), &machine.noOSDPeriodState());
    EXPECT_FALSE(machine.lowBatteryState().timerRunning());

    hidsystem::noteUserActivity();
    run(47h);
    machine.onLowBatteryEvent();  // more low readings change nothing in the quiet period
    EXPECT_EQ(notices_.shown, 1);
    run(1h - 5s);
    EXPECT_EQ(machine.currentState(), &machine.noOSDPeriodState());
    hidsystem::setIdleTime(1h);
    run(10s);
    EXPECT_EQ(machine.currentState(), &machine.lowBatteryState());  // the watch again, the user away
    EXPECT_EQ(notices_.shown, 1);
    runWithUserActive(2s);
    EXPECT_EQ(notices_.shown, 2);
}

TEST_F(LowBatteryTest, GoodLevelOrChargingReturnToOkAndStopEveryTimer) {
    struct Case {
        const char* name;
        bool inQuietPeriod;
        bool charging;
    } cases[] = {{"good level while watching", false, false},
                 {"charging while watching", false, true},
                 {"good level in the quiet period", true, false},
                 {"charging in the quiet period", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Notices notices;
        BatteryStateMachine machine(notices);
        hidsystem::noteUserActivity();
        machine.onLowBatteryEvent();
        if (c.inQuietPeriod) {
            runWithUserActive(1s);
            ASSERT_EQ(machine.currentState(), &machine.noOSDPeriodState());
        }
        machine.onDisconnectedEvent();  // changes nothing
        EXPECT_NE(machine.currentState(), &machine.batteryOKState());
        c.charging ? machine.onChargingEvent() : machine.onGoodBatteryEvent();
        EXPECT_EQ(machine.currentState(), &machine.batteryOKState());
        EXPECT_FALSE(machine.lowBatteryState().timerRunning());
        EXPECT_FALSE(machine.noOSDPeriodState().timerRunning());
        // A later low level starts a new cycle at once.
        const int before = notices.shown;
        machine.onLowBatteryEvent();
        runWithUserActive(1s);
        EXPECT_EQ(notices.shown, before + 1);
        machine.deInit();
    }
}

// The watch never ends the process: a tick whose idle time cannot be read is logged and skipped, and
// the next good read goes on as usual.
TEST_F(LowBatteryTest, AFailedIdleTimeReadIsLoggedAndSkipped) {
    struct Case {
        hidsystem::Failure failure;
        hidsystem::IdleTimeForm form;
        const char* logged;
    } cases[] = {
        {hidsystem::Failure::MasterPort, hidsystem::IdleTimeForm::Data, "IdleTimeIOKitError"},
        {hidsystem::Failure::NoMatchingServices, hidsystem::IdleTimeForm::Data, "IdleTimeIOHIDError"},
        {hidsystem::Failure::EmptyIterator, hidsystem::IdleTimeForm::Data, "IdleTimeIteratorError"},
        {hidsystem::Failure::Properties, hidsystem::IdleTimeForm::Data, "IdleTimeSystemPropError"},
        {hidsystem::Failure::None, hidsystem::IdleTimeForm::Missing, "IdleTimeSystemTimeError"},
        {hidsystem::Failure::None, hidsystem::IdleTimeForm::Text, "IdleTimeTypeError"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        log_.clear();
        hidsystem::resetForTesting();
        Notices notices;
        BatteryStateMachine machine(notices);
        hidsystem::setFailure(c.failure);
        hidsystem::setIdleTimeForm(c.form);
        machine.onLowBatteryEvent();
        runWithUserActive(3s);
        EXPECT_EQ(notices.shown, 0);
        EXPECT_EQ(machine.currentState(), &machine.lowBatteryState());
        ASSERT_FALSE(log_.empty());
        EXPECT_NE(log_.back().find(c.logged), std::string::npos) << log_.back();
        hidsystem::setFailure(hidsystem::Failure::None);
        hidsystem::setIdleTimeForm(hidsystem::IdleTimeForm::Data);
        runWithUserActive(1s);
        EXPECT_EQ(notices.shown, 1);
        machine.deInit();
    }
}

TEST_F(LowBatteryTest, IdleSecondsComeFromDataOrNumberAndRoundDown) {
    struct Case {
        hidsystem::IdleTimeForm form;
        platform::Clock::duration idle;
        std::uint64_t seconds;
    } cases[] = {
        {hidsystem::IdleTimeForm::Data, 0s, 0},
        {hidsystem::IdleTimeForm::Data, 1s, 0},  // 10^9 ns is just under 2^30
        {hidsystem::IdleTimeForm::Number, 2s, 1},
        {hidsystem::IdleTimeForm::Number, 1074ms, 1},
        {hidsystem::IdleTimeForm::Data, 1h, 3352},
    };
    for (const auto& c : cases) {
        hidsystem::setIdleTimeForm(c.form);
        hidsystem::setIdleTime(c.idle);
        IdleTime idle;
        EXPECT_EQ(idle.timeIdle(), static_cast<std::uint64_t>(std::chrono::nanoseconds(c.idle).count()));
        EXPECT_EQ(idle.secondsIdle(), c.seconds);
    }
}

// Level against the critical level (0 before any capability read); statuses 1 and 3 are charging.
TEST_F(LowBatteryTest, BridgeReadingsDriveTheMachine) {
    struct Case {
        std::int16_t level, status;
        const char* state;
        bool charging;
    } cases[] = {
        {50, 0, "ok", false}, {0, 0, "low", false},  {1, 2, "ok", false},     {0, 1, "ok", true},
        {0, 3, "ok", true},   {-1, 0, "low", false}, {-100, 2, "low", false}, {0, 4, "low", false},
    };
    auto device = ZROrlentaDevice::withModelId(0x4C2E1);
    for (const auto& c : cases) {
        ZR1000FeatureImplementation bridge(*device);
        auto& m = bridge.batteryStateMachine();
        bridge.onBatteryLevelStatus(c.level, 0, c.status);
        BatteryState* expected = std::string(c.state) == "ok"
                                     ? static_cast<BatteryState*>(&m.batteryOKState())
                                     : &m.lowBatteryState();
        EXPECT_EQ(m.currentState(), expected) << c.level << " status " << c.status;
        EXPECT_EQ(bridge.getLastReadChargingStatus(), c.charging);
        EXPECT_EQ(bridge.getLastReadBatteryLevel(), c.level);
        bridge.onDeviceRemoved();
    }
}

TEST_F(LowBatteryTest, ListenersHearLaterReadingsInRegistrationOrder) {
    struct Listener : ZR1000EventsProtocol {
        std::vector<std::string>* log;
        std::string name;
        void onBatteryLevelStatus(std::int16_t level, std::int16_t next, std::int16_t status) override {
            log->push_back(name + ":" + std::to_string(level) + "/" + std::to_string(next) + "/" +
                           std::to_string(status));
        }
    };
    std::vector<std::string> heard;
    auto device = ZROrlentaDevice::withModelId(0x4C2E3);
    ZR1000FeatureImplementation bridge(*device);
    auto a = std::make_shared<Listener>();
    a->log = &heard;
    a->name = "a";
    auto b = std::make_shared<Listener>();
    b->log = &heard;
    b->name = "b";
    bridge.addFeature1000EventsListener(a);
    bridge.onBatteryLevelStatus(80, 50, 0);
    bridge.addFeature1000EventsListener(b);
    bridge.onBatteryLevelStatus(70, 50, 1);
    bridge.removeFeature1000EventsListener(a.get());
    bridge.onBatteryLevelStatus(60, 30, 2);
    EXPECT_EQ(heard, (std::vector<std::string>{"a:80/50/0", "a:70/50/1", "b:70/50/1", "b:60/30/2"}));
}
