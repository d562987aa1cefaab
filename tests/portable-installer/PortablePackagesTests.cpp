#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>

#include "Mac/VornMgrUpdater/UpdaterSettings.h"
#include "UI/PZVornMenuButton.h"
#include "platform/core/Dispatch.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"
#include "platform/core/RaisedRights.h"
#include "platform/core/RunLoop.h"
#include "platform/core/UserDefaults.h"
#include "platform/volumes/Volumes.h"
#include "portable-installer/CommonSettings.h"
#include "portable-installer/DriveCopy.h"
#include "portable-installer/InstallingPageController.h"
#include "portable-installer/PortablePackages.h"
#include "portable-installer/PortablePages.h"
#include "portable-installer/PortableWindow.h"
#include "support/DeepFolders.h"
#include "support/Gate.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"
#include "support/PackageSigning.h"
#include "support/SparseFiles.h"
#include "support/TempRoot.h"
#include "support/TestMount.h"

namespace fs = std::filesystem;

namespace {

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A zip archive holding the given files (relative path -> content).
std::string makeZip(const std::string& folder, const std::string& name, const std::map<std::string, std::string>& files) {
    fs::path src = fs::path(folder) / (name + "-content");
    for (const auto& [rel, content] : files) {
        fs::create_directories((src / rel).parent_path());
        std::ofstream(src / rel) << content;
    }
    std::string archive = folder + "/" + name + ".zip";
    platform::Process zip("/bin/sh", {"-c", "cd \"$1\" && /usr/bin/zip -qr \"$2\" .", "sh", src.string(), archive});
    zip.setStandardOutput(platform::Process::Stream::Null);
    if (zip.launch()) zip.waitUntilExit();
    return fileBytes(archive);
}

class RecordingCopyDelegate : public CopyBundleDelegate {
  public:
    void setCopyProgress(double) override {}
    void didFinishedCopyWithError(const std::string&) override {}
};

class PortablePackages : public ::testing::Test {
  public:
    void SetUp() override {
        demalu::Settings s;
        s.serverHost = "127.0.0.1";
        s.serverPort = server_.port();
        s.probeHost = "127.0.0.1";
        s.probePort = server_.port();
        s.receiveTimeoutSeconds = 2;
        s.timeScale = 0;
        demalu::setSettings(s);
        fs::create_directories(root_.path() + "/work");
        macZip_ = makeZip(root_.path() + "/work", "mac", {{"Lite.app/Contents/Info.plist", "<plist/>"}, {"Mac/readme.txt", "mac"}});
        winZip_ = makeZip(root_.path() + "/work", "win", {{"Lite.exe", "MZ-win"}, {"Windows/readme.txt", "win"}});
        served_[mac().getServerPath()] = LoopbackHttpServer::ok(macZip_);
        served_[mac().getServerPath() + ".sig"] = LoopbackHttpServer::ok(sharedTestSigner().signatureTextOf(macZip_));
        served_[win().getServerPath()] = LoopbackHttpServer::ok(winZip_);
        served_[win().getServerPath() + ".sig"] = LoopbackHttpServer::ok(sharedTestSigner().signatureTextOf(winZip_));
        server_.setHandler([this](const std::string& path) {
            std::lock_guard lock(mutex_);
            auto it = served_.find(path);
            return it == served_.end() ? LoopbackHttpServer::notFound() : it->second;
        });
    }
    void TearDown() override { demalu::setSettings(std::nullopt); }

    CustomDemaluRequest mac() const {
        return CustomDemaluRequest::macPackage("http://127.0.0.1", "12.6.1", root_.path() + "/tmp", sharedTestSigner().publicKey());
    }
    CustomDemaluRequest win() const {
        return CustomDemaluRequest::winPackage("http://127.0.0.1", root_.path() + "/tmp", sharedTestSigner().publicKey());
    }
    void serve(const std::string& path, LoopbackHttpServer::Response r) {
        std::lock_guard lock(mutex_);
        served_[path] = std::move(r);
    }
    // Downloads, checks and unpacks both packages, then copies them to the drive folder.
    std::string install(const std::string& drive, PortableInstallMode mode = PortableInstallMode::Plain) {
        std::atomic<bool> abort{false};
        std::string failure;
        for (const auto& r : {mac(), win()})
            if (!downloadVerifiedPackage(r, abort, {}, failure) ||
                !unzipPackage(r.getTargetFileURL(), root_.path() + "/tmp/Packages", failure))
                return failure;
        CopyBundle copy(std::make_shared<RecordingCopyDelegate>(), {mode, true, nullptr});
        return copy.copyNow(root_.path() + "/tmp/Packages", drive + "/VornPresentation");
    }

    // The window of a run against the test's server, with the test's key and folders.
    PortableWindowController::Environment windowEnvironment() const {
        PortableWindowController::Environment env;
        env.serverHost = "http://127.0.0.1";
        env.systemVersion = "12.6.1";
        env.publicKeyPath = withoutKey_ ? std::string() : sharedTestSigner().publicKey();
        env.temporaryFolder = root_.path() + "/tmp";
        return env;
    }
    static bool pageShows(const PortableWindowController& window, const std::string& id) {
        return platform::RunLoop::main()->runUntil([&] { return window.page().identifier() == id; }, std::chrono::seconds(20));
    }
    // The page the installation ends on (the installed page or a failure page), as soon as it shows.
    static std::string endPage(const PortableWindowController& window) {
        auto ended = [&] {
            const std::string id = window.page().identifier();
            return id == "kInstallationSucessfullPage" || id == "kInstallationFailedPage" || id == "kDownloadFailedPage";
        };
        platform::RunLoop::main()->runUntil(ended, std::chrono::seconds(20));
        return window.page().identifier();
    }
    static void pressButton(const PortableWindowController& window, const std::string& label) {
        auto* button = window.page().button(label);
        ASSERT_NE(button, nullptr) << label << " on " << window.page().identifier();
        button->sendAction();
    }

    TempRoot root_;
    bool withoutKey_ = false;  // the window's installer was built without the update key
    std::int64_t driveRoom_ = 1LL << 30;  // the free room of the window's drive
    std::string macZip_, winZip_;
    std::mutex mutex_;
    std::map<std::string, LoopbackHttpServer::Response> served_;
    // Declared after what it serves from, so it stops (and lets go of its connections) first.
    LoopbackHttpServer server_;
};

TEST(PortablePackageRequests, UrlsAndFileNames) {
    auto m = CustomDemaluRequest::macPackage("http://Updates.Example", "13.1.0", "/tmp/x", "");
    auto w = CustomDemaluRequest::winPackage("http://Updates.Example", "/tmp/x", "");
    EXPECT_EQ(m.getDownloadURL(),
              "http://updates.example/velmora/larkspire/vornpresenterlite/1.60-0/vornpresenterlite/1.60-0/13.1.0/64/"
              "vornlitemacpackage.zip");
    EXPECT_EQ(w.getDownloadURL(),
              "http://updates.example/velmora/larkspire/vornpresentationlite/1.60-0/vornlitewinpackage/1.60-0/w10/64/"
              "vornlitewinpackage.zip");
    EXPECT_EQ(m.getTargetFileURL(), "/tmp/x/vornlitemacpackage_1.60-0.zip");
    EXPECT_EQ(w.getTargetFileURL(), "/tmp/x/vornlitewinpackage_1.60-0.zip");
}

TEST_F(PortablePackages, TheWholeInstallationPutsBothPackagesAndTheSettingsOnTheDrive) {
    std::string drive = root_.path() + "/Volumes/KEY";
    fs::create_directories(drive);
    ASSERT_EQ(install(drive), "");
    EXPECT_EQ(fileBytes(drive + "/VornPresentation/Lite.exe"), "MZ-win");
    EXPECT_TRUE(fs::exists(drive + "/VornPresentation/Lite.app/Contents/Info.plist"));
    EXPECT_TRUE(fs::exists(drive + "/VornPresentation/Software/settings.json"));
    EXPECT_FALSE(fs::exists(drive + "/.VornPresentation.incoming"));
    EXPECT_FALSE(fs::exists(drive + "/.VornPresentation.previous"));
}

// A signed package is still only unpacked inside the run's folder: names that climb out are kept
// inside, and links it holds never reach the drive.
TEST_F(PortablePackages, APackageReachesNothingOutsideItsFolderAndBringsNoLinks) {
    const fs::path work = root_.path() + "/work/odd";
    const fs::path outside = root_.path() + "/outside";
    fs::create_directories(work / "in/Mac");
    fs::create_directories(outside);
    std::ofstream(work / "escape.txt") << "climbed";
    std::ofstream(work / "in/Mac/readme.txt") << "mac";
    fs::create_directory_symlink(outside, work / "in/Mac/folder-link");
    fs::create_symlink(outside / "file", work / "in/Mac/file-link");
    platform::Process zip("/bin/sh", {"-c", "cd \"$1/in\" && /usr/bin/zip -q --symlinks ../odd.zip ../escape.txt Mac/readme.txt Mac/folder-link Mac/file-link",
                                      "sh", work.string()});
    zip.setStandardOutput(platform::Process::Stream::Null);
    ASSERT_TRUE(zip.launch());
    ASSERT_EQ(zip.waitUntilExit().status, 0);
    const std::string odd = fileBytes((work / "odd.zip").string());
    serve(mac().getServerPath(), LoopbackHttpServer::ok(odd));
    serve(mac().getServerPath() + ".sig", LoopbackHttpServer::ok(sharedTestSigner().signatureTextOf(odd)));

    const std::string drive = root_.path() + "/Volumes/ODD";
    fs::create_directories(drive);
    ASSERT_EQ(install(drive), "");
    EXPECT_EQ(fileBytes(drive + "/VornPresentation/escape.txt"), "climbed");
    EXPECT_EQ(fileBytes(drive + "/VornPresentation/Mac/readme.txt"), "mac");
    EXPECT_FALSE(fs::exists(fs::symlink_status(drive + "/VornPresentation/Mac/folder-link")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(drive + "/VornPresentation/Mac/file-link")));
    EXPECT_FALSE(fs::exists(drive + "/escape.txt"));
    EXPECT_FALSE(fs::exists(root_.path() + "/tmp/escape.txt"));
    EXPECT_TRUE(fs::is_empty(outside));
}

// The packages' files were packed by another account (root, here): an ordinary user cannot give them
// their recorded owners, and that must not fail the unpacking.
TEST_F(PortablePackages, AnOrdinaryUserUnpacksPackagesOfAnotherAccountsFiles) {
    const auto user = ::geteuid() == 0 ? platform::raised::ownerOfUser("nobody") : std::nullopt;
    if (!user) GTEST_SKIP() << "acting as an ordinary user needs root and the account \"nobody\"";
    // A folder the user reaches, outside the test's root, which only root may enter.
    char name[] = "/tmp/velmora-unzip-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const fs::path folder = name;
    const std::string archive = (folder / "mac.zip").string();
    std::ofstream(archive, std::ios::binary) << macZip_;
    fs::create_directory(folder / "Packages");
    for (const auto& path : {folder, folder / "Packages", fs::path(archive)})
        ASSERT_EQ(::chown(path.c_str(), user->uid, user->gid), 0) << path;
    std::string failure;
    ASSERT_EQ(::setegid(user->gid), 0);
    ASSERT_EQ(::seteuid(user->uid), 0);
    const bool unpacked = unzipPackage(archive, (folder / "Packages").string(), failure);
    const bool back = ::seteuid(0) == 0 && ::setegid(0) == 0;
    ASSERT_TRUE(back) << "the test could not take root back";
    EXPECT_TRUE(unpacked) << failure;
    EXPECT_EQ(fileBytes((folder / "Packages/Mac/readme.txt").string()), "mac");
    fs::remove_all(folder);
}

TEST_F(PortablePackages, BadPackagesEndTheInstallationWithThePreviousCopyIntact) {
    struct Case {
        const char* what;
        std::function<void(PortablePackages&)> spoil;
        std::string failure = {};  // what the failure says, where that tells the cases apart
    } cases[] = {
        {"tampered",
         [](PortablePackages& t) {
             t.serve(t.win().getServerPath(), LoopbackHttpServer::ok(t.winZip_ + "x"));
         }},
        {"unsigned",
         [](PortablePackages& t) {
             t.serve(t.mac().getServerPath() + ".sig", LoopbackHttpServer::notFound());
         }},
        {"missing",
         [](PortablePackages& t) { t.serve(t.win().getServerPath(), LoopbackHttpServer::notFound()); }},
        {"cut",
         [](PortablePackages& t) {
             auto r = LoopbackHttpServer::ok(t.macZip_);
             r.stopAfter = t.macZip_.size() / 2;
             t.serve(t.mac().getServerPath(), r);
         }},
        {"not an archive",
         [](PortablePackages& t) {
             std::string junk = "not a zip at all";
             t.serve(t.win().getServerPath(), LoopbackHttpServer::ok(junk));
             t.serve(t.win().getServerPath() + ".sig", LoopbackHttpServer::ok(sharedTestSigner().signatureTextOf(junk)));
         }},
        // A valid signature padded past a signature's 64 KiB: its download ends at the bound, before
        // the signature is checked.
        {"a signature past its bound",
         [](PortablePackages& t) {
             const std::string padded =
                 sharedTestSigner().signatureTextOf(t.macZip_) + std::string(70000, ' ');
             t.serve(t.mac().getServerPath() + ".sig", LoopbackHttpServer::ok(padded));
         },
         ".sig: download failed (7, status 200)"},
    };
    for (const auto& c : cases) {
        SetUp();
        std::string drive = root_.path() + "/Volumes/" + c.what;
        fs::create_directories(drive + "/VornPresentation/Software");
        std::ofstream(drive + "/VornPresentation/Old.exe") << "old";
        std::ofstream(drive + "/VornPresentation/Software/settings.json") << "{}";
        fs::remove_all(root_.path() + "/tmp");
        c.spoil(*this);
        const std::string failure = install(drive);
        EXPECT_NE(failure, "") << c.what;
        EXPECT_TRUE(failure.find(c.failure) != std::string::npos)
            << c.what << ": the failure does not say \"" << c.failure << "\": " << failure;
        EXPECT_EQ(fileBytes(drive + "/VornPresentation/Old.exe"), "old") << c.what;
        EXPECT_EQ(fileBytes(drive + "/VornPresentation/Software/settings.json"), "{}") << c.what;
        EXPECT_FALSE(fs::exists(drive + "/VornPresentation/Lite.exe")) << c.what;
    }
}

TEST_F(PortablePackages, CopySwapsOnlyACompleteCopy) {
    std::string drive = root_.path() + "/Volumes/SWAP";
    fs::create_directories(drive + "/VornPresentation/Software");
    std::ofstream(drive + "/VornPresentation/Old.exe") << "old";
    std::ofstream(drive + "/VornPresentation/.hidden") << "h";
    std::ofstream(drive + "/VornPresentation/Software/settings.json") << "{\"kept\": 1}";
    fs::create_directories(root_.path() + "/src/Sub");
    std::ofstream(root_.path() + "/src/New.exe") << "new";
    std::ofstream(root_.path() + "/src/.skip") << "s";
    std::ofstream(root_.path() + "/src/Sub/a.txt") << "a";

    // A source that cannot be listed fails and changes nothing.
    CopyBundle failing(std::make_shared<RecordingCopyDelegate>(), {PortableInstallMode::Update, false, nullptr});
    EXPECT_NE(failing.copyNow(root_.path() + "/nothing", drive + "/VornPresentation"), "");
    EXPECT_EQ(fileBytes(drive + "/VornPresentation/Old.exe"), "old");

    // An update keeps the drive's settings document and hidden entries; the old programs go.
    CopyBundle update(std::make_shared<RecordingCopyDelegate>(), {PortableInstallMode::Update, false, nullptr});
    EXPECT_EQ(update.copyNow(root_.path() + "/src", drive + "/VornPresentation"), "");
    EXPECT_FALSE(fs::exists(drive + "/VornPresentation/Old.exe"));
    EXPECT_EQ(fileBytes(drive + "/VornPresentation/New.exe"), "new");
    EXPECT_EQ(fileBytes(drive + "/VornPresentation/Sub/a.txt"), "a");
    EXPECT_FALSE(fs::exists(drive + "/VornPresentation/.skip"));
    EXPECT_EQ(fileBytes(drive + "/VornPresentation/.hidden"), "h");
    EXPECT_EQ(fileBytes(drive + "/VornPresentation/Software/settings.json"), "{\"kept\": 1}");

    // A plain installation writes the document anew.
    CopyBundle plain(std::make_shared<RecordingCopyDelegate>(), {PortableInstallMode::Plain, false, nullptr});
    EXPECT_EQ(plain.copyNow(root_.path() + "/src", drive + "/VornPresentation"), "");
    EXPECT_NE(fileBytes(drive + "/VornPresentation/Software/settings.json").find("useroptions"), std::string::npos);

    EXPECT_EQ(sizeForFolderAtPath(drive + "/VornPresentation/New.exe"), 0u);
    EXPECT_EQ(sizeForFolderAtPath(root_.path() + "/src"), 5u);
}

// A drive that fills up: no file written while it lives may grow past `bytes` (the write fails
// as it would with no space left).
class DriveRoomLimit {
  public:
    explicit DriveRoomLimit(rlim_t bytes) {
        previousSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~DriveRoomLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousSignal_);
    }

  private:
    rlimit previous_{};
    void (*previousSignal_)(int) = nullptr;
};

TEST_F(PortablePackages, ADriveThatFillsUpKeepsThePreviousCopyAndItsSettings) {
    const std::string big(64 * 1024, 'x');
    struct Case {
        const char* name;
        PortableInstallMode mode;
        std::string newProgram;  // what the package brings
        std::string settings;    // the drive's settings document
    } cases[] = {
        {"package too big for the room left", PortableInstallMode::Plain, big, "{\"kept\": 1}"},
        {"update whose settings no longer fit", PortableInstallMode::Update, "new", "{\"kept\": \"" + big + "\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string drive = root_.path() + "/Volumes/" + c.name;
        const std::string source = root_.path() + "/src-" + c.name;
        fs::create_directories(drive + "/VornPresentation/Software");
        fs::create_directories(source);
        std::ofstream(drive + "/VornPresentation/Old.exe") << "old";
        std::ofstream(drive + "/VornPresentation/Software/settings.json") << c.settings;
        std::ofstream(source + "/New.exe") << c.newProgram;
        std::string failure;
        {
            DriveRoomLimit full(16 * 1024);
            CopyBundle copy(std::make_shared<RecordingCopyDelegate>(), {c.mode, false, nullptr});
            failure = copy.copyNow(source, drive + "/VornPresentation");
        }
        EXPECT_NE(failure, "") << "a copy that did not fit is no success";
        EXPECT_EQ(fileBytes(drive + "/VornPresentation/Old.exe"), "old");
        EXPECT_TRUE(fileBytes(drive + "/VornPresentation/Software/settings.json") == c.settings)
            << "the drive's settings document changed";
        EXPECT_FALSE(fs::exists(drive + "/VornPresentation/New.exe"));
        EXPECT_FALSE(fs::exists(drive + "/.VornPresentation.incoming"));
    }
}

// A sparse file (gigabytes long, beyond what 32 bits count, a few blocks of data) in the packages or
// in the previous copy is copied with its holes; a copy whose data would not fit in the drive's free
// room does not start.
TEST_F(PortablePackages, HolesStayHolesAndACopyThatWouldNotFitDoesNotStart) {
    namespace simulated = platform::volumes::simulated;
    constexpr off_t kGiB = off_t{1} << 30;
    constexpr std::int64_t kDriveRoom = 1 << 20;
    struct Case {
        const char* name;
        const char* sparse;  // the sparse file, below the drive's folder or the packages
        bool inPrevious;
        std::size_t dataBytes;  // written at the start of the file
        bool fits;
    } cases[] = {
        {"a 5 GiB sparse file in the packages", "Windows/disk.img", false, 4096, true},
        {"a 5 GiB sparse file kept from the previous copy", ".cache/disk.img", true, 4096, true},
        {"a 5 GiB sparse file of the user's in the previous copy", "Talks/disk.img", true, 4096, true},
        {"packages with more data than the drive has room for", "Windows/disk.img", false, 2 << 20, false},
        {"a file of the user's in the previous copy with more data than the drive has room for",
         "Talks/disk.img", true, 2 << 20, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string drive = root_.path() + "/Volumes/" + c.name, target = drive + "/VornPresentation";
        const std::string source = root_.path() + "/src-" + c.name;
        fs::create_directories(target);
        std::ofstream(target + "/Old.exe") << "old";
        // A file of the package's makes the folder a previous copy, whose other files are the user's.
        if (c.inPrevious && c.sparse[0] != '.') std::ofstream(target + "/New.exe") << "new";
        const std::string sparse = (c.inPrevious ? target : source) + "/" + c.sparse;
        fs::create_directories(fs::path(sparse).parent_path());
        fs::create_directories(source);
        std::ofstream(source + "/New.exe") << "new";
        ASSERT_TRUE(makeSparseFile(sparse, 5 * kGiB, {{0, std::string(c.dataBytes, 'd')}}));
        // A small file with holes before, between and after its data, and the same bytes written
        // whole: the installer records both with one content.
        const DataPieces pieces{{16 << 10, "first"}, {40 << 10, "second"}};
        ASSERT_TRUE(makeSparseFile(source + "/holes.bin", 64 << 10, pieces));
        std::string dense(64 << 10, '\0');
        for (const auto& [at, bytes] : pieces) dense.replace(static_cast<std::size_t>(at), bytes.size(), bytes);
        std::ofstream(source + "/dense.bin", std::ios::binary) << dense;
        const auto layout = sparseLayoutOf(sparse);
        simulated::enable();
        simulated::setCapacity(drive, kDriveRoom);
        int entries = 0;
        CopyBundle::setEntryHookForTesting([&](const std::string&) { ++entries; });
        CopyBundle copy(std::make_shared<RecordingCopyDelegate>(),
                        {PortableInstallMode::Update, false, nullptr});
        const std::string failure = copy.copyNow(source, target);
        CopyBundle::setEntryHookForTesting({});
        simulated::resetForTesting();
        EXPECT_EQ(copy.driveTooSmall(), !c.fits);
        if (c.fits) {
            ASSERT_EQ(failure, "");
            EXPECT_EQ(fileBytes(target + "/New.exe"), "new");
            EXPECT_EQ(sparseLayoutOf(target + "/" + c.sparse), layout);
            EXPECT_LT(allocatedBytesOf(target + "/" + c.sparse), 1u << 20);
            const std::string record = fileBytes(DriveLock::folder() + "/" +
                                                 DriveLock::nameOf(platform::raised::openDirectory(drive).get()) +
                                                 ".made");
            auto contentOf = [&](const std::string& path) {
                const auto end = record.find(" " + path + "\n");
                const auto start = record.rfind("file ", end);
                return end == std::string::npos || start == std::string::npos ? std::string()
                                                                              : record.substr(start, end - start);
            };
            EXPECT_NE(contentOf("holes.bin"), "") << record;
            EXPECT_EQ(contentOf("holes.bin"), contentOf("dense.bin")) << "holes digested as their zeros";
        } else {
            EXPECT_NE(failure.find("not enough free space"), std::string::npos) << failure;
            EXPECT_EQ(entries, 0) << "nothing is copied before the room is known to suffice";
            EXPECT_EQ(fileBytes(target + "/Old.exe"), "old");
            EXPECT_FALSE(fs::exists(drive + "/.VornPresentation.incoming"));
        }
    }
}

// A swap cut short (the drive pulled out or the installer stopped between moving the previous copy
// aside and putting the new one in place) leaves the previous copy only aside, recorded as the run's:
// the next run puts it back first. A link in its place by then is no previous copy and stays a link.
TEST_F(PortablePackages, APreviousCopyLeftAsideByACutSwapIsNotLost) {
    struct Case {
        const char* name;
        bool sourceFails;
        bool asideALink;
    };
    int n = 0;
    for (const Case& c : {Case{"the next copy fails", true, false}, Case{"the next copy is an update", false, false},
                          Case{"a link in the place of the copy left aside", false, true}}) {
        SCOPED_TRACE(c.name);
        const std::string drive = root_.path() + "/Volumes/CUT" + std::to_string(++n);
        const std::string copied = drive + "/VornPresentation", aside = drive + "/.VornPresentation.previous-0badc0de";
        const std::string first = root_.path() + "/src-first";
        fs::create_directories(first);
        std::ofstream(first + "/Old.exe") << "old";
        fs::create_directories(drive);
        CopyBundle earlier(std::make_shared<RecordingCopyDelegate>(), {PortableInstallMode::Update, false, nullptr});
        ASSERT_EQ(earlier.copyNow(first, copied), "");
        fs::create_directories(copied + "/Software");
        std::ofstream(copied + "/Software/settings.json") << "{\"mine\": 1}";
        // Where the swap was cut: the copy aside, and recorded so beside the drive's lock.
        fs::rename(copied, aside);
        const std::string record = DriveLock::folder() + "/" +
                                   DriveLock::nameOf(platform::raised::openDirectory(drive).get()) + ".made";
        std::string text = fileBytes(record);
        const auto at = text.find(" VornPresentation\n");
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, std::string(" VornPresentation\n").size(), " .VornPresentation.previous-0badc0de\n");
        std::ofstream(record) << text;
        if (c.asideALink) {
            fs::rename(aside, drive + "/Talks");
            fs::create_directory_symlink(drive + "/Talks", aside);
        }
        const std::string source = root_.path() + (c.sourceFails ? "/missing" : "/src-cut");
        if (!c.sourceFails) {
            fs::create_directories(source);
            std::ofstream(source + "/New.exe") << "new";
        }
        CopyBundle copy(std::make_shared<RecordingCopyDelegate>(), {PortableInstallMode::Update, false, nullptr});
        const std::string failure = copy.copyNow(source, copied);
        EXPECT_EQ(failure.empty(), !c.sourceFails) << failure;
        EXPECT_EQ(fileBytes(copied + "/" + (c.sourceFails ? "Old.exe" : "New.exe")), c.sourceFails ? "old" : "new");
        EXPECT_EQ(fileBytes(copied + "/Software/settings.json"), c.asideALink ? "" : "{\"mine\": 1}");
        EXPECT_EQ(fs::is_symlink(aside), c.asideALink);
        EXPECT_EQ(fs::exists(fs::symlink_status(aside)), c.asideALink);
        if (c.asideALink) {
            EXPECT_EQ(fileBytes(drive + "/Talks/Software/settings.json"), "{\"mine\": 1}");
        }
    }
}

TEST(InstallingPageControllerProgress, Percentages) {
    const std::tuple<int, double, unsigned> cases[] = {
        {0, 0.5 + 0.25, 7}, {0, 2.0, 20}, {2, 0.5, 25}, {3, 0, 30}, {3, 7 * 1.0, 100}, {3, 7 * 1.4, 100}, {0, -1, 0}};
    for (auto [step, x, percent] : cases) EXPECT_EQ(InstallingPageController::percentFor(step, x), percent) << step << " " << x;
}

// The installing page's whole preparation: it ends once, on the main queue, with the drive's copy
// replaced only after success.
TEST_F(PortablePackages, ADownloadOperationTellsItsProgressAndChecksTheSignature) {
    struct Recorder : ProgressDelegate {
        std::vector<double> fractions;
        std::vector<DownloadOperation*> operations;
        void progressChanged(DownloadOperation& operation) override {
            fractions.push_back(operation.fractionCompleted());
            operations.push_back(&operation);
        }
    };
    // A package of many blocks, so its progress is told along the way.
    std::string noise(200000, ' ');
    std::uint32_t seed = 7;
    for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    const std::string large = makeZip(root_.path() + "/work", "large", {{"Lite.exe", noise}});
    serve(win().getServerPath(), LoopbackHttpServer::ok(large));
    serve(win().getServerPath() + ".sig", LoopbackHttpServer::ok(sharedTestSigner().signatureTextOf(large)));
    std::atomic<bool> abort{false};
    for (bool tampered : {false, true}) {
        SCOPED_TRACE(tampered ? "tampered" : "signed");
        if (tampered) serve(win().getServerPath(), LoopbackHttpServer::ok(large + "x"));
        Recorder recorder;
        DownloadOperation operation(win(), &recorder);
        EXPECT_EQ(operation.fractionCompleted(), 0);
        const LogCapture log;
        operation.main(abort);
        EXPECT_EQ(operation.error().has_value(), tampered);
        // A refusal tells the verifier's status and its words.
        EXPECT_EQ(log.count("failed: the verifier ended with status 1: Verification failure"), tampered ? 1u : 0u);
        EXPECT_EQ(fs::exists(win().getTargetFileURL()), !tampered);
        ASSERT_FALSE(recorder.fractions.empty());
        EXPECT_TRUE(std::is_sorted(recorder.fractions.begin(), recorder.fractions.end()));
        EXPECT_GT(recorder.fractions.back(), 0.5);
        EXPECT_EQ(operation.fractionCompleted(), recorder.fractions.back());
        for (auto* heard : recorder.operations) EXPECT_EQ(heard, &operation);
    }
}

TEST_F(PortablePackages, PreparationEndsOnceWithItsResult) {
    for (bool tampered : {false, true}) {
        SetUp();
        std::string drive = root_.path() + (tampered ? "/Volumes/T" : "/Volumes/G");
        fs::create_directories(drive + "/VornPresentation");
        std::ofstream(drive + "/VornPresentation/Old.exe") << "old";
        if (tampered) serve(mac().getServerPath(), LoopbackHttpServer::ok(macZip_ + "!"));
        std::vector<unsigned> percents;
        std::vector<bool> ends;
        InstallingPageController::Config config{"http://127.0.0.1", "12.6.1", sharedTestSigner().publicKey(),
                                           root_.path() + "/prep", drive, {PortableInstallMode::Plain, false, nullptr}, {}};
        auto prep = std::make_shared<InstallingPageController>(
            config, [&](unsigned p) { percents.push_back(p); }, [&](bool ok) { ends.push_back(ok); });
        prep->startDownload();
        ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return !ends.empty(); }, std::chrono::seconds(20)));
        platform::RunLoop::main()->runUntil([] { return false; }, std::chrono::milliseconds(50));
        EXPECT_EQ(ends, std::vector<bool>{!tampered});
        EXPECT_EQ(fs::exists(drive + "/VornPresentation/Old.exe"), tampered);
        EXPECT_EQ(fs::exists(drive + "/VornPresentation/Lite.exe"), !tampered);
        EXPECT_TRUE(fs::is_empty(root_.path() + "/prep")) << "the run's work folder goes, whatever the end";
        if (!tampered) {
            EXPECT_FALSE(percents.empty());
            EXPECT_LE(percents.back(), 100u);
        }
    }
}

// The installer closed while the copy runs: nobody hears the end any more, and the downloaded and
// unpacked packages must still not stay behind in the temporary folder.
TEST_F(PortablePackages, TheWorkFolderGoesAlsoWhenTheRunIsLeftDuringTheCopy) {
    const std::string drive = root_.path() + "/Volumes/CLOSED";
    fs::create_directories(drive);
    const std::string work = root_.path() + "/prep-closed";
    auto left = std::make_shared<Gate>();
    auto entries = std::make_shared<std::atomic<int>>(0);
    const AtScopeExit unhook([] { CopyBundle::setEntryHookForTesting({}); });
    const OpenOnExit letGo(left);
    CopyBundle::setEntryHookForTesting([left, entries](const std::string&) {
        if (++*entries == 1) left->pass();
    });
    InstallingPageController::Config config{"http://127.0.0.1", "12.6.1", sharedTestSigner().publicKey(), work, drive,
                                       {PortableInstallMode::Plain, false, nullptr}, {}};
    auto prep = std::make_shared<InstallingPageController>(config, [](unsigned) {}, [](bool) {});
    prep->startDownload();
    ASSERT_TRUE(left->waitForArrival(std::chrono::seconds(20)));
    prep.reset();
    left->open();
    const bool cleared = platform::RunLoop::main()->runUntil(
        [&] { return fs::is_empty(work) && !fs::exists(drive + "/.VornPresentation.incoming"); },
        std::chrono::seconds(5));
    platform::RunLoop::main()->runUntil([] { return false; }, std::chrono::milliseconds(50));
    CopyBundle::setEntryHookForTesting({});
    EXPECT_TRUE(cleared) << "the run's work folder stays in " << work;
}

// The program asked to end while the copy runs: the copy stops and removes the new copy's folder,
// then the work folder goes, all before abandon() returns; the drive keeps what it had.
TEST_F(PortablePackages, AnAbandonedRunRemovesItsWorkFolderAtOnce) {
    const std::string drive = root_.path() + "/Volumes/ENDED";
    fs::create_directories(drive + "/VornPresentation");
    std::ofstream(drive + "/VornPresentation/Old.exe") << "old";
    const std::string work = root_.path() + "/prep-ended";
    auto abandoned = std::make_shared<Gate>();
    auto entries = std::make_shared<std::atomic<int>>(0);
    const AtScopeExit unhook([] {
        CopyBundle::setEntryHookForTesting({});
        CopyBundle::setStopHookForTesting({});
    });
    const OpenOnExit letGo(abandoned);
    CopyBundle::setEntryHookForTesting([abandoned, entries](const std::string&) {
        if (++*entries == 1) abandoned->pass();
    });
    // The held copy goes on once it is asked to stop.
    CopyBundle::setStopHookForTesting([abandoned] { abandoned->open(); });
    InstallingPageController::Config config{"http://127.0.0.1", "12.6.1", sharedTestSigner().publicKey(), work, drive,
                                       {PortableInstallMode::Plain, false, nullptr}, {}};
    std::vector<bool> ends;
    auto prep = std::make_shared<InstallingPageController>(config, [](unsigned) {}, [&](bool ok) { ends.push_back(ok); });
    prep->startDownload();
    ASSERT_TRUE(abandoned->waitForArrival(std::chrono::seconds(20)));
    prep->abandon();
    EXPECT_TRUE(fs::is_empty(work));
    EXPECT_FALSE(fs::exists(drive + "/.VornPresentation.incoming"));
    EXPECT_EQ(*entries, 1) << "the copy went on after the stop";
    EXPECT_TRUE(platform::RunLoop::main()->runUntil([&] { return !ends.empty(); }, std::chrono::seconds(20)));
    CopyBundle::setEntryHookForTesting({});
    CopyBundle::setStopHookForTesting({});
    EXPECT_EQ(ends, std::vector<bool>{false});
    EXPECT_TRUE(fs::is_empty(work));
    EXPECT_EQ(fileBytes(drive + "/VornPresentation/Old.exe"), "old");
}

// The program asked to end while the server still holds both package requests: the downloads stop
// without waiting for an answer, and abandon() returns once the run has stopped, its work folder gone,
// so that no download thread can write into it or make it again afterwards.
TEST_F(PortablePackages, AnAbandonedRunStopsItsHeldDownloadsBeforeTheWorkFolderGoes) {
    // Without the abort, the held requests would last this long.
    demalu::Settings patient = demalu::settings();
    patient.receiveTimeoutSeconds = 120;
    patient.lowSpeedSeconds = 120;
    demalu::setSettings(patient);
    // What the handler uses outlives the server's workers.
    struct Hold {
        std::promise<void> requested;
        Gate release;
        std::atomic<int> held{0};
    };
    auto hold = std::make_shared<Hold>();
    // Lets the held requests go however the test ends, before the fixture's server joins its workers.
    const AtScopeExit letGo([hold] { hold->release.open(); });
    server_.setHandler([hold](const std::string&) {
        if (++hold->held == 2) hold->requested.set_value();
        hold->release.pass();
        return LoopbackHttpServer::notFound();
    });
    const std::string work = root_.path() + "/prep-held";
    InstallingPageController::Config config{"http://127.0.0.1", "12.6.1", sharedTestSigner().publicKey(), work,
                                            root_.path() + "/Volumes/NONE", {PortableInstallMode::Plain, false, nullptr}, {}};
    std::vector<bool> ends;
    auto prep = std::make_shared<InstallingPageController>(config, [](unsigned) {}, [&](bool ok) { ends.push_back(ok); });
    prep->startDownload();
    ASSERT_EQ(hold->requested.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    prep->abandon();
    const bool empty = fs::is_empty(work);
    const bool ended = platform::RunLoop::main()->runUntil([&] { return !ends.empty(); }, std::chrono::seconds(20));
    hold->release.open();
    EXPECT_TRUE(empty) << "the work folder stays after abandon()";
    ASSERT_TRUE(ended) << "the held downloads kept the run going";
    EXPECT_EQ(ends, std::vector<bool>{false});
    EXPECT_TRUE(fs::is_empty(work));
}

TEST(PortableLeftovers, WorkFoldersOfEndedRunsGoAtStartAndNothingElse) {
    TempRoot root;
    const std::string parent = root.path() + "/tmp";
    pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    const std::string prefix = parent + "/com.velmora.presenterlite.installer.";
    const std::string dead = prefix + std::to_string(ended) + ".abc123";
    fs::create_directories(dead + "/Packages");
    std::ofstream(dead + "/Packages/mac.zip") << "321 MB";
    const std::vector<std::string> kept = {
        prefix + std::to_string(::getppid()) + ".abc123",  // a run still alive
        prefix + std::to_string(ended) + ".abc12",         // not a work folder's name
        InstallingPageController::makeWorkFolder(parent),       // this run's own
    };
    for (const auto& folder : kept) fs::create_directories(folder);
    const std::string file = prefix + std::to_string(ended) + ".xyz789";
    std::ofstream(file) << "a file";
    const std::string link = prefix + std::to_string(ended) + ".lnk123";
    fs::create_directory_symlink(kept[0], link);
    EXPECT_EQ(InstallingPageController::removeLeftoverWorkFolders(parent), 1);
    EXPECT_FALSE(fs::exists(dead));
    for (const auto& folder : kept) EXPECT_TRUE(fs::is_directory(folder)) << folder;
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(fs::is_symlink(link));
    // Another user's folder in the shared temporary folder is theirs.
    if (::geteuid() == 0)
        if (const auto other = platform::raised::ownerOfUser("nobody")) {
            const std::string theirs = prefix + std::to_string(ended) + ".oth123";
            fs::create_directories(theirs);
            ASSERT_EQ(::chown(theirs.c_str(), other->uid, other->gid), 0);
            EXPECT_EQ(InstallingPageController::removeLeftoverWorkFolders(parent), 0);
            EXPECT_TRUE(fs::is_directory(theirs));
        }
}

TEST_F(PortablePackages, EachRunWorksInAFolderOfItsOwnThatOnlyThisUserReaches) {
    const std::string parent = root_.path() + "/shared-tmp";
    // Another user's folder under the old fixed name changes nothing.
    fs::create_directories(parent + "/VornPresentationLite");
    const std::string a = InstallingPageController::makeWorkFolder(parent);
    const std::string b = InstallingPageController::makeWorkFolder(parent);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    for (const auto& folder : {a, b}) {
        EXPECT_EQ(fs::path(folder).parent_path(), fs::path(parent));
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
    }
    EXPECT_EQ(InstallingPageController::makeWorkFolder("/proc/no-such-place"), "");
}

}  // namespace

namespace {

TEST_F(PortablePackages, TheConnectionCheckAcceptsOnlyStatus200) {
    struct Case {
        const char* name;
        LoopbackHttpServer::Response response;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"200", LoopbackHttpServer::ok("hello"), true},
        {"404", LoopbackHttpServer::notFound(), false},
        {"500", LoopbackHttpServer::status(500, "down"), false},
        {"302", LoopbackHttpServer::redirect("http://elsewhere/"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve("/", c.response);
        EXPECT_EQ(serverAnswersOk("http://127.0.0.1:" + std::to_string(server_.port())), c.expected);
    }
    // Nothing listening on the server's port: a transport error.
    auto s = demalu::settings();
    s.serverPort = 1;
    demalu::setSettings(s);
    std::vector<std::string> lines;
    platform::setLogSink([&](platform::LogLevel, std::string_view line) { lines.emplace_back(line); });
    EXPECT_FALSE(serverAnswersOk("http://127.0.0.1"));
    platform::setLogSink({});
    // The log says what went wrong in words, not as a number.
    std::string logged;
    for (const auto& line : lines)
        if (line.find("NSURLSession download error") != std::string::npos) logged = line;
    EXPECT_NE(logged.find("NSURLSession download error: could not connect to the server"), std::string::npos) << logged;
}

}  // namespace

namespace {

// The window driven as a user would, against the test's server: the check answers, both packages
// are fetched, checked and copied to the drive, the drive's settings document says what the run
// carries (the analytics answer, or the presenter's own settings in an export), and the last page
// closes the program.
TEST_F(PortablePackages, TheWindowInstallsOnTheDriveFromStartToClose) {
    namespace simulated = platform::volumes::simulated;
    using platform::Value;
    // The presenter's settings an export carries, as the application keeps them.
    const Value::Dictionary lumenor = {
        {"kHoldNextActionKey", Value("kHoldActionPresentation")},
        {"kHoldBackActionKey", Value("kHoldActionBlank")},
        {"kCursorSpeedKey", Value(25)},
        {"kVibrationIntensityKey", Value(200)},
        {"kBatteryAlertKey", Value(false)},
        {"kHighlightCircleOnKey", Value(true)},
        {"kHighlightVignetteDiameterKey", Value(55.0)},
    };
    platform::UserDefaults presenter("com.velmora.presenter");
    presenter.setObject("4c2e1", Value(lumenor));
    presenter.setObject("4c2e3", Value(Value::Dictionary{{"kHoldBackActionKey", Value("kHoldActionPresentation")}}));
    presenter.setObject("UIDKey", Value("U-7"));
    auto sameValue = [](const Value& a, const Value& b) {
        if (a.isString() || b.isString()) return a == b;
        auto number = [](const Value& v) { return v.isBool() ? (v.boolValue() ? 1.0 : 0.0) : v.real(); };
        return (a.isNumber() || a.isBool()) && (b.isNumber() || b.isBool()) && number(a) == number(b);
    };

    for (const bool exportRun : {false, true}) {
        SCOPED_TRACE(exportRun ? "export" : "plain");
        simulated::enable();
        RemovableDriveWatcher::sharedInstance().resetForTesting();
        ParametersContainer::instance().resetForTesting();
        ParametersContainer::instance().startWith(exportRun ? std::vector<std::string>{"--export"}
                                                            : std::vector<std::string>{},
                                                  "en_GB");
        serve("/", LoopbackHttpServer::ok("up"));
        const std::string drive = root_.path() + (exportRun ? "/Volumes/EXPORT" : "/Volumes/STICK");
        fs::create_directories(drive);
        simulated::setCapacity(drive, 1LL << 30);
        simulated::arrive({"/usb/stick", exportRun ? "EXPORT" : "STICK", "msdos", drive, "USB", true});
        // The user's own folder at the copy's name: kept whole out of the way, and the page names it.
        fs::create_directories(drive + "/VornPresentation");
        std::ofstream(drive + "/VornPresentation/MyTalk.key") << "my talk";
        int terminations = 0;
        {
            auto env = windowEnvironment();
            env.presenterSettings = &presenter;
            env.terminate = [&] { ++terminations; };
            PortableWindowController window(env);
            window.showWindow();
            auto shows = [&](const std::string& id) { return pageShows(window, id); };
            auto press = [&](const std::string& label) { pressButton(window, label); };
            press("CONTINUE");
            if (!exportRun) press("YES, SHARE");
            ASSERT_TRUE(shows("kConfirmPage")) << window.page().identifier() << " " << window.flow().state();
            press("INSTALL");
            ASSERT_TRUE(shows("kInstallationSucessfullPage")) << window.page().identifier();
            {
                // The run has ended: the drive is free for the next one while the window stays.
                const auto folder = platform::raised::openDirectory(drive);
                bool busy = false;
                std::string why;
                EXPECT_TRUE(DriveLock::take(folder.get(), busy, why))
                    << "the ended run still holds the drive's lock (busy " << busy << ") " << why;
            }
            EXPECT_EQ(fileBytes(drive + "/VornPresentation/Lite.exe"), "MZ-win");
            EXPECT_TRUE(fs::exists(drive + "/VornPresentation/Lite.app/Contents/Info.plist"));
            const auto& installed = dynamic_cast<InstallationSuccessfulPageController&>(window.page());
            EXPECT_NE(installed.lblDescription->stringValue().find(
                          "\nWhat was in its way is kept as .VornPresentation.leftover-"),
                      std::string::npos)
                << installed.lblDescription->stringValue();

            const std::string settings = drive + "/VornPresentation/Software/settings.json";
            auto back = CommonSettings::commonSettingsFromURL(settings);
            ASSERT_TRUE(back) << settings;
            if (exportRun) {
                // Back into the application's vocabulary, the drive's document gives the same values.
                auto first = back->settingsForModel(0x4C2E1);
                for (const auto& [key, value] : lumenor)
                    EXPECT_TRUE(sameValue(first->objectForKey(key), value)) << key;
                EXPECT_EQ(back->settingsForModel(0x4C2E3)->objectForKey("kHoldBackActionKey"),
                          Value("kHoldActionPresentation"));
                EXPECT_EQ(back->objectForKey("UIDKey"), Value("U-7"));
            } else {
                EXPECT_NE(fileBytes(settings).find("collectAnonymousData"), std::string::npos);
                EXPECT_TRUE(sameValue(back->objectForKey("kAllowDataCollectionKey"), Value(true)))
                    << "the analytics answer given on its page";
            }
            press("OK");
            ASSERT_TRUE(shows("kNowToUsePage"));
            press("CLOSE");
            EXPECT_EQ(terminations, 1);
        }
        RemovableDriveWatcher::sharedInstance().resetForTesting();
        platform::RunLoop::main()->runUntil([] { return false; }, std::chrono::milliseconds(50));
        simulated::resetForTesting();
        ParametersContainer::instance().resetForTesting();
    }
}

}  // namespace

namespace {

std::optional<std::string> quarantineOf(const std::string& path) {
    char value[64];
    const ssize_t n = ::lgetxattr(path.c_str(), "user.com.apple.quarantine", value, sizeof value);
    if (n < 0) return std::nullopt;
    return std::string(value, static_cast<std::size_t>(n));
}

// Copied application bundles carry an empty quarantine attribute; nothing inside them and no other
// entry does. The copy reports the bundles it put at the top of the drive's folder.
TEST_F(PortablePackages, CopiedBundlesGetAnEmptyQuarantineAttribute) {
    const std::string src = root_.path() + "/bundles";
    for (const char* f : {"Top.app/Contents/Inner.app/x", "Folder/Nested.app/y", "Plain.exe"}) {
        fs::create_directories(fs::path(src + "/" + f).parent_path());
        std::ofstream(src + "/" + f) << "z";
    }
    const std::string probe = root_.path() + "/probe";
    std::ofstream(probe) << "p";
    if (::lsetxattr(probe.c_str(), "user.probe", "", 0, 0) != 0)
        GTEST_SKIP() << "the test folder's file system keeps no user attributes";
    const std::string target = root_.path() + "/Volumes/Q/VornPresentation";
    fs::create_directories(fs::path(target).parent_path());
    CopyBundle copy(std::make_shared<RecordingCopyDelegate>(), {PortableInstallMode::Plain, false, nullptr});
    ASSERT_EQ(copy.copyNow(src, target), "");
    EXPECT_EQ(quarantineOf(target + "/Top.app"), "");
    EXPECT_EQ(quarantineOf(target + "/Folder/Nested.app"), "");
    for (const char* untouched : {"Top.app/Contents", "Top.app/Contents/Inner.app", "Folder", "Plain.exe"})
        EXPECT_FALSE(quarantineOf(target + "/" + untouched)) << untouched;
    const auto bundles = copy.copiedBundles();
    ASSERT_EQ(bundles.size(), 1u);
    EXPECT_EQ(bundles[0].path, target + "/Top.app");
    struct stat made {};
    ASSERT_EQ(::lstat(bundles[0].path.c_str(), &made), 0);
    EXPECT_EQ(bundles[0].device, made.st_dev);
    EXPECT_EQ(bundles[0].inode, made.st_ino);
}

// The window driven as a user would when the installation cannot finish: a package that does not
// match its signature, a download cut short and the drive pulled out while the copy runs each end
// on the installation-failed page, and the drive still holds its previous copy as it was.
// A drive pulled out while the packages download may leave its empty mount folder behind (on the
// computer's own disk): the copy must not go there and be reported as installed.
TEST_F(PortablePackages, ADrivePulledOutDuringTheDownloadIsNotInstalledOnWhatItLeftBehind) {
    namespace simulated = platform::volumes::simulated;
    simulated::enable();
    RemovableDriveWatcher::sharedInstance().resetForTesting();
    ParametersContainer::instance().resetForTesting();
    ParametersContainer::instance().startWith({}, "en_GB");
    serve("/", LoopbackHttpServer::ok("up"));
    const platform::volumes::DiskDescription stick{"/usb/left", "LEFT", "msdos", root_.path() + "/Volumes/LEFT",
                                                   "USB", true};
    fs::create_directories(stick.volumePath);
    simulated::setCapacity(stick.volumePath, 1LL << 30);
    simulated::arrive(stick);
    std::atomic<bool> pulled{false};
    server_.setHandler([this, &pulled, stick](const std::string& path) {
        if (path == mac().getServerPath() && !pulled.exchange(true)) {
            std::promise<void> done;
            platform::DispatchQueue::main().async([&] {
                simulated::remove(stick.mediaPath);
                fs::create_directories(stick.volumePath);  // the mount folder stays
                done.set_value();
            });
            done.get_future().wait();
        }
        std::lock_guard lock(mutex_);
        auto it = served_.find(path);
        return it == served_.end() ? LoopbackHttpServer::notFound() : it->second;
    });
    {
        PortableWindowController window(windowEnvironment());
        window.showWindow();
        pressButton(window, "CONTINUE");
        pressButton(window, "YES, SHARE");
        ASSERT_TRUE(pageShows(window, "kConfirmPage")) << window.page().identifier();
        pressButton(window, "INSTALL");
        ASSERT_EQ(endPage(window), "kInstallationFailedPage");
    }
    EXPECT_TRUE(pulled);
    EXPECT_TRUE(fs::is_empty(stick.volumePath));
    RemovableDriveWatcher::sharedInstance().resetForTesting();
    platform::RunLoop::main()->runUntil([] { return false; }, std::chrono::milliseconds(50));
    simulated::resetForTesting();
    ParametersContainer::instance().resetForTesting();
}

TEST_F(PortablePackages, AFailedInstallationThroughTheWindowKeepsThePreviousCopy) {
    namespace simulated = platform::volumes::simulated;
    const platform::volumes::DiskDescription stick{"/usb/stick", "STICK", "msdos", "", "USB", true};
    struct Case {
        const char* name;
        std::function<void(PortablePackages&)> spoil;
        bool pullOut;
        // Put on the drive beside the previous copy (what it gives back is held while the window runs),
        // and what the page says then.
        std::function<std::shared_ptr<void>(const std::string& copy)> onDrive = {};
        const char* says = nullptr;
        // The folder the page names, below the drive; empty when it names none.
        std::string named = {};
        bool needsMount = false;
        const char* advice = nullptr;  // what the page tells the user to do
        bool needsRoot = false;        // to give a folder to another account
    } cases[] = {
        {"tampered package",
         [](PortablePackages& t) {
             t.serve(t.win().getServerPath(), LoopbackHttpServer::ok(t.winZip_ + "x"));
         },
         false},
        {"cut download",
         [](PortablePackages& t) {
             auto r = LoopbackHttpServer::ok(t.macZip_);
             r.stopAfter = t.macZip_.size() / 2;
             t.serve(t.mac().getServerPath(), r);
         },
         false},
        {"drive pulled out mid-copy", [](PortablePackages&) {}, true},
        // Fails before anything is downloaded, and says why.
        {"no update key", [](PortablePackages& t) { t.withoutKey_ = true; }, false},
        // The drive has the least room accepted, the packages unpack to more data than that: fails
        // before anything is copied, and says why.
        {"drive too small",
         [](PortablePackages& t) {
             t.driveRoom_ = kVolumeMinimumFreeBytes;
             const std::string zip =
                 makeZip(t.root_.path() + "/work", "win-big",
                         {{"Lite.exe", "MZ-win"}, {"Windows/big.bin", std::string(51u << 20, '\0')}});
             t.serve(t.win().getServerPath(), LoopbackHttpServer::ok(zip));
             t.serve(t.win().getServerPath() + ".sig",
                     LoopbackHttpServer::ok(sharedTestSigner().signatureTextOf(zip)));
         },
         false},
        // A hidden folder of the previous copy deeper than walks go: the page names it.
        {"a folder too deep in the previous copy", [](PortablePackages&) {}, false,
         [](const std::string& copy) {
             const auto previous = platform::raised::openDirectory(copy);
             EXPECT_TRUE(makeFolderChain(previous.get(), ".deep", platform::raised::kTreeDepthLimit + 88));
             return nullptr;
         },
         "stops the installation. Please remove it", "/VornPresentation/.deep"},
        // A file system mounted in the place of the previous copy (open to all, so no copy of the
        // user's) cannot be moved out of the way: the page names it.
        {"a mount in the place of the previous copy", [](PortablePackages&) {}, false,
         [](const std::string& copy) -> std::shared_ptr<void> {
             auto mount = std::make_shared<TestMount>(TestMount::tmpfs(copy, "size=1m"));
             EXPECT_TRUE(mount->mounted());
             return mount;
         },
         "stops the installation. Please remove it", "/VornPresentation", true},
        // A drive folder other accounts may change: nothing is installed, and the page says what the
        // user can do.
        {"a drive folder open to others", [](PortablePackages&) {}, false,
         [](const std::string& copy) -> std::shared_ptr<void> {
             const std::string drive = fs::path(copy).parent_path();
             ::chmod(drive.c_str(), 0777);
             return std::shared_ptr<void>(nullptr, [drive](void*) { ::chmod(drive.c_str(), 0755); });
         },
         "Other users may change the folder", "", false, "Please choose a folder of the drive that only you"},
        // The installer's own folder for the drive's lock is another account's: the page names it.
        {"the lock's folder unusable", [](PortablePackages&) {}, false,
         [](const std::string&) -> std::shared_ptr<void> {
             fs::create_directories(DriveLock::folder());
             EXPECT_EQ(::chown(DriveLock::folder().c_str(), 4242, 4242), 0);
             return std::shared_ptr<void>(nullptr, [](void*) { fs::remove_all(DriveLock::folder()); });
         },
         "The installer cannot use its folder", "", false, "Please make sure it is yours and closed to others", true},
        // Another installation of this user holds the drive meanwhile: the run ends before it
        // downloads anything, and the page says so.
        {"another installation on the drive", [](PortablePackages&) {}, false,
         [](const std::string& copy) -> std::shared_ptr<void> {
             const auto drive = platform::raised::openDirectory(fs::path(copy).parent_path());
             bool busy = false;
             std::string why;
             auto lock = DriveLock::take(drive.get(), busy, why);
             EXPECT_TRUE(lock) << why;
             return lock;
         },
         "Another installation is running on this drive."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.needsMount && !TestMount::possible()) || (c.needsRoot && ::geteuid() != 0)) continue;
        SetUp();
        withoutKey_ = false;
        driveRoom_ = 1LL << 30;
        const std::size_t requestsBefore = server_.requests().size();
        simulated::enable();
        RemovableDriveWatcher::sharedInstance().resetForTesting();
        ParametersContainer::instance().resetForTesting();
        ParametersContainer::instance().startWith({}, "en_GB");
        serve("/", LoopbackHttpServer::ok("up"));
        c.spoil(*this);
        auto drive = stick;
        drive.volumePath = root_.path() + "/Volumes/" + c.name;
        const std::string copy = drive.volumePath + "/VornPresentation";
        const std::map<std::string, std::string> previous = {{"Lite.app/Contents/Info.plist", "old plist"},
                                                             {"Old.exe", "old program"},
                                                             {"Software/settings.json", "{\"old\": 1}"}};
        for (const auto& [rel, content] : previous) {
            fs::create_directories(fs::path(copy + "/" + rel).parent_path());
            std::ofstream(copy + "/" + rel) << content;
        }
        std::shared_ptr<void> held = c.onDrive ? c.onDrive(copy) : nullptr;
        simulated::setCapacity(drive.volumePath, driveRoom_);
        simulated::arrive(drive);
        int copied = 0;
        if (c.pullOut)
            CopyBundle::setEntryHookForTesting([&](const std::string&) {
                if (++copied != 1) return;
                // Pulled out on the main thread while the copy waits after its first file.
                std::promise<void> done;
                platform::DispatchQueue::main().async([&] {
                    simulated::remove(drive.mediaPath);
                    done.set_value();
                });
                done.get_future().wait();
            });
        {
            PortableWindowController window(windowEnvironment());
            window.showWindow();
            auto shows = [&](const std::string& id) { return pageShows(window, id); };
            auto press = [&](const std::string& label) { pressButton(window, label); };
            press("CONTINUE");
            press("YES, SHARE");
            ASSERT_TRUE(shows("kConfirmPage")) << window.page().identifier();
            press("INSTALL");
            ASSERT_EQ(endPage(window), "kInstallationFailedPage");
            EXPECT_EQ(window.flow().state(), kPageInstallFailed);
            const auto& text = dynamic_cast<InstallationFailedPageController&>(window.page()).lblDescription->stringValue();
            const bool saysNoKey = text.find("no update key") != std::string::npos;
            EXPECT_EQ(saysNoKey, withoutKey_) << text;
            EXPECT_EQ(text.find("not enough free space") != std::string::npos, driveRoom_ < (1LL << 30))
                << text;
            for (const char* said : {c.says, c.advice}) {
                if (said) {
                    EXPECT_NE(text.find(said), std::string::npos) << text;
                }
            }
            if (!c.named.empty()) {
                EXPECT_NE(text.find("The folder " + drive.volumePath + c.named + " "), std::string::npos)
                    << text;
            }
            const auto requests = server_.requests();
            if (withoutKey_ || text.find("Another installation") != std::string::npos) {
                for (std::size_t i = requestsBefore; i < requests.size(); ++i)
                    EXPECT_EQ(requests[i].find(".zip"), std::string::npos) << requests[i];
            }
        }
        CopyBundle::setEntryHookForTesting({});
        held.reset();
        if (c.pullOut) {
            EXPECT_GT(copied, 0) << "the drive went while the copy ran";
            EXPECT_FALSE(fs::exists(drive.volumePath));
            simulated::arrive(drive);
        }
        for (const auto& [rel, content] : previous) EXPECT_EQ(fileBytes(copy + "/" + rel), content) << rel;
        EXPECT_FALSE(fs::exists(copy + "/Lite.exe"));
        for (const auto& entry : fs::directory_iterator(drive.volumePath))
            EXPECT_NE(entry.path().filename().string().rfind(".VornPresentation.", 0), 0u) << entry.path();
        if (fs::exists(copy + "/.deep")) {
            const auto previousCopy = platform::raised::openDirectory(copy);
            EXPECT_TRUE(removeFolderChain(previousCopy.get(), ".deep"));
        }
        RemovableDriveWatcher::sharedInstance().resetForTesting();
        platform::RunLoop::main()->runUntil([] { return false; }, std::chrono::milliseconds(50));
        simulated::resetForTesting();
        ParametersContainer::instance().resetForTesting();
    }
}

}  // namespace
