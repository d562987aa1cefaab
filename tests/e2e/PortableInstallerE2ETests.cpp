// The portable installer as a program: it starts, lists the USB drives it finds and closes from its
// header, on simulated drives and on this machine's own mount table; and from the place beside the
// main program where the menu's export starts it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "platform/core/Process.h"
#include "platform/core/RunLoop.h"
#include "support/BuildPaths.h"
#include "support/LoopbackHttpServer.h"
#include "support/PackageSigning.h"
#include "support/TempRoot.h"

namespace portable_e2e {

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

TEST(PortableInstallerProgram, ListsTheSimulatedDrivesAndClosesFromItsHeader) {
    const std::string log = runWithAStick(build_paths::program("vorn-presentation-lite-installer"), {});
    EXPECT_EQ(log.find("NSURLSession download error"), std::string::npos) << "a plain run asks about usage data first";
}

TEST(PortableInstallerProgram, StartsOnThisMachinesDrives) {
    TempRoot root;
    std::string log;
    EXPECT_EQ(runLiteInstaller({{"VELMORA_ROOT", root.path()}, {"VELMORA_INSTALLER_CLICKS", "x"}}, log), 0) << log;
    EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
}

// The menu's portable export starts the installer at this place beside the main program, with
// "--export" alone; the build puts the installer built with it there.
TEST(PortableInstallerProgram, StartsFromBesideTheMainProgramForTheMenusExport) {
    const auto program = std::filesystem::path(build_paths::program("velmora-presentation")).parent_path() /
                         "VornPresentation Lite Installer.app/Contents/MacOS/VornPresentation Lite Installer";
    ASSERT_EQ(::access(program.c_str(), X_OK), 0) << program;
    const std::string log = runWithAStick(program.string(), {"--export"});
    // An export goes from the start page straight to the connection check (no server here).
    EXPECT_NE(log.find("NSURLSession download error"), std::string::npos) << log;
}

// Asked to end by a termination signal while its packages download, the program ends in order:
// its work folder does not stay in the temporary folder.
TEST(PortableInstallerProgram, ATerminationSignalDuringTheDownloadLeavesNoWorkFolder) {
    TempRoot root;
    const std::string stick = root.path() + "/Volumes/STICK";
    const std::string temporary = root.path() + "/tmp";
    std::filesystem::create_directories(stick);
    std::filesystem::create_directories(temporary);
    // Packages download only when the installer has an update key: its bundle folder, as the build lays it
    // out, goes into the root's Applications folder with a key made for the test.
    const std::string bundle = root.path() + "/Applications/VornPresentation Lite Installer.app";
    std::filesystem::create_directories(bundle);
    std::filesystem::copy(
        std::filesystem::path(build_paths::program("velmora-presentation")).parent_path() /
            "resources/VornPresentation Lite Installer.app",
        bundle, std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    const PackageSigner signer(root.path() + "/keys");
    std::filesystem::remove(bundle + "/Contents/Resources/Velmora Updater Public Key.pem");
    std::filesystem::copy_file(signer.publicKey(), bundle + "/Contents/Resources/Velmora Updater Public Key.pem");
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
    platform::Process process(build_paths::program("vorn-presentation-lite-installer"), {"--export"});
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

}  // namespace portable_e2e
