#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Utils/SystemVersionUtil.h"
#include "installer/InstallerApplicationDelegate.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "platform/core/RaisedRights.h"
#include "platform/core/RunLoop.h"
#include "platform/core/SystemInfo.h"
#include "platform/core/UserDefaults.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "support/TempRoot.h"
#include "support/VirtualClockTest.h"

namespace fs = std::filesystem;
using platform::Value;

namespace {

void writePlist(const std::string& hostFile, const Value::Dictionary& d) {
    fs::create_directories(fs::path(hostFile).parent_path());
    ASSERT_TRUE(platform::writePropertyList(hostFile, Value(d)));
}

std::shared_ptr<platform::Bundle> bundleWithVersion(const std::string& folder, const std::optional<std::string>& v) {
    Value::Dictionary info{{"CFBundleIdentifier", Value("com.velmora.test")}};
    if (v) info["CFBundleVersion"] = Value(*v);
    writePlist(folder + "/Contents/Info.plist", info);
    return platform::Bundle::atPath(folder);
}

class RecordingRefusals : public InstallerRefusalWindows {
  public:
    void runModal(Kind kind, const std::string& title, const std::string& label, std::function<void()> onDismiss) override {
        shown.push_back({kind, title, label});
        dismiss = std::move(onDismiss);
    }
    struct Shown {
        Kind kind;
        std::string title;
        std::string label;
    };
    std::vector<Shown> shown;
    std::function<void()> dismiss;
};

// A launcher bundle whose main installer records its arguments, on a system and with an installed
// application of the test's choosing.
class Launcher : public VirtualClockTest {
  public:
    void SetUp() override {
        VirtualClockTest::SetUp();
        posted_.clear();
        quits_ = 0;
        windows_->shown.clear();
        fs::remove_all(root_.path());
        fs::create_directories(root_.path());
        platform::UserDefaults::resetStandardForTesting();
        platform::setLocaleIdentifierForTesting("en_US");
        setSystem("10.14.6");
        const std::string program = platform::hostPath("/dmg/VornPresentation Installer.app/Contents/Resources/") +
                                    kMainInstallerResource;
        fs::create_directories(fs::path(program).parent_path());
        std::ofstream(program) << "#!/bin/sh\necho \"$@\" > \"$VELMORA_ROOT/main-args\"\nexit ${MAIN_STATUS:-0}\n";
        fs::permissions(program, fs::perms(0755));
        setOwnVersion("2.1");
        rights_ = std::make_shared<platform::RecordingRaisedRights>();
        platform::RaisedRights::setSharedForTesting(rights_);
        platform::DistributedNotificationCenter::defaultCenter().addObserver(
            this,
            [this](const platform::DistributedNotification& n) {
                if (auto code = n.userInfo.find(kNotificationInstallerStatusCode); code != n.userInfo.end())
                    posted_.push_back(code->second.unsignedValue());
            },
            std::string(kNotificationInstallerStatus));
        delegate_.setQuitHandler([this] { ++quits_; });
        writePlist(platform::hostPath(kInstallerUpdateMarkerPath), {{"installerIsUpdate", Value(true)}});
    }
    void TearDown() override {
        platform::DistributedNotificationCenter::defaultCenter().removeObserver(this);
        platform::RaisedRights::setSharedForTesting(nullptr);
        platform::Bundle::setMain(nullptr);
        platform::setLocaleIdentifierForTesting("");
        ::unsetenv("MAIN_STATUS");
        VirtualClockTest::TearDown();
    }
    void setSystem(const std::string& version) {
        writePlist(platform::hostPath("/System/Library/CoreServices/SystemVersion.plist"),
                   {{"ProductVersion", Value(version)}});
        SystemVersionUtil::resetForTesting();
    }
    void setOwnVersion(const std::string& version) {
        platform::Bundle::setMain(bundleWithVersion(platform::hostPath("/dmg/VornPresentation Installer.app"), version));
    }
    void setInstalledVersion(const std::string& version) {
        bundleWithVersion(platform::hostPath("/Library/Application Support/Velmora.localized/Velmora "
                                             "Presentation.localized/Velmora Presentation.app"),
                          version);
    }
    void startAndDeliver() {
        delegate_.start();
        platform::RunLoop::main()->runUntil([this] { return !posted_.empty(); }, std::chrono::seconds(30));
    }
    bool markerExists() const { return fs::exists(platform::hostPath(kInstallerUpdateMarkerPath)); }

    TempRoot root_;
    std::shared_ptr<RecordingRefusals> windows_ = std::make_shared<RecordingRefusals>();
    InstallerApplicationDelegate delegate_{windows_};
    std::shared_ptr<platform::RecordingRaisedRights> rights_;
    std::vector<std::uint64_t> posted_;
    int quits_ = 0;
};

}  // namespace

TEST(LauncherVersions, BundleVersionsPackFourComponents) {
    TempRoot root;
    struct Case {
        std::optional<std::string> version;
        std::uint64_t packed;
    };
    const std::vector<Case> cases = {
        {"1.2", (1ull << 48) | (2ull << 32)},
        {"2.1.0.7", (2ull << 48) | (1ull << 32) | 7},
        {"1.10", (1ull << 48) | (10ull << 32)},
        {"3b.x", 3ull << 48},
        {std::nullopt, 0},
    };
    int i = 0;
    for (const auto& c : cases) {
        auto bundle = bundleWithVersion(root.path() + "/b" + std::to_string(i++) + ".app", c.version);
        EXPECT_EQ(InstallerApplicationDelegate::versionOfBundle(bundle.get()), c.packed) << c.version.value_or("none");
    }
    EXPECT_EQ(InstallerApplicationDelegate::versionOfBundle(nullptr), 0u);
    auto v19 = bundleWithVersion(root.path() + "/a.app", "1.9");
    auto v110 = bundleWithVersion(root.path() + "/c.app", "1.10");
    EXPECT_LT(InstallerApplicationDelegate::versionOfBundle(v19.get()),
              InstallerApplicationDelegate::versionOfBundle(v110.get()));
}

TEST_F(Launcher, RunsTheMainInstallerWithRaisedRightsAndReportsSuccessAfterItEnds) {
    // The user named is the real one, whatever $USER says.
    const char* user = std::getenv("USER");
    const std::string savedUser = user ? user : "";
    ::setenv("USER", "someone-else", 1);
    startAndDeliver();
    if (user)
        ::setenv("USER", savedUser.c_str(), 1);
    else
        ::unsetenv("USER");
    ASSERT_EQ(rights_->requests().size(), 1u);
    const auto request = rights_->requests()[0];
    EXPECT_EQ(request.program, platform::Bundle::main().resourcePath() + "/" + kMainInstallerResource);
    EXPECT_EQ(request.arguments, (std::vector<std::string>{"en", platform::raised::accountOfUid(::getuid())->name}));
    // The main installer has ended by the time the status goes out.
    EXPECT_TRUE(fs::exists(root_.path() + "/main-args"));
    EXPECT_EQ(posted_, std::vector<std::uint64_t>{kInstallerStatusSuccess});
    EXPECT_TRUE(markerExists());
    EXPECT_TRUE(windows_->shown.empty());
    platform::RunLoop::main()->runFor(std::chrono::milliseconds(2499));
    EXPECT_EQ(quits_, 0);
    platform::RunLoop::main()->runFor(std::chrono::milliseconds(1));
    EXPECT_EQ(quits_, 1);
}

TEST_F(Launcher, FailuresAndRefusalsPostTheirCodeAndRemoveTheMarker) {
    struct Case {
        const char* name;
        std::function<void(Launcher&)> arrange;
        std::uint64_t code;
        bool windowShown;
        bool ranMainInstaller;
    };
    const std::vector<Case> cases = {
        {"refused rights", [](Launcher& l) { l.rights_->setAnswer(platform::RecordingRaisedRights::Answer::Refuse); },
         kInstallerStatusScriptFailed, false, false},
        {"main installer failed", [](Launcher&) { ::setenv("MAIN_STATUS", "3", 1); }, kInstallerStatusScriptFailed,
         false, true},
        {"downgrade", [](Launcher& l) { l.setOwnVersion("2.0.9"), l.setInstalledVersion("2.1"); },
         kInstallerStatusDowngrade, true, false},
        {"too old", [](Launcher& l) { l.setSystem("10.11.6"); }, kInstallerStatusSystemTooOld, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.arrange(*this);
        startAndDeliver();
        EXPECT_EQ(posted_, std::vector<std::uint64_t>{c.code});
        EXPECT_FALSE(markerExists());
        EXPECT_EQ(fs::exists(root_.path() + "/main-args"), c.ranMainInstaller);
        EXPECT_EQ(windows_->shown.size(), c.windowShown ? 1u : 0u);
        if (c.windowShown) {
            // A refusal window stays until the user dismisses it; then the launcher quits.
            platform::RunLoop::main()->runFor(std::chrono::seconds(10));
            EXPECT_EQ(quits_, 0);
            windows_->dismiss();
            EXPECT_EQ(quits_, 1);
        }
    }
}

TEST_F(Launcher, VersionsAreComparedComponentByComponent) {
    // The packed number misorders a fifth component and components of 65536 or more; the check
    // must not refuse a newer installer as a downgrade, nor let an older one through.
    struct Case {
        const char* own;
        const char* installed;
        std::uint64_t code;
    };
    const std::vector<Case> cases = {
        {"2.1", "2.1.0", kInstallerStatusSuccess},
        {"2.0.0.0.1", "1.9", kInstallerStatusSuccess},
        {"1.9", "2.0.0.0.1", kInstallerStatusDowngrade},
        {"2.1.0.0.1", "2.1", kInstallerStatusSuccess},
        {"2.1", "2.1.0.0.1", kInstallerStatusDowngrade},
        {"1.65536", "2.0", kInstallerStatusDowngrade},
        {"2.0", "1.65536", kInstallerStatusSuccess},
        {"1.10", "1.9", kInstallerStatusSuccess},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.own) + " over " + c.installed);
        TearDown();
        SetUp();
        setOwnVersion(c.own);
        setInstalledVersion(c.installed);
        startAndDeliver();
        EXPECT_EQ(posted_, std::vector<std::uint64_t>{c.code});
    }
}

TEST_F(Launcher, RefusalWindowsHaveTheirOwnTitles) {
    setSystem("10.11.6");
    delegate_.start();
    setSystem("10.12.0");
    setOwnVersion("1.0");
    setInstalledVersion("2.0");
    delegate_.start();
    ASSERT_EQ(windows_->shown.size(), 2u);
    EXPECT_EQ(windows_->shown[0].kind, InstallerRefusalWindows::Kind::SystemTooOld);
    EXPECT_EQ(windows_->shown[0].title, "Velmora Presentation Needs a Newer System");
    EXPECT_EQ(windows_->shown[1].kind, InstallerRefusalWindows::Kind::Downgrade);
    EXPECT_EQ(windows_->shown[1].title, "Velmora Presentation Installer");
    EXPECT_EQ(windows_->shown[1].label,
              "A newer version of Velmora Presentation is already installed on this computer.");
}

TEST_F(Launcher, UpdaterPreferenceIsSwitchedOnOnlyWhenNotAValidBoolean) {
    struct Case {
        Value stored;
        bool expected;
    };
    for (const Case& c : std::vector<Case>{{Value(), true}, {Value(false), false}, {Value("no"), true}, {Value(true), true}}) {
        TearDown();
        SetUp();
        if (!c.stored.isNull()) platform::UserDefaults("com.Velmora.Updater").setObject("Allow automatic checks", c.stored);
        startAndDeliver();
        platform::UserDefaults updater("com.Velmora.Updater");
        EXPECT_EQ(updater.objectForKey("Allow automatic checks"), Value(c.expected));
    }
}

TEST_F(Launcher, LanguageArgumentAndBrandFollowTheLocale) {
    struct Case {
        const char* locale;
        const char* preferred;
        const char* argument;
        const char* brand;
    };
    for (const Case& c : std::vector<Case>{{"ja_JP", "ja", "ja_JP", "Tarnelle"},
                                           {"en_JP", "en", "en_JP", "Tarnelle"},
                                           {"en_US", "en-US", "en-US", "Velmora"}}) {
        platform::setLocaleIdentifierForTesting(c.locale);
        platform::UserDefaults(platform::UserDefaults::kGlobalDomain)
            .setObject("AppleLanguages", Value(Value::Array{Value(c.preferred), Value("de")}));
        EXPECT_EQ(InstallerApplicationDelegate::languageArgument(), c.argument) << c.locale;
        EXPECT_EQ(InstallerApplicationDelegate::replaceVornBrand("%VornBrand% and %VornBrand%"),
                  std::string(c.brand) + " and " + c.brand);
    }
}
