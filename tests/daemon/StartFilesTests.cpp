// The files the application reads as it starts, from places the user or others can write: a named
// pipe, a link to an endless device, a folder or a huge file in the place of any of them is refused
// at once with a line naming it, and the application goes on with what it has without it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "Analytics/PZAnalytics.h"
#include "App/AZSharedOptions.h"
#include "ApplicationBundleSupport.h"
#include "Devices/ZRUIDaemonInterface.h"
#include "Settings/SettingsFiles.h"
#include "Settings/ZRDeviceInfoManager.h"
#include "Settings/ZRSettingsManager.h"
#include "Updates/PackageDescriptions.h"
#include "Updates/PendingUpdates.h"
#include "platform/core/FileUtil.h"
#include "platform/core/PropertyList.h"
#include "support/HostileFiles.h"
#include "support/TempRoot.h"

namespace {

using Velmora::VDeviceMgr::VUpdater::Package::CPellmarkPackageDescription;
using Velmora::VDeviceMgr::VUpdater::Records::PendingUpdates::PendingUpdates;

struct StartFile {
    const char* name;
    std::string path;  // on the host
    std::function<void()> read;
};

class StartFilesTest : public ::testing::Test {
  protected:
    void SetUp() override { installApplicationBundle(); }
    void TearDown() override {
        removeApplicationBundle();
        ZRDeviceInfoManager::resetForTesting();
    }
    TempRoot root_;
};

TEST_F(StartFilesTest, EachFileReadAtStartRefusesWhatIsNoPlainFileOfItsSize) {
    const std::string preferences = platform::hostPath("~/Library/Preferences/");
    const StartFile files[] = {
        {"the installer's shared options", platform::hostPath(kAZSharedOptionsPath),
         [] { AZImportSharedOptions(AZIsFirstRun()); }},
        {"the user defaults", preferences + "com.velmora.presenter.plist",
         [] { platform::UserDefaults("com.velmora.presenter").objectForKey("any"); }},
        {"the daemon's preferences", preferences + "com.velmora.presentation.plist",
         [] { ZRUIDaemonInterface::daemonPrefForKey("any"); }},
        {"the global daemon settings", ZRSettingsManager::_build_full_file_path(kDaemonGlobalSettingsKey),
         [] { ZRSettingsManager::LoadPesistentDictionary(ZRSettingsManager::_build_full_file_path(kDaemonGlobalSettingsKey)); }},
        {"the device information", ZRDeviceInfoManager::filePath(),
         [] {
             ZRDeviceInfoManager::resetForTesting();
             ZRDeviceInfoManager::instance();
         }},
        {"the quality-assurance preferences", preferences + "com.vorntest.presentation.setting.qa.plist",
         [] { EXPECT_FALSE(PZAnalytics::getLogPath()); }},
        {"the pending updates", PendingUpdates::DefaultPath(), [] { EXPECT_FALSE(PendingUpdates().LoadRecords()); }},
        {"the system version", platform::hostPath("/System/Library/CoreServices/SystemVersion.plist"),
         [] { EXPECT_EQ(platform::systemProductVersion(), ""); }},
        {"the device list",
         platform::hostPath("/Library/Application Support/Velmora.localized/Velmora Presentation.localized/"
                            "DeviceData/Pellmark.plist"),
         [] { CPellmarkPackageDescription(); }},
    };
    for (const auto& file : files) {
        for (const auto& kind : kHostileFileKinds) {
            SCOPED_TRACE(std::string(file.name) + " as " + kind.name);
            ASSERT_TRUE(placeHostileFile(file.path, kind.kind, platform::kPropertyListFileLimit + 1));
            CapturedLog log;
            file.read();
            EXPECT_TRUE(log.has("refusing to open " + file.path));
            std::error_code ec;
            std::filesystem::remove_all(file.path, ec);
        }
    }
}

// A settings file that cannot be read is kept aside like a damaged one, never replaced by defaults.
TEST_F(StartFilesTest, ASettingsFileThatCannotBeReadIsKeptAside) {
    const std::string path = ZRDeviceInfoManager::filePath();
    ASSERT_TRUE(placeHostileFile(path, HostileFile::NamedPipe, 0));
    ZRDeviceInfoManager::resetForTesting();
    ZRDeviceInfoManager::instance();
    EXPECT_TRUE(std::filesystem::is_fifo(path + ".unreadable"));
    EXPECT_FALSE(loadSettingsFile(path).unreadable) << "nothing in its place";
}

}  // namespace
