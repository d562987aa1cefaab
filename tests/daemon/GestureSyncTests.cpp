#include <gtest/gtest.h>

#include "Actions/ZRGestureSync.h"
#include "Actions/ZRGestureSync2.h"
#include "Actions/ZRPreferences.h"
#include "Utils/SystemVersionUtil.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "platform/desktop/Dock.h"
#include "platform/core/UserDefaults.h"
#include "support/FileText.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "support/ThreadReads.h"

#include <filesystem>
#include <fstream>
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

// The global domain is other programs' too: a file of it that does not read (one text that is not
// UTF-8, one caught while its program writes it in place) stays where it is, as it is, through the
// key-repeat reads and a gesture, told once; the guard acts again once it reads whole, and every
// other key stays.
TEST_F(SwipeGuard, AGlobalDomainThatDoesNotReadIsLeftAsItIs) {
    const Value::Dictionary others{
        {"KeyRepeat", 2}, {"com.other.tool.Name", "Jos"}, {"AppleLanguages", Value::Array{"fr"}}};
    const auto whole = platform::serializePropertyList(Value(others), platform::PropertyListFormat::Binary);
    const std::string latin1 =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
        "<key>KeyRepeat</key><integer>2</integer>"
        "<key>com.other.tool.Name</key><string>Jos\xE9</string></dict></plist>";
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"a Latin-1 text", latin1},
        {"caught mid-write",
         std::string(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2))},
    };
    for (const auto& c : cases) {
        SetUp();
        LogCapture log;
        const std::string file = platform::hostPath("~/Library/Preferences/.GlobalPreferences.plist");
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        std::ofstream(file, std::ios::binary) << c.bytes;
        EXPECT_TRUE(ZRPreferences::read()(ZRPreferences::kGlobalDomain, "KeyRepeat").isNull()) << c.name;
        guard().setEnable(true);
        guard().setAppCurtainSwipe(false);
        guard().Restore();
        ZRPreferences::read()(ZRPreferences::kGlobalDomain, "KeyRepeat");
        ZRPreferences::finishRefreshes();
        platform::UserDefaults::finishSaves();
        EXPECT_EQ(readFileText(file), c.bytes) << c.name;
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::path(file).parent_path()))
            EXPECT_EQ(entry.path().string().find(".corrupt"), std::string::npos)
                << c.name << ": " << entry.path();
        EXPECT_EQ(log.count("does not read"), 1u) << c.name;
        EXPECT_TRUE(announced.empty()) << c.name;

        // Its program has written it whole: the guard acts, and the other keys stay.
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(whole.data()), static_cast<std::streamsize>(whole.size()));
        guard().setAppCurtainSwipe(false);
        EXPECT_EQ(announced, std::vector<bool>{false}) << c.name;
        guard().Restore();
        platform::UserDefaults::finishSaves();
        std::string why;
        const auto bytes = readFileText(file);
        EXPECT_EQ(
            platform::parsePropertyListDictionary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), why),
            others)
            << c.name;
    }
}

// The user's value put back at a gesture's end while the global domain does not read (another
// program has just left a text in it that is not UTF-8) waits: the crash-restore record stays until
// the value is on disk, and the value is written once the domain reads whole again, found so by a
// reading of it, at the program's end, or at the next start after the program was killed.
TEST_F(SwipeGuard, AUsersValueThatCouldNotBePutBackComesBackOnceTheDomainReads) {
    using platform::UserDefaults;
    const std::string latin1 =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
        "<key>AppleEnableSwipeNavigateWithScrolls</key><false/><key>KeyRepeat</key><integer>2</integer>"
        "<key>com.other.tool.Name</key><string>Jos\xE9</string></dict></plist>";
    Value::Dictionary whole{
        {ZRGestureSync2::kSwipeKey, false}, {"KeyRepeat", 2}, {"com.other.tool.Name", "Jos\xC3\xA9"}};
    const auto wholeBytes =
        platform::serializePropertyList(Value(whole), platform::PropertyListFormat::Binary);
    const auto record = [] {
        return UserDefaults(ZRGestureSync2::kPendingDomain).objectForKey(ZRGestureSync2::kPendingKey);
    };
    enum class Found { ByAReading, AtTheProgramsEnd, AtTheNextStart };
    for (const Found found : {Found::ByAReading, Found::AtTheProgramsEnd, Found::AtTheNextStart}) {
        SCOPED_TRACE(static_cast<int>(found));
        SetUp();
        LogCapture log;
        const std::string file = platform::hostPath("~/Library/Preferences/.GlobalPreferences.plist");
        setPref(true);
        guard().setEnable(true);
        guard().setAppCurtainSwipe(false);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << latin1;
        guard().Restore();
        EXPECT_EQ(record(), Value(Value::Dictionary{{"value", true}}));
        if (found == Found::AtTheNextStart) {  // killed here: nothing of the run is left in memory
            guard().resetForTesting();
            ZRPreferences::resetForTesting();
            UserDefaults::resetStandardForTesting();
        }
        // Its program has written it whole again.
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(wholeBytes.data()),
                   static_cast<std::streamsize>(wholeBytes.size()));
        switch (found) {
            case Found::ByAReading:
                ZRPreferences::read()(ZRPreferences::kGlobalDomain, "KeyRepeat");
                ZRPreferences::finishRefreshes();
                guard().finishPosted();
                break;
            case Found::AtTheProgramsEnd:
                guard().endPosting();
                break;
            case Found::AtTheNextStart:
                guard().restoreEarlierRun();
                break;
        }
        auto expected = whole;
        expected[ZRGestureSync2::kSwipeKey] = true;
        EXPECT_EQ(platform::readPropertyList(file).value_or(Value()), Value(expected));
        EXPECT_TRUE(record().isNull());
        EXPECT_EQ(announced, (std::vector<bool>{false, true}));
    }
}

// Domains of other programs that the daemon reads (the accessibility domain) are theirs: one that
// does not read is left where it is, as the global domain is; the program's own is kept aside.
TEST_F(SwipeGuard, OnlyTheProgramsOwnDomainsThatDoNotReadAreKeptAside) {
    const struct Case {
        const char* domain;
        bool keptAside;
    } cases[] = {{"com.apple.universalaccess", false}, {"com.velmora.helper", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.domain);
        SetUp();
        LogCapture log;
        const std::string file =
            platform::hostPath(std::string("~/Library/Preferences/") + c.domain + ".plist");
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        std::ofstream(file, std::ios::binary) << "bplist00 caught mid-write";
        EXPECT_TRUE(ZRPreferences::read()(c.domain, "closeViewScrollWheelToggle").isNull());
        ZRPreferences::finishRefreshes();
        EXPECT_EQ(std::filesystem::exists(file + ".corrupt"), c.keptAside);
        EXPECT_EQ(std::filesystem::exists(file), !c.keptAside);
    }
}

// The key-repeat state reads the global domain at every key-down. When another program changed the
// file, a read answers at once from what was read before, and the domain is read again off the
// reading thread: later reads follow the new value. What the guard puts back after a gesture is the
// file's value at its start, read then.
TEST_F(SwipeGuard, AChangedGlobalDomainIsReadAgainOffTheReadingThreadAndFollowed) {
    using platform::UserDefaults;
    UserDefaults other(UserDefaults::kGlobalDomain);  // as another program sees the domain
    Value::Array filler;
    for (int i = 0; i < 20'000; ++i) filler.emplace_back(std::to_string(i) + std::string(100, 'x'));
    other.setObject("filler", Value(filler));
    other.setInteger("KeyRepeat", 2);
    const auto read = [](const char* key) { return ZRPreferences::read()(ZRPreferences::kGlobalDomain, key); };
    EXPECT_EQ(read("KeyRepeat"), Value(2));
    other.setInteger("KeyRepeat", 6);
    const auto fileSize = std::filesystem::file_size(other.filePath());
    const auto before = bytesReadOnThisThread();
    read("KeyRepeat");
    EXPECT_LT(bytesReadOnThisThread() - before, fileSize / 4) << "the domain was read again on the reading thread";
    ZRPreferences::finishRefreshes();
    EXPECT_EQ(read("KeyRepeat"), Value(6));

    other.setBool(ZRGestureSync2::kSwipeKey, true);
    guard().setEnable(true);
    guard().setAppCurtainSwipe(false);
    guard().Restore();
    ZRPreferences::finishRefreshes();
    other.synchronize();
    EXPECT_EQ(other.objectForKey(ZRGestureSync2::kSwipeKey), Value(true));
}

namespace {

class DockGuard : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::desktop::resetDockForTesting();
        dock().resetForTesting();
        setSystemVersion("10.11.6");
    }
    void TearDown() override {
        dock().resetForTesting();
        platform::desktop::resetDockForTesting();
        SystemVersionUtil::resetForTesting();
    }
    static ZRGestureSync& dock() { return ZRGestureSync::instance(); }
    void setSystemVersion(const std::string& version) {
        const std::string file = platform::hostPath("/System/Library/CoreServices/SystemVersion.plist");
        platform::makeDirectories(std::filesystem::path(file).parent_path().string());
        platform::writePropertyList(file, Value(Value::Dictionary{{"ProductVersion", version}}));
        SystemVersionUtil::resetForTesting();
    }
    // The user's Dock: Mission Control and Launchpad gestures on, the other two off (one as a number).
    static Value::Dictionary userDock() {
        return {{"showMissionControlGestureEnabled", true},
                {"showAppExposeGestureEnabled", 0},
                {"showDesktopGestureEnabled", false},
                {"showLaunchpadGestureEnabled", true}};
    }
    TempRoot root_;
};

}  // namespace

TEST_F(DockGuard, LoadsTheUsersValuesOnlyWhenTheDockAnswersWithAllOfThem) {
    struct Case {
        const char* name;
        bool answers;
        std::optional<Value::Dictionary> preferences;
        std::int32_t state;
        bool modifyWrites;
    } cases[] = {
        {"all four", true, userDock(), 1, true},
        {"the Dock does not answer", false, userDock(), 0, false},
        {"one missing", true, Value::Dictionary{{"showMissionControlGestureEnabled", true}}, 0, false},
        {"one unusable", true, [] { auto d = userDock(); d["showDesktopGestureEnabled"] = "no"; return d; }(), 0, false},
        {"none at all: nothing to restore", true, Value::Dictionary{}, 1, false},
    };
    for (const auto& c : cases) {
        SetUp();
        platform::desktop::setDockPreferences(*c.preferences);
        platform::desktop::setDockAnswers(c.answers);
        dock().Update();  // disabled: nothing
        EXPECT_EQ(dock().state(), 0) << c.name;
        dock().setEnable(true);
        dock().Update();
        EXPECT_EQ(dock().state(), c.state) << c.name;
        EXPECT_EQ(dock().Modify(ZRGestureSync::kMissionControl, false), c.modifyWrites) << c.name;
        EXPECT_EQ(platform::desktop::dockPreferenceWrites().size(), c.modifyWrites ? 1u : 0u) << c.name;
        EXPECT_FALSE(dock().GestureMissionControl()) << c.name;  // the local flag follows every request
    }
}

TEST_F(DockGuard, ChangesAndRestoresTheUsersValues) {
    using Writes = std::vector<Value::Dictionary>;
    platform::desktop::setDockPreferences(userDock());
    dock().setEnable(true);
    dock().Update();
    EXPECT_TRUE(dock().GestureLaunchpad());
    EXPECT_FALSE(dock().GestureAppExpose());
    EXPECT_FALSE(dock().Modify(ZRGestureSync::kShowDesktop, false));  // already so
    EXPECT_FALSE(dock().Modify(7, true));
    EXPECT_TRUE(dock().Modify(ZRGestureSync::kMissionControl, false));
    EXPECT_EQ(dock().state(), 2);
    EXPECT_FALSE(dock().ModifyCombined(5, true, false));  // pairs change only from the loaded state
    // Going back to the user's value reaches the Dock too.
    EXPECT_TRUE(dock().Modify(ZRGestureSync::kMissionControl, true));
    EXPECT_TRUE(dock().Modify(ZRGestureSync::kLaunchpad, false));
    EXPECT_EQ(dock().changeCount(), 3);
    dock().Restore();
    EXPECT_EQ(dock().state(), 0);
    EXPECT_EQ(platform::desktop::dockPreferences(), userDock());
    EXPECT_EQ(platform::desktop::dockPreferenceWrites(),
              (Writes{{{"showMissionControlGestureEnabled", false}},
                      {{"showMissionControlGestureEnabled", true}},
                      {{"showLaunchpadGestureEnabled", false}},
                      {{"showLaunchpadGestureEnabled", true}}}));

    // A pair from the loaded state goes in one dictionary. From 10.12 on the Dock takes no restore,
    // so disabling leaves the values as they were changed.
    dock().Update();
    EXPECT_TRUE(dock().ModifyCombined(4, false, true));
    EXPECT_EQ(platform::desktop::dockPreferenceWrites().back(),
              (Value::Dictionary{{"showMissionControlGestureEnabled", false}, {"showAppExposeGestureEnabled", true}}));
    setSystemVersion("10.12");
    dock().setEnable(false);
    EXPECT_EQ(dock().state(), 0);
    EXPECT_EQ(platform::desktop::dockPreferenceWrites().size(), 5u);
    EXPECT_EQ(dock().DisableReason(), 1);
}

TEST_F(DockGuard, TapActionsPostTheDocksNotifications) {
    EXPECT_FALSE(dock().ExecuteOnTapActions(0));  // disabled
    dock().setEnable(true);
    for (std::int32_t i = 0; i < 5; ++i) EXPECT_EQ(dock().ExecuteOnTapActions(i), i < 4) << i;
    EXPECT_EQ(platform::desktop::dockNotifications(),
              (std::vector<std::string>{"com.apple.expose.awake", "com.apple.expose.front.awake",
                                        "com.apple.showdesktop.awake", "com.apple.launchpad.toggle"}));
}
