// The update controller on its own: its timers and gates on virtual time, the tool's answers as the
// bus would deliver them, package signatures, manifests and installer volumes. Starts of the
// updater tool are recorded instead of made.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "App/AZApplicationDelegate.h"
#include "Devices/PZDeviceUIRep.h"
#include "Mac/VornMgrUpdater/AuthenticateData.h"
#include "Mac/VornMgrUpdater/Process.h"
#include "Settings/PZSettings.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "Updates/CSoftwareUpdaterMgr.h"
#include "Updates/PZDFUManifest.h"
#include "Updates/PZDFUWindowController.h"
#include "Updates/PZUpdate.h"
#include "Updates/UpdateIPC.h"
#include "Updates/VExternalSoftwareUpdater.h"
#include "platform/core/Bundle.h"
#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "platform/core/RunLoop.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/Workspace.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "support/BuildPaths.h"
#include "support/FileText.h"
#include "support/HostileFiles.h"
#include "support/PackageSigning.h"
#include "support/TempRoot.h"

namespace update_controller_tests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Velmora::VDeviceMgr::VUpdater::VExternalSoftwareUpdater;
namespace UpdateIPC = Velmora::VDeviceMgr::VUpdater::UpdateIPC;

class UpdateController : public ::testing::Test {
  protected:
    void SetUp() override {
        clock = std::make_shared<platform::VirtualClock>();
        platform::setClock(clock);
        platform::RunLoop::main()->resetForTesting();
        folder = platform::hostPath("/Library/Application Support/Velmora.localized/Velmora Presentation.localized");
        const std::string app = folder + "/Velmora Presentation.app";
        fs::create_directories(app + "/Contents/Resources");
        platform::writePropertyList(app + "/Contents/Info.plist",
                                    platform::Value(platform::Value::Dictionary{{"CFBundleShortVersionString", "1.61"},
                                                                                {"CFBundleVersion", "7"}}));
        for (const char* name : {marvessaKey, quillonKey, userSettingsPrefKey})
            fs::copy_file(build_paths::sourceDir() + "/resources/" + name + ".plist",
                          app + "/Contents/Resources/" + name + ".plist");
        fs::copy_file(sharedTestSigner().publicKey(), app + "/Contents/Resources/Velmora Updater Public Key.pem");
        platform::Bundle::setMain(platform::Bundle::atPath(app));
        PZSettings::resetForTesting();
        platform::UserDefaults::resetStandardForTesting();
        PZDeviceUIRep::resetForTesting();
        platform::desktop::Workspace::shared().resetForTesting();
        center = std::make_unique<platform::DistributedNotificationCenter>("unix:path=/nonexistent/velmora-update-bus");
        UpdateIPC::setCenterForTesting(center.get());
        PZDFUWindowController::setPresenterFactoryForTesting(nullptr);
        VExternalSoftwareUpdater::setLauncherForTesting([this](const std::string&, const std::string& args) {
            launches.push_back(demalu::splitArgumentText(args));
            return true;
        });
        updates = folder + "/Updates";
    }
    void TearDown() override {
        controller.reset();
        VExternalSoftwareUpdater::setLauncherForTesting(nullptr);
        UpdateIPC::setCenterForTesting(nullptr);
        center.reset();
        PZDeviceUIRep::resetForTesting();
        PZSettings::resetForTesting();
        platform::UserDefaults::resetStandardForTesting();
        platform::Bundle::setMain(nullptr);
        platform::desktop::Workspace::shared().resetForTesting();
        platform::RunLoop::main()->resetForTesting();
        platform::setClock(nullptr);
    }
    PZUpdate& make() {
        AZApplicationDelegate::initialize();
        controller = std::make_unique<PZUpdate>();
        controller->initOnce();
        return *controller;
    }
    void run(platform::Clock::duration span) { platform::RunLoop::main()->runFor(span); }
    static std::string option(const std::vector<std::string>& args, const std::string& key) {
        for (std::size_t i = 0; i + 1 < args.size(); i += 2)
            if (args[i] == "/" + key) return args[i + 1];
        return {};
    }
    // The tool's answer for the run with this session id.
    void answer(std::uint32_t session, std::uint32_t message, std::int32_t result, const std::string& product) {
        controller->velmoraUpdateNotification({UpdateIPC::kUpdaterNotification, std::nullopt,
                                               {{"message_id", message},
                                                {"context_id", session},
                                                {"ipc_result", result},
                                                {"product_name", product}},
                                               true});
    }
    std::vector<std::string> products() const {
        std::vector<std::string> out;
        for (const auto& l : launches) out.push_back(option(l, "prodName") + "/" + option(l, "messageId"));
        return out;
    }

    TempRoot root;
    std::shared_ptr<platform::VirtualClock> clock;
    std::unique_ptr<platform::DistributedNotificationCenter> center;
    std::unique_ptr<PZUpdate> controller;
    std::vector<std::vector<std::string>> launches;
    std::string folder, updates;
};

TEST_F(UpdateController, TheFirstAutomaticCheckComesAfterTheDelaySetting) {
    struct Case {
        std::optional<int> minutes;
        std::chrono::seconds delay;
    } cases[] = {{std::nullopt, 900s}, {0, 900s}, {5, 300s}, {-3, 900s}};
    for (const auto& c : cases) {
        launches.clear();
        PZSettings::resetForTesting();
        platform::UserDefaults::resetStandardForTesting();
        auto& update = make();
        if (c.minutes) PZSettings::sharedInstance().setObject(platform::Value(static_cast<long long>(*c.minutes)),
                                                              PZUpdate::kUpdatesCheckDelayKey);
        update.scheduleCheckingForUpdates();
        run(c.delay - 1s);
        EXPECT_TRUE(launches.empty());
        EXPECT_FALSE(update.needDeviceUpdateCheck());
        run(2s);
        // No remote: the software check follows at once, a download-and-install run.
        EXPECT_EQ(products(), std::vector<std::string>{"vornpresenter/2"});
        EXPECT_TRUE(update.needDeviceUpdateCheck());
    }
    // Automatic updates off: no timer.
    PZSettings::sharedInstance().setBool(false, kSoftwareAutoUpdateKey);
    controller->scheduleCheckingForUpdates();
    EXPECT_FALSE(controller->hasUpdateCheckTimer());
}

// A controller whose set-up never ran has no machine delegate and no manager: every trigger is
// ignored, nothing runs and nothing is left in progress.
TEST_F(UpdateController, TriggersBeforeTheSetUpStartNothing) {
    AZApplicationDelegate::initialize();
    PZUpdate update;
    const std::pair<const char*, std::function<void(PZUpdate&)>> triggers[] = {
        {"user check", [](PZUpdate& u) { u.userUpdateCheck(); }},
        {"automatic check", [](PZUpdate& u) { u.startCheckingForUpdates(); }},
        {"first-run request", [](PZUpdate& u) { u.performFirstRunRequestIfNeeded(); }},
        {"abort", [](PZUpdate& u) { u.abortCurrentOperation(); }},
    };
    for (const auto& [name, trigger] : triggers) {
        trigger(update);
        run(1s);
        EXPECT_FALSE(update.updateInProgress()) << name;
        EXPECT_TRUE(launches.empty()) << name;
        EXPECT_EQ(update.updateWindowController(), nullptr) << name;
    }
    // Set up afterwards, the same controller checks as usual.
    update.initOnce();
    update.userUpdateCheck();
    EXPECT_TRUE(update.updateInProgress());
    run(1s);
    EXPECT_EQ(products(), std::vector<std::string>{"vornpresenter/2"});
    update.abortCurrentOperation();
}

TEST_F(UpdateController, TheSevenDayCheckCountsFromItsStartAndOneSourceTicks) {
    auto& update = make();
    update.startSevenDayTimer();
    run(1s);
    EXPECT_TRUE(launches.empty()) << "the first tick comes at once and finds no week passed";
    run(PZUpdate::kSevenDayThreshold - 2s);
    update.startSevenDayTimer();  // a second start ticks at once: still short of the threshold
    run(1s);
    EXPECT_TRUE(launches.empty());
    update.startSevenDayTimer();
    run(1s);
    ASSERT_EQ(launches.size(), 1u);
    // The answer ends the run; the next tick of the one remaining source is a week later.
    answer(1, 2, 0, "vornpresenter");
    run(1s);
    EXPECT_FALSE(update.updateInProgress());
    run(PZUpdate::kSevenDayPeriod - 10s);
    EXPECT_EQ(launches.size(), 1u);
    run(20s);
    EXPECT_EQ(launches.size(), 2u);
}

TEST_F(UpdateController, PresentationsAndTheOnboardingProgramKeepChecksAway) {
    auto& update = make();
    platform::NotificationCenter::defaultCenter().post("kPresentationModeStartedNotification");
    update.userUpdateCheck();
    run(1s);
    EXPECT_FALSE(update.updateInProgress());
    platform::NotificationCenter::defaultCenter().post("kPresentationModeEndedNotification");

    // A step that comes due while a presentation runs is dropped, and the run with it.
    update.userUpdateCheck();
    EXPECT_TRUE(update.updateInProgress());
    platform::NotificationCenter::defaultCenter().post("kPresentationModeStartedNotification");
    run(1s);
    EXPECT_FALSE(update.updateInProgress());
    EXPECT_TRUE(launches.empty());
    platform::NotificationCenter::defaultCenter().post("kPresentationModeEndedNotification");

    // The onboarding program: the step stops and the automatic check is armed again.
    platform::desktop::RunningApplication onboarding;
    onboarding.bundleIdentifier = PZUpdate::kOnboardingBundleIdentifier;
    const int pid = platform::desktop::Workspace::shared().launchApplication(onboarding);
    update.userUpdateCheck();
    EXPECT_FALSE(update.updateInProgress());
    platform::desktop::Workspace::shared().terminateApplication(pid);
    update.userUpdateCheck();
    platform::desktop::Workspace::shared().launchApplication(onboarding);
    run(1s);
    EXPECT_FALSE(update.updateInProgress());
    EXPECT_TRUE(update.hasUpdateCheckTimer());
    EXPECT_TRUE(launches.empty());
}

// "Check now" during a slide show runs no check but says so, in the update window and the log; the
// notice closes with its button, and the user's next check after the show gets its own answer.
TEST_F(UpdateController, AUsersCheckDuringAPresentationTellsThatTheCheckComesAfterIt) {
    std::vector<std::string> lines;
    platform::setLogSink([&](platform::LogLevel, std::string_view line) { lines.emplace_back(line); });
    struct SinkReset {
        ~SinkReset() { platform::setLogSink(nullptr); }
    } sinkReset;
    auto& update = make();
    auto& shows = platform::NotificationCenter::defaultCenter();
    const std::string notice = "No update check during a presentation. Please check again when it has ended.";
    shows.post("kPresentationModeStartedNotification");
    for (int asked = 1; asked <= 2; ++asked) {
        SCOPED_TRACE(asked);
        update.userUpdateCheck();
        run(1s);
        EXPECT_FALSE(update.updateInProgress());
        EXPECT_TRUE(launches.empty());
        auto* window = update.updateWindowController();
        ASSERT_TRUE(window);
        EXPECT_TRUE(window->visible);
        EXPECT_EQ(window->noticeTitle, "SOFTWARE UPDATE");
        EXPECT_EQ(window->noticeText, notice);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) {
                                    return l.find("update: no check while a presentation runs") !=
                                           std::string::npos;
                                }),
                  asked);
        if (asked == 1) {
            window->onBlackButton();
            EXPECT_EQ(update.updateWindowController(), nullptr);
        }
    }
    // The automatic checks stay silent while the show runs.
    update.performUpdateCheck(false);
    EXPECT_EQ(update.updateWindowController()->noticeText, notice);
    shows.post("kPresentationModeEndedNotification");
    update.userUpdateCheck();
    EXPECT_TRUE(update.updateInProgress());
    EXPECT_EQ(update.updateWindowController(), nullptr) << "the notice makes way for the check's answer";
}

TEST_F(UpdateController, TheFirstRunRequestRepeatsUntilAnswered) {
    auto& update = make();
    update.performFirstRunRequestIfNeeded();
    ASSERT_EQ(products(), std::vector<std::string>{"firstrun/3"});
    EXPECT_EQ(option(launches[0], "check"), "1");
    answer(1, 3, 17, "firstrun");
    EXPECT_TRUE(PZSettings::sharedInstance().boolForKey(kDaemonGlobalKeyFirstRunRequestSent));
    EXPECT_EQ(PZSettings::sharedInstance().objectForKey(kDaemonGlobalKeyFirstRunRequestSentVersion), platform::Value("1.61"));
    // Its session is over: nothing keeps the temporary files from going.
    EXPECT_TRUE(update.softwareUpdateMgr().sessions().empty());
    EXPECT_FALSE(update.updateInProgress());
    update.performFirstRunRequestIfNeeded();
    EXPECT_EQ(launches.size(), 1u);
    PZSettings::sharedInstance().setObject(platform::Value("1.60"), kDaemonGlobalKeyFirstRunRequestSentVersion);
    update.performFirstRunRequestIfNeeded();
    EXPECT_EQ(launches.size(), 2u);
}

TEST_F(UpdateController, ARunThatNeverAnswersEndsAfterTheSilenceTimeOut) {
    struct Case {
        std::optional<int> minutes;
        std::chrono::seconds silence;
        bool progressFirst;  // the tool reports progress 200 s in, then goes quiet
    } cases[] = {
        {std::nullopt, 300s, false},
        {1, 60s, false},
        // Progress keeps a run alive: each answer restarts the watch.
        {std::nullopt, 300s, true},
    };
    for (const auto& c : cases) {
        launches.clear();
        auto& update = make();
        if (c.minutes) PZSettings::sharedInstance().setObject(platform::Value(static_cast<long long>(*c.minutes)),
                                                              PZUpdate::kUpdaterTimeoutKey);
        update.userUpdateCheck();
        run(1s);
        ASSERT_EQ(launches.size(), 1u);
        if (c.progressFirst) {
            run(200s);
            answer(update.softwareUpdateMgr().LastSessionId(), 2, 5, "vornpresenter");
        }
        run(c.silence - 2s);
        EXPECT_TRUE(update.updateInProgress());
        EXPECT_FALSE(update.updateWindowController());
        run(3s);
        // The user learns that the check failed; closing the notice ends the run.
        auto* window = update.updateWindowController();
        ASSERT_TRUE(window);
        EXPECT_EQ(window->noticeText, "The update check did not succeed. Please try again later.");
        window->onBlackButton();
        EXPECT_FALSE(update.updateInProgress());
        EXPECT_TRUE(update.softwareUpdateMgr().sessions().empty());
        update.userUpdateCheck();
        run(1s);
        EXPECT_EQ(launches.size(), 2u);
        PZSettings::sharedInstance().removeObjectForKey(PZUpdate::kUpdaterTimeoutKey);
    }
}

// A build without the update key, an updater tool whose bundle has none (it would refuse every
// request without an answer), or a session without a bus for the tool's answers: no trigger starts
// the tool, the user's check shows its failure at once (no virtual time passes), and the reason is
// logged at each of the user's checks but once only for all the automatic ones.
TEST_F(UpdateController, WithoutAKeyOrABusNothingStartsTheToolAndTheUsersCheckFailsAtOnce) {
    // Without a key no check can ever be made, so the window does not ask to try again later.
    const char* cannot = "This build cannot check for updates: it holds no update key.";
    const char* later = "The update check did not succeed. Please try again later.";
    struct Case {
        const char* name;
        bool key, toolWithoutKey, bus;
        const char* reason;
        const char* told;
    } cases[] = {
        {"no key", false, false, true, "update: this build has no update key", cannot},
        {"the tool without a key", true, true, true, "update: the updater tool's bundle has no update key",
         cannot},
        {"no bus", true, false, false, "update: no session bus", later},
    };
    const std::string tool = folder + "/VornPresentationUpdater.app";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        launches.clear();
        const std::string key = folder + "/Velmora Presentation.app/Contents/Resources/Velmora Updater Public Key.pem";
        if (!c.key) fs::rename(key, key + ".away");
        if (c.toolWithoutKey) fs::create_directories(tool + "/Contents/Resources");
        platform::Bundle::setMain(platform::Bundle::atPath(folder + "/Velmora Presentation.app"));
        UpdateIPC::setCenterForTesting(center.get(), c.bus);
        std::vector<std::string> warnings;
        platform::setLogSink([&](platform::LogLevel level, std::string_view line) {
            if (level >= platform::LogLevel::Warning) warnings.emplace_back(line);
        });
        auto said = [&] {
            return std::count_if(warnings.begin(), warnings.end(),
                                 [&](const std::string& w) { return w.rfind(c.reason, 0) == 0; });
        };
        auto& update = make();
        PZSettings::sharedInstance().setBool(true, kSoftwareAutoUpdateKey);

        // Launch: the first-run request, the seven-day check's first tick, the delayed check.
        update.performFirstRunRequestIfNeeded();
        update.startSevenDayTimer();
        update.scheduleCheckingForUpdates();
        run(901s);
        EXPECT_TRUE(launches.empty());
        EXPECT_FALSE(update.updateInProgress());
        EXPECT_EQ(said(), 1);

        for (int check = 1; check <= 2; ++check) {
            update.userUpdateCheck();
            run(0s);
            auto* window = update.updateWindowController();
            ASSERT_TRUE(window);
            EXPECT_EQ(window->noticeText, c.told);
            window->onBlackButton();
            EXPECT_FALSE(update.updateInProgress());
            EXPECT_EQ(said(), 1 + check);
        }
        EXPECT_TRUE(launches.empty());
        // Nothing else was said: no run "ended without an answer".
        EXPECT_EQ(static_cast<std::size_t>(said()), warnings.size()) << warnings.back();

        platform::setLogSink(nullptr);
        controller.reset();
        if (!c.key) fs::rename(key + ".away", key);
        fs::remove_all(tool);
        UpdateIPC::setCenterForTesting(center.get());
    }
    // A tool bundle with its key serves.
    fs::create_directories(tool + "/Contents/Resources");
    fs::copy_file(sharedTestSigner().publicKey(), tool + "/Contents/Resources/Velmora Updater Public Key.pem");
    launches.clear();
    auto& update = make();
    update.userUpdateCheck();
    run(1s);
    EXPECT_EQ(launches.size(), 1u);
    fs::remove_all(tool);
}

TEST_F(UpdateController, ToolAnswersBecomeMachineEvents) {
    struct Case {
        const char* name;
        std::int32_t result;
        const char* state;  // of the software machine afterwards
        bool windowShown;
    } cases[] = {
        {"nothing", 0, "SWInitialState", true},
        {"no connection", 7, "SWInitialState", true},
        {"progress", 5, "SWCheckingUpdateState", false},
        {"installed without asking", 3, "SWInitialState", true},
        {"install failed", 4, "SWInitialState", true},
        {"an unknown code", 16, "SWCheckingUpdateState", false},
    };
    for (const auto& c : cases) {
        launches.clear();
        auto& update = make();
        update.userUpdateCheck();
        run(1s);
        ASSERT_EQ(launches.size(), 1u) << c.name;
        answer(1, 2, c.result, "vornpresenter");
        EXPECT_STREQ(update.updateStateMachine().SWUpdateStateMachine.stateName(), c.state) << c.name;
        EXPECT_EQ(update.updateWindowController() != nullptr, c.windowShown) << c.name;
    }
    // Answers of runs the controller does not know, and malformed ones, change nothing.
    launches.clear();
    auto& update = make();
    update.userUpdateCheck();
    run(1s);
    answer(77, 2, 0, "vornpresenter");
    controller->velmoraUpdateNotification({UpdateIPC::kUpdaterNotification, std::nullopt,
                                           {{"message_id", std::uint32_t{2}}, {"context_id", std::uint32_t{1}},
                                            {"ipc_result", "0"}, {"product_name", "vornpresenter"}}, true});
    controller->velmoraUpdateNotification({UpdateIPC::kUpdaterNotification, std::nullopt,
                                           {{"message_id", std::uint32_t{2}}, {"context_id", std::int32_t{-1}},
                                            {"ipc_result", std::int32_t{0}}, {"product_name", "vornpresenter"}}, true});
    EXPECT_STREQ(update.updateStateMachine().SWUpdateStateMachine.stateName(), "SWCheckingUpdateState");
}

TEST_F(UpdateController, SignaturesAreVerifiedOnlyByTheVerifiersSuccess) {
    auto& update = make();
    ASSERT_TRUE(update.verifyUpdatesPath());
    EXPECT_EQ(fs::status(updates).permissions() & fs::perms::all, fs::perms::owner_all);
    std::ofstream(updates + "/p.zip") << "package";
    std::ofstream(updates + "/q.zip") << "other";
    std::ofstream(updates + "/q.zip.sig") << "0a1b";
    auto& signer = sharedTestSigner();
    std::ofstream(updates + "/p.zip.sig") << signer.signatureTextOf("package") << "\r\n";
    const std::string killer = root.path() + "/killed-verifier";
    std::ofstream(killer) << "#!/bin/sh\nkill -9 $$\n";
    fs::permissions(killer, fs::perms::owner_all);
    struct Case {
        const char* name;
        std::string verifier;
        int result;
    } cases[] = {
        {"", "", 3}, {"missing.zip", "", 5}, {"q.zip.sig", "", 1}, {"p.zip", "", 0}, {"q.zip", "", 3},
        {"p.zip", killer, 3}, {"p.zip", root.path() + "/no-such-verifier", 3},
    };
    for (const auto& c : cases) {
        demalu::AuthenticateData::setVerifierForTesting(c.verifier);
        EXPECT_EQ(update.authenticateFile(c.name), c.result) << c.name << " " << c.verifier;
    }
    demalu::AuthenticateData::setVerifierForTesting({});
    // No temporary signature is left behind.
    for (const auto& entry : fs::directory_iterator(updates))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    fs::remove(folder + "/Velmora Presentation.app/Contents/Resources/Velmora Updater Public Key.pem");
    platform::Bundle::setMain(platform::Bundle::atPath(folder + "/Velmora Presentation.app"));
    // Without the key: a signature that decodes is reported as the missing key, one that does not
    // decode as the unusable signature it is.
    std::ofstream(updates + "/r.zip") << "package";
    std::ofstream(updates + "/r.zip.sig") << "01 02\n";
    std::ofstream(updates + "/s.zip") << "package";
    std::ofstream(updates + "/s.zip.sig") << "\n";
    for (const auto& [name, result] : std::vector<std::pair<std::string, int>>{
             {"p.zip", 4}, {"q.zip", 4}, {"r.zip", 3}, {"s.zip", 3}, {"missing.zip", 5}, {"", 3}})
        EXPECT_EQ(update.authenticateFile(name), result) << name;
}

TEST_F(UpdateController, OnlyTheInstallersOwnVolumesAreEjected) {
    auto& update = make();
    for (const char* name : {"VornPresentation Installer", "vornpresentation installer 1",
                             "VornPresentation Installer 12", "VornPresentation Installer Backup", "VornPresentation Installer x",
                             "VP", "Photos"})
        fs::create_directories(platform::hostPath(std::string("/Volumes/") + name));
    update.cleanupVolumes();
    auto ejected = platform::desktop::Workspace::shared().ejectedPaths();
    std::sort(ejected.begin(), ejected.end());
    EXPECT_EQ(ejected, (std::vector<std::string>{"/Volumes/VornPresentation Installer",
                                                 "/Volumes/VornPresentation Installer 12",
                                                 "/Volumes/vornpresentation installer 1"}));
}

TEST(UpdateManifest, TagsGiveTheVersionsTheControllerUses) {
    struct Case {
        const char* text;
        bool valid;
        std::optional<std::string> version;
        std::uint16_t build, bcdVersion;
        const char* dotted;
    } cases[] = {
        {"<name>Velmora Presenter DFU</name><version>3.01-B0012</version><flavor>x</flavor><mp>MPO03_B0301</mp>", true,
         "3.01-B0012", 0x0012, 0x0301, "3.1.0"},
        {"<name>Other</name><version>3.01-B0012</version><mp>xmpo12</mp>", false, "3.01-B0012", 0, 0, "3.1.0"},
        {"<name>Velmora Presenter DFU</name><version>1.05-b00ab</version><mp>mpo01_b0105</mp>", true, "1.05-b00ab", 0x00AB,
         0x0105, "1.5.0"},
        {"<Name>Velmora Presenter DFU</Name><version>2.3.4", false, std::nullopt, 0, 0, "0.0.0"},
        {"", false, std::nullopt, 0, 0, "0.0.0"},
    };
    for (const auto& c : cases) {
        const auto m = PZDFUManifest::initWithText(c.text);
        EXPECT_EQ(m.isValid, c.valid) << c.text;
        EXPECT_EQ(m.formattedVersion, c.version) << c.text;
        EXPECT_EQ(m.bcdBuild, c.build) << c.text;
        EXPECT_EQ(m.bcdVersion, c.bcdVersion) << c.text;
        EXPECT_EQ(m.dottedVersion, c.dotted) << c.text;
    }
    const auto unreadable = PZDFUManifest::initWithPath("/nonexistent/x.manifest");
    EXPECT_FALSE(unreadable.isValid);
    EXPECT_EQ(unreadable.name, std::nullopt);
    EXPECT_EQ(unreadable.formattedVersion, std::nullopt);
    EXPECT_EQ(unreadable.dottedVersion, std::nullopt) << "an unreadable manifest has no version at all";
    EXPECT_EQ(unreadable.bcdBuild, 0);
    EXPECT_EQ(unreadable.major, 0);
}

// "Check now" whose updater tool cannot be started shows the failed check, not nothing; closing
// the notice ends the run.
TEST_F(UpdateController, AUserCheckWhoseToolCannotStartShowsTheFailedCheck) {
    auto& update = make();
    VExternalSoftwareUpdater::setLauncherForTesting([](const std::string&, const std::string&) { return false; });
    update.userUpdateCheck();
    for (int i = 0; i < 600 && !update.updateWindowController(); ++i) run(1s);
    auto* window = update.updateWindowController();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->noticeText, "The update check did not succeed. Please try again later.");
    window->onBlackButton();
    EXPECT_FALSE(update.updateInProgress());
}

// A downloaded application update whose pending record meets something planted in its place, or
// whose updates folder is not a folder of the user's: the update is offered when the record could
// be written (the entry in its place replaced, its target untouched), otherwise the user learns that
// the check did not succeed; never "up to date".
TEST_F(UpdateController, ADownloadIsOfferedOrItsCheckFailsWhateverStandsInTheRecordsPlace) {
    struct Case {
        const char* name;
        bool atFolder;  // in the updates folder's place, else in the pending record's
        PlantedEntry planted;
        bool offered;
    } cases[] = {
        {"record: a link to another file", false, PlantedEntry::LinkToFile, true},
        {"record: a link to a folder", false, PlantedEntry::LinkToFolder, true},
        {"record: a pipe", false, PlantedEntry::NamedPipe, true},
        {"record: a folder", false, PlantedEntry::Folder, false},
        {"folder: a link to another file", true, PlantedEntry::LinkToFile, false},
        {"folder: a link to a folder", true, PlantedEntry::LinkToFolder, false},
        {"folder: a pipe", true, PlantedEntry::NamedPipe, false},
    };
    const std::string victim = folder + "/victim.txt", victimFolder = folder + "/victim-folder";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        launches.clear();
        fs::remove_all(updates);
        fs::remove_all(victimFolder);
        fs::create_directories(victimFolder);
        ::chmod(victimFolder.c_str(), 0755);
        std::ofstream(victim, std::ios::trunc) << "kept";
        if (!c.atFolder) fs::create_directories(updates);
        const std::string at = c.atFolder ? updates : updates + "/PendingUpdates.xml";
        ASSERT_TRUE(plantEntry(at, c.planted, victim, victimFolder));
        const PipeWatch watch(c.name, at);
        auto& update = make();
        update.userUpdateCheck();
        run(1s);
        // A refused folder starts no tool; the check fails at once.
        ASSERT_EQ(launches.size(), c.atFolder ? 0u : 1u);
        if (!c.atFolder) {
            // The tool downloaded the signed package and its manifest, and asks for rights to install.
            const std::string file = updates + "/" + option(launches[0], "prodName") + "_" +
                                     option(launches[0], "prodVersion") + "." +
                                     option(launches[0], "prodExt");
            for (const std::string& name : {file, file + ".manifest"}) {
                std::ofstream(name) << "content of " << name;
                std::ofstream(name + ".sig") << sharedTestSigner().signatureTextOf("content of " + name);
            }
            answer(update.softwareUpdateMgr().LastSessionId(), 2, 14, "vornpresenter");
            run(1s);
            // Found, it looks once more for a newer one; there is none.
            ASSERT_EQ(launches.size(), c.offered ? 2u : 1u);
            if (c.offered) answer(update.softwareUpdateMgr().LastSessionId(), 2, 0, "vornpresenter");
        }
        run(0s);
        auto* window = update.updateWindowController();
        ASSERT_TRUE(window);
        if (c.offered) {
            EXPECT_EQ(window->updateType, PZDFUWindowController::kTypeSoftware);
        } else {
            EXPECT_EQ(window->noticeText, "The update check did not succeed. Please try again later.");
        }
        EXPECT_EQ(readFileText(victim), "kept");
        EXPECT_TRUE(fs::is_empty(victimFolder));
        struct stat st {};
        ASSERT_EQ(::stat(victimFolder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        controller.reset();
    }
}

}  // namespace update_controller_tests
