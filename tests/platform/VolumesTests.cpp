#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/core/Dispatch.h"
#include "platform/core/Paths.h"
#include "platform/core/RunLoop.h"
#include "platform/volumes/Volumes.h"
#include "support/TempRoot.h"
#include "support/VirtualClockTest.h"

namespace fs = std::filesystem;
using platform::volumes::DiskDescription;
using platform::volumes::DiskMatch;
using platform::volumes::DiskSession;
namespace linuxdisks = platform::volumes::linuxdisks;
namespace simulated = platform::volumes::simulated;

namespace {

// A small sysfs tree: a USB stick and a second USB disk, an internal SATA disk, and a card reader
// that is removable but not on USB.
class SysfsFixture {
  public:
    explicit SysfsFixture(const fs::path& base) : sys_(base / "sys"), byLabel_(base / "by-label") {
        const std::string usb = "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/";
        disk(usb + "sdb", "1", {{"sdb1", "8:17"}});
        disk(usb + "sdc", "0", {{"sdc1", "8:33"}});  // USB disks often say "not removable"
        disk("devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda", "0", {{"sda2", "8:2"}});
        disk("devices/platform/mmc0/mmc_host/mmc0/mmc0:0001/block/mmcblk0", "1", {{"mmcblk0p1", "179:1"}});
        fs::create_directories(byLabel_);
        fs::create_symlink("../../sdb1", byLabel_ / "VORN\\x20KEY");
        fs::create_symlink("../../sda2", byLabel_ / "system");
    }
    std::string sys() const { return sys_.string(); }
    std::string byLabel() const { return byLabel_.string(); }

  private:
    void disk(const std::string& path, const std::string& removable,
              std::vector<std::pair<std::string, std::string>> partitions) {
        fs::create_directories(sys_ / path);
        std::ofstream(sys_ / path / "removable") << removable << "\n";
        fs::create_directories(sys_ / "dev/block");
        for (auto& [name, numbers] : partitions) {
            fs::create_directories(sys_ / path / name);
            std::ofstream(sys_ / path / name / "partition") << "1\n";
            fs::create_directory_symlink(fs::path("../..") / path / name, sys_ / "dev/block" / numbers);
        }
    }
    fs::path sys_, byLabel_;
};

const char* kMountInfo =
    "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "23 22 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
    "40 22 0:33 / /tmp rw shared:20 - tmpfs tmpfs rw\n"
    "61 22 8:17 / /media/pat/VORN\\040KEY rw,nosuid shared:30 - vfat /dev/sdb1 rw,fmask=0022\n"
    "62 22 8:17 /sub /mnt/bound rw shared:30 - vfat /dev/sdb1 rw\n"
    "63 22 8:33 / /media/pat/BIG rw,nosuid shared:31 - exfat /dev/sdc1 rw\n"
    "64 22 179:1 / /media/pat/card rw shared:32 - ext4 /dev/mmcblk0p1 rw\n"
    "65 22 8:49 / /media/pat/gone rw shared:33 - vfat /dev/sdd1 rw\n"
    "garbage line\n";

TEST(LinuxVolumes, FindsTheRemovableAndUsbMountsOfTheMountTable) {
    TempRoot root;
    SysfsFixture sysfs(root.path());
    auto found = linuxdisks::scan(kMountInfo, sysfs.sys(), sysfs.byLabel());
    ASSERT_EQ(found.size(), 3u);
    const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/";
    // The labelled stick, with its mount point's space decoded; its bind mount is not a second volume.
    EXPECT_EQ(found[0], (DiskDescription{usb + "sdb/sdb1", "VORN KEY", "msdos", "/media/pat/VORN KEY", "USB", true}));
    EXPECT_EQ(found[1], (DiskDescription{usb + "sdc/sdc1", "", "exfat", "/media/pat/BIG", "USB", true}));
    EXPECT_EQ(found[2], (DiskDescription{"/devices/platform/mmc0/mmc_host/mmc0/mmc0:0001/block/mmcblk0/mmcblk0p1", "",
                                         "ext4", "/media/pat/card", "Removable", true}));
}

TEST(LinuxVolumes, FileSystemKinds) {
    const std::pair<const char*, const char*> cases[] = {
        {"vfat", "msdos"}, {"msdos", "msdos"}, {"exfat", "exfat"}, {"ext4", "ext4"}, {"ntfs3", "ntfs3"}, {"fuseblk", ""}};
    for (auto [type, kind] : cases) EXPECT_EQ(linuxdisks::kindForFileSystem(type), kind) << type;
}

TEST(LinuxVolumes, ThisMachinesMountTableReadsWithoutError) {
    std::ifstream in("/proc/self/mountinfo");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    for (const auto& d : linuxdisks::scan(text, "/sys", "/dev/disk/by-label")) {
        EXPECT_FALSE(d.mediaPath.empty());
        EXPECT_TRUE(d.deviceProtocol == "USB" || d.deviceProtocol == "Removable");
    }
    EXPECT_TRUE(platform::volumes::availableCapacity("/").has_value());
    EXPECT_FALSE(platform::volumes::availableCapacity("/no/such/folder").has_value());
}

class SimulatedVolumes : public VirtualClockTest {
  protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        simulated::enable();
    }
    void TearDown() override {
        simulated::resetForTesting();
        VirtualClockTest::TearDown();
    }
    void drain() {
        while (platform::RunLoop::main()->runOnce()) {
        }
    }
    DiskDescription stick(const std::string& media, const std::string& kind = "msdos") {
        std::string folder = root_.path() + "/Volumes/" + media;
        fs::create_directories(folder);
        return {media, "STICK", kind, folder, "USB", true};
    }
    TempRoot root_;
};

TEST_F(SimulatedVolumes, EventsReachMatchingRegistrationsOnTheMainQueue) {
    auto session = DiskSession::create();
    ASSERT_TRUE(session);
    std::vector<std::string> log;
    DiskMatch usb{"USB", true};
    session->registerAppeared(usb, [&](const DiskDescription& d) { log.push_back("+" + d.mediaPath); });
    session->registerDisappeared(usb, [&](const DiskDescription& d) { log.push_back("-" + d.mediaPath); });
    session->registerChanged(usb, [&](const DiskDescription& d) { log.push_back("~" + d.volumeName); });

    simulated::arrive(stick("early"));  // present before the session starts: reported at the start
    session->scheduleOnMainQueue();
    EXPECT_TRUE(log.empty()) << "nothing is delivered outside the main queue";
    drain();
    auto second = stick("second");
    simulated::arrive(second);
    simulated::arrive({"card", "", "msdos", "", "Removable", true});  // not USB: not heard
    simulated::arrive({"raw", "", "", "", "USB", false});              // not mountable: not heard
    second.volumeName = "RENAMED";
    simulated::arrive(second);
    simulated::remove("early");
    drain();
    EXPECT_EQ(log, (std::vector<std::string>{"+early", "+second", "~RENAMED", "-early"}));
    EXPECT_FALSE(fs::exists(root_.path() + "/Volumes/early")) << "a removed drive's folder goes";

    session->unschedule();
    simulated::remove("second");
    drain();
    EXPECT_EQ(log.size(), 4u) << "an unscheduled session hears nothing";
}

TEST_F(SimulatedVolumes, CapacitiesAndFailures) {
    auto d = stick("cap");
    simulated::setCapacity(d.volumePath, 123);
    EXPECT_EQ(platform::volumes::availableCapacity(d.volumePath), 123);
    simulated::setCapacity(d.volumePath, std::nullopt);
    EXPECT_FALSE(platform::volumes::availableCapacity(d.volumePath).has_value());
    simulated::setCapacity(d.volumePath, 5);
    fs::remove_all(d.volumePath);
    EXPECT_FALSE(platform::volumes::availableCapacity(d.volumePath).has_value()) << "no mount folder, no capacity";

    simulated::failSessions(true);
    EXPECT_FALSE(DiskSession::create());
}

TEST_F(SimulatedVolumes, APulledOutDriveKeepsItsFilesUntilItComesBack) {
    auto d = stick("kept");
    std::ofstream(d.volumePath + "/file.txt") << "content";
    simulated::arrive(d);
    simulated::remove("kept");
    EXPECT_FALSE(fs::exists(d.volumePath)) << "unreachable while it is out";
    simulated::arrive(d);
    std::ifstream in(d.volumePath + "/file.txt");
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "content");
}

TEST_F(SimulatedVolumes, RemovingNeverDeletesOutsideTheRoot) {
    fs::path outside = fs::path(root_.path()).parent_path() / (fs::path(root_.path()).filename().string() + "-outside");
    fs::create_directories(outside);
    simulated::arrive({"odd", "", "msdos", outside.string(), "USB", true});
    simulated::arrive({"dots", "", "msdos", root_.path() + "/../" + outside.filename().string(), "USB", true});
    simulated::remove("odd");
    simulated::remove("dots");
    EXPECT_TRUE(fs::exists(outside));
    fs::remove_all(outside);
}

}  // namespace
