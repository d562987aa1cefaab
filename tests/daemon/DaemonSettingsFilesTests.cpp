#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Settings/SettingsFiles.h"
#include "Settings/ZRDeviceInfoManager.h"
#include "Settings/ZRSettingsManager.h"
#include "Utils/SystemVersionUtil.h"
#include "platform/core/FileUtil.h"
#include "platform/core/PropertyList.h"
#include "support/TempRoot.h"

using platform::Value;
using Dict = Value::Dictionary;

namespace {

class DaemonSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SystemVersionUtil::resetForTesting();
        ZRSettingsManager::resetForTesting();
        ZRDeviceInfoManager::resetForTesting();
        ZRSettingsManager::setBundleVersionForTesting("100");
    }
    void TearDown() override {
        ZRSettingsManager::setBundleVersionForTesting(std::nullopt);
        ZRSettingsManager::resetForTesting();
        ZRDeviceInfoManager::resetForTesting();
    }
    static std::string globalFile() {
        return ZRSettingsManager::_build_full_file_path(kDaemonGlobalSettingsKey);
    }
    static std::optional<Dict> onDisk(const std::string& file) {
        std::vector<std::uint8_t> bytes;
        if (!platform::readFile(file, bytes)) return std::nullopt;
        // Binary property lists start with "bplist00".
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + std::min<size_t>(8, bytes.size())), "bplist00");
        auto v = platform::parsePropertyList(bytes);
        if (!v || !v->isDictionary()) return std::nullopt;
        return v->dictionary();
    }
    static void restart() {
        ZRSettingsManager::resetForTesting();
        ZRDeviceInfoManager::resetForTesting();
    }
    TempRoot root;
};

}  // namespace

TEST(DaemonSettingsPaths, ProductIdTexts) {
    struct Case {
        std::uint32_t pid;
        const char* text;
    } cases[] = {
        {0xFFFF, "ffff"}, {0xB0A5, "b0a5"}, {0x1, "0001"}, {0x10000, "00010000"}, {0x4C2E1, "0004c2e1"}};
    for (auto& c : cases) {
        EXPECT_EQ(ZRSettingsManager::pidText(c.pid), c.text);
        EXPECT_TRUE(ZRSettingsManager::_build_full_file_path(c.pid).ends_with(
            std::string("/Library/Preferences/com.velmora.lumenor.setting.") + c.text + ".plist"));
        EXPECT_TRUE(ZRSettingsManager::_build_full_file_path_default_settings(c.pid).ends_with(
            std::string("/Library/Preferences/com.velmora.lumenor.setting.default.") + c.text + ".plist"));
    }
}

TEST_F(DaemonSettingsTest, FirstStartWritesDefaultsThenMergesOnce) {
    Dict first = ZRSettingsManager::instance().AccessGlobalSetting();
    EXPECT_EQ(first.size(), 12u);
    auto file = onDisk(globalFile());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size(), 12u);
    EXPECT_FALSE(file->count(kDaemonKeySettingsMergedVersion));
    EXPECT_EQ(file->at(kDaemonGlobalKeyMouseDoubleClickSpeed), Value(80));
    EXPECT_EQ(file->at(kDaemonGlobalKeySettingOSVersion),
              Value(SystemVersionUtil::getOSVersionStringLEGACY()));

    Dict second = ZRSettingsManager::instance().AccessGlobalSetting();
    EXPECT_EQ(second.at(kDaemonKeySettingsMergedVersion), Value("100"));
    EXPECT_EQ(onDisk(globalFile())->at(kDaemonKeySettingsMergedVersion), Value("100"));
}

TEST_F(DaemonSettingsTest, MergeAfterBundleVersionChangeKeepsTheUsersValues) {
    ZRSettingsManager::instance().AccessGlobalSetting();
    ZRSettingsManager::instance().AccessGlobalSetting();
    EXPECT_TRUE(
        ZRSettingsManager::instance().UpdateGlobalSetting(Dict{{kDaemonGlobalKeyMouseDoubleClickSpeed, 33}}));
    // An older file lacking a key that the defaults now have.
    auto file = *onDisk(globalFile());
    file.erase(kDaemonGlobalKeyLaunchDictation);
    ASSERT_TRUE(storeSettingsFile(file, globalFile()));

    restart();
    ZRSettingsManager::setBundleVersionForTesting("101");
    Dict merged = ZRSettingsManager::instance().AccessGlobalSetting();
    EXPECT_EQ(merged.at(kDaemonGlobalKeyMouseDoubleClickSpeed), Value(33));
    EXPECT_EQ(merged.at(kDaemonGlobalKeyLaunchDictation), Value(true));
    EXPECT_EQ(merged.at(kDaemonKeySettingsMergedVersion), Value("101"));
    EXPECT_EQ(Value(*onDisk(globalFile())), Value(merged));

    // A later update writes the merged settings, not the file as it was before the merge.
    EXPECT_TRUE(
        ZRSettingsManager::instance().UpdateGlobalSetting(kDaemonGlobalKeyLowBatteryOsd, Value(false)));
    EXPECT_EQ(onDisk(globalFile())->at(kDaemonGlobalKeyLaunchDictation), Value(true));
}

TEST_F(DaemonSettingsTest, LegacyKeys) {
    Dict withBoth = ZRSettingsManager::defaultGlobalSettings();
    withBoth[kDaemonKeySettingsMergedVersion] = "100";
    withBoth["privateLaunchpadAndShowDesktop"] = true;
    ASSERT_TRUE(storeSettingsFile(withBoth, globalFile()));
    Dict copy = ZRSettingsManager::instance().AccessGlobalSetting();
    EXPECT_FALSE(copy.count("privateLaunchpadAndShowDesktop"));
    EXPECT_TRUE(onDisk(globalFile())->count("privateLaunchpadAndShowDesktop"));

    restart();
    withBoth["privateMissionCtrlAndAppExpose"] = true;
    ASSERT_TRUE(storeSettingsFile(withBoth, globalFile()));
    ZRSettingsManager::instance().AccessGlobalSetting();
    auto file = *onDisk(globalFile());
    EXPECT_FALSE(file.count("privateMissionCtrlAndAppExpose"));
    EXPECT_FALSE(file.count("privateLaunchpadAndShowDesktop"));
}

TEST_F(DaemonSettingsTest, ReturnedSettingsAreTheCallersOwn) {
    Dict created = ZRSettingsManager::instance().AccessGlobalSetting();
    created[kDaemonGlobalKeyLowBatteryOsd] = false;
    created["intruder"] = 1;
    Dict again = ZRSettingsManager::instance().AccessGlobalSetting();
    EXPECT_EQ(again.at(kDaemonGlobalKeyLowBatteryOsd), Value(true));
    EXPECT_FALSE(again.count("intruder"));
}

TEST_F(DaemonSettingsTest, UpdatesTakeOnlyKnownKeysUnlessForced) {
    auto& store = ZRSettingsManager::instance();
    store.AccessGlobalSetting();
    auto before = std::filesystem::last_write_time(globalFile());
    EXPECT_FALSE(store.UpdateGlobalSetting(Dict{{"unknown", 1}}));
    EXPECT_EQ(std::filesystem::last_write_time(globalFile()), before);
    EXPECT_FALSE(onDisk(globalFile())->count("unknown"));
    EXPECT_TRUE(store.UpdateGlobalSetting(Dict{{"unknown", 1}}, true));
    EXPECT_EQ(onDisk(globalFile())->at("unknown"), Value(1));
    EXPECT_FALSE(store.UpdateGlobalSetting("absent", Value(1)));
    EXPECT_FALSE(store.UpdateGlobalSetting(kDaemonGlobalKeyLowBatteryOsd, Value()));

    // The operating-system version check of the daemon API.
    Dict global = store.AccessGlobalSetting();
    global[kDaemonGlobalKeySettingOSVersion] = "999";
    EXPECT_TRUE(store.UpdateGlobalSetting(global));
    EXPECT_EQ(onDisk(globalFile())->at(kDaemonGlobalKeySettingOSVersion), Value("999"));
}

TEST_F(DaemonSettingsTest, FailedWriteIsReportedAsFailure) {
    auto& store = ZRSettingsManager::instance();
    store.AccessGlobalSetting();
    // The file's place taken by a folder: the rename over it fails.
    std::filesystem::remove(globalFile());
    std::filesystem::create_directories(globalFile() + "/blocker");
    EXPECT_FALSE(store.UpdateGlobalSetting(kDaemonGlobalKeyLowBatteryOsd, Value(false)));
    EXPECT_FALSE(ZRSettingsManager::StorePesistentDictionary(nullptr, globalFile()));
}

TEST_F(DaemonSettingsTest, UnparseableGlobalFileIsKeptAside) {
    std::filesystem::create_directories(std::filesystem::path(globalFile()).parent_path());
    std::ofstream(globalFile()) << "not a property list";
    Dict settings = ZRSettingsManager::instance().AccessGlobalSetting();
    EXPECT_EQ(settings.size(), 12u);
    std::ifstream aside(globalFile() + ".unreadable");
    std::string kept((std::istreambuf_iterator<char>(aside)), {});
    EXPECT_EQ(kept, "not a property list");
    EXPECT_TRUE(onDisk(globalFile()));
}

TEST_F(DaemonSettingsTest, PerProductUpdatesAndReset) {
    auto& store = ZRSettingsManager::instance();
    const std::uint32_t pid = 0x10000;
    EXPECT_FALSE(store.UpdateSettingByDevicePid(pid, "speed", Value(3)));
    EXPECT_TRUE(store.UpdateSettingByDevicePid(pid, "speed", Value(3), true));
    EXPECT_TRUE(store.UpdateSettingByDevicePid(pid, "speed", Value(4)));
    EXPECT_TRUE(store.UpdateSettingByDevicePid(pid, Dict{{"other", "x"}}));
    EXPECT_FALSE(store.UpdateSettingByDevicePid(pid, Dict{}));
    auto file = onDisk(ZRSettingsManager::_build_full_file_path(pid));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->at("speed"), Value(4));
    EXPECT_EQ(file->at("other"), Value("x"));
    EXPECT_EQ(file->at(kDaemonKeySettingsMergedVersion), Value("100"));

    store.AccessGlobalSetting();
    store.ResetDefaultPersistentSettings();
    EXPECT_TRUE(onDisk(globalFile())->empty());
    EXPECT_FALSE(std::filesystem::exists(
        ZRSettingsManager::_build_full_file_path_default_settings(kDaemonGlobalSettingsKey)));
}

TEST_F(DaemonSettingsTest, PersistentDictionaryHelpers) {
    const std::string path = root.path() + "/x.plist";
    EXPECT_FALSE(ZRSettingsManager::UpdatePesistentDictionary(path, "k", nullptr));
    Dict d{{"k", 1}};
    ASSERT_TRUE(ZRSettingsManager::StorePesistentDictionary(&d, path));
    Value two(2);
    EXPECT_TRUE(ZRSettingsManager::UpdatePesistentDictionary(path, "j", &two));
    EXPECT_TRUE(ZRSettingsManager::UpdatePesistentDictionary(path, "k", nullptr));
    EXPECT_EQ(Value(*ZRSettingsManager::LoadPesistentDictionary(path)), Value(Dict{{"j", 2}}));
    EXPECT_FALSE(ZRSettingsManager::UpdatePesistentDictionary(path, "", &two));
    std::string version;
    EXPECT_TRUE(ZRSettingsManager::instance().needsSettingsMerge(Dict{}, version));
    EXPECT_EQ(version, "100");
    EXPECT_FALSE(ZRSettingsManager::instance().needsSettingsMerge(
        Dict{{kDaemonKeySettingsMergedVersion, "100"}}, version));
}

TEST_F(DaemonSettingsTest, SerialNumberStore) {
    auto& info = ZRDeviceInfoManager::instance();
    EXPECT_TRUE(info.getAllKeys().empty());
    EXPECT_FALSE(info.setValueByKeyFromDeviceInfo("SERNUM-/dev/a", Value()));
    EXPECT_FALSE(std::filesystem::exists(ZRDeviceInfoManager::filePath()));
    EXPECT_FALSE(info.setValueByKeyFromDeviceInfo("", Value(1)));
    EXPECT_TRUE(info.setValueByKeyFromDeviceInfo("SERNUM-/dev/a", Value(0x4C2E1)));
    EXPECT_TRUE(info.setValueByKeyFromDeviceInfo("SERNUM-/dev/b", Value(0x4C2E3)));
    EXPECT_TRUE(info.setValueByKeyFromDeviceInfo("SERNUM-/dev/b", Value()));

    restart();
    auto& reloaded = ZRDeviceInfoManager::instance();
    EXPECT_EQ(reloaded.getAllKeys(), std::vector<std::string>{"SERNUM-/dev/a"});
    EXPECT_EQ(reloaded.getValueByKeyFromDeviceInfo("SERNUM-/dev/a"), Value(0x4C2E1));
    EXPECT_EQ(reloaded.getValueByKeyFromDeviceInfo("SERNUM-/dev/b"), std::nullopt);
    EXPECT_TRUE(onDisk(ZRDeviceInfoManager::filePath()));
}

// Device paths compare without regard to case: a path has one key, in lower case, whatever spelling
// is used, and a file's spellings of one path are one key once read (the lower-case one's value wins).
TEST_F(DaemonSettingsTest, SerialNumberKeysOfOnePathAreOneKey) {
    ASSERT_TRUE(storeSettingsFile(Dict{{"SERNUM-IOService:/A", Value(1)},
                                       {"SERNUM-ioservice:/a", Value(2)},
                                       {"SERNUM-IOSERVICE:/A", Value(3)},
                                       {"SERNUM-/Dev/B", Value(4)},
                                       {"SERNUM-/DEV/B", Value(5)},
                                       {"Other-Key", Value(6)}},
                                  ZRDeviceInfoManager::filePath()));
    auto& info = ZRDeviceInfoManager::instance();
    EXPECT_EQ(info.getAllKeys(), (std::vector<std::string>{"Other-Key", "SERNUM-/dev/b", "SERNUM-ioservice:/a"}));
    EXPECT_EQ(info.getValueByKeyFromDeviceInfo("SERNUM-IOService:/a"), Value(2));
    EXPECT_EQ(info.getValueByKeyFromDeviceInfo("SERNUM-/dev/B"), Value(5)) << "the first spelling in the file";
    EXPECT_EQ(info.getValueByKeyFromDeviceInfo("other-key"), std::nullopt);
    EXPECT_TRUE(info.setValueByKeyFromDeviceInfo("SERNUM-IOSERVICE:/a", Value(7)));
    // Removing several keys writes the file once.
    EXPECT_TRUE(info.removeKeysFromDeviceInfo({"SERNUM-/DEV/b", "Other-Key", "SERNUM-/dev/b", "SERNUM-/missing"}));
    EXPECT_FALSE(info.removeKeysFromDeviceInfo({"SERNUM-/dev/b"}));
    EXPECT_EQ(info.fileWrites(), 2u);
    EXPECT_EQ(onDisk(ZRDeviceInfoManager::filePath()), (Dict{{"SERNUM-ioservice:/a", Value(7)}}));
}

TEST_F(DaemonSettingsTest, UnreadableSerialNumberFileIsKeptAside) {
    std::filesystem::create_directories(std::filesystem::path(ZRDeviceInfoManager::filePath()).parent_path());
    std::ofstream(ZRDeviceInfoManager::filePath()) << "garbage";
    EXPECT_TRUE(ZRDeviceInfoManager::instance().getAllKeys().empty());
    EXPECT_TRUE(std::filesystem::exists(ZRDeviceInfoManager::filePath() + ".unreadable"));
}
