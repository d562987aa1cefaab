// The upload header: operating-system document, device list and the 60 s cache.
#include <sys/stat.h>

#include "AgentTestSupport.h"
#include "agent/OSXData.h"
#include "agent/SystemData.h"
#include "agent/SystemFacts.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "platform/desktop/Desktop.h"
#include "platform/hid/VirtualHid.h"
#include "simulator/HidAttachment.h"
#include "simulator/ReceiverModel.h"
#include "simulator/RemoteProducts.h"
#include "simulator/Remotes.h"

using namespace vaclient;
using agenttest::AgentFixture;
using nlohmann::json;

namespace {

TEST(SystemFacts, KernelFilesAreRead) {
    const std::string cpuinfo =
        "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel name\t: Test CPU @ 2.40GHz\n"
        "cpu MHz\t\t: 2400.123\ncpu cores\t: 4\n\nprocessor\t: 1\nmodel name\t: other\n";
    CpuFacts c = parseCpuInfo(cpuinfo);
    EXPECT_EQ(c.name, "Test CPU @ 2.40GHz");
    EXPECT_EQ(c.vendor, "GenuineIntel");
    EXPECT_EQ(c.family, 6u);
    EXPECT_EQ(c.cores, 4u);
    EXPECT_EQ(c.currentMHz, 2400u);
    EXPECT_EQ(parseCpuInfo("processor : 0\nprocessor : 1\nprocessor : 2\n").cores, 3u);
    EXPECT_EQ(parseMemTotalKiB("MemFree: 5 kB\nMemTotal:       16384000 kB\n"), 16384000u);
    EXPECT_EQ(parseBootTime("cpu 1 2 3\nbtime 1700000000\n"), 1700000000u);
    EXPECT_EQ(parseLoadAverage("3.99 1.00 0.5 1/100 42\n"), 3u);
    EXPECT_EQ(parseLoadAverage(""), 0u);
    struct V {
        std::string text;
        unsigned major, minor, patch;
    } versions[] = {{"10.13.6", 10, 13, 6}, {"11.0", 11, 0, 0}, {"12", 12, 0, 0}, {"", 0, 0, 0}, {"x", 0, 0, 0}};
    for (auto& v : versions) {
        OsVersion o = parseProductVersion(v.text);
        EXPECT_EQ(o.major, v.major) << v.text;
        EXPECT_EQ(o.minor, v.minor) << v.text;
        EXPECT_EQ(o.patch, v.patch) << v.text;
    }
}

TEST(SystemFacts, LocaleIdentifierFromTheEnvironment) {
    struct Case {
        const char* lang;
        const char* id;
    } cases[] = {{"de_DE.UTF-8", "de_DE"}, {"ja_JP", "ja_JP"}, {"C", "en_US_POSIX"}, {"sr_RS@latin", "sr_RS"}};
    const char* saved = std::getenv("LANG");
    std::string keep = saved ? saved : "";
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    for (auto& c : cases) {
        ::setenv("LANG", c.lang, 1);
        EXPECT_EQ(localeIdentifier(), c.id);
    }
    if (saved) ::setenv("LANG", keep.c_str(), 1); else ::unsetenv("LANG");
}

class SystemDataTest : public AgentFixture {
  protected:
    void TearDown() override {
        resetDeviceDataForTesting();
        attachments.clear();
        platform::hid::resetRegistryForTesting();
        AgentFixture::TearDown();
    }
    void writeFdesetup(const std::string& script) {
        const std::string path = platform::hostPath("/usr/bin/fdesetup");
        platform::makeDirectories(path.substr(0, path.rfind('/')), 0755);
        agenttest::writeAll(path, "#!/bin/sh\n" + script + "\n");
        ::chmod(path.c_str(), 0755);
    }
    std::vector<std::shared_ptr<sim::HidAttachment>> attachments;
};

TEST_F(SystemDataTest, TheOperatingSystemDocumentHasEveryMemberWithItsType) {
    platform::makeDirectories(platform::hostPath("/System/Library/CoreServices"), 0755);
    platform::Value::Dictionary d;
    d["ProductVersion"] = platform::Value(std::string("10.15.7"));
    ASSERT_TRUE(platform::writePropertyList(platform::hostPath("/System/Library/CoreServices/SystemVersion.plist"),
                                            platform::Value(d)));
    json doc = json::object();
    OSXData::GetOSData(doc);
    EXPECT_EQ(doc["ostype"], "mac");
    EXPECT_EQ(doc["osmajor"], 10);
    EXPECT_EQ(doc["osminor"], 15);
    EXPECT_EQ(doc["osbuild"], 7);
    ASSERT_TRUE(doc["cpu"]["a"].is_array());
    ASSERT_EQ(doc["cpu"]["a"].size(), 1u);
    const json cpu = doc["cpu"]["a"][0];
    for (const char* k : {"name", "manufacturer"}) EXPECT_TRUE(cpu[k].is_string()) << k;
    for (const char* k : {"numberofcores", "family", "currentclockspeed", "maxclockspeed", "loadpercentage"})
        EXPECT_TRUE(cpu[k].is_number_unsigned()) << k;
    EXPECT_GT(cpu["numberofcores"].get<unsigned>(), 0u);
    EXPECT_GT(std::stoull(doc["physmem"].get<std::string>()), 0u);
    EXPECT_EQ(doc["boottime"].get<std::string>().size(), 19u);
    EXPECT_TRUE(doc["lang"].is_string());
    EXPECT_TRUE(doc["model"].is_string());
    EXPECT_EQ(doc["manufacturer"], "Apple");
    EXPECT_TRUE(doc["tzoffset"].is_number_integer());
    EXPECT_EQ(doc["monitors"]["a"].size(), platform::desktop::screens().size());
    EXPECT_TRUE(doc["usb"]["a"].is_array());
    EXPECT_EQ(doc["filevaulton"], "none");  // no tool
}

TEST_F(SystemDataTest, ScreensAreListedInTheirOrderWithSizeInPoints) {
    platform::desktop::Screen a, b;
    a.displayId = 1;
    a.frame = {{0, 0}, 1440, 900};
    b.displayId = 2;
    b.frame = {{1440, 0}, 1920, 1080};
    b.scale = 2;
    platform::desktop::setScreens({a, b});
    json doc = json::object();
    OSXData::GetOSData(doc);
    platform::desktop::resetForTesting();
    const json expected = {{"a",
                            {{{"vidhorz", 1440.0}, {"vidvert", 900.0}, {"vidref", 0}, {"vidbits", 32}},
                             {{"vidhorz", 1920.0}, {"vidvert", 1080.0}, {"vidref", 0}, {"vidbits", 32}}}}};
    EXPECT_EQ(doc["monitors"], expected);
    EXPECT_TRUE(doc["monitors"]["a"][0]["vidhorz"].is_number_float());
}

TEST_F(SystemDataTest, DiskEncryptionStatusFromTheTool) {
    struct Case {
        std::string script;
        std::string status;
    } cases[] = {
        {"echo 'FileVault is On.'", "true"},
        {"echo 'FileVault is Off.'", "false"},
        {"echo 'FileVault is On.'; exit 1", "none"},
        {"[ \"$1\" = status ] && echo 'FileVault is On.'", "true"},
    };
    for (auto& c : cases) {
        writeFdesetup(c.script);
        EXPECT_EQ(OSXData::FileVaultStatus(), c.status) << c.script;
    }
}

TEST_F(SystemDataTest, UsbDevicesOfTheRegistryAreListed) {
    platform::hid::HidDeviceDescription a;
    a.vendorId = 0x46d;
    a.productId = 0xc52b;
    a.transport = "USB";
    platform::hid::HidDeviceDescription b = a;
    b.productId = 0xB0A1;
    b.transport = "Bluetooth";
    auto da = platform::hid::plugDevice(a);
    auto db = platform::hid::plugDevice(b);
    json doc = json::object();
    OSXData::GetVIDPIDS(doc);
    EXPECT_EQ(doc["usb"]["a"], json::array({"VID_046D&PID_C52B"}));
}

TEST_F(SystemDataTest, DevicesAreListedWithTheirFeaturesThroughTheLibrary) {
    auto remote = sim::PresenterRemote::create(sim::RemoteKind::Lumenor);
    remote->setBattery(55, 50, false);
    auto rx = std::make_shared<sim::ReceiverModel>(sim::products::kLumenorReceiverPid);
    rx->pair(remote, 0, false);
    sim::HidAttachment::Options o;
    o.productId = sim::products::kLumenorReceiverPid;
    o.product = "USB Receiver";
    o.transport = "USB";
    o.registryPath = "IOService:/XHC1@14/USB Receiver@14100000/IOUSBHostInterface@2/Rx";
    attachments.push_back(sim::HidAttachment::plug(rx, o));

    json doc = json::object();
    getDevioData(doc);
    const json list = doc["vorn"]["a"];
    ASSERT_EQ(list.size(), 2u) << doc.dump();
    const json receiver = list[0];
    EXPECT_EQ(receiver["bustype"], 0);
    EXPECT_EQ(receiver["pid1"], [] {
        char b[16];
        std::snprintf(b, sizeof b, "0x%x", sim::products::kLumenorReceiverPid);
        return std::string(b);
    }());
    const json r = list[1];
    EXPECT_EQ(r["bustype"], 1);
    EXPECT_EQ(r["connected"], true);
    EXPECT_TRUE(r["devname"].is_string());
    EXPECT_FALSE(r["devname"].get<std::string>().empty());
    EXPECT_TRUE(r["devtype"].is_string());
    EXPECT_EQ(r["battery"], 55);
    EXPECT_TRUE(r["transport"].is_number());
    for (const char* k : {"pid1", "pid2", "pid3"}) EXPECT_EQ(r[k].get<std::string>().rfind("0x", 0), 0u) << k;
    EXPECT_TRUE(r["extid"].is_number());
    ASSERT_TRUE(r["fws"].is_array());
    ASSERT_FALSE(r["fws"].empty());
    for (auto& fw : r["fws"]) {
        EXPECT_EQ(fw["version"].get<std::string>().size(), 4u);
        EXPECT_EQ(fw["build"].get<std::string>().size(), 4u);
        EXPECT_EQ(fw["prefix"].get<std::string>().size(), 3u);
        EXPECT_TRUE(fw["rdnf"].is_number());
        EXPECT_TRUE(fw["type"].is_number());
    }

    // Switched off: listed with its basic members only.
    rx->setLinkUp(0, false);
    for (int i = 0; i < 200; ++i) {
        json again = json::object();
        getDevioData(again);
        if (again["vorn"]["a"].size() == 2 && again["vorn"]["a"][1]["connected"] == false) {
            const json off = again["vorn"]["a"][1];
            EXPECT_EQ(off.size(), 5u) << off.dump();
            for (const char* k : {"name", "bustype", "busport", "connected", "pid1"}) EXPECT_TRUE(off.contains(k)) << k;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the remote never showed as disconnected";
}

TEST(DeviceTypeNames, CodesNameTheirTypes) {
    const char* names[] = {"keyboard", "remote", "numpad", "mouse", "touch", "track", "present", "receiver",
                           "headset", "webcam", "steering", "joystick", "gamepad", "dock", "speaker", "microphone"};
    for (unsigned i = 0; i < 16; ++i) EXPECT_STREQ(deviceTypeName(i), names[i]);
    EXPECT_STREQ(deviceTypeName(16), "unknown");
}

TEST_F(SystemDataTest, TwoCollectionsWithinAMinuteAreTheSameDocument) {
    json a = agent->upload().CollectSystemData();
    EXPECT_EQ(a["uploadid"], agent->upload().uploadid());
    agent->upload().newUploadid();
    json b = agent->upload().CollectSystemData();
    EXPECT_EQ(a, b);
    EXPECT_TRUE(a.contains("vorn"));
    EXPECT_TRUE(a.contains("filevaulton"));
}

}  // namespace
