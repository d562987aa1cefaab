// The update scenario through the real program: `velmora-presentation` serves a folder of update
// packages as the simulated world's update server, the real updater tool (beside it in the build
// tree) downloads from it, and the scenario's clicks answer the update window. These runs take the
// real seconds of the tool and the firmware transfer (the program keeps real time for them).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/core/Bundle.h"
#include "platform/core/Process.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "support/BuildPaths.h"
#include "support/FileText.h"
#include "support/PackageSigning.h"
#include "support/PrivateSessionBus.h"
#include "support/TempRoot.h"

namespace update_scenario_e2e {

namespace fs = std::filesystem;

class UpdateScenarioE2E : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start"; }

    // Runs the program on the scenario file; its exit status (-1 when it did not end within a minute).
    // `during` is asked every few milliseconds while the program runs, until it answers true.
    // What it logs is kept in `log`.
    int run(const std::string& scenarioFile, std::string& story, const std::function<bool()>& during = nullptr) {
        platform::Process process(program, {});
        auto environment = platform::Process::currentEnvironment();
        environment["VELMORA_ROOT"] = root.path();
        environment["VELMORA_SCENARIO"] = scenarioFile;
        // Asked for, but not taken: the update server's scenario keeps real time.
        environment["VELMORA_VIRTUAL_TIME"] = "1";
        environment["VELMORA_DISPLAY"] = "offscreen";
        environment["TMPDIR"] = temporary();
        for (const auto& [name, value] : environmentChanges) environment[name] = value;
        process.setEnvironment(environment);
        process.setStandardInput(platform::Process::Stream::Null);
        process.setStandardOutput(platform::Process::Stream::Pipe);
        process.setStandardError(platform::Process::Stream::Pipe);
        if (!process.launch()) {
            ADD_FAILURE() << process.error();
            return -1;
        }
        log.clear();
        std::thread reader([&] { process.readToEnd(&story, &log); });
        if (during) {
            const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(300);
            while (!during() && !process.waitFor(std::chrono::milliseconds(10)) &&
                   std::chrono::steady_clock::now() < guard) {
            }
        }
        auto end = process.waitFor(std::chrono::seconds(300));
        if (!end) {
            process.terminate(9);
            process.waitUntilExit();
        }
        reader.join();
        if (!end) return -1;
        return end->reason == platform::ProcessTermination::Reason::Exit ? end->status : -2;
    }
    std::string temporary() const {
        const std::string folder = root.path() + "/tmp";
        fs::create_directories(folder);
        return folder;
    }
    static std::string packages() { return build_paths::sourceDir() + "/resources/scenarios/update-packages"; }
    static std::string firmwarePackage() { return "4c2e1_fw/01.05.0021/4c2e1_fw.zip"; }

    // The lines of the story, each found after the one before; the first missing one, or empty.
    static std::string missingInOrder(const std::string& story, const std::vector<std::string>& lines) {
        std::size_t at = 0;
        for (const auto& line : lines) {
            const auto found = story.find(line + "\n", at);
            if (found == std::string::npos) return line;
            at = found + line.size();
        }
        return {};
    }

    // The application and its updater tool installed in the root's "/Applications" (where the
    // program looks first) the way the build lays out its bundle folders: by cmake/BundleFolder.cmake,
    // with `publicKey` as the build option's key (none: a build without one).
    void installApplication(const std::string& publicKey) {
        const std::string apps = root.path() + "/Applications";
        for (const char* bundle : {"Velmora Presentation.app", "VornPresentationUpdater.app"}) {
            platform::Process layOut(build_paths::cmakeCommand(),
                                     {"-DSOURCE=" + build_paths::sourceDir() + "/resources/" + bundle,
                                      "-DTARGET=" + apps + "/" + bundle, "-DKEY=" + publicKey, "-P",
                                      build_paths::sourceDir() + "/cmake/BundleFolder.cmake"});
            ASSERT_TRUE(layOut.launch()) << layOut.error();
            const auto end = layOut.waitUntilExit();
            ASSERT_EQ(end.status, 0) << bundle;
        }
        // The tool finds its bundle from its own file's place: a copy, not a symbolic link. So does the
        // application, which run from the build tree would take the build's bundle folders instead.
        const std::string tool = apps + "/VornPresentationUpdater.app/Contents/MacOS";
        fs::create_directories(tool);
        fs::copy_file(build_paths::program("vorn-presentation-updater"), tool + "/vorn-presentation-updater");
        const std::string application = apps + "/Velmora Presentation.app/Contents/MacOS";
        fs::create_directories(application);
        program = application + "/velmora-presentation";
        fs::copy_file(build_paths::program("velmora-presentation"), program);
    }
    // An application package for the version the application's bundle gives, with its manifest, in
    // a folder of packages as the update server lays it out; the installer notes its arguments in `mark`.
    std::string publishApplicationPackage(const std::string& packages, const std::string& mark) {
        const std::string staging = root.path() + "/dmg";
        const std::string installer =
            staging + "/VornPresentation Installer/VornPresentation Installer.app/Contents/MacOS";
        fs::create_directories(installer);
        std::ofstream(installer + "/installer") << "#!/bin/sh\necho \"$@\" > \"" << mark << "\"\nexit 0\n";
        fs::permissions(installer + "/installer", fs::perms::owner_all, fs::perm_options::add);
        const auto app = platform::Bundle::atPath(build_paths::sourceDir() + "/resources/Velmora Presentation.app");
        if (!app) return {};
        const std::string folder = packages + "/vornpresenter/" + app->shortVersionString() + "-" + app->version();
        fs::create_directories(folder);
        platform::Process zip("/bin/sh", {"-c", "cd \"$0\" && zip -qry \"$1\" .", staging, folder + "/vornpresenter.dmg"});
        if (!zip.launch()) return {};
        zip.waitUntilExit();
        std::ofstream(folder + "/vornpresenter.dmg.manifest")
            << "<package elevated=\"1\"><name>Velmora Presentation</name><version>1.62</version>"
               "<arguments>--quiet</arguments></package>";
        return folder + "/vornpresenter.dmg";
    }
    // Waits for the installer's whole line (the shell makes the file before it writes), then tells
    // the end of the installation as the installers' launcher does.
    static bool installedThenTold(platform::DistributedNotificationCenter& center, const std::string& mark) {
        const std::string text = readFileText(mark);
        if (text.empty() || text.back() != '\n') return false;
        return center.post("Presenter Installer Notification", std::nullopt,
                           {{"InstallerNotificationCode", std::uint32_t{0}}}, true);
    }
    static std::size_t count(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

    // The tool's answers reach the program over a session bus: the tests' own, whatever the
    // environment has (a program and its tool on no bus could not talk at all).
    PrivateSessionBus bus;
    TempRoot root;
    std::map<std::string, std::string> environmentChanges;
    std::string log;
    // The application run: the build's, or its copy in the root's Applications folder.
    std::string program = build_paths::program("velmora-presentation");
};

// FNV-1a over the image's data (its 16-byte header is not sent as a block).
std::string imageHash(const std::string& package) {
    platform::Process unzip("/usr/bin/unzip", {"-p", package, "firmware.bin"});
    std::string image;
    unzip.setStandardOutput(platform::Process::Stream::Pipe);
    unzip.setStandardError(platform::Process::Stream::Null);
    if (!unzip.launch()) return "unzip did not start";
    unzip.readToEnd(&image, nullptr);
    unzip.waitUntilExit();
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 16; i < image.size(); ++i) hash = (hash ^ static_cast<unsigned char>(image[i])) * 16777619u;
    char text[80];
    std::snprintf(text, sizeof text, "Its bootloader took %zu blocks, %zu bytes, hash %08x", (image.size() - 16) / 16,
                  image.size() - 16, static_cast<unsigned>(hash));
    return text;
}

TEST_F(UpdateScenarioE2E, TheUpdateScenarioFlashesTheServersFirmwareIntoTheLumenor) {
    // The user's temporary folder lies outside the run's root: the run leaves nothing there.
    TempRoot outside;
    ::setenv("VELMORA_ROOT", root.path().c_str(), 1);
    environmentChanges["TMPDIR"] = outside.path();
    std::string story;
    ASSERT_EQ(run(build_paths::sourceDir() + "/resources/scenarios/update.json", story), 0) << story;
    EXPECT_TRUE(fs::is_empty(outside.path())) << fs::directory_iterator(outside.path())->path();
    EXPECT_EQ(missingInOrder(story,
                             {"Lumenor connected, battery 80%", "The presenter asks for an update check",
                              "Update window: LUMENOR UPDATE: Click here to change your auto update settings "
                              "[UPDATE NOW] [CLOSE]",
                              "The presenter clicks \"UPDATE NOW\"", "Update window: LUMENOR UPDATING",
                              "Firmware transfer: 100 %", "Update window: LUMENOR UPDATED, with its check mark [CLOSE]",
                              "The presenter clicks \"CLOSE\"", "Update window closed", "Update run over",
                              // Every block of the image and nothing else reached the bootloader, and the
                              // remote came back with the new build.
                              imageHash(packages() + "/" + firmwarePackage()),
                              "The Lumenor runs firmware MPK 1.05 build 0022", "Scenario over: shutting down"}),
              "")
        << story;
    // The progress was told on the way, not only at its end.
    EXPECT_NE(story.find("Firmware transfer: 50 %"), std::string::npos) << story;
    // The run's key, signatures and installed bundles are gone with it.
    for (const auto& entry : fs::directory_iterator(temporary()))
        EXPECT_NE(entry.path().filename().string().rfind("velmora-update-server-", 0), 0u) << entry.path();
}

// A package whose signature is not the server's key's: the tool refuses it, the window says the check
// did not succeed, and the remote keeps its firmware.
TEST_F(UpdateScenarioE2E, ATamperedPackageEndsWithTheErrorAndNothingFlashed) {
    const std::string copy = root.path() + "/packages";
    fs::copy(packages(), copy, fs::copy_options::recursive);
    std::ofstream(copy + "/" + firmwarePackage() + ".sig") << std::string(142, 'a');
    const std::string scenario = root.path() + "/scenario.json";
    std::ofstream(scenario) << R"({"remotes": [{"model": "Lumenor"}], "updatePackages": ")" << copy << R"(",
        "timeline": [{"at": 1500, "action": "checkForUpdates"}, {"at": 1600, "action": "click", "title": "CLOSE"}]})";
    std::string story;
    ASSERT_EQ(run(scenario, story), 0) << story;
    EXPECT_EQ(missingInOrder(story, {"The presenter asks for an update check",
                                     "Update window: SOFTWARE UPDATE: The update check did not succeed. Please try again later. [CLOSE]",
                                     "The presenter clicks \"CLOSE\"", "Update run over",
                                     "The Lumenor runs firmware MPK 1.05 build 0021"}),
              "")
        << story;
    EXPECT_EQ(story.find("bootloader took"), std::string::npos) << story;
    EXPECT_EQ(story.find("UPDATE NOW"), std::string::npos) << story;
}

// A server that stops halfway through the firmware's download, and an application whose updater tool
// is not beside it: each check ends with the error, nothing is flashed, and the second check runs too.
TEST_F(UpdateScenarioE2E, ACutDownloadOrAMissingToolEndsEachCheckWithTheErrorAndNothingFlashed) {
    const std::vector<std::string> check = {
        "The presenter asks for an update check",
        "Update window: SOFTWARE UPDATE: The update check did not succeed. Please try again later. [CLOSE]",
        "The presenter clicks \"CLOSE\"", "Update run over", "The Lumenor runs firmware MPK 1.05 build 0021"};
    struct Case {
        const char* name;
        bool cut, tool;
    } cases[] = {{"server stops mid-download", true, true}, {"no updater tool", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string copy = root.path() + "/packages-" + (c.cut ? "cut" : "whole");
        fs::copy(packages(), copy, fs::copy_options::recursive);
        if (c.cut)
            std::ofstream(copy + "/" + firmwarePackage() + ".cut")
                << fs::file_size(copy + "/" + firmwarePackage()) / 2;
        const std::string scenario = root.path() + "/scenario.json";
        std::ofstream(scenario) << R"({"remotes": [{"model": "Lumenor"}], "updatePackages": ")" << copy
                                << R"(", "updaterTool": )" << (c.tool ? "true" : "false")
                                << R"(, "timeline": [
            {"at": 1500, "action": "checkForUpdates"}, {"at": 1600, "action": "click", "title": "CLOSE"},
            {"at": 4000, "action": "checkForUpdates"}, {"at": 4100, "action": "click", "title": "CLOSE"}]})";
        std::string story;
        ASSERT_EQ(run(scenario, story), 0) << story;
        std::vector<std::string> twice = check;
        twice.insert(twice.end(), check.begin(), check.end());
        twice.push_back("Scenario over: shutting down");
        EXPECT_EQ(missingInOrder(story, twice), "") << story;
        EXPECT_EQ(story.find("bootloader took"), std::string::npos) << story;
        EXPECT_EQ(story.find("UPDATE NOW"), std::string::npos) << story;
        // No part of the cut package is left among the downloads.
        for (const auto& entry : fs::recursive_directory_iterator(temporary()))
            EXPECT_NE(entry.path().extension(), ".zip") << entry.path();
    }
}

// The software: the user's check finds a newer application that needs administrator rights, so it is
// downloaded and offered; the click installs it through the tool (its installer, a script here, notes
// its arguments in the root), and the installers' end notice ends the run. A package whose signature
// is not the server's key's is refused: the error is shown and nothing is installed.
TEST_F(UpdateScenarioE2E, TheUsersCheckOffersTheSoftwareAndTheClickInstallsItUnlessTampered) {
    const std::string mark = root.path() + "/installed.txt";
    platform::DistributedNotificationCenter center{bus.address()};

    struct Case {
        const char* name;
        bool tampered;
        const char* click;
        std::vector<std::string> story;
        const char* installed;
    } cases[] = {
        {"signed", false, "UPDATE NOW",
         {"The presenter asks for an update check",
          "Update window: VELMORA PRESENTATION SOFTWARE UPDATE: Click here to change your auto update settings "
          "[UPDATE NOW] [CLOSE]",
          "The presenter clicks \"UPDATE NOW\"", "Update run over"},
         "--update --quiet\n"},
        {"tampered", true, "CLOSE",
         {"The presenter asks for an update check",
          "Update window: SOFTWARE UPDATE: The update check did not succeed. Please try again later. [CLOSE]",
          "The presenter clicks \"CLOSE\"", "Update run over"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string packages = root.path() + "/packages-" + c.name;
        // Offered to the application's own version, as the bundle in the build tree says it.
        const std::string package = publishApplicationPackage(packages, mark);
        ASSERT_FALSE(package.empty());
        if (c.tampered) std::ofstream(package + ".sig") << std::string(142, 'a');
        const std::string scenario = root.path() + "/scenario.json";
        std::ofstream(scenario) << R"({"updatePackages": ")" << packages << R"(", "timeline": [
            {"at": 500, "action": "checkForUpdates"}, {"at": 600, "action": "click", "title": ")"
                                << c.click << R"("}]})";
        fs::remove(mark);
        std::string story;
        ASSERT_EQ(run(scenario, story, [&] { return installedThenTold(center, mark); }), 0) << story << log;
        EXPECT_EQ(missingInOrder(story, c.story), "") << story;
        EXPECT_EQ(readFileText(mark), c.installed);
    }
}

// A release as its packager makes it: a key pair from scripts/make-update-key, the application and
// its updater tool laid out with the public key as the build option lays out the build's bundle
// folders, and the package and its manifest signed with scripts/sign-update. Nothing is signed or
// laid out by the run itself: the user's check offers the package and the click installs it.
TEST_F(UpdateScenarioE2E, AReleaseWithItsOwnKeyOffersAndInstallsWhatItsPackagerSigned) {
    PackageSigner packager(root.path() + "/keys");
    ASSERT_TRUE(fs::is_regular_file(packager.publicKey()));
    EXPECT_EQ(fs::status(packager.privateKey()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    installApplication(packager.publicKey());
    const std::string mark = root.path() + "/installed.txt";
    const std::string packages = root.path() + "/packages";
    const std::string package = publishApplicationPackage(packages, mark);
    ASSERT_FALSE(package.empty());
    ASSERT_TRUE(PackageSigner::runScript("sign-update", {packager.privateKey(), package, package + ".manifest"}));
    const std::string scenario = root.path() + "/scenario.json";
    std::ofstream(scenario) << R"({"updatePackages": ")" << packages << R"(", "updatePackagesSigned": true,
        "timeline": [{"at": 500, "action": "checkForUpdates"}, {"at": 600, "action": "click", "title": "UPDATE NOW"}]})";
    platform::DistributedNotificationCenter center{bus.address()};
    std::string story;
    ASSERT_EQ(run(scenario, story, [&] { return installedThenTold(center, mark); }), 0) << story << log;
    EXPECT_EQ(missingInOrder(story, {"Update server: the packages of " + packages + " on 127.0.0.1, signed by their packager",
                                     "The presenter asks for an update check",
                                     "Update window: VELMORA PRESENTATION SOFTWARE UPDATE: Click here to change your "
                                     "auto update settings [UPDATE NOW] [CLOSE]",
                                     "The presenter clicks \"UPDATE NOW\"", "Update run over"}),
              "")
        << story << log;
    EXPECT_EQ(readFileText(mark), "--update --quiet\n");
}

// A build without the update key, or a session without a bus for the tool's answers: the user's
// check fails at once (the tool is never started, so no silence watch of minutes is waited for) and
// says why in one line.
TEST_F(UpdateScenarioE2E, WithoutAKeyOrABusTheUsersCheckFailsAtOnceAndSaysWhy) {
    PackageSigner packager(root.path() + "/keys");
    const std::string packages = root.path() + "/packages";
    const std::string package = publishApplicationPackage(packages, root.path() + "/installed.txt");
    ASSERT_FALSE(package.empty());
    ASSERT_TRUE(PackageSigner::runScript("sign-update", {packager.privateKey(), package, package + ".manifest"}));
    const std::string scenario = root.path() + "/scenario.json";
    std::ofstream(scenario) << R"({"updatePackages": ")" << packages << R"(", "updatePackagesSigned": true,
        "timeline": [{"at": 500, "action": "checkForUpdates"}, {"at": 600, "action": "click", "title": "CLOSE"}]})";
    struct Case {
        const char* name;
        bool key, bus;
        const char* said;
        const char* told;
    } cases[] = {
        {"no key", false, true, "update: this build has no update key",
         "Update window: SOFTWARE UPDATE: This build cannot check for updates: it holds no update key. "
         "[CLOSE]"},
        {"no bus", true, false, "update: no session bus",
         "Update window: SOFTWARE UPDATE: The update check did not succeed. Please try again later. [CLOSE]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root.path() + "/Applications");
        installApplication(c.key ? packager.publicKey() : std::string());
        environmentChanges.clear();
        if (!c.bus) {
            environmentChanges["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + root.path() + "/no-bus";
            environmentChanges["XDG_RUNTIME_DIR"] = root.path() + "/no-runtime";
        }
        std::string story;
        ASSERT_EQ(run(scenario, story), 0) << story << log;
        EXPECT_EQ(missingInOrder(story, {"The presenter asks for an update check", c.told,
                                         "The presenter clicks \"CLOSE\"", "Update run over",
                                         "Scenario over: shutting down"}),
                  "")
            << story << log;
        // Once for the requests at start (the first-run request, the automatic checks), once for the
        // user's check.
        EXPECT_EQ(count(log, c.said), 2u) << log;
        // The tool was never started: it would have logged its refusal or its requests.
        EXPECT_EQ(log.find("VornPresentationUpdater"), std::string::npos) << log;
        EXPECT_EQ(log.find("ended without an answer"), std::string::npos) << log;
    }
}

}  // namespace update_scenario_e2e
