// The installer's shared options taken into the settings at start-up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "App/AZApplicationDelegate.h"
#include "App/AZSharedOptions.h"
#include "ApplicationBundleSupport.h"
#include "platform/core/RaisedRights.h"
#include "support/FileText.h"
#include "support/HostileFiles.h"
#include "support/TempRoot.h"

using platform::Value;

namespace {

class SharedOptionsTest : public ::testing::Test {
  protected:
    void SetUp() override { freshInstallation(); }
    void TearDown() override {
        removeApplicationBundle();
        root_.reset();
    }
    // A new root with the application installed and nothing run yet.
    void freshInstallation() {
        removeApplicationBundle();
        root_.reset();
        root_ = std::make_unique<TempRoot>();
        installApplicationBundle();
        AZApplicationDelegate::initialize();
    }
    static void writeOptions(const std::optional<Value::Dictionary>& options) {
        const std::string file = platform::hostPath(kAZSharedOptionsPath);
        std::filesystem::remove(file);
        if (!options) return;
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        ASSERT_TRUE(platform::writePropertyList(file, Value(*options)));
    }
    static PZSettings& settings() { return PZSettings::sharedInstance(); }
    std::unique_ptr<TempRoot> root_;
};

}  // namespace

TEST_F(SharedOptionsTest, TheFirstRunTakesTheInstallersChoices) {
    struct Case {
        const char* name;
        std::optional<bool> storedConsent;
        std::optional<Value::Dictionary> options;
        bool consent;
        bool silent;
        std::int64_t tracker;
    } cases[] = {
        {"no options file is no consent", {}, std::nullopt, false, false, 0},
        {"no choice in the file is no consent", {}, Value::Dictionary{{kSilentRunningKey, true}}, false, true, 0},
        {"the installer's yes", {}, Value::Dictionary{{kAZOptInKey, true}, {kAZAnalyticOptionTrackerKey, 7}}, true,
         false, 7},
        {"the installer's no", {}, Value::Dictionary{{kAZOptInKey, false}}, false, false, 0},
        {"a choice as text is no consent", {}, Value::Dictionary{{kAZOptInKey, "YES"}}, false, false, 0},
        {"a no already stored stays", false, Value::Dictionary{{kAZOptInKey, true}}, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshInstallation();
        if (c.storedConsent) settings().setBool(*c.storedConsent, kAllowDataCollectionKey);
        writeOptions(c.options);
        ASSERT_TRUE(AZIsFirstRun());
        AZImportSharedOptions(true);
        EXPECT_FALSE(AZIsFirstRun());
        EXPECT_EQ(settings().boolForKey(kAllowDataCollectionKey), c.consent);
        EXPECT_EQ(settings().boolForKey(kSilentRunningKey), c.silent);
        EXPECT_EQ(settings().integerForKey(kAZAnalyticOptionTrackerKey), c.tracker);
        EXPECT_EQ(settings().objectForKey(kSettingsVersionKey), Value("200"));
        EXPECT_EQ(settings().objectForKey(kUIDKey).string().size(), 36u);
    }
}

TEST_F(SharedOptionsTest, ALaterRunTakesOnlyANewAnalyticsChoice) {
    struct Case {
        const char* name;
        std::optional<Value::Dictionary> options;
        bool consent;
        std::int64_t tracker;
    } cases[] = {
        {"the same tracker leaves the choice", Value::Dictionary{{kAZOptInKey, false}, {kAZAnalyticOptionTrackerKey, 3}},
         true, 3},
        {"a new tracker copies the choice", Value::Dictionary{{kAZOptInKey, false}, {kAZAnalyticOptionTrackerKey, 4}},
         false, 4},
        {"a new tracker without a choice is no", Value::Dictionary{{kAZAnalyticOptionTrackerKey, 5}}, false, 5},
        {"no tracker leaves the choice", Value::Dictionary{{kAZOptInKey, false}}, true, 3},
        {"no file leaves the choice", std::nullopt, true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings().setBool(true, kAllowDataCollectionKey);
        settings().setObject(Value(3), kAZAnalyticOptionTrackerKey);
        settings().setBool(false, firstTimeRunKey);
        writeOptions(c.options);
        AZImportSharedOptions(AZIsFirstRun());
        EXPECT_EQ(settings().boolForKey(kAllowDataCollectionKey), c.consent);
        EXPECT_EQ(settings().integerForKey(kAZAnalyticOptionTrackerKey), c.tracker);
        EXPECT_FALSE(AZIsFirstRun());
    }
}

TEST_F(SharedOptionsTest, AnotherUsersFolderOrALinkInItsPlaceGivesNoConsent) {
    const bool root = ::geteuid() == 0;
    const auto nobody = platform::raised::ownerOfUser("nobody");
    struct Case {
        const char* name;
        std::function<void(const std::string& folder, const std::string& elsewhere)> plant;
        bool needsSecondAccount;
    };
    const std::vector<Case> cases = {
        {"a link in the folder's place", [](const std::string& folder, const std::string& elsewhere) {
             std::filesystem::create_directories(std::filesystem::path(folder).parent_path());
             std::filesystem::create_symlink(elsewhere, folder);
         }, false},
        {"another user's folder", [&](const std::string& folder, const std::string& elsewhere) {
             std::filesystem::create_directories(std::filesystem::path(folder).parent_path());
             std::filesystem::rename(elsewhere, folder);
             ASSERT_EQ(::chown(folder.c_str(), nobody->uid, nobody->gid), 0);
         }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsSecondAccount && (!root || !nobody)) continue;
        freshInstallation();
        // That user's "yes", in a folder of theirs.
        const std::string elsewhere = root_->path() + "/elsewhere";
        std::filesystem::create_directories(elsewhere);
        ASSERT_TRUE(platform::writePropertyList(elsewhere + "/com.velmora.presenter.plist",
                                                Value(Value::Dictionary{{kAZOptInKey, true}, {kAZAnalyticOptionTrackerKey, 3}})));
        const std::string file = platform::hostPath(kAZSharedOptionsPath);
        c.plant(std::filesystem::path(file).parent_path().string(), elsewhere);
        AZImportSharedOptions(true);
        EXPECT_FALSE(settings().boolForKey(kAllowDataCollectionKey));
        EXPECT_EQ(settings().integerForKey(kAZAnalyticOptionTrackerKey), 0);
    }
}

// A damaged options file gives no choice and is kept aside with a log line, so what the installer
// recorded can still be looked at.
TEST_F(SharedOptionsTest, ADamagedOptionsFileIsKeptAsideAndGivesNoConsent) {
    const std::string good = "<plist version=\"1.0\"><dict><key>optIn</key><true/></dict></plist>";
    for (const std::string& text :
         {std::string(), good.substr(0, good.size() / 2), std::string("\x01\xff\x7f", 3),
          std::string("<plist version=\"1.0\"><array/></plist>")}) {
        SCOPED_TRACE(text);
        freshInstallation();
        const std::string file = platform::hostPath(kAZSharedOptionsPath);
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        std::ofstream(file, std::ios::binary) << text;
        CapturedLog log;
        AZImportSharedOptions(true);
        EXPECT_FALSE(settings().boolForKey(kAllowDataCollectionKey));
        EXPECT_TRUE(log.has("shared options file " + file, "kept as " + file + ".corrupt"));
        EXPECT_EQ(readFileText(file + ".corrupt"), text);
    }
}

// The options folder was left open to everyone and another account put its own file there, or the
// installer's file is open to others' writing: neither the first run nor a later one takes anything
// from it.
TEST_F(SharedOptionsTest, AFileAnotherAccountCouldHaveWrittenGivesNoChoice) {
    const auto nobody = platform::raised::ownerOfUser("nobody");
    const bool secondAccount = ::geteuid() == 0 && nobody;
    struct Case {
        const char* name;
        unsigned mode;
        bool theirs;
        bool taken;
    };
    for (const Case& c :
         {Case{"the installer's file", 0644, false, true}, Case{"another account's file", 0644, true, false},
          Case{"a file others may write", 0666, false, false},
          Case{"a file its group may write", 0664, false, false}}) {
        for (const bool firstRun : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (firstRun ? ", first run" : ", later run"));
            if (c.theirs && !secondAccount) continue;
            freshInstallation();
            if (!firstRun) {
                settings().setBool(true, kAllowDataCollectionKey);
                settings().setObject(Value(3), kAZAnalyticOptionTrackerKey);
                settings().setBool(false, firstTimeRunKey);
            }
            writeOptions(Value::Dictionary{{kAZOptInKey, false},
                                           {kAZAnalyticOptionTrackerKey, 9},
                                           {kSilentRunningKey, true},
                                           {kSoftwareAutoUpdateKey, false}});
            const std::string file = platform::hostPath(kAZSharedOptionsPath);
            const std::string folder = std::filesystem::path(file).parent_path();
            ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
            ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
            if (c.theirs) {
                ASSERT_EQ(::chown(file.c_str(), nobody->uid, nobody->gid), 0);
            }
            CapturedLog log;
            AZImportSharedOptions(AZIsFirstRun());
            EXPECT_EQ(settings().integerForKey(kAZAnalyticOptionTrackerKey), c.taken ? 9 : firstRun ? 0 : 3);
            EXPECT_EQ(settings().boolForKey(kAllowDataCollectionKey), c.taken ? false : !firstRun);
            if (firstRun) {
                EXPECT_EQ(settings().boolForKey(kSilentRunningKey), c.taken);
                EXPECT_EQ(settings().boolForKey(kSoftwareAutoUpdateKey), !c.taken);
            }
            EXPECT_EQ(log.has("refusing to open " + file), !c.taken);
        }
    }
}
