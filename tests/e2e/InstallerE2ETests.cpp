// The installers as programs: the launcher runs from an installer volume in a test root, runs the main
// installer, which clicks through its pages by a scripted pointer, installs the application and starts
// it; the statuses are observed over a private session bus.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/core/Paths.h"
#include "platform/core/Process.h"
#include "platform/core/PropertyList.h"
#include "platform/core/RunLoop.h"
#include "platform/core/SystemInfo.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "Mac/VornMgrUpdater/CommandLineParser.h"
#include "Mac/VornMgrUpdater/DemaluRequest.h"
#include "Mac/VornMgrUpdater/Process.h"
#include "Mac/VornMgrUpdater/VDemaluSession.h"
#include "support/BuildPaths.h"
#include "support/FileText.h"
#include "support/LoopbackHttpServer.h"
#include "support/PackageSigning.h"
#include "support/PrivateSessionBus.h"
#include "support/TempRoot.h"

namespace installer_e2e {

namespace fs = std::filesystem;
using platform::Value;

constexpr const char* kInstalledApp =
    "/Library/Application Support/Velmora.localized/Velmora Presentation.localized/Velmora Presentation.app";

void copyProgram(const std::string& target, const std::string& built) {
    fs::create_directories(fs::path(target).parent_path());
    fs::copy_file(built, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms(0755));
}

void writeInfo(const std::string& bundle, const std::string& executable, const std::string& version) {
    fs::create_directories(bundle + "/Contents");
    platform::writePropertyList(bundle + "/Contents/Info.plist",
                                Value(Value::Dictionary{{"CFBundleExecutable", Value(executable)},
                                                        {"CFBundleIdentifier", Value("com.velmora." + executable)},
                                                        {"CFBundleVersion", Value(version)}}));
}

class InstallerE2E : public ::testing::Test {
  public:
    void SetUp() override {
        platform::RunLoop::main()->resetForTesting();
        center = std::make_unique<platform::DistributedNotificationCenter>(bus.address());
        center->addObserver(
            this,
            [this](const platform::DistributedNotification& n) {
                if (auto it = n.userInfo.find("InstallerNotificationCode"); it != n.userInfo.end())
                    statuses.push_back(it->second.unsignedValue());
            },
            std::string("Presenter Installer Notification"));
        makeVolume();
        setSystem("10.14.6");
        fs::create_directories(host("/tmp"));
        platform::writePropertyList(host("/tmp/vornPresenterUpdate.plist"),
                                    Value(Value::Dictionary{{"installerIsUpdate", Value(true)}}));
    }
    void TearDown() override {
        center->removeObserver(this);
        center.reset();
        platform::RunLoop::main()->resetForTesting();
    }

    std::string host(const std::string& literal) const { return root.path() + literal; }
    void setSystem(const std::string& version) {
        fs::create_directories(host("/System/Library/CoreServices"));
        platform::writePropertyList(host("/System/Library/CoreServices/SystemVersion.plist"),
                                    Value(Value::Dictionary{{"ProductVersion", Value(version)}}));
    }

    // The installer volume: the launcher's bundle, the main installer's inside its resources, and the
    // payload inside that: the application, the updater tool, the uninstaller and the launch agent.
    void makeVolume() {
        const std::string source = build_paths::sourceDir() + "/resources";
        launcher = host("/Volumes/VornPresentation Installer/VornPresentation Installer.app");
        fs::create_directories(launcher + "/Contents");
        fs::copy_file(source + "/VornPresentation Installer.app/Contents/Info.plist", launcher + "/Contents/Info.plist");
        copyProgram(launcher + "/Contents/MacOS/vorn-presentation-installer",
                    build_paths::program("vorn-presentation-installer"));
        const std::string resources = launcher + "/Contents/Resources";
        const std::string main = resources + "/VornPresentation Main Installer.app";
        fs::create_directories(main + "/Contents");
        fs::copy_file(source + "/VornPresentation Main Installer.app/Contents/Info.plist", main + "/Contents/Info.plist");
        copyProgram(main + "/Contents/MacOS/VornPresentation Main Installer",
                    build_paths::program("vorn-presentation-main-installer"));
        const std::string payload = main + "/Contents/Resources/Velmora.localized/Velmora Presentation.localized";
        fs::create_directories(payload);
        fs::copy(source + "/Velmora Presentation.app", payload + "/Velmora Presentation.app", fs::copy_options::recursive);
        copyProgram(payload + "/Velmora Presentation.app/Contents/MacOS/velmora-presentation",
                    build_paths::program("velmora-presentation"));
        writeInfo(payload + "/VornPresentationUpdater.app", "vorn-presentation-updater", "100");
        copyProgram(payload + "/VornPresentationUpdater.app/Contents/MacOS/vorn-presentation-updater",
                    build_paths::program("vorn-presentation-updater"));
        const std::string uninstaller = main + "/Contents/Resources/VornPresentation Uninstaller.app";
        fs::create_directories(uninstaller + "/Contents/Resources");
        std::ofstream(uninstaller + "/Contents/Resources/Uninstaller")
            << "#!/bin/sh\necho \"$@\" > \"$VELMORA_ROOT/uninstaller-args\"\n";
        fs::permissions(uninstaller + "/Contents/Resources/Uninstaller", fs::perms(0755));
        platform::writePropertyList(
            resources + "/com.velmora.presenter.plist",
            Value(Value::Dictionary{{"Label", Value("com.velmora.presenter")},
                                    {"ProgramArguments", Value(Value::Array{Value(std::string(kInstalledApp) +
                                                                                  "/Contents/MacOS/velmora-presentation"),
                                                                            Value("--launchd")})},
                                    {"RunAtLoad", Value(true)}}));
    }

    // Runs the launcher with the clicks given; its exit status. Returns once every program it started
    // (the application too) has closed the output they share.
    int runLauncher(const std::string& clicks, std::map<std::string, std::string> extra = {}) {
        platform::Process process(launcher + "/Contents/MacOS/vorn-presentation-installer", {});
        auto env = platform::Process::currentEnvironment();
        env["VELMORA_ROOT"] = root.path();
        env["VELMORA_VIRTUAL_TIME"] = "1";
        env["VELMORA_DISPLAY"] = "offscreen";
        env["VELMORA_INSTALLER_CLICKS"] = clicks;
        env["VELMORA_SCENARIO"] = scenarioFile();
        env["VELMORA_LOCALE"] = "en_US";
        for (auto& [k, v] : extra) env[k] = v;
        process.setEnvironment(env);
        process.setStandardInput(platform::Process::Stream::Null);
        process.setStandardOutput(platform::Process::Stream::Pipe);
        process.setStandardError(platform::Process::Stream::Pipe);
        EXPECT_TRUE(process.launch()) << process.error();
        std::thread reader([&] { process.readToEnd(&output, &log); });
        platform::RunLoop::main()->runUntil([&] { return !process.isRunning(); }, std::chrono::seconds(90));
        const auto end = process.waitFor(std::chrono::seconds(5));
        reader.join();
        platform::RunLoop::main()->runUntil([&] { return !statuses.empty(); }, std::chrono::seconds(5));
        if (!end) return -1;
        return end->reason == platform::ProcessTermination::Reason::Exit ? end->status : -2;
    }
    std::string scenarioFile() {
        const std::string file = root.path() + "/scenario.json";
        std::ofstream(file) << R"({"remotes": [{"model": "Lumenor", "via": "receiver"}],
            "timeline": [{"at": 1000, "remote": 0, "action": "press", "button": "next"},
                         {"at": 1150, "remote": 0, "action": "release", "button": "next"}]})";
        return file;
    }
    bool nothingInstalled() const {
        return !fs::exists(host(kInstalledApp)) && !fs::exists(fs::symlink_status(host("/Applications/Velmora Presentation"))) &&
               !fs::exists(host("/Users/Shared/.vornshrd/com.velmora.presenter.plist"));
    }

    PrivateSessionBus bus;
    TempRoot root;
    std::unique_ptr<platform::DistributedNotificationCenter> center;
    std::vector<std::uint64_t> statuses;
    std::string launcher;
    std::string output;
    std::string log;
};

TEST_F(InstallerE2E, FreshInstallationPutsEverythingInPlaceAndTheApplicationTakesTheChoiceOver) {
    ASSERT_FALSE(bus.address().empty());
    EXPECT_EQ(runLauncher("INSTALL;YES, SHARE ANALYTICS DATA"), 0) << log;
    EXPECT_EQ(statuses, std::vector<std::uint64_t>{0}) << log;
    const std::string user = platform::userName();
    EXPECT_EQ(readFileText(root.path() + "/uninstaller-args"), "--user " + user + " --preinstall\n");
    EXPECT_TRUE(fs::exists(host(kInstalledApp) + "/Contents/MacOS/velmora-presentation"));
    EXPECT_TRUE(fs::exists(host("/Library/Application Support/Velmora.localized/Velmora Presentation.localized/"
                                "VornPresentationUpdater.app/Contents/MacOS/vorn-presentation-updater")));
    EXPECT_TRUE(fs::exists(host("/Applications/Utilities/VornPresentation Uninstaller.app/Contents/Resources/Uninstaller")));
    EXPECT_EQ(fs::read_symlink(host("/Applications/Velmora Presentation")), host(kInstalledApp));
    auto agent = platform::readPropertyList(host("/Users/" + user + "/Library/LaunchAgents/com.velmora.presenter.plist"));
    ASSERT_TRUE(agent && agent->isDictionary());
    EXPECT_EQ(agent->dictionary().at("Label"), Value("com.velmora.presenter"));
    auto options = platform::readPropertyList(host("/Users/Shared/.vornshrd/com.velmora.presenter.plist"));
    ASSERT_TRUE(options && options->isDictionary());
    EXPECT_EQ(options->dictionary().at("OptInKey"), Value(true));
    EXPECT_EQ(options->dictionary().at("Analytic Option Tracker").integer(), 1);
    EXPECT_FALSE(fs::exists(host("/tmp/vornPresenterUpdate.plist")));
    // The application, started from its installed place, ran its scenario and took the choice over.
    EXPECT_NE(output.find("Scenario over"), std::string::npos) << output << log;
    auto settings = platform::readPropertyList(host("/Users/user/Library/Preferences/com.velmora.presenter.plist"));
    ASSERT_TRUE(settings && settings->isDictionary()) << log;
    EXPECT_EQ(settings->dictionary().at("kAllowDataCollectionKey"), Value(true));
    EXPECT_EQ(settings->dictionary().at("Analytic Option Tracker").integer(), 1);
}

TEST_F(InstallerE2E, RefusalsAndFailuresEndWithTheirStatusAndNothingInstalled) {
    struct Case {
        const char* name;
        std::function<void(InstallerE2E&)> arrange;
        std::string clicks;
        std::map<std::string, std::string> env;
        std::uint64_t status;
    };
    const std::vector<Case> cases = {
        {"too old", [](InstallerE2E& t) { t.setSystem("10.11.6"); }, "QUIT", {}, 3},
        {"downgrade",
         [](InstallerE2E& t) { writeInfo(t.host(kInstalledApp), "velmora-presentation", "200"); },
         "QUIT", {}, 2},
        {"refused rights", [](InstallerE2E&) {}, "", {{"VELMORA_REFUSE_RAISED_RIGHTS", "1"}}, 1},
        {"unwritable target",
         [](InstallerE2E& t) {
             fs::create_directories(t.host("/Library/Application Support"));
             std::ofstream(t.host("/Library/Application Support/Velmora.localized")) << "in the way";
         },
         "INSTALL;NO THANKS;CLOSE", {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        fs::remove_all(root.path());
        fs::create_directories(root.path());
        statuses.clear();
        output.clear();
        log.clear();
        SetUp();
        c.arrange(*this);
        const bool downgrade = std::string(c.name) == "downgrade";
        EXPECT_EQ(runLauncher(c.clicks, c.env), 0) << log;
        EXPECT_EQ(statuses, std::vector<std::uint64_t>{c.status}) << log;
        EXPECT_FALSE(fs::exists(host("/tmp/vornPresenterUpdate.plist")));
        EXPECT_EQ(output.find("Scenario over"), std::string::npos);
        // The downgrade case keeps the newer application it found.
        EXPECT_EQ(nothingInstalled(), !downgrade) << log;
        EXPECT_FALSE(fs::exists(fs::symlink_status(host("/Applications/Velmora Presentation"))));
    }
}

// The update path: the updater tool downloads a signed disk image whose volume holds this installer,
// mounts it and runs the launcher with "--update"; the main installer updates without a page (the
// privacy policy is the one the user already answered) and starts the new application.
TEST_F(InstallerE2E, TheUpdaterToolInstallsAPackageHoldingThisInstaller) {
    // The installed application is older than the package's, and the choice was made for this policy.
    writeInfo(host(kInstalledApp), "velmora-presentation", "90");
    fs::create_directories(host("/Users/Shared/.vornshrd"));
    platform::writePropertyList(host("/Users/Shared/.vornshrd/com.velmora.presenter.plist"),
                                Value(Value::Dictionary{{"Privacy Policy Version", Value("1.0")},
                                                        {"OptInKey", Value(false)},
                                                        {"Analytic Option Tracker", Value(1)}}));
    // The volume becomes the disk image (a zip of the volume folder here) and leaves the mount point.
    platform::Process zip("/bin/sh", {"-c", "cd \"" + host("/Volumes") + "\" && zip -qry ../package.dmg \"VornPresentation Installer\""});
    ASSERT_TRUE(zip.launch());
    zip.waitUntilExit();
    fs::remove_all(host("/Volumes"));
    const std::string package = readFileText(host("/package.dmg"));
    ASSERT_FALSE(package.empty());

    PackageSigner& signer = sharedTestSigner();
    Velmora::VDeviceMgr::VUpdater::VDemaluSession session;
    for (const auto& [key, value] : std::map<std::string, std::string>{
             {"brand", "Velmora"}, {"bu", "Larkspire"}, {"appName", "Vorn Presenter"}, {"appVersion", "0.9"},
             {"prodName", "VornPresentation"}, {"prodVersion", "1.0"}, {"prodExt", "dmg"}, {"osFlag", "10.14"},
             {"osBit", "64"}, {"messageId", "7"}, {"contextId", "9"}, {"copyDirectory", root.path() + "/Updates"},
             {"serverHost", "127.0.0.1"}, {"publicKey", signer.publicKey()}})
        session.SetParameter(key, value);
    const auto arguments = demalu::splitArgumentText(session.GetCommandLineArguments());
    demalu::RequestInfo info;
    {
        std::vector<const char*> argv;
        for (const auto& a : arguments) argv.push_back(a.c_str());
        updater::option::CommandLineStream stream(static_cast<int>(argv.size()), argv.data());
        updater::option::deserialize(stream, info, updater::CommandLineParser());
    }
    demalu::DemaluRequest request(info);
    const std::string remote = "/" + request.createDownloadLocation();
    const std::string query = request.createQueryStringParameters();
    LoopbackHttpServer server;
    server.setRoutes({{remote + query, LoopbackHttpServer::ok(package)},
                      {remote + ".sig" + query, LoopbackHttpServer::ok(signer.signatureTextOf(package))}});

    platform::Process tool(build_paths::program("vorn-presentation-updater"), arguments);
    auto env = platform::Process::currentEnvironment();
    env["VORN_UPDATER_PORT"] = std::to_string(server.port());
    env["VORN_UPDATER_PROBE"] = "127.0.0.1:" + std::to_string(server.port());
    env["VORN_UPDATER_VOLUMES"] = host("/Volumes");
    env["VORN_UPDATER_TIME_SCALE"] = "0";
    env["TMPDIR"] = root.path();
    env["VELMORA_ROOT"] = root.path();
    env["VELMORA_VIRTUAL_TIME"] = "1";
    env["VELMORA_DISPLAY"] = "offscreen";
    env["VELMORA_SCENARIO"] = scenarioFile();
    env["VELMORA_LOCALE"] = "en_US";
    tool.setEnvironment(env);
    tool.setStandardInput(platform::Process::Stream::Null);
    tool.setStandardOutput(platform::Process::Stream::Pipe);
    tool.setStandardError(platform::Process::Stream::Pipe);
    ASSERT_TRUE(tool.launch()) << tool.error();
    std::thread reader([&] { tool.readToEnd(&output, &log); });
    platform::RunLoop::main()->runUntil([&] { return !tool.isRunning(); }, std::chrono::seconds(90));
    tool.waitFor(std::chrono::seconds(5));
    reader.join();
    platform::RunLoop::main()->runUntil([&] { return !statuses.empty(); }, std::chrono::seconds(5));

    EXPECT_EQ(statuses, std::vector<std::uint64_t>{0}) << log;
    auto installed = platform::readPropertyList(host(kInstalledApp) + "/Contents/Info.plist");
    ASSERT_TRUE(installed && installed->isDictionary()) << log;
    // The package carries the application bundle of this source tree.
    const auto shipped = platform::readPropertyList(build_paths::sourceDir() +
                                                    "/resources/Velmora Presentation.app/Contents/Info.plist");
    ASSERT_TRUE(shipped && shipped->isDictionary());
    EXPECT_EQ(installed->dictionary().at("CFBundleVersion"), shipped->dictionary().at("CFBundleVersion"));
    EXPECT_FALSE(fs::exists(host("/tmp/vornPresenterUpdate.plist")));
    // No page was shown: the choice stays as it was.
    auto options = platform::readPropertyList(host("/Users/Shared/.vornshrd/com.velmora.presenter.plist"));
    ASSERT_TRUE(options && options->isDictionary());
    EXPECT_EQ(options->dictionary().at("Analytic Option Tracker").integer(), 1);
    EXPECT_NE(output.find("Scenario over"), std::string::npos) << output << log;
}

}  // namespace installer_e2e
