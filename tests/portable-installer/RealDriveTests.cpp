// The copy to the drive on the file systems people carry on a stick, each a small image made once for
// this test program and mounted as a desktop mounts a stick: ext4 (with and without birth times), exFAT
// and NTFS through their FUSE drivers on a loop device, FAT32 through its FUSE driver. Needs root,
// loop devices, /dev/fuse and the drivers' packages (scripts/setup installs them); skipped otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Process.h"
#include "portable-installer/DriveCopy.h"
#include "portable-installer/KilledCopy.h"
#include "support/FileText.h"
#include "support/FolderTree.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"

namespace fs = std::filesystem;

namespace real_drive_tests {

class NoDelegate : public CopyBundleDelegate {
  public:
    void setCopyProgress(double) override {}
    void didFinishedCopyWithError(const std::string&) override {}
};

std::string toolPath(const std::string& name) {
    for (const char* folder : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"})
        if (::access((std::string(folder) + "/" + name).c_str(), X_OK) == 0)
            return std::string(folder) + "/" + name;
    return {};
}

// Runs a tool to its end: its standard output, or none when it cannot start or ends other than with 0.
std::optional<std::string> runTool(const std::string& name, const std::vector<std::string>& arguments) {
    const std::string path = toolPath(name);
    if (path.empty()) return std::nullopt;
    platform::Process tool(path, arguments);
    tool.setStandardInput(platform::Process::Stream::Null);
    tool.setStandardOutput(platform::Process::Stream::Pipe);
    tool.setStandardError(platform::Process::Stream::Null);
    if (!tool.launch()) return std::nullopt;
    std::string output;
    tool.readToEnd(&output);
    const auto end = tool.waitUntilExit();
    if (end.reason != platform::ProcessTermination::Reason::Exit || end.status != 0) return std::nullopt;
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

enum class Driver { Kernel, FuseOnLoop, FuseOnImage };

struct DriveKind {
    const char* name;
    std::vector<std::string> mkfs;  // the tool and its arguments before the image's path
    Driver driver;
    std::vector<std::string> mount;  // the FUSE driver and its options, or the kernel's type
};

const std::vector<DriveKind>& driveKinds() {
    static const std::vector<DriveKind> kinds = {
        {"ext4", {"mkfs.ext4", "-q", "-F", "-I", "256"}, Driver::Kernel, {"ext4"}},
        {"ext4 with 128-byte inodes (no birth times)",
         {"mkfs.ext4", "-q", "-F", "-I", "128"},
         Driver::Kernel,
         {"ext4"}},
        {"exFAT", {"mkfs.exfat"}, Driver::FuseOnLoop, {"mount.exfat-fuse", "-o", "umask=022"}},
        {"NTFS", {"mkntfs", "-F", "-Q", "-q"}, Driver::FuseOnLoop, {"ntfs-3g", "-o", "umask=022"}},
        {"FAT32", {"mkfs.vfat", "-F", "32"}, Driver::FuseOnImage, {"fusefat", "-o", "rw+"}},
    };
    return kinds;
}

// Why this machine cannot mount a kind; empty when it can.
std::string cannotMount(const DriveKind& kind) {
    if (::geteuid() != 0) return "mounting needs root";
    if (toolPath(kind.mkfs[0]).empty()) return kind.mkfs[0] + " is missing";
    if (kind.driver == Driver::Kernel) {
        const std::string known = readFileText("/proc/filesystems");
        if (known.find("\t" + kind.mount[0] + "\n") == std::string::npos)
            return "the kernel has no " + kind.mount[0];
    } else {
        if (toolPath(kind.mount[0]).empty()) return kind.mount[0] + " is missing";
        const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fuse < 0) return "/dev/fuse cannot be opened";
        ::close(fuse);
    }
    if (kind.driver != Driver::FuseOnImage &&
        (toolPath("losetup").empty() || ::access("/dev/loop-control", F_OK) != 0))
        return "no loop devices";
    return {};
}

// The images, made once for the test program in a folder of their own, removed at its end.
class Images : public ::testing::Environment {
  public:
    void SetUp() override {
        char tmpl[] = "/tmp/velmora-images-XXXXXX";
        if (::mkdtemp(tmpl)) folder_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        if (!folder_.empty()) fs::remove_all(folder_, ec);
    }
    // The image of a kind, made at its first use; empty with the reason in `why` when it cannot be.
    std::string imageOf(const DriveKind& kind, std::string& why) {
        why = cannotMount(kind);
        if (!why.empty() || folder_.empty()) return {};
        const std::string image = folder_ + "/" + std::to_string(&kind - driveKinds().data()) + ".img";
        if (fs::exists(image)) return image;
        { std::ofstream(image, std::ios::binary); }
        fs::resize_file(image, 40u << 20);  // sparse; FAT32 needs about this many clusters
        std::vector<std::string> arguments(kind.mkfs.begin() + 1, kind.mkfs.end());
        arguments.push_back(image);
        if (!runTool(kind.mkfs[0], arguments)) {
            fs::remove(image);
            why = kind.mkfs[0] + " failed";
            return {};
        }
        return image;
    }

  private:
    std::string folder_;
};

Images* const images = static_cast<Images*>(::testing::AddGlobalTestEnvironment(new Images));

// The process of a FUSE driver that serves `image` (or its loop device), by its command line.
int driverProcess(const std::string& served) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string line = readFileText(entry.path().string() + "/cmdline");
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (line.find(" " + served + " ") != std::string::npos)
            return static_cast<int>(::syscall(SYS_pidfd_open, std::stoi(pid), 0));
    }
    return -1;
}

// One image mounted at a folder; the same image mounted again is at another device where its driver
// sits on a loop device. Unmounted (its driver ended, its loop device let go) when it goes, also
// when a test fails.
class StickMount {
  public:
    StickMount(const DriveKind& kind, std::string image, std::string at)
        : kind_(kind), image_(std::move(image)), at_(std::move(at)) {
        fs::create_directories(at_);
    }
    ~StickMount() { unmount(); }
    StickMount(const StickMount&) = delete;
    StickMount& operator=(const StickMount&) = delete;

    bool mount() {
        release();
        std::string served = image_;
        if (kind_.driver != Driver::FuseOnImage) {
            // A new loop device before the last one is let go: the drive comes back at another device.
            const auto device = runTool("losetup", {"-f", "--show", image_});
            letGoOfLoop();
            if (!device) return false;
            loop_ = served = *device;
        }
        if (kind_.driver == Driver::Kernel) {
            mounted_ = ::mount(served.c_str(), at_.c_str(), kind_.mount[0].c_str(), 0, nullptr) == 0;
            return mounted_;
        }
        std::vector<std::string> arguments(kind_.mount.begin() + 1, kind_.mount.end());
        arguments.insert(arguments.begin(), {served, at_});
        // The driver puts itself in the background once the file system is mounted.
        mounted_ = runTool(kind_.mount[0], arguments).has_value();
        if (mounted_) driver_ = driverProcess(served);
        return mounted_;
    }
    void unmount() {
        release();
        letGoOfLoop();
    }
    dev_t device() const {
        struct stat st {};
        return ::stat(at_.c_str(), &st) == 0 ? st.st_dev : 0;
    }

  private:
    // Unmounts, and waits for the driver to end; the loop device stays.
    void release() {
        if (mounted_ && ::umount2(at_.c_str(), 0) != 0) ::umount2(at_.c_str(), MNT_DETACH);
        mounted_ = false;
        if (driver_ >= 0) {
            // The driver writes its last changes to the image as it ends.
            pollfd ended{driver_, POLLIN, 0};
            ::poll(&ended, 1, 120000);
            ::close(driver_);
            driver_ = -1;
        }
    }
    void letGoOfLoop() {
        if (!loop_.empty()) runTool("losetup", {"-d", loop_});
        loop_.clear();
    }
    const DriveKind& kind_;
    std::string image_, at_, loop_;
    bool mounted_ = false;
    int driver_ = -1;
};

std::vector<std::string> namesStartingWith(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path().filename());
    return found;
}

std::size_t filesWith(const fs::path& folder, const std::string& text) {
    std::size_t found = 0;
    for (const auto& [path, held] : folderTree(folder)) found += held == text;
    return found;
}

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// On each kind of stick: the copy installs; three updates, the stick mounted at another device before
// each, carry the talk the user keeps in the copy and leave no leftover and one lock and one record;
// the user's own folder put at the copy's name after the copy was removed by hand (where inode
// numbers come back, it gets the removed copy's) is kept whole, never emptied.
TEST(RealDrive, EveryCommonStickInstallsAndNothingOfTheUsersIsLost) {
    std::vector<std::string> skipped;
    for (const auto& kind : driveKinds()) {
        SCOPED_TRACE(kind.name);
        std::string why;
        const std::string image = images->imageOf(kind, why);
        if (image.empty()) {
            skipped.push_back(std::string(kind.name) + ": " + why);
            continue;
        }
        TempRoot root;
        const fs::path source = root.path() + "/work/Packages", drive = root.path() + "/Volumes/STICK";
        writeFile(source / "Lite.exe", "the program");
        writeFile(source / "Lite.app/Contents/Info.plist", "<plist/>");
        writeFile(source / "Win/VornPresentation.exe", std::string(300000, 'w'));
        const fs::path copied = drive / "VornPresentation";
        auto copy = [&](PortableInstallMode mode) {
            CopyBundle bundle(std::make_shared<NoDelegate>(), {mode, true, nullptr});
            return bundle.copyNow(source.string(), copied.string());
        };
        StickMount stick(kind, image, drive.string());
        ASSERT_TRUE(stick.mount());
        ASSERT_EQ(copy(PortableInstallMode::Plain), "");
        EXPECT_EQ(readFileText((copied / "Lite.exe").string()), "the program");
        EXPECT_EQ(readFileText((copied / "Win/VornPresentation.exe").string()).size(), 300000u);
        writeFile(copied / "Talks/MyTalk.key", "my talk");

        if (kind.driver == Driver::FuseOnImage) {
            // A driver that loses what a folder holds when it moves it: the copy is updated in place,
            // file by file, and the talk the user keeps in it stays where it is.
            for (int update = 1; update <= 3; ++update) {
                SCOPED_TRACE(update);
                ASSERT_TRUE(stick.mount());
                EXPECT_EQ(copy(PortableInstallMode::Update), "");
                EXPECT_EQ(readFileText((copied / "Lite.exe").string()), "the program");
                EXPECT_NE(readFileText((copied / "Software/settings.json").string()), "");
                EXPECT_EQ(readFileText((copied / "Talks/MyTalk.key").string()), "my talk");
                EXPECT_TRUE(namesStartingWith(drive, ".VornPresentation.").empty()) << "a leftover stays";
            }
            EXPECT_EQ(namesStartingWith(DriveLock::folder(), "drive-").size(), 2u)
                << "more than one lock and record";
            continue;
        }
        std::vector<dev_t> devices{stick.device()};
        for (int update = 1; update <= 3; ++update) {
            SCOPED_TRACE(update);
            ASSERT_TRUE(stick.mount());
            devices.push_back(stick.device());
            EXPECT_NE(devices.back(), devices[devices.size() - 2])
                << "the stick came back at the same device";
            EXPECT_EQ(copy(PortableInstallMode::Update), "");
            EXPECT_EQ(readFileText((copied / "Talks/MyTalk.key").string()), "my talk");
            EXPECT_TRUE(namesStartingWith(drive, ".VornPresentation.").empty()) << "a leftover stays";
        }
        EXPECT_EQ(namesStartingWith(DriveLock::folder(), "drive-").size(), 2u)
            << "more than one lock and record";

        // The copy removed by hand, the user's own folder in its place.
        fs::remove_all(copied);
        writeFile(copied / "MyTalk.key", "my talk");
        writeFile(copied / ".mine/data.txt", "my data");
        ASSERT_TRUE(stick.mount());
        const LogCapture log;
        EXPECT_EQ(copy(PortableInstallMode::Update), "");
        EXPECT_EQ(readFileText((copied / "Lite.exe").string()), "the program");
        EXPECT_EQ(filesWith(drive, "my talk"), 1u) << "the user's talk is lost";
        EXPECT_GE(filesWith(drive, "my data"), 1u);
        EXPECT_EQ(log.count("is kept whole as " + drive.string() + "/.VornPresentation.leftover-"), 1u);
        ASSERT_TRUE(stick.mount());
        EXPECT_EQ(copy(PortableInstallMode::Update), "");
        EXPECT_EQ(filesWith(drive, "my talk"), 1u) << "the kept folder was removed";
    }
    if (!skipped.empty()) {
        std::string reasons;
        for (const auto& reason : skipped) reasons += (reasons.empty() ? "" : "; ") + reason;
        if (skipped.size() == driveKinds().size()) GTEST_SKIP() << reasons;
        std::printf("[ NOTE     ] not tried: %s\n", reasons.c_str());
    }
}

// On each stick that gets the swap: a run killed while the user's video is carried into the new
// copy's folder, or once the previous copy left the copy's name (after the exchange where the driver
// exchanges names, else between the swap's two renames; after the second rename, before the previous
// copy goes), leaves a working folder that the next whole run removes; the user's files, and the
// settings document the user changed, stay in the copy.
TEST(RealDrive, OnAStickThatSwapsARunKilledMidCarryOrMidSwapLeavesNoWorkingFolder) {
    constexpr auto kUpdate = PortableInstallMode::Update, kPlain = PortableInstallMode::Plain;
    struct Case {
        PortableInstallMode mode;  // of the killed run and the next one
        std::function<bool(const std::function<void()>& copy)> kill;
    };
    const std::vector<Case> cases = {
        {kUpdate, [](const auto& copy) { return copyKilledMidFile("/Talks/video.mp4", copy); }},
        {kUpdate, copyKilledMidSwap},
        {kPlain, copyKilledAfterThePreviousCopyLeft},
        {kPlain,
         [](const auto& copy) { return copyKilledAtLine("files of the user's in the previous copy", copy); }},
    };
    std::string skipped;
    bool tried = false;
    for (const auto& kind : driveKinds()) {
        if (kind.driver == Driver::FuseOnImage) continue;
        SCOPED_TRACE(kind.name);
        std::string why;
        const std::string image = images->imageOf(kind, why);
        if (image.empty()) {
            skipped += std::string(skipped.empty() ? "" : "; ") + kind.name + ": " + why;
            continue;
        }
        tried = true;
        TempRoot root;
        const fs::path source = root.path() + "/work/Packages", drive = root.path() + "/Volumes/STICK",
                       copied = drive / "VornPresentation";
        writeFile(source / "Lite.exe", "the program");
        writeFile(source / "Lite.app/Contents/Info.plist", "<plist/>");
        auto copy = [&](PortableInstallMode mode) {
            CopyBundle bundle(std::make_shared<NoDelegate>(), {mode, true, nullptr});
            return bundle.copyNow(source.string(), copied.string());
        };
        StickMount stick(kind, image, drive.string());
        for (const auto& c : cases) {
            SCOPED_TRACE(&c - cases.data());
            ASSERT_TRUE(stick.mount());
            for (const auto& entry : fs::directory_iterator(drive)) fs::remove_all(entry.path());
            ASSERT_EQ(copy(PortableInstallMode::Plain), "");
            writeFile(copied / "MyTalk.key", "my talk");
            writeFile(copied / "Talks/video.mp4", std::string(3u << 20, 'v'));
            fs::remove(copied / "Software/settings.json");
            writeFile(copied / "Software/settings.json", "{\"mine\": 1}");
            ASSERT_TRUE(c.kill([&] { copy(c.mode); }));
            ASSERT_TRUE(stick.mount());
            EXPECT_FALSE(namesStartingWith(drive, ".VornPresentation.").empty());
            EXPECT_EQ(copy(c.mode), "");
            EXPECT_TRUE(namesStartingWith(drive, ".VornPresentation.").empty()) << "a working folder stays";
            EXPECT_EQ(readFileText((copied / "MyTalk.key").string()), "my talk");
            EXPECT_EQ(readFileText((copied / "Talks/video.mp4").string()).size(), 3u << 20);
            EXPECT_EQ(filesWith(drive, "{\"mine\": 1}"), 1u);
        }
    }
    if (!tried) GTEST_SKIP() << skipped;
    if (!skipped.empty()) std::printf("[ NOTE     ] not tried: %s\n", skipped.c_str());
}

// Every file below a folder whose name starts with a part name's prefix.
std::size_t partsBelow(const fs::path& folder) {
    std::size_t found = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        found += entry.path().filename().string().rfind(".vorn-part-", 0) == 0;
    return found;
}

// On the FAT stick: an update or a plain installation that fills
// the stick, and an update killed while a large file is half written, each leave a working copy with
// the settings document the user changed; the next run ends with the whole new copy.
// The FAT stick, whose driver cannot move folders, and two versions of the packages: the old one with
// a file the new one drops, the new one with a large file.
class RealDriveFat : public ::testing::Test {
  public:
    void SetUp() override {
        std::string why;
        image_ = images->imageOf(driveKinds().back(), why);
        if (image_.empty()) GTEST_SKIP() << why;
        writeFile(old / "Lite.exe", "the old program");
        writeFile(old / "Mac/gone.txt", "only in the old version");
        writeFile(old / "Lite.app/Contents/Info.plist", "<plist/>");
        writeFile(fresh / "Lite.exe", "the new program");
        writeFile(fresh / "Lite.app/Contents/Info.plist", "<plist/>");
        writeFile(fresh / "Mac/extra.bin", std::string(8u << 20, 'x'));
    }
    std::string copy(const fs::path& source, PortableInstallMode mode) {
        CopyBundle bundle(std::make_shared<NoDelegate>(), {mode, true, nullptr});
        return bundle.copyNow(source.string(), copied.string());
    }

    TempRoot root;
    std::string image_;
    const fs::path old = root.path() + "/work/Old", fresh = root.path() + "/work/New",
                   drive = root.path() + "/Volumes/STICK", copied = drive / "VornPresentation";
};

// The FUSE FAT driver loses clusters when it frees two files at once, and a file just closed (its
// close is told to the driver after the close returns) that is removed may be freed only once that
// close arrives, beside the next request: what the test removes after writing it is removed on a
// fresh mount, where nothing is open.
TEST_F(RealDriveFat, ACutShortRunKeepsACopyAndTheSettings) {
    StickMount stick(driveKinds().back(), image_, drive.string());
    ASSERT_TRUE(stick.mount());
    for (const auto& entry : fs::directory_iterator(drive)) fs::remove_all(entry.path());
    auto installOld = [&] {
        ASSERT_EQ(copy(old, PortableInstallMode::Plain), "");
        // Made anew: this driver loses track of the clusters a file shortened in place gave up.
        ASSERT_TRUE(stick.mount());
        fs::remove(copied / "Software/settings.json");
        writeFile(copied / "Software/settings.json", "{\"mine\": 1}");
    };
    // The earlier version, whole (no file of the new one renamed in yet), with the user's settings.
    auto aCopyWorks = [&] {
        EXPECT_EQ(readFileText((copied / "Lite.exe").string()), "the old program");
        EXPECT_EQ(readFileText((copied / "Mac/gone.txt").string()), "only in the old version");
        EXPECT_EQ(readFileText((copied / "Software/settings.json").string()), "{\"mine\": 1}");
    };
    auto theNewCopyIsWhole = [&](PortableInstallMode mode) {
        EXPECT_EQ(readFileText((copied / "Lite.exe").string()), "the new program");
        EXPECT_EQ(readFileText((copied / "Mac/extra.bin").string()).size(), 8u << 20);
        EXPECT_FALSE(fs::exists(copied / "Mac/gone.txt")) << "a file of the old version stays";
        EXPECT_EQ(partsBelow(drive), 0u);
        EXPECT_TRUE(namesStartingWith(drive, ".VornPresentation.").empty()) << "a leftover stays";
        if (mode == PortableInstallMode::Update)
            EXPECT_EQ(readFileText((copied / "Software/settings.json").string()), "{\"mine\": 1}");
        else
            EXPECT_EQ(readFileText((copied / "Software/settings.json.previous").string()), "{\"mine\": 1}");
    };

    for (const auto mode : {PortableInstallMode::Update, PortableInstallMode::Plain}) {
        SCOPED_TRACE(mode == PortableInstallMode::Update ? "an update" : "a plain installation");
        installOld();
        // The stick filled up to 4 MiB (this driver tells no room), where the new copy grows by 8.
        std::uint64_t filled = 0;
        {
            std::ofstream filler(drive / "filler.bin", std::ios::binary);
            const std::string chunk(1u << 20, 'f');
            while (filler.write(chunk.data(), chunk.size()).flush()) filled += chunk.size();
        }
        ASSERT_TRUE(stick.mount());
        fs::remove(drive / "filler.bin");
        ASSERT_GT(filled, 4u << 20);
        writeFile(drive / "filler.bin", std::string(filled - (4u << 20), 'f'));
        EXPECT_NE(copy(fresh, mode), "");
        aCopyWorks();
        EXPECT_EQ(partsBelow(drive), 0u) << "the part of the file that did not fit stays";
        ASSERT_TRUE(stick.mount());
        fs::remove(drive / "filler.bin");
        EXPECT_EQ(copy(fresh, mode), "");
        theNewCopyIsWhole(mode);
        ASSERT_TRUE(stick.mount());
        fs::remove_all(copied);
    }

    installOld();
    ASSERT_TRUE(stick.mount());
    EXPECT_TRUE(copyKilledMidFile("/extra.bin", [&] { copy(fresh, PortableInstallMode::Update); }));
    ASSERT_TRUE(stick.mount());
    aCopyWorks();
    EXPECT_GE(partsBelow(drive), 1u);
    EXPECT_EQ(copy(fresh, PortableInstallMode::Update), "");
    theNewCopyIsWhole(PortableInstallMode::Update);
}

// On the FAT stick, updated in place: a file of the earlier version the user changed stays, whether
// the new version drops it (only a file identical to an installed one goes) or writes it anew (the
// update is refused and touches nothing); so does a file of the user's named like a part, in a folder
// where the installer writes none.
TEST_F(RealDriveFat, TheFilesTheUserChangedStay) {
    StickMount stick(driveKinds().back(), image_, drive.string());
    for (const std::string changed : {"Mac/gone.txt", "Lite.exe", "Talks/.vorn-part-0000abcd"}) {
        SCOPED_TRACE(changed);
        ASSERT_TRUE(stick.mount());
        for (const auto& entry : fs::directory_iterator(drive)) fs::remove_all(entry.path());
        ASSERT_EQ(copy(old, PortableInstallMode::Plain), "");
        ASSERT_TRUE(stick.mount());
        fs::remove(copied / changed);
        writeFile(copied / changed, "changed by the user");
        const std::string failure = copy(fresh, PortableInstallMode::Update);
        EXPECT_EQ(failure.empty(), changed != "Lite.exe") << failure;
        EXPECT_EQ(readFileText((copied / changed).string()), "changed by the user");
    }
}

}  // namespace real_drive_tests
