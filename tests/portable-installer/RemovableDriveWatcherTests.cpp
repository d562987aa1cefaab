#include <gtest/gtest.h>

#include <filesystem>

#include "platform/core/RunLoop.h"
#include "platform/volumes/Volumes.h"
#include "portable-installer/RemovableDriveWatcher.h"
#include "support/GccCopyReports.h"
#include "support/TempRoot.h"
#include "support/VirtualClockTest.h"

namespace fs = std::filesystem;
using platform::volumes::DiskDescription;
namespace simulated = platform::volumes::simulated;

namespace {

constexpr std::int64_t kMiB = 1024 * 1024;

class DriveCounter : public RemovableDriveWatcherDelegate {
  public:
    void approveDrive(const std::string& busPath) override {
        log.push_back("+" + busPath);
        counts.push_back(RemovableDriveWatcher::sharedInstance().Volumes().size());
    }
    void removeDrive(const std::string& busPath) override {
        log.push_back("-" + busPath);
        counts.push_back(RemovableDriveWatcher::sharedInstance().Volumes().size());
    }
    std::vector<std::string> log;
    std::vector<std::size_t> counts;
};

class DriveWatcherTest : public VirtualClockTest {
  protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        simulated::enable();
        RemovableDriveWatcher::sharedInstance().resetForTesting();
    }
    void TearDown() override {
        RemovableDriveWatcher::sharedInstance().resetForTesting();
        drain();
        simulated::resetForTesting();
        VirtualClockTest::TearDown();
    }
    void drain() {
        while (platform::RunLoop::main()->runOnce()) {
        }
    }
    // A mounted USB drive under the test's root with the given kind and free space.
    DiskDescription drive(const std::string& id, const std::string& kind, std::optional<std::int64_t> free,
                          const std::string& name = "KEY") {
        std::string folder = root_.path() + "/Volumes/" + id;
        fs::create_directories(folder);
        simulated::setCapacity(folder, free);
        return {"/usb/" + id, name, kind, folder, "USB", true};
    }
    RemovableDriveWatcher& watcher() { return RemovableDriveWatcher::sharedInstance(); }
    TempRoot root_;
};

VELMORA_GCC_COPY_REPORTS_OFF  // gcc 12 false reports (see the header)
TEST_F(DriveWatcherTest, WarningsByKindAndFreeSpace) {
    struct Case {
        const char* kind;
        std::optional<std::int64_t> free;
        bool mounted;
        std::optional<std::string> warning;
    } cases[] = {
        {"msdos", 50 * kMiB, true, std::nullopt},
        {"exfat", 64 * kMiB, true, std::nullopt},
        {"msdos", 50 * kMiB - 1, true, "Storage Full"},
        {"exfat", std::nullopt, true, "Storage Full"},  // an unreadable capacity counts as none free
        {"msdos", 8000 * kMiB, false, "Storage Full"},  // not mounted yet
        {"hfs", 8000 * kMiB, true, "Incompatible"},
        {"apfs", 0, true, "Incompatible"},
        {"", 8000 * kMiB, true, "Incompatible"},       // kind not known yet
        {"MSDOS", 8000 * kMiB, true, "Incompatible"},  // kinds are compared exactly
    };
    int n = 0;
    for (const auto& c : cases) {
        auto d = drive("w" + std::to_string(n++), c.kind, c.free);
        if (!c.mounted) d.volumePath.clear();
        auto v = Volume::initWith(d);
        EXPECT_EQ(v->warningDescription(), c.warning) << c.kind << " " << c.free.value_or(-1);
        EXPECT_EQ(v->WarningHidden(), !c.warning.has_value());
    }
}
VELMORA_GCC_COPY_REPORTS_ON

TEST_F(DriveWatcherTest, PropertiesAndTheirUpdates) {
    auto d = drive("p", "msdos", 10 * kMiB, "");
    auto v = Volume::initWith(d);
    EXPECT_EQ(v->Name(), "Untitled");
    EXPECT_EQ(v->BusPath(), "/usb/p");
    EXPECT_EQ(v->AvailableCapacity(), 10 * kMiB);

    auto other = d;
    other.mediaPath = "/usb/other";
    other.volumeName = "OTHER";
    v->updateProperties(other);
    EXPECT_EQ(v->Name(), "Untitled") << "another disk's description is ignored";

    d.volumeName = "TALK";
    d.volumePath.clear();
    v->updateProperties(d);
    EXPECT_EQ(v->Name(), "TALK");
    EXPECT_EQ(v->AvailableCapacity(), 0) << "unmounted: nothing free";
}

TEST_F(DriveWatcherTest, TheRefreshFollowsFreeSpaceAndTellsObserversEachTick) {
    auto d = drive("t", "exfat", 10 * kMiB);
    auto v = Volume::initWith(d);
    int told = 0;
    v->addObserver(this, "WarningHidden", 0, [&](const std::string&, const platform::KeyValueChange&) { ++told; });
    drain();  // the timer starts on the main queue
    EXPECT_FALSE(v->WarningHidden());

    simulated::setCapacity(d.volumePath, 900 * kMiB);
    clock_->advance(std::chrono::milliseconds(500));
    drain();
    EXPECT_TRUE(v->WarningHidden());
    EXPECT_EQ(told, 1);
    clock_->advance(std::chrono::milliseconds(500));
    drain();
    EXPECT_EQ(told, 2) << "told on every tick, also without a change";

    // The mount folder goes while a page still holds the volume: the read fails, the drive is full.
    fs::remove_all(d.volumePath);
    clock_->advance(std::chrono::milliseconds(500));
    drain();
    EXPECT_EQ(v->warningDescription(), "Storage Full");
    v->removeObserver(this);
}

TEST_F(DriveWatcherTest, ArrivalsRemovalsAndObservers) {
    DriveCounter counter;
    watcher().addObserver(&counter);
    watcher().addObserver(&counter);  // once only
    simulated::arrive(drive("a", "msdos", 100 * kMiB));
    ASSERT_TRUE(watcher().startScan());
    simulated::arrive(drive("b", "exfat", 100 * kMiB));
    simulated::arrive({"/card/c", "CARD", "msdos", "", "Removable", true});  // not USB
    drain();
    EXPECT_EQ(counter.log, (std::vector<std::string>{"+/usb/a", "+/usb/b"}));
    EXPECT_EQ(watcher().Volumes().size(), 2u);

    auto renamed = drive("b", "exfat", 100 * kMiB, "RENAMED");
    simulated::arrive(renamed);
    drain();
    EXPECT_EQ(watcher().Volumes().at("/usb/b")->Name(), "RENAMED");

    simulated::remove("/usb/a");
    drain();
    EXPECT_EQ(counter.log.back(), "-/usb/a");
    EXPECT_EQ(counter.counts, (std::vector<std::size_t>{2, 2, 1})) << "the drive is gone before observers hear";

    watcher().removeObserver(&counter);
    simulated::remove("/usb/b");
    drain();
    EXPECT_EQ(counter.log.size(), 3u);
    EXPECT_TRUE(watcher().Volumes().empty());
}

TEST_F(DriveWatcherTest, FirstVolumeAndSelection) {
    EXPECT_EQ(watcher().getFirstVolume(), nullptr);
    ASSERT_TRUE(watcher().startScan());
    auto a = drive("a", "msdos", 100 * kMiB);
    auto b = drive("b", "msdos", 100 * kMiB);
    simulated::arrive(a);
    simulated::arrive(b);
    drain();
    auto any = watcher().getFirstVolume();
    ASSERT_TRUE(any);
    EXPECT_TRUE(any->BusPath() == "/usb/a" || any->BusPath() == "/usb/b");

    watcher().setSelectedVolume(b.volumePath);
    EXPECT_EQ(watcher().getFirstVolume()->BusPath(), "/usb/b");
    simulated::remove("/usb/b");
    drain();
    EXPECT_EQ(watcher().getFirstVolume(), nullptr) << "a selected drive that went is not replaced by another";
}

TEST_F(DriveWatcherTest, NoDiskServiceNoDrives) {
    simulated::failSessions(true);
    DriveCounter counter;
    watcher().addObserver(&counter);
    EXPECT_FALSE(watcher().startScan());
    simulated::arrive(drive("a", "msdos", 100 * kMiB));
    drain();
    EXPECT_TRUE(counter.log.empty());
    EXPECT_TRUE(watcher().Volumes().empty());
}

}  // namespace
