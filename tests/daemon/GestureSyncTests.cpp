#include <gtest/gtest.h>

#include "Actions/ZRGestureSync2.h"
#include "Actions/ZRPreferences.h"
#include "platform/core/Paths.h"
#include "platform/core/UserDefaults.h"
#include "support/TempRoot.h"

#include <filesystem>
#include <optional>

using platform::Value;

namespace {

class SwipeGuard : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each case starts from empty preference files.
        root_.reset();
        root_.emplace();
        platform::UserDefaults::resetStandardForTesting();
        ZRPreferences::resetForTesting();
        guard().resetForTesting();
        announced.clear();
        if (!savedAnnouncer_) savedAnnouncer_ = ZRGestureSync2::changeAnnouncer();
        ZRGestureSync2::changeAnnouncer() = [this](bool v) { announced.push_back(v); };
    }
    void TearDown() override {
        if (savedAnnouncer_) ZRGestureSync2::changeAnnouncer() = *savedAnnouncer_;
        guard().resetForTesting();
        ZRPreferences::resetForTesting();
        platform::UserDefaults::resetStandardForTesting();
    }
    static ZRGestureSync2& guard() { return ZRGestureSync2::instance(); }
    static Value pref() { return ZRPreferences::read()(ZRPreferences::kGlobalDomain, ZRGestureSync2::kSwipeKey); }
    static void setPref(const Value& v) {
        ZRPreferences::write()(ZRPreferences::kGlobalDomain, ZRGestureSync2::kSwipeKey, v);
    }
    std::vector<bool> announced;
    std::optional<TempRoot> root_;
    std::optional<std::function<void(bool)>> savedAnnouncer_;
};

}  // namespace

TEST_F(SwipeGuard, GestureBeginAndEnd) {
    struct Case {
        const char* name;
        Value user;
        bool wanted;
        Value during;
        std::vector<bool> announcements;
    } cases[] = {
        {"true, engine wants false", true, false, false, {false, true}},
        {"false, engine wants false: nothing written", false, false, false, {}},
        {"number 1 counts as true", 1, false, false, {false, true}},
        {"absent: written, then removed again", Value(), false, false, {false}},
        {"unusable text is put back as it was", "yes", false, false, {false}},
    };
    for (auto& c : cases) {
        SetUp();
        setPref(c.user);
        guard().setEnable(true);
        guard().setAppCurtainSwipe(c.wanted);
        EXPECT_EQ(pref(), c.during) << c.name;
        guard().Restore();
        EXPECT_EQ(pref(), c.user) << c.name;
        EXPECT_EQ(guard().state(), 0) << c.name;
        EXPECT_EQ(announced, c.announcements) << c.name;
        // The guard acts again at the next gesture.
        guard().setAppCurtainSwipe(!c.wanted);
        guard().Restore();
        EXPECT_EQ(pref(), c.user) << c.name;
    }
}

TEST_F(SwipeGuard, DisabledGuardDoesNothingAndDisablingMidGestureRestores) {
    setPref(true);
    guard().setAppCurtainSwipe(false);
    EXPECT_EQ(pref(), Value(true));
    guard().setEnable(true);
    EXPECT_EQ(guard().DisableReason(), 0);
    guard().setAppCurtainSwipe(false);
    guard().setAppCurtainSwipe(true);  // only one change per gesture
    EXPECT_EQ(pref(), Value(false));
    guard().setEnable(false);
    EXPECT_EQ(pref(), Value(true));
    EXPECT_EQ(guard().DisableReason(), 1);
}

TEST_F(SwipeGuard, ARunThatEndedMidGestureIsRestoredAtTheNextStart) {
    for (Value user : {Value(true), Value()}) {
        SetUp();
        setPref(user);
        guard().setEnable(true);
        guard().setAppCurtainSwipe(false);
        // The process ended here without a restore: nothing of it is left in memory.
        guard().resetForTesting();
        ZRPreferences::resetForTesting();
        platform::UserDefaults::resetStandardForTesting();
        EXPECT_EQ(pref(), Value(false));
        guard().setEnable(true);  // the next start
        EXPECT_EQ(pref(), user);
        guard().setEnable(false);
        guard().setEnable(true);
        EXPECT_EQ(pref(), user);
    }
}

TEST_F(SwipeGuard, PreferenceReaders) {
    double d = 0;
    std::int32_t i = 0;
    EXPECT_EQ(ZRGestureSync2::SettingFourFingerHorizSwipe(&i), 1);
    EXPECT_EQ(i, 2);
    EXPECT_EQ(ZRGestureSync2::SettingTrackingSpeed(&d), 1);
    EXPECT_DOUBLE_EQ(d, 0.6875);
    EXPECT_EQ(ZRGestureSync2::SettingCurtainSwipe(), -1);
    EXPECT_EQ(ZRGestureSync2::SettingTwoFingerHorizSwipe(), 1);
    EXPECT_EQ(ZRGestureSync2::SettingSwapLeftRightButton(), 0);
    EXPECT_EQ(ZRGestureSync2::SettingTapBehavior(), 0);
    auto set = [](const char* key, Value v) { ZRPreferences::write()(ZRPreferences::kGlobalDomain, key, v); };
    set("com.apple.trackpad.fourFingerHorizSwipeGesture", 0);
    set("com.apple.trackpad.scaling", 1.5);
    set(ZRGestureSync2::kSwipeKey, 2);
    set("com.apple.mouse.tapBehavior", 3);
    set("com.apple.trackpad.scrollBehavior", 0);
    set("com.apple.mouse.swapLeftRightButton", true);
    EXPECT_EQ(ZRGestureSync2::SettingFourFingerHorizSwipe(&i), 1);
    EXPECT_EQ(i, 0);
    ZRGestureSync2::SettingTrackingSpeed(&d);
    EXPECT_DOUBLE_EQ(d, 1.5);
    EXPECT_EQ(ZRGestureSync2::SettingCurtainSwipe(), -1);  // a number other than 0 or 1
    EXPECT_EQ(ZRGestureSync2::SettingTwoFingerHorizSwipe(), 1);
    EXPECT_EQ(ZRGestureSync2::SettingTapBehavior(), 1);
    EXPECT_EQ(ZRGestureSync2::SettingScrollBehavior(), 0);
    EXPECT_EQ(ZRGestureSync2::SettingSwapLeftRightButton(), 1);
}

TEST_F(SwipeGuard, WorksOnTheGlobalDomainThatOtherProgramsShare) {
    using platform::UserDefaults;
    UserDefaults other(UserDefaults::kGlobalDomain);  // as another program sees the domain
    other.setBool(ZRGestureSync2::kSwipeKey, true);
    other.setDouble("com.apple.trackpad.scaling", 1.5);
    double speed = 0;
    ZRGestureSync2::SettingTrackingSpeed(&speed);
    EXPECT_DOUBLE_EQ(speed, 1.5);

    guard().setEnable(true);
    guard().setAppCurtainSwipe(false);
    other.synchronize();
    EXPECT_EQ(other.objectForKey(ZRGestureSync2::kSwipeKey), Value(false));
    EXPECT_TRUE(std::filesystem::exists(platform::hostPath("~/Library/Preferences/.GlobalPreferences.plist")));
    // What a restart needs is in the application's own domain until the value is back.
    UserDefaults app(ZRGestureSync2::kPendingDomain);
    EXPECT_EQ(app.objectForKey(ZRGestureSync2::kPendingKey), Value(Value::Dictionary{{"value", true}}));

    guard().Restore();
    other.synchronize();
    app.synchronize();
    EXPECT_EQ(other.objectForKey(ZRGestureSync2::kSwipeKey), Value(true));
    EXPECT_TRUE(app.objectForKey(ZRGestureSync2::kPendingKey).isNull());
    EXPECT_EQ(other.objectForKey("com.apple.trackpad.scaling"), Value(1.5));  // the rest of the domain stays
}
