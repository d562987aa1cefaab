// The portable installer as a program: it starts, lists the USB drives it finds and closes from its
// header, on simulated drives and on this machine's own mount table; and from the place beside the
// main program where the menu's export starts it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/core/Process.h"
#include "platform/core/RunLoop.h"
#include "support/BuildPaths.h"
#include "support/FileText.h"
#include "support/FolderTree.h"
#include "support/LoopbackHttpServer.h"
#include "support/PackageSigning.h"
#include "support/TempRoot.h"

namespace portable_e2e {

// Every run is driven by scripted clicks, which the program reads only when it was built with its
// test switches.
class PortableInstallerProgram : public ::testing::Test {
  protected:
    void SetUp() override {
#ifndef VELMORA_TEST_SWITCHES
        GTEST_SKIP() << "the installers were built without their test switches (VELMORA_TEST_SWITCHES off)";
#endif
    }
};

// Runs the program with the environment given; its exit status, the log in `log`.
int runLiteInstaller(const std::map<std::string, std::string>& extra, std::string& log,
                     const std::string& program = build_paths::program("vorn-presentation-lite-installer"),
                     const std::vector<std::string>& arguments = {}) {
    platform::Process process(program, arguments);
    auto env = platform::Process::currentEnvironment();
    env["VELMORA_VIRTUAL_TIME"] = "1";
    env["VELMORA_DISPLAY"] = "offscreen";
    env["VELMORA_LOCALE"] = "en_US";
    env["VORN_UPDATER_HOST"] = "127.0.0.1:9";
    for (const auto& [k, v] : extra) env[k] = v;
    process.setEnvironment(env);
    process.setStandardInput(platform::Process::Stream::Null);
    process.setStandardOutput(platform::Process::Stream::Pipe);
    process.setStandardError(platform::Process::Stream::Pipe);
    EXPECT_TRUE(process.launch()) << process.error();
    std::string output;
    std::thread reader([&] { process.readToEnd(&output, &log); });
    platform::RunLoop::main()->runUntil([&] { return !process.isRunning(); }, std::chrono::seconds(60));
    const auto end = process.waitFor(std::chrono::seconds(5));
    reader.join();
    if (!end) return -1;
    return end->reason == platform::ProcessTermination::Reason::Exit ? end->status : -2;
}

// Runs a program with one simulated USB stick, clicking "CONTINUE" and then the header's close;
// it must list the stick and end well. Its log.
std::string runWithAStick(const std::string& program, const std::vector<std::string>& arguments) {
    TempRoot root;
    const std::string stick = root.path() + "/Volumes/STICK";
    std::filesystem::create_directories(stick);
    std::string log;
    EXPECT_EQ(runLiteInstaller({{"VELMORA_ROOT", root.path()},
                                {"VELMORA_SIMULATED_DRIVES", "STICK:msdos:" + stick + ":2000000000"},
                                {"VELMORA_INSTALLER_CLICKS", "CONTINUE;x"}},
                               log, program, arguments),
              0)
        << log;
    EXPECT_NE(log.find("USB drive \"STICK\" (msdos) at " + stick), std::string::npos) << log;
    EXPECT_NE(log.find("scripted click on \"x\""), std::string::npos) << log;
    return log;
}

TEST_F(PortableInstallerProgram, ListsTheSimulatedDrivesAndClosesFromItsHeader) {
    const std::string log = runWithAStick(build_paths::program("vorn-presentation-lite-installer"), {});
    EXPECT_EQ(log.find("NSURLSession download error"), std::string::npos) << "a plain run asks about usage data first";
}

TEST_F(PortableInstallerProgram, StartsOnThisMachinesDrives) {
    TempRoot root;
    std::string log;
    EXPECT_EQ(runLiteInstaller({{"VELMORA_ROOT", root.path()}, {"VELMORA_INSTALLER_CLICKS", "x"}}, log), 0) << log;
    EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
}

// The menu's portable export starts the installer at this place beside the main program, with
// "--export" alone; the build puts the installer built with it there.
TEST_F(PortableInstallerProgram, StartsFromBesideTheMainProgramForTheMenusExport) {
    const auto program = std::filesystem::path(build_paths::program("velmora-presentation")).parent_path() /
                         "VornPresentation Lite Installer.app/Contents/MacOS/VornPresentation Lite Installer";
    ASSERT_EQ(::access(program.c_str(), X_OK), 0) << program;
    const std::string log = runWithAStick(program.string(), {"--export"});
    // An export goes from the start page straight to the connection check (no server here).
    EXPECT_NE(log.find("NSURLSession download error"), std::string::npos) << log;
}

// The installer program inside its bundle folder in the root's Applications folder (see below).
std::string keyedLiteInstaller(const std::string& root) {
    return root +
           "/Applications/VornPresentation Lite Installer.app/Contents/MacOS/VornPresentation Lite Installer";
}

// Packages download only when the installer has an update key: its bundle folder, as the build lays it
// out, goes into the root's Applications folder with a key made for the test, whose signer is given,
// and the program into the bundle folder (keyedLiteInstaller), where it takes that bundle for its own
// rather than the build's.
PackageSigner bundleWithTestKey(const std::string& root) {
    const std::string bundle = root + "/Applications/VornPresentation Lite Installer.app";
    std::filesystem::create_directories(bundle + "/Contents/MacOS");
    std::filesystem::copy_file(build_paths::program("vorn-presentation-lite-installer"),
                               keyedLiteInstaller(root));
    std::filesystem::copy(
        std::filesystem::path(build_paths::program("velmora-presentation")).parent_path() /
            "resources/VornPresentation Lite Installer.app",
        bundle, std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    PackageSigner signer(root + "/keys");
    std::filesystem::remove(bundle + "/Contents/Resources/Velmora Updater Public Key.pem");
    std::filesystem::copy_file(signer.publicKey(),
                               bundle + "/Contents/Resources/Velmora Updater Public Key.pem");
    return signer;
}

// Asked to end by a termination signal while its packages download, the program ends in order:
// its work folder does not stay in the temporary folder.
TEST_F(PortableInstallerProgram, ATerminationSignalDuringTheDownloadLeavesNoWorkFolder) {
    TempRoot root;
    const std::string stick = root.path() + "/Volumes/STICK";
    const std::string temporary = root.path() + "/tmp";
    std::filesystem::create_directories(stick);
    std::filesystem::create_directories(temporary);
    const PackageSigner signer = bundleWithTestKey(root.path());
    // The server answers the connection check and holds every package request until the test lets
    // it go (what the handler uses outlives the server's workers).
    std::promise<void> requested, release;
    std::atomic<bool> first{true};
    std::shared_future<void> released = release.get_future().share();
    LoopbackHttpServer server;
    server.setHandler([&](const std::string& path) {
        if (path.empty() || path == "/") return LoopbackHttpServer::ok("up");
        if (first.exchange(false)) requested.set_value();
        released.wait();
        return LoopbackHttpServer::notFound();
    });
    platform::Process process(keyedLiteInstaller(root.path()), {"--export"});
    auto env = platform::Process::currentEnvironment();
    env["VELMORA_ROOT"] = root.path();
    env["VELMORA_VIRTUAL_TIME"] = "1";
    env["VELMORA_DISPLAY"] = "offscreen";
    env["VELMORA_LOCALE"] = "en_US";
    env["VELMORA_SIMULATED_DRIVES"] = "STICK:msdos:" + stick + ":2000000000";
    env["VELMORA_INSTALLER_CLICKS"] = "CONTINUE;INSTALL";
    env["VORN_UPDATER_HOST"] = "127.0.0.1";
    env["VORN_UPDATER_PORT"] = std::to_string(server.port());
    env["VORN_UPDATER_PROBE"] = "127.0.0.1:" + std::to_string(server.port());
    env["TMPDIR"] = temporary;
    process.setEnvironment(env);
    process.setStandardInput(platform::Process::Stream::Null);
    process.setStandardOutput(platform::Process::Stream::Pipe);
    process.setStandardError(platform::Process::Stream::Pipe);
    ASSERT_TRUE(process.launch()) << process.error();
    std::string output, log;
    std::thread reader([&] { process.readToEnd(&output, &log); });
    const bool downloading = requested.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // The run's work folder is there while the packages download.
    const bool workFolderMade = downloading && !std::filesystem::is_empty(temporary);
    process.terminate(SIGTERM);
    platform::RunLoop::main()->runUntil([&] { return !process.isRunning(); }, std::chrono::seconds(30));
    release.set_value();
    const auto end = process.waitFor(std::chrono::seconds(5));
    reader.join();
    ASSERT_TRUE(downloading) << log;
    EXPECT_TRUE(workFolderMade) << log;
    ASSERT_TRUE(end) << log;
    EXPECT_EQ(end->reason, platform::ProcessTermination::Reason::Exit) << log;
    // What stays, down to the files, so that a failure tells which folder and at what point of the run.
    std::string left;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(temporary, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        left += "\n  " + std::filesystem::relative(it->path(), temporary, ec).string() + (it->is_directory(ec) ? "/" : "");
    EXPECT_TRUE(std::filesystem::is_empty(temporary)) << "left in the temporary folder:" << left << "\n" << log;
}

// Writes files below a folder (relative path -> content), making their folders.
void writeFiles(const std::string& folder, const std::map<std::string, std::string>& files) {
    for (const auto& [relative, content] : files) {
        std::filesystem::create_directories(std::filesystem::path(folder + "/" + relative).parent_path());
        std::ofstream(folder + "/" + relative, std::ios::binary) << content;
    }
}

// A whole installation against a server of the two signed packages, on one simulated stick: the
// program's log is read as it comes, so that a test can wait for a line of it.
class PortableInstallation {
  public:
    PortableInstallation() : signer_(bundleWithTestKey(root_.path())) {
        namespace fs = std::filesystem;
        fs::create_directories(stick());
        fs::create_directories(temporary());
        const std::string mac = zipOf("mac", {{"Lite.app/Contents/Info.plist", "<plist/>"}});
        const std::string win = zipOf("win", {{"Lite.exe", "MZ-win"}, {"Windows/readme.txt", "win"}});
        const std::map<std::string, std::string> served = {
            {"vornlitemacpackage.zip", mac},
            {"vornlitemacpackage.zip.sig", signer_.signatureTextOf(mac)},
            {"vornlitewinpackage.zip", win},
            {"vornlitewinpackage.zip.sig", signer_.signatureTextOf(win)},
        };
        server_.setHandler([served](const std::string& path) {
            if (path.empty() || path == "/") return LoopbackHttpServer::ok("up");
            for (const auto& [file, body] : served)
                if (path.size() > file.size() &&
                    path.compare(path.size() - file.size() - 1, std::string::npos, "/" + file) == 0)
                    return LoopbackHttpServer::ok(body);
            return LoopbackHttpServer::notFound();
        });
    }
    ~PortableInstallation() {
        if (process_.isRunning()) process_.terminate(SIGKILL);
        process_.waitFor(std::chrono::seconds(5));
        if (reader_.joinable()) reader_.join();
    }

    std::string root() const { return root_.path(); }
    std::string stick() const { return root_.path() + "/Volumes/STICK"; }
    std::string temporary() const { return root_.path() + "/tmp"; }

    // An export run (no analytics page) with the clicks given.
    void start(const std::string& clicks, const std::map<std::string, std::string>& extra = {}) {
        process_.setExecutable(keyedLiteInstaller(root_.path()));
        process_.setArguments({"--export"});
        auto env = platform::Process::currentEnvironment();
        env["VELMORA_ROOT"] = root_.path();
        env["VELMORA_VIRTUAL_TIME"] = "1";
        env["VELMORA_DISPLAY"] = "offscreen";
        env["VELMORA_LOCALE"] = "en_US";
        env["VELMORA_SIMULATED_DRIVES"] = "STICK:msdos:" + stick() + ":2000000000";
        env["VELMORA_INSTALLER_CLICKS"] = clicks;
        env["VORN_UPDATER_HOST"] = "127.0.0.1";
        env["VORN_UPDATER_PORT"] = std::to_string(server_.port());
        env["VORN_UPDATER_PROBE"] = "127.0.0.1:" + std::to_string(server_.port());
        env["TMPDIR"] = temporary();
        for (const auto& [k, v] : extra) env[k] = v;
        process_.setEnvironment(env);
        process_.setStandardInput(platform::Process::Stream::Null);
        process_.setStandardOutput(platform::Process::Stream::Null);
        process_.setStandardError(platform::Process::Stream::Pipe);
        ASSERT_TRUE(process_.launch()) << process_.error();
        reader_ = std::thread([this] {
            char block[4096];
            for (;;) {
                const ssize_t n = ::read(process_.standardErrorDescriptor(), block, sizeof block);
                if (n < 0 && errno == EINTR) continue;
                std::lock_guard lock(mutex_);
                if (n <= 0) {
                    closed_ = true;
                    grown_.notify_all();
                    return;
                }
                log_.append(block, static_cast<std::size_t>(n));
                grown_.notify_all();
            }
        });
    }
    // Whether the log came to hold the text (the bound only stops a hang).
    bool waitForLine(const std::string& text) {
        std::unique_lock lock(mutex_);
        return grown_.wait_for(lock, std::chrono::seconds(60), [&] {
            return log_.find(text) != std::string::npos || closed_;
        }) && log_.find(text) != std::string::npos;
    }
    void signal(int number) { process_.terminate(number); }
    std::optional<platform::ProcessTermination> end() {
        platform::RunLoop::main()->runUntil([&] { return !process_.isRunning(); }, std::chrono::seconds(60));
        auto termination = process_.waitFor(std::chrono::seconds(5));
        if (termination && reader_.joinable()) reader_.join();
        return termination;
    }
    std::string log() {
        std::lock_guard lock(mutex_);
        return log_;
    }

  private:
    // A zip archive of the files given (relative path -> content).
    std::string zipOf(const std::string& name, const std::map<std::string, std::string>& files) {
        const std::string folder = root_.path() + "/packages/" + name;
        writeFiles(folder, files);
        const std::string archive = root_.path() + "/packages/" + name + ".zip";
        platform::Process zip("/bin/sh",
                              {"-c", "cd \"$1\" && /usr/bin/zip -qr \"$2\" .", "sh", folder, archive});
        zip.setStandardOutput(platform::Process::Stream::Null);
        if (zip.launch()) zip.waitUntilExit();
        return readFileText(archive);
    }

    TempRoot root_;
    PackageSigner signer_;
    LoopbackHttpServer server_;
    platform::Process process_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable grown_;
    std::string log_;
    bool closed_ = false;
};

// A drive whose previous copy is a link to the user's home: the installation puts a new copy in its
// place and carries nothing off the home (keys, history), nor writes anything there.
TEST_F(PortableInstallerProgram, APreviousCopyThatIsALinkToTheHomeCarriesNothingOffIt) {
    PortableInstallation run;
    namespace fs = std::filesystem;
    const std::string home = run.root() + "/Users/me";
    writeFiles(home, {{".ssh/id_ed25519", "private key"}, {".bash_history", "history"}});
    const auto homeBefore = folderTree(home);
    fs::create_directory_symlink(home, run.stick() + "/VornPresentation");
    run.start("CONTINUE;INSTALL;OK;CLOSE");
    const auto end = run.end();
    ASSERT_TRUE(end) << run.log();
    EXPECT_EQ(end->reason, platform::ProcessTermination::Reason::Exit) << run.log();
    EXPECT_EQ(end->status, 0) << run.log();
    const std::string copy = run.stick() + "/VornPresentation";
    EXPECT_FALSE(fs::is_symlink(copy));
    EXPECT_EQ(readFileText(copy + "/Lite.exe"), "MZ-win") << run.log();
    EXPECT_TRUE(fs::exists(copy + "/Software/settings.json"));
    for (const char* carried : {".ssh", ".bash_history"})
        EXPECT_FALSE(fs::exists(copy + "/" + carried)) << carried;
    EXPECT_EQ(folderTree(home), homeBefore) << "the home changed";
}

// A termination signal while the copy to the drive runs: the copy stops, the new copy's folder goes,
// and then the program ends in order; the drive keeps its previous copy and the temporary folder is
// left empty.
TEST_F(PortableInstallerProgram, ATerminationSignalDuringTheCopyStopsItAndLeavesThePreviousCopy) {
    PortableInstallation run;
    namespace fs = std::filesystem;
    const std::string copy = run.stick() + "/VornPresentation";
    writeFiles(copy, {{"Old.exe", "old program"}, {"Software/settings.json", "{\"old\": 1}"}});
    const auto before = folderTree(copy);
    run.start("CONTINUE;INSTALL", {{"VELMORA_HOLD_COPY", "1"}});
    ASSERT_TRUE(run.waitForLine("the copy to the drive is held")) << run.log();
    // The new copy's folder, under the name the run drew for it.
    const auto working = [&run] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(run.stick()))
            if (entry.path().filename().string().rfind(".VornPresentation.incoming-", 0) == 0)
                found.push_back(entry.path());
        return found;
    };
    const auto held = working();
    const bool copying = held.size() == 1 && !fs::is_empty(held[0]);
    run.signal(SIGTERM);
    const auto end = run.end();
    ASSERT_TRUE(end) << run.log();
    EXPECT_TRUE(copying) << "the new copy was under way when the signal came";
    EXPECT_EQ(end->reason, platform::ProcessTermination::Reason::Exit) << run.log();
    EXPECT_NE(run.log().find("the copy was stopped"), std::string::npos) << run.log();
    EXPECT_TRUE(working().empty()) << run.log();
    EXPECT_EQ(folderTree(copy), before);
    EXPECT_TRUE(fs::is_empty(run.temporary())) << run.log();
}

}  // namespace portable_e2e
