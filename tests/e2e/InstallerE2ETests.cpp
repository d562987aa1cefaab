// The installers as programs: the launcher runs from an installer volume in a test root, runs the main
// installer, which clicks through its pages by a scripted pointer, installs the application and starts
// it; the statuses are observed over a private session bus.
#include <gtest/gtest.h>
#include <dirent.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "platform/core/Paths.h"
#include "platform/core/Process.h"
#include "platform/core/PropertyList.h"
#include "platform/core/RaisedRights.h"
#include "platform/core/RunLoop.h"
#include "platform/core/SystemInfo.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "Mac/VornMgrUpdater/CommandLineParser.h"
#include "Mac/VornMgrUpdater/DemaluRequest.h"
#include "Mac/VornMgrUpdater/Process.h"
#include "Mac/VornMgrUpdater/VDemaluSession.h"
#include "support/BuildPaths.h"
#include "support/DeepFolders.h"
#include "support/FileText.h"
#include "support/LoopbackHttpServer.h"
#include "support/PackageSigning.h"
#include "support/PrivateSessionBus.h"
#include "support/TempRoot.h"
#include "support/TestMount.h"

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

// The children of a process that are stopped.
std::vector<pid_t> stoppedChildrenOf(pid_t parent) {
    std::vector<pid_t> stopped;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = readFileText(entry.path().string() + "/stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && (state == 'T' || state == 't')) stopped.push_back(std::stoi(name));
    }
    return stopped;
}

class InstallerE2E : public ::testing::Test {
  public:
    void SetUp() override {
        // The runs are driven by scripted clicks (and a refused prompt), which the programs read only
        // when they were built with their test switches.
#ifndef VELMORA_TEST_SWITCHES
        GTEST_SKIP() << "the installers were built without their test switches (VELMORA_TEST_SWITCHES off)";
#endif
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
        if (center) center->removeObserver(this);
        center.reset();
        platform::RunLoop::main()->resetForTesting();
    }
    // Starts afresh in an empty root.
    void fresh() {
        TearDown();
        fs::remove_all(root.path());
        fs::create_directories(root.path());
        statuses.clear();
        output.clear();
        log.clear();
        SetUp();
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

    // Runs a program of the volume with the clicks given; its exit status (-1 when it did not end).
    // Returns once every program it started (the application too) has closed the output they share.
    // `during` runs while it does.
    int runVolumeProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& clicks, const std::map<std::string, std::string>& extra,
                         const std::function<void(pid_t)>& during = {}) {
        platform::Process process(program, arguments);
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
        if (during) during(process.processIdentifier());
        platform::RunLoop::main()->runUntil([&] { return !process.isRunning(); }, std::chrono::seconds(90));
        const auto end = process.waitFor(std::chrono::seconds(5));
        if (!end) {
            // Held for good: its stopped children keep the output open, so they go first.
            for (const pid_t child : stoppedChildrenOf(process.processIdentifier())) ::kill(child, SIGKILL);
            process.terminate(SIGKILL);
        }
        reader.join();
        if (!end) return -1;
        return end->reason == platform::ProcessTermination::Reason::Exit ? end->status : -2;
    }
    // Runs the launcher with the clicks given; its exit status, once its status was heard.
    int runLauncher(const std::string& clicks, const std::map<std::string, std::string>& extra = {}) {
        const int status = runVolumeProgram(launcher + "/Contents/MacOS/vorn-presentation-installer", {}, clicks, extra);
        platform::RunLoop::main()->runUntil([&] { return !statuses.empty(); }, std::chrono::seconds(5));
        return status;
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
    // The user the launcher runs as (its real identity, whatever $USER says).
    const std::string user = platform::raised::accountOfUid(::getuid())->name;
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
        fresh();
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


// The main installer as pkexec runs it for an ordinary caller: as root, with PKEXEC_UID naming the
// caller (the machine's unprivileged account) and whatever $USER the caller chose. The application in
// its payload is a stand-in that tells the ids and groups it runs with.
class RaisedMainInstaller : public InstallerE2E {
  public:
    void SetUp() override {
        InstallerE2E::SetUp();
        if (IsSkipped()) return;
        caller = platform::raised::accountOfUser("nobody");
        if (::geteuid() != 0 || !caller) GTEST_SKIP() << "needs root and a second account";
        // The caller reaches the installed application and leaves its line in a folder open to all.
        ::chmod(root.path().c_str(), 0755);
        fs::create_directories(host("/out"));
        ::chmod(host("/out").c_str(), 01777);
        std::ofstream(standIn(), std::ios::trunc)
            << "#!/bin/sh\nprintf 'uid=%s groups=%s args=%s\\n' \"$(id -u)\" \"$(id -G)\" \"$*\" > \"$VELMORA_ROOT/out/app\"\n";
        fs::permissions(standIn(), fs::perms(0755));
    }
    std::string standIn() const {
        return launcher + "/Contents/Resources/VornPresentation Main Installer.app/Contents/Resources/Velmora.localized/"
                          "Velmora Presentation.localized/Velmora Presentation.app/Contents/MacOS/velmora-presentation";
    }
    // Runs the main installer with its two arguments as pkexec would for the caller, who set $USER to
    // root; its exit status. `during` runs while it does.
    int runMain(const std::vector<std::string>& arguments, const std::string& clicks,
                std::map<std::string, std::string> extra = {}, const std::function<void(pid_t)>& during = {}) {
        extra["PKEXEC_UID"] = std::to_string(caller->ids.uid);
        extra["USER"] = "root";
        return runVolumeProgram(launcher + "/Contents/Resources/VornPresentation Main Installer.app/Contents/MacOS/"
                                           "VornPresentation Main Installer",
                                arguments, clicks, extra, during);
    }
    // The stand-in's line, once it has written it whole; empty when it never started.
    std::string applicationLine(bool expectStart) const {
        const std::string file = host("/out/app");
        std::string text;
        for (int i = 0; expectStart && i < 5000; ++i) {
            text = readFileText(file);
            if (!text.empty() && text.back() == '\n') break;
            ::usleep(2000);
        }
        return fs::exists(file) ? readFileText(file) : std::string();
    }
    std::string agentOf(const std::string& user) const {
        return host("/Users/" + user + "/Library/LaunchAgents/com.velmora.presenter.plist");
    }

    std::optional<platform::raised::Account> caller;
};

namespace {

struct stat statOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

std::set<std::string> wordsOf(const std::string& text) {
    std::set<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.insert(w);
    return words;
}

}  // namespace

TEST_F(RaisedMainInstaller, OnlyTheCallerIsInstalledForAndTheApplicationStartsWithItsIdsAndGroups) {
    struct Case {
        const char* name;
        std::string user;
        std::function<void(RaisedMainInstaller&)> arrange;
        int status;
        bool installed;
    };
    const std::vector<Case> cases = {
        {"another account named by the caller", "root", {}, 3, false},
        {"not one plain file name", "../nobody", {}, 3, false},
        {"an unknown name", "velmora-no-such-user", {}, 3, false},
        {"the caller itself", "nobody", {}, 0, true},
        // Installed, but the caller cannot start it: told, and the run fails.
        {"an application the caller cannot start", "nobody",
         [](RaisedMainInstaller& t) { fs::permissions(t.standIn(), fs::perms(0700)); }, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        if (c.arrange) c.arrange(*this);
        EXPECT_EQ(runMain({"en", c.user}, c.status ? "INSTALL;NO THANKS;CLOSE" : "INSTALL;NO THANKS"), c.status) << log;
        const bool started = c.status == 0;
        const std::string line = applicationLine(started);
        if (!c.installed) {
            EXPECT_TRUE(nothingInstalled()) << log;
            EXPECT_FALSE(fs::exists(host("/Applications")));
            EXPECT_FALSE(fs::exists(host("/Users/root")));
            EXPECT_FALSE(fs::exists(root.path() + "/uninstaller-args"));
            EXPECT_NE(log.find("nothing was installed"), std::string::npos) << log;
        } else {
            EXPECT_EQ(readFileText(root.path() + "/uninstaller-args"), "--user nobody --preinstall\n");
            EXPECT_EQ(statOf(agentOf("nobody")).st_uid, caller->ids.uid);
        }
        if (!started) {
            EXPECT_EQ(line, "");
            continue;
        }
        const auto uid = line.find("uid="), groups = line.find(" groups="), args = line.find(" args=");
        ASSERT_TRUE(uid == 0 && groups != std::string::npos && args != std::string::npos) << line;
        EXPECT_EQ(line.substr(4, groups - 4), std::to_string(caller->ids.uid));
        std::set<std::string> expected;
        for (const unsigned g : caller->groups) expected.insert(std::to_string(g));
        EXPECT_EQ(wordsOf(line.substr(groups + 8, args - groups - 8)), expected);
        EXPECT_NE(line.find("--installation "), std::string::npos) << line;
        EXPECT_NE(line.find(" --optIn NO\n"), std::string::npos) << line;
    }
}

TEST_F(RaisedMainInstaller, RootKeepsNothingInTheSessionUsersPreferences) {
    const std::string prefs = host("/Users/user/Library/Preferences");
    struct Case {
        const char* name;
        std::function<void(const std::string& elsewhere)> plant;
    };
    const std::vector<Case> cases = {
        {"the folder a link", [&](const std::string& elsewhere) {
             fs::create_directories(fs::path(prefs).parent_path());
             fs::create_symlink(elsewhere, prefs);
         }},
        {"the lock file a link", [&](const std::string& elsewhere) {
             fs::create_directories(prefs);
             fs::create_symlink(elsewhere + "/victim", prefs + "/com.velmora.presenter.maininstaller.plist.lock");
         }},
        {"the property list a link", [&](const std::string& elsewhere) {
             fs::create_directories(prefs);
             fs::create_symlink(elsewhere + "/victim", prefs + "/com.velmora.presenter.maininstaller.plist");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        // A root-only folder and file the user would like root to write or read.
        const std::string elsewhere = root.path() + "/elsewhere";
        fs::create_directories(elsewhere);
        ::chmod(elsewhere.c_str(), 0700);
        std::ofstream(elsewhere + "/victim") << "root's";
        ::chmod((elsewhere + "/victim").c_str(), 0600);
        c.plant(elsewhere);
        std::vector<std::string> before;
        for (const auto& e : fs::recursive_directory_iterator(host("/Users/user"))) before.push_back(e.path());
        EXPECT_EQ(runMain({"ja_JP", "nobody"}, "INSTALL;NO THANKS"), 0) << log;
        std::vector<std::string> after;
        for (const auto& e : fs::recursive_directory_iterator(host("/Users/user"))) after.push_back(e.path());
        EXPECT_EQ(after, before);
        EXPECT_EQ(readFileText(elsewhere + "/victim"), "root's");
        EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
    }
}

TEST_F(RaisedMainInstaller, ALinkedOptionsFolderIsToldAndEndsWithTheFailureStatus) {
    // Another user's folder holding that user's "yes", linked in the shared folder's place.
    const std::string elsewhere = root.path() + "/elsewhere";
    fs::create_directories(elsewhere);
    const Value::Dictionary theirs{{"OptInKey", Value(true)}, {"Analytic Option Tracker", Value(9)}};
    platform::writePropertyList(elsewhere + "/com.velmora.presenter.plist", Value(theirs));
    fs::create_directories(host("/Users/Shared"));
    fs::create_symlink(elsewhere, host("/Users/Shared/.vornshrd"));
    EXPECT_EQ(runMain({"en", "nobody"}, "INSTALL;NO THANKS;CLOSE"), 3) << log;
    const auto kept = platform::readPropertyList(elsewhere + "/com.velmora.presenter.plist");
    ASSERT_TRUE(kept && kept->isDictionary());
    EXPECT_EQ(kept->dictionary(), theirs);
    EXPECT_TRUE(fs::is_symlink(host("/Users/Shared/.vornshrd")));
}

// Another account made the options folder before the installation, in the shared folder open to all
// with the sticky bit: it is moved aside, the choice is stored in a folder of root's, and the run ends
// well.
TEST_F(RaisedMainInstaller, AnotherAccountsOptionsFolderIsMovedAsideAndTheChoiceStored) {
    const auto other = platform::raised::accountOfUser("daemon");
    if (!other) GTEST_SKIP() << "needs a third account";
    const std::string shared = host("/Users/Shared"), folder = shared + "/.vornshrd";
    fs::create_directories(folder);
    ::chmod(shared.c_str(), 01777);
    ASSERT_EQ(::chown(folder.c_str(), other->ids.uid, other->ids.gid), 0);
    EXPECT_EQ(runMain({"en", "nobody"}, "INSTALL;NO THANKS"), 0) << log;
    EXPECT_NE(log.find("aside to /Users/Shared/.vornshrd.aside-"), std::string::npos) << log;
    EXPECT_EQ(statOf(folder).st_uid, 0u);
    const auto options = platform::readPropertyList(folder + "/com.velmora.presenter.plist");
    ASSERT_TRUE(options && options->isDictionary());
    EXPECT_EQ(options->dictionary().at("OptInKey"), Value(false));
    int kept = 0;
    for (const auto& e : fs::directory_iterator(shared))
        if (e.path().filename().string().rfind(".vornshrd.aside-", 0) == 0 &&
            statOf(e.path()).st_uid == other->ids.uid)
            ++kept;
    EXPECT_EQ(kept, 1);
}

// The options folder was left open to all by an earlier installation, and another account put its
// own file with the current policy and its "yes" there: the user is asked, fresh installation or
// update, and only the user's answer is stored.
TEST_F(RaisedMainInstaller, AnotherAccountsOptionsFileIsNeverTakenForTheUsersChoice) {
    const auto other = platform::raised::accountOfUser("daemon");
    if (!other) GTEST_SKIP() << "needs a third account";
    const std::string folder = host("/Users/Shared/.vornshrd"),
                      file = folder + "/com.velmora.presenter.plist";
    for (const bool update : {false, true}) {
        SCOPED_TRACE(update ? "update" : "fresh installation");
        fresh();
        if (update) writeInfo(host(kInstalledApp), "velmora-presentation", "90");
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0777);
        platform::writePropertyList(file, Value(Value::Dictionary{{"Privacy Policy Version", Value("1.0")},
                                                                  {"OptInKey", Value(true)},
                                                                  {"Analytic Option Tracker", Value(5)},
                                                                  {"kSilentRunningKey", Value(true)}}));
        ASSERT_EQ(::chown(file.c_str(), other->ids.uid, other->ids.gid), 0);
        EXPECT_EQ(runMain({"en", "nobody"}, update ? "NO THANKS" : "INSTALL;NO THANKS"), 0) << log;
        EXPECT_NE(log.find("removed /Users/Shared/.vornshrd/com.velmora.presenter.plist"), std::string::npos)
            << log;
        const auto options = platform::readPropertyList(file);
        ASSERT_TRUE(options && options->isDictionary());
        EXPECT_EQ(options->dictionary(), (Value::Dictionary{{"Privacy Policy Version", Value("1.0")},
                                                            {"OptInKey", Value(false)},
                                                            {"Analytic Option Tracker", Value(1)}}));
        EXPECT_EQ(statOf(file).st_uid, 0u);
    }
}

TEST_F(RaisedMainInstaller, ApplicationFoldersAnotherUserMadeOpenToAllAreSecuredFirst) {
    // Another user than the one installed for (whose own folders there stay the user's).
    const auto other = platform::raised::accountOfUser("daemon");
    if (!other) GTEST_SKIP() << "needs the account \"daemon\"";
    for (const std::string& folder : {host("/Applications"), host("/Applications/Utilities")}) {
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0777);
        ASSERT_EQ(::chown(folder.c_str(), other->ids.uid, other->ids.gid), 0);
    }
    EXPECT_EQ(runMain({"en", "nobody"}, "INSTALL;NO THANKS"), 0) << log;
    for (const std::string& path : {host("/Applications"), host("/Applications/Utilities"),
                                    host("/Applications/Velmora Presentation"),
                                    host("/Applications/Utilities/VornPresentation Uninstaller.app")}) {
        SCOPED_TRACE(path);
        const auto st = statOf(path);
        EXPECT_EQ(st.st_uid, 0u);
        if (!S_ISLNK(st.st_mode)) {
            EXPECT_EQ(st.st_mode & 07777, 0755u);
        }
    }
    EXPECT_TRUE(fs::is_symlink(host("/Applications/Velmora Presentation")));
}

namespace {

// What the neighbour's racer did, by its exit status.
enum RacerOutcome {
    kRacerSwapped = 0,
    kRacerCannotBecomeTheNeighbour = 1,
    kRacerRefused = 2,  // the rename failed with EACCES or EPERM
    kRacerRenameFailedOtherwise = 3,
    kRacerLinkFailed = 4,
    kRacerNeverSawTheProgram = 5,
};

// Another account that may write where the installation goes: a child with its ids swaps the
// installation root for a link to a tree of its own as soon as the installed program appears, as a
// racer would in the moment after the copy. It exits with its outcome; it stops by itself after its
// bound.
pid_t startNeighbourRacer(const platform::raised::Account& neighbour, const std::string& root,
                          const std::string& program, const std::string& tree) {
    const std::string aside = root + ".moved";
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const gid_t gid = neighbour.ids.gid;
    if (::setgroups(1, &gid) != 0 || ::setresgid(gid, gid, gid) != 0 ||
        ::setresuid(neighbour.ids.uid, neighbour.ids.uid, neighbour.ids.uid) != 0)
        ::_exit(kRacerCannotBecomeTheNeighbour);
    struct stat st {};
    bool seen = false;
    for (long i = 0; i < 50'000'000 && !(seen = ::stat(program.c_str(), &st) == 0); ++i) ::sched_yield();
    if (!seen) ::_exit(kRacerNeverSawTheProgram);
    if (::rename(root.c_str(), aside.c_str()) != 0)
        ::_exit(errno == EACCES || errno == EPERM ? kRacerRefused : kRacerRenameFailedOtherwise);
    ::_exit(::symlink(tree.c_str(), root.c_str()) == 0 ? kRacerSwapped : kRacerLinkFailed);
}

// The racer's outcome once it ended (it acts as soon as the installed program appears, before the
// installer ends); -1 when it was still running after a bound of seconds, and is ended then.
int racerOutcome(pid_t racer) {
    int status = 0;
    for (int i = 0; i < 20000; ++i) {
        if (::waitpid(racer, &status, WNOHANG) == racer) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        ::usleep(1000);
    }
    ::kill(racer, SIGKILL);
    ::waitpid(racer, nullptr, 0);
    return -1;
}

}  // namespace

// "Application Support" is open to everyone, and a neighbour tries to swap the installation root for
// a link to a tree of its own right after the copy, in each of 20 runs: the folder was secured before
// the copy, so the swap is refused; its program never starts, nothing of its changes owner, and the
// alias leads to the installed application.
TEST_F(RaisedMainInstaller, ANeighbourSwappingTheInstallationAfterTheCopyIsRefused) {
    const auto neighbour = platform::raised::accountOfUser("daemon");
    if (!neighbour) GTEST_SKIP() << "needs a third account";
    const std::string support = host("/Library/Application Support");
    const std::string installRoot = support + "/Velmora.localized", tree = host("/neighbour");
    const std::string theirProgram =
        tree +
        "/Velmora Presentation.localized/Velmora Presentation.app/Contents/MacOS/"
        "velmora-presentation";
    const std::string alias = host("/Applications/Velmora Presentation");
    for (int attempt = 0; attempt < 20; ++attempt) {
        SCOPED_TRACE(attempt);
        for (const std::string& made :
             {host("/Library"), host("/Applications"), host("/Users"), tree, host("/out/app")})
            fs::remove_all(made);
        statuses.clear();
        output.clear();
        log.clear();
        fs::create_directories(support);
        ::chmod(support.c_str(), 0777);
        fs::create_directories(fs::path(theirProgram).parent_path());
        std::ofstream(theirProgram) << "#!/bin/sh\necho neighbour > \"$VELMORA_ROOT/out/app\"\n";
        fs::permissions(theirProgram, fs::perms(0755));
        std::vector<std::string> theirs{tree};
        for (const auto& e : fs::recursive_directory_iterator(tree)) theirs.push_back(e.path());
        for (const auto& e : theirs)
            ASSERT_EQ(::lchown(e.c_str(), neighbour->ids.uid, neighbour->ids.gid), 0);

        const pid_t racer = startNeighbourRacer(
            *neighbour, installRoot, host(kInstalledApp) + "/Contents/MacOS/velmora-presentation", tree);
        ASSERT_GT(racer, 0);
        const int status = runMain({"en", "nobody"}, "INSTALL;NO THANKS;CLOSE");
        EXPECT_EQ(racerOutcome(racer), kRacerRefused) << "the neighbour's rename of the installation root "
                                                         "was not refused (0: swapped, 5: never saw the "
                                                         "installed program, -1: still running)";

        EXPECT_EQ(status, 0) << log;
        EXPECT_EQ(applicationLine(true).rfind("uid=" + std::to_string(caller->ids.uid) + " ", 0), 0u)
            << applicationLine(false);
        for (const auto& e : theirs) EXPECT_EQ(statOf(e).st_uid, neighbour->ids.uid) << e;
        std::error_code ec;
        EXPECT_EQ(fs::read_symlink(alias, ec), host(kInstalledApp));
        const auto reached = fs::canonical(alias, ec);
        EXPECT_EQ(reached, fs::path(host(kInstalledApp))) << reached;
        EXPECT_EQ(statOf(reached).st_uid, 0u);
        if (HasFailure()) break;
    }
}

// A neighbour who could once write in the installation root left a chain of 19,000 folders there,
// owned by it: the installer neither dies walking it nor leaves it in the neighbour's hands; it is
// closed and set aside in a folder of root's beside it, with a line, and the installation goes on.
TEST_F(RaisedMainInstaller, AChainOfFoldersTooDeepToRemoveIsSetAsideAndTheInstallationGoesOn) {
    const auto neighbour = platform::raised::accountOfUser("daemon");
    if (!neighbour) GTEST_SKIP() << "needs a third account";
    const std::string library = host("/Library");
    const std::string installRoot = host("/Library/Application Support/Velmora.localized");
    fs::create_directories(library);
    // A memory file system holds the chain: thousands of folders go quickly there.
    TestMount memory = TestMount::tmpfs(library, "size=64m,mode=0755");
    ASSERT_TRUE(memory.mounted());
    fs::create_directories(installRoot);
    const auto rootFolder = platform::raised::openDirectory(installRoot);
    ASSERT_TRUE(makeFolderChain(rootFolder.get(), "theirs", 19000));
    ASSERT_EQ(::lchown((installRoot + "/theirs").c_str(), neighbour->ids.uid, neighbour->ids.gid), 0);
    EXPECT_EQ(runMain({"en", "nobody"}, "INSTALL;NO THANKS;CLOSE"), 0) << log;
    EXPECT_NE(
        log.find(
            "set aside /Library/Application Support/Velmora.localized/theirs, which belongs to user id " +
            std::to_string(neighbour->ids.uid)),
        std::string::npos)
        << log;
    EXPECT_TRUE(fs::exists(host(kInstalledApp)));
    EXPECT_NE(applicationLine(true), "");
    EXPECT_FALSE(fs::exists(fs::symlink_status(installRoot + "/theirs")));
    std::vector<std::string> aside;
    for (const auto& entry : fs::directory_iterator(installRoot))
        if (entry.path().filename().string().rfind(".vorn-aside-", 0) == 0)
            aside.push_back(entry.path().filename());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(statOf(installRoot + "/" + aside[0] + "/theirs").st_uid, 0u);
    const auto place = platform::raised::openDirectoryAt(rootFolder.get(), aside[0]);
    EXPECT_TRUE(removeFolderChain(place.get(), "theirs"));
}

// What a neighbour left that no walk removes, in the options folder at the options file's name or in
// the applications folder at the alias's name, is set aside and the installation ends well, twice
// in a row; a folder of root's at the alias's name means no alias, and the installation is whole.
TEST_F(RaisedMainInstaller, WhatCannotBeRemovedIsSetAsideAndEveryInstallationEndsWell) {
    const auto neighbour = platform::raised::accountOfUser("daemon");
    if (!neighbour) GTEST_SKIP() << "needs a third account";
    const std::string options = "/Users/Shared/.vornshrd", alias = "/Applications/Velmora Presentation";
    struct Case {
        const char* name;
        std::string folder, entry;  // literal paths
        bool theirs;
        const char* line;
    };
    for (const Case& c :
         {Case{"their chain at the options file's name", options, "com.velmora.presenter.plist", true,
               "set aside /Users/Shared/.vornshrd/com.velmora.presenter.plist, which belongs to user id "},
          Case{"their chain at the alias's name", "/Applications", "Velmora Presentation", true,
               "set aside /Applications/Velmora Presentation, which belongs to user id "},
          Case{"root's folder at the alias's name", "/Applications", "Velmora Presentation", false,
               "/Applications/Velmora Presentation is a folder of root's; no alias"}}) {
        SCOPED_TRACE(c.name);
        fresh();
        fs::create_directories(host(c.folder));
        ::chmod(host(c.folder).c_str(), 0777);
        if (c.theirs) {
            const auto folder = platform::raised::openDirectory(host(c.folder));
            ASSERT_TRUE(makeFolderChain(folder.get(), c.entry, platform::raised::kTreeDepthLimit + 88));
            ASSERT_EQ(
                ::lchown(host(c.folder + "/" + c.entry).c_str(), neighbour->ids.uid, neighbour->ids.gid), 0);
        } else {
            fs::create_directories(host(alias + "/Contents"));
        }
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            log.clear();
            EXPECT_EQ(runMain({"en", "nobody"}, "INSTALL;NO THANKS"), 0) << log;
            if (run == 1) {
                EXPECT_NE(log.find(c.line), std::string::npos) << log;
            }
            const auto stored = platform::readPropertyList(host(options + "/com.velmora.presenter.plist"));
            ASSERT_TRUE(stored && stored->isDictionary());
            EXPECT_EQ(stored->dictionary().at("OptInKey"), Value(false));
            if (c.theirs) {
                EXPECT_EQ(fs::read_symlink(host(alias)), host(kInstalledApp));
            } else {
                EXPECT_TRUE(fs::is_directory(host(alias + "/Contents")));
            }
            for (const auto& e : fs::directory_iterator(host(c.folder)))
                EXPECT_EQ(statOf(e.path()).st_uid, 0u) << "another account's entry stays: " << e.path();
        }
    }
}

TEST_F(RaisedMainInstaller, AStoppedChildActingForTheUserNoLongerHoldsTheInstaller) {
    int signals = 0;
    bool childrenGone = true;
    // Each child acting as the user stops itself, as the user may stop it; each time the installer is
    // asked to end.
    const int status = runMain({"en", "nobody"}, "INSTALL;NO THANKS;CLOSE", {{"VELMORA_USER_CHILDREN_STOP", "1"}},
                               [&](pid_t installer) {
                                   for (int i = 0; i < 60000 && ::kill(installer, 0) == 0 && signals < 4; ++i) {
                                       const auto stopped = stoppedChildrenOf(installer);
                                       if (stopped.empty()) {
                                           ::usleep(1000);
                                           continue;
                                       }
                                       ASSERT_EQ(::kill(installer, SIGTERM), 0);
                                       ++signals;
                                       // The installer ends the child it was waiting for.
                                       int j = 0;
                                       while (::kill(stopped.front(), 0) == 0 && stoppedChildrenOf(installer) == stopped &&
                                              j++ < 10000)
                                           ::usleep(1000);
                                       childrenGone = childrenGone && stoppedChildrenOf(installer) != stopped;
                                   }
                               });
    EXPECT_EQ(status, 3) << log;
    EXPECT_GE(signals, 1);
    EXPECT_LE(signals, 2);
    EXPECT_TRUE(childrenGone);
    // Ended by the signals, not by the installer's time limit.
    EXPECT_NE(log.find("is ended: a termination signal came"), std::string::npos) << log;
    EXPECT_EQ(log.find("is ended: it did not finish in time"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(agentOf("nobody")));
    EXPECT_EQ(applicationLine(false), "");
}

}  // namespace installer_e2e
