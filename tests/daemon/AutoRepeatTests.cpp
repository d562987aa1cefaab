#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "Actions/ZRPreferences.h"
#include "Devices/AutoRepeatStateMachine.h"
#include "platform/core/Value.h"
#include "support/VirtualClockTest.h"

using platform::Value;
using namespace std::chrono_literals;

namespace {

class RecordingActions : public StateMachineActions {
  public:
    void onKeyPressed(std::int32_t ctrlId) override {
        ctrlIds.push_back(ctrlId);
        times.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(platform::clock().now().time_since_epoch()).count() - startMs);
    }
    std::int64_t startMs = 0;
    std::vector<std::int32_t> ctrlIds;
    std::vector<std::int64_t> times;
};

class AutoRepeat : public VirtualClockTest {
  protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        actions.startMs = nowMs();
        ZRPreferences::read() = [this](const std::string& domain, const std::string& key) {
            if (domain != ZRPreferences::kGlobalDomain) return Value();
            auto it = prefs.find(key);
            return it == prefs.end() ? Value() : it->second;
        };
    }
    void TearDown() override {
        ZRPreferences::resetForTesting();
        VirtualClockTest::TearDown();
    }
    static std::int64_t nowMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(platform::clock().now().time_since_epoch()).count();
    }
    // Runs the main loop up to `ms` after the start.
    void runUntil(std::int64_t ms) { platform::RunLoop::main()->runFor(std::chrono::milliseconds(ms - (nowMs() - actions.startMs))); }

    std::map<std::string, Value> prefs;
    RecordingActions actions;
};

enum class Ev { Press, Release, Disconnect, DeInit };

const char* stateName(AutoRepeatStateMachine& m) {
    AutoRepeatState* s = &m.currentState();
    if (s == &m.keyUpState()) return "up";
    if (s == &m.keyDownState()) return "down";
    if (s == &m.keyRepeatingState()) return "repeating";
    return "?";
}

}  // namespace

// A held control repeats at the pace of the keyboard settings; releases, disconnections and
// unreadable settings behave as a user expects.
TEST_F(AutoRepeat, RepeatsOfAHeldControlInVirtualTime) {
    struct Step {
        std::int64_t atMs;
        Ev event;
    };
    struct Case {
        const char* name;
        Value initial, repeat;
        std::vector<Step> steps;
        std::int64_t endMs;
        std::vector<std::int64_t> repeats;
        const char* finalState;
    } cases[] = {
        {"defaults: first repeat at 1150 ms", Value(), Value(), {{0, Ev::Press}}, 1460, {1150, 1300, 1450}, "repeating"},
        {"released within the initial delay", Value(), Value(), {{0, Ev::Press}, {999, Ev::Release}}, 3000, {}, "up"},
        {"settings 15 and 2", Value(15), Value(2), {{0, Ev::Press}}, 320, {255, 285, 315}, "repeating"},
        {"settings as text give the defaults", Value("15"), Value("2"), {{0, Ev::Press}}, 1310, {1150, 1300}, "repeating"},
        {"a real value is read as an integer", Value(15.0), Value(2.0), {{0, Ev::Press}}, 260, {255}, "repeating"},
        {"zero repeat pace falls back to the default", Value(15), Value(0), {{0, Ev::Press}}, 540, {375, 525}, "repeating"},
        {"an outside delay is an hour at most, never an overflow", Value(std::int64_t{1} << 62), Value(2), {{0, Ev::Press}}, 3600000 + 40, {3600000 + 30}, "repeating"},
        {"release stops the repeats", Value(), Value(), {{0, Ev::Press}, {1320, Ev::Release}}, 4000, {1150, 1300}, "up"},
        {"disconnection stops the repeats", Value(), Value(), {{0, Ev::Press}, {1200, Ev::Disconnect}}, 4000, {1150}, "up"},
        {"disconnection in key-down", Value(), Value(), {{0, Ev::Press}, {500, Ev::Disconnect}}, 4000, {}, "up"},
        {"second press changes nothing", Value(), Value(),
         {{0, Ev::Press}, {600, Ev::Press}, {1200, Ev::Press}}, 1310, {1150, 1300}, "repeating"},
        {"release in key-up changes nothing", Value(), Value(), {{0, Ev::Release}}, 3000, {}, "up"},
        {"press again after a release starts over", Value(), Value(),
         {{0, Ev::Press}, {500, Ev::Release}, {600, Ev::Press}}, 1760, {1750}, "repeating"},
        {"deInit stops the timers and keeps the state", Value(), Value(), {{0, Ev::Press}, {1160, Ev::DeInit}}, 4000, {1150}, "repeating"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::RunLoop::main()->resetForTesting();
        actions = RecordingActions();
        actions.startMs = nowMs();
        prefs.clear();
        if (!c.initial.isNull()) prefs["InitialKeyRepeat"] = c.initial;
        if (!c.repeat.isNull()) prefs["KeyRepeat"] = c.repeat;
        AutoRepeatStateMachine machine(&actions, 0xDA);
        for (const Step& s : c.steps) {
            runUntil(s.atMs);
            switch (s.event) {
                case Ev::Press: machine.onKeyPressedEvent(); break;
                case Ev::Release: machine.onKeyReleasedEvent(); break;
                case Ev::Disconnect: machine.onDisconnected(); break;
                case Ev::DeInit: machine.deInit(); break;
            }
        }
        runUntil(c.endMs);
        EXPECT_EQ(actions.times, c.repeats);
        for (auto id : actions.ctrlIds) EXPECT_EQ(id, 0xDA);
        EXPECT_STREQ(stateName(machine), c.finalState);
    }
}

// The settings are read at each entry into a state, so a change applies from the next press on.
TEST_F(AutoRepeat, ChangedSettingAppliesFromTheNextPress) {
    AutoRepeatStateMachine machine(&actions, 0xD9);
    machine.onKeyPressedEvent();
    prefs["InitialKeyRepeat"] = Value(10);
    runUntil(900);
    EXPECT_STREQ(stateName(machine), "down");
    machine.onKeyReleasedEvent();
    machine.onKeyPressedEvent();
    runUntil(1051);
    EXPECT_STREQ(stateName(machine), "repeating");
    EXPECT_TRUE(actions.times.empty());
}

// Leaving a state stops its timer; a change to the current state runs its exit and entry again.
TEST_F(AutoRepeat, StateChangesStopAndRestartTimers) {
    AutoRepeatStateMachine machine(&actions, 0xD9);
    machine.onKeyPressedEvent();
    EXPECT_TRUE(machine.keyDownState().hasTimer());
    runUntil(600);
    machine.changeState(&machine.keyDownState());  // restarts the initial delay
    runUntil(1500);
    EXPECT_STREQ(stateName(machine), "down");
    runUntil(1601);
    EXPECT_STREQ(stateName(machine), "repeating");
    EXPECT_FALSE(machine.keyDownState().hasTimer());
    EXPECT_TRUE(machine.keyRepeatingState().hasTimer());
    machine.changeState(nullptr);
    EXPECT_STREQ(stateName(machine), "repeating");
    machine.onKeyReleasedEvent();
    EXPECT_FALSE(machine.keyRepeatingState().hasTimer());
}
