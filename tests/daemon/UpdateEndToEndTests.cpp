// Updates through the whole application side: the update controller with its machines and manager,
// the real updater tool against a loopback update server, its result notifications over a private
// session bus, the update window's logic, and a simulated Lumenor behind its receiver whose
// bootloader takes the new firmware.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "DeviceTestSupport.h"
#include "Devices/PZDeviceUIRep.h"
#include "Features/IFeature0003FirmwareInfo.h"
#include "ReceiverSupport.h"
#include "Settings/PZSettings.h"
#include "UIDeviceSupport.h"
#include "Updates/PZDFUWindowController.h"
#include "Updates/PZUpdate.h"
#include "Updates/UpdateIPC.h"
#include "platform/core/Dispatch.h"
#include "platform/core/Process.h"
#include "platform/core/RaisedRights.h"
#include "simulator/HidAttachment.h"
#include "simulator/ReceiverModel.h"
#include "support/FileText.h"
#include "support/HostileFiles.h"
#include "support/LoopbackHttpServer.h"
#include "support/PackageSigning.h"
#include "support/PrivateSessionBus.h"
#include "support/SharedFolderSwapper.h"
#include "support/TempRoot.h"

namespace update_end_to_end_tests {

namespace fs = std::filesystem;
namespace products = sim::products;

// Every window the controller shows, as the presenter saw it last.
struct WindowLog {
    std::vector<std::string> titles;       // notice titles and updating titles, in order of change
    std::vector<std::string> percentages;  // each new progress figure
};

struct LoggingPresenter : PZDFUWindowPresenter {
    explicit LoggingPresenter(WindowLog& log) : log_(log) {}
    void refresh(const PZDFUWindowController& w) override {
        const std::string title = w.stack == std::vector<std::string>{"updating"} ? w.titleString : w.noticeTitle;
        if (log_.titles.empty() || log_.titles.back() != title) log_.titles.push_back(title);
        if (log_.percentages.empty() || log_.percentages.back() != w.percentageDone)
            log_.percentages.push_back(w.percentageDone);
    }
    void close(const PZDFUWindowController&) override {}
    WindowLog& log_;
};

// A firmware image whose header gives its data length, with `blocks` blocks of data.
std::string firmwareImageBytes(std::size_t blocks) {
    std::string image(16 * (blocks + 1), '\0');
    for (std::size_t i = 16; i < image.size(); ++i) image[i] = static_cast<char>(i * 13 + 1);
    const std::size_t length = 16 * blocks;
    for (int i = 0; i < 4; ++i) image[i] = static_cast<char>(length >> (24 - 8 * i));
    return image;
}

class UpdateEndToEnd : public DeviceLayerTest {
  protected:
    void SetUp() override {
        DeviceLayerTest::SetUp();
        ASSERT_FALSE(bus.address().empty());
        devio::timing::set_scale(1.0);
        clock = std::make_shared<platform::VirtualClock>();
        platform::setClock(clock);
        installApplication();
        ::setenv("VORN_UPDATER_HOST", "127.0.0.1", 1);
        ::setenv("VORN_UPDATER_PORT", std::to_string(server.port()).c_str(), 1);
        ::setenv("VORN_UPDATER_PROBE", ("127.0.0.1:" + std::to_string(server.port())).c_str(), 1);
        ::setenv("VORN_UPDATER_TIME_SCALE", "0", 1);
        ::setenv("TMPDIR", (root() + "/tmp").c_str(), 1);
        center = std::make_unique<platform::DistributedNotificationCenter>(bus.address());
        Velmora::VDeviceMgr::VUpdater::UpdateIPC::setCenterForTesting(center.get());
        PZDFUWindowController::setPresenterFactoryForTesting([this] { return std::make_unique<LoggingPresenter>(windows); });
        PZAnalyticsController::setSharedInstanceForTesting(&analytics);
        PZDeviceUIRep::resetForTesting();
        PZDeviceUIRep::setNotificationCenterForTesting(DeviceLayerTest::center_.get());
        PZDeviceUIRep::installInDeviceBridge();
        controller = std::make_unique<PZUpdate>();
        PZUpdate::setSharedInstanceForTesting(controller.get());
        PZUpdate::installHooks();
        controller->initOnce();
        // The loop's virtual time runs ahead while the real tool works: its silence watch must not
        // take a slow machine for a silent tool.
        PZSettings::sharedInstance().setObject(platform::Value(1440LL), PZUpdate::kUpdaterTimeoutKey);
    }
    void TearDown() override {
        ZRDaemonAPI::resetForTesting();
        PZDeviceUIRep::resetForTesting();
        ZRDeviceIoManager::uiArrivalHook() = nullptr;
        PZDeviceUIRep::setNotificationCenterForTesting(nullptr);
        devio::cdevio.reopen_for_testing();
        hid.reset();
        receiver.reset();
        PZUpdate::setSharedInstanceForTesting(nullptr);
        controller.reset();
        PZDFUWindowController::setPresenterFactoryForTesting(nullptr);
        Velmora::VDeviceMgr::VUpdater::UpdateIPC::setCenterForTesting(nullptr);
        center.reset();
        PZAnalyticsController::setSharedInstanceForTesting(nullptr);
        for (const char* v : {"VORN_UPDATER_HOST", "VORN_UPDATER_PORT", "VORN_UPDATER_PROBE", "VORN_UPDATER_TIME_SCALE", "TMPDIR"})
            ::unsetenv(v);
        removeApplicationBundle();
        platform::setClock(nullptr);
        DeviceLayerTest::TearDown();
    }
    static std::string root() { return platform::hostPath("/"); }

    // The application installed in its regular folder with the maker's public key, and the updater
    // tool's bundle beside it (the built program linked in).
    void installApplication() {
        folder = platform::hostPath("/Library/Application Support/Velmora.localized/Velmora Presentation.localized");
        const std::string app = folder + "/Velmora Presentation.app";
        fs::create_directories(app + "/Contents/Resources");
        platform::writePropertyList(app + "/Contents/Info.plist",
                                    platform::Value(platform::Value::Dictionary{
                                        {"CFBundleIdentifier", "com.velmora.presenter"},
                                        {"CFBundleShortVersionString", "1.61"},
                                        {"CFBundleVersion", "7"}}));
        for (const char* name : {marvessaKey, quillonKey, userSettingsPrefKey})
            fs::copy_file(build_paths::sourceDir() + "/resources/" + name + ".plist",
                          app + "/Contents/Resources/" + name + ".plist");
        fs::copy_file(signer.publicKey(), app + "/Contents/Resources/Velmora Updater Public Key.pem");
        platform::Bundle::setMain(platform::Bundle::atPath(app));
        PZSettings::resetForTesting();
        platform::UserDefaults::resetStandardForTesting();

        const std::string tool = folder + "/VornPresentationUpdater.app/Contents";
        fs::create_directories(tool + "/MacOS");
        fs::create_directories(tool + "/Resources");
        fs::copy_file(signer.publicKey(), tool + "/Resources/Velmora Updater Public Key.pem");
        const std::string program = build_paths::program("vorn-presentation-updater");
        if (::link(program.c_str(), (tool + "/MacOS/vorn-presentation-updater").c_str()) != 0)
            fs::copy_file(program, tool + "/MacOS/vorn-presentation-updater");
        fs::create_directories(root() + "/tmp");
        updates = folder + "/Updates";
    }

    // A Lumenor behind its receiver; its restarts take the receiver's link down and up.
    std::shared_ptr<sim::PresenterRemote> plugLumenor() {
        ZRDaemonAPI::instance();
        auto remote = sim::PresenterRemote::create(sim::RemoteKind::Lumenor);
        hid = plugReceiverWithRemote(products::kLumenorReceiverPid, remote, receiver);
        sim::relinkOnRestart(remote, receiver, 0);
        return remote;
    }

    // Publishes one firmware package: a zip with the image and a readme, signed, with its manifest.
    void publishFirmware(const std::string& image, const std::string& version) {
        const std::string staging = root() + "/staging";
        fs::create_directories(staging);
        std::ofstream(staging + "/firmware.bin", std::ios::binary) << image;
        std::ofstream(staging + "/readme.txt") << "not part of the image";
        platform::Process zip("/bin/sh", {"-c", "cd \"" + staging + "\" && rm -f ../fw.zip && zip -q ../fw.zip firmware.bin readme.txt"});
        zip.launch();
        zip.waitUntilExit();
        const std::string package = readFileText(root() + "/fw.zip");
        const std::string manifest = "<package><name>Velmora Presenter DFU</name><version>" + version +
                                     "</version><flavor>release</flavor><mp>MPO01_B0105</mp></package>";
        std::map<std::string, LoopbackHttpServer::Response> files{
            {".zip", LoopbackHttpServer::ok(package)},
            {".zip.sig", LoopbackHttpServer::ok(signer.signatureTextOf(package))},
            {".zip.manifest", LoopbackHttpServer::ok(manifest)},
            {".zip.manifest.sig", LoopbackHttpServer::ok(signer.signatureTextOf(manifest))}};
        server.setHandler([files](const std::string& path) {
            // Only the remote's current firmware gets an answer: a newer check finds nothing.
            const std::string file = path.substr(0, path.find('?'));
            if (file.find("/4c2e1_fw/01.05.0021/") == std::string::npos) return LoopbackHttpServer::notFound();
            for (const auto& [suffix, response] : files) {
                const std::string name = "/4c2e1_fw" + suffix;
                if (file.size() > name.size() && file.compare(file.size() - name.size(), name.size(), name) == 0)
                    return response;
            }
            return LoopbackHttpServer::notFound();
        });
    }

    // Runs the main loop in steps of virtual time until pred holds (real-time guard).
    bool runUntil(const std::function<bool()>& pred, std::chrono::seconds guard = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + guard;
        while (std::chrono::steady_clock::now() < end) {
            if (hid) hid->drain(std::chrono::milliseconds(20));
            platform::RunLoop::main()->runFor(std::chrono::milliseconds(5));
            if (pred()) return true;
        }
        return false;
    }
    std::shared_ptr<PZDevice> connectedLumenor() {
        auto& rep = PZDeviceUIRep::sharedInstance();
        for (const auto& d : rep.deviceArray())
            if (d->connectState() == 1 && d->modelId() == products::kLumenorModelId) return d;
        return nullptr;
    }
    unsigned short remoteBuild(const std::shared_ptr<PZDevice>& device) {
        unsigned short build = 0;
        device->idevice()->forget();
        auto info = device->idevice()->feature<devio::IFeature0003FirmwareInfo>();
        if (!info || !info->GetFwInfo(0, nullptr, nullptr, nullptr, &build, nullptr, nullptr, devio::Cached::No)) return 0;
        return build;
    }

    PrivateSessionBus bus;
    LoopbackHttpServer server;
    PackageSigner& signer = sharedTestSigner();
    std::shared_ptr<platform::VirtualClock> clock;
    std::unique_ptr<platform::DistributedNotificationCenter> center;
    std::unique_ptr<PZUpdate> controller;
    RecordingAnalytics analytics;
    WindowLog windows;
    std::shared_ptr<sim::ReceiverModel> receiver;
    std::shared_ptr<sim::HidAttachment> hid;
    std::string folder, updates;
};

TEST_F(UpdateEndToEnd, ALumenorGetsTheServersNewerFirmwareBlockByBlock) {
    const std::string image = firmwareImageBytes(20);
    publishFirmware(image, "01.05-B0022");
    auto remote = plugLumenor();
    std::shared_ptr<PZDevice> device;
    ASSERT_TRUE(runUntil([&] { return (device = connectedLumenor()) != nullptr; }));
    const std::string udid = device->udid(), oldFirmware = device->firmwareVersionString();
    ASSERT_FALSE(oldFirmware.empty());

    controller->userUpdateCheck();
    ASSERT_TRUE(runUntil([&] { return controller->updateWindowController() != nullptr; })) << server.requests().size();
    auto* window = controller->updateWindowController();
    EXPECT_EQ(window->updateType, PZDFUWindowController::kTypeFirmware);
    EXPECT_TRUE(analytics.sentNamed("dfu_").empty()) << "offered, not started";
    EXPECT_EQ(windows.titles.back(), "LUMENOR UPDATE");
    // Downloaded, verified and recorded in the user's own updates folder.
    const std::string package = updates + "/4c2e1_fw_01.05.0021_5a17c0de.zip";
    EXPECT_TRUE(fs::exists(package));
    EXPECT_EQ(fs::status(updates).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_NE(readFileText(updates + "/PendingUpdates.xml").find("name=\"4c2e1_fw\" version=\"01.05.0021\""),
              std::string::npos);

    window->onYellowButton();
    ASSERT_TRUE(runUntil([&] {
        auto* w = controller->updateWindowController();
        return w && w->checkmarkShown;
    }));
    // Progress went up to the end, shown as the device reported it.
    ASSERT_FALSE(windows.percentages.empty());
    EXPECT_EQ(windows.percentages.front(), "0");
    EXPECT_EQ(windows.percentages.back(), "100");
    EXPECT_GT(windows.percentages.size(), 5u);
    EXPECT_EQ(windows.titles.back(), "LUMENOR UPDATED");
    // The start and the successful end of the update were reported, once each.
    const std::vector<PZAnalyticsEvent> reported{
        {{"evcat", "app"}, {"evname", "dfu_start"}, {"evdata", "01.05-B0022"}, {"evdata2", udid},
         {"evstatus", oldFirmware}},
        {{"evcat", "app"}, {"evname", "dfu_completion"}, {"evdata", "ok"}, {"evdata2", udid}}};
    EXPECT_EQ(analytics.sentNamed("dfu_"), reported);
    // Every 16-byte block of the image reached the bootloader, and only the image's bytes.
    const auto blocks = remote->dfu().blocks();
    ASSERT_EQ(blocks.size(), 20u);
    for (std::size_t n = 0; n < blocks.size(); ++n)
        for (std::size_t i = 0; i < 16; ++i)
            ASSERT_EQ(devio::U(blocks[n][i]), static_cast<unsigned char>(image[16 * (n + 1) + i])) << n;

    controller->updateWindowController()->onUpdateCloseButton();
    ASSERT_TRUE(runUntil([&] { return !controller->updateInProgress(); }));
    EXPECT_FALSE(controller->updateWindowController());
    // The remote runs the new build; the package and its record are gone; the history tells the runs.
    ASSERT_TRUE(runUntil([&] { return (device = connectedLumenor()) != nullptr; }));
    EXPECT_EQ(remoteBuild(device), products::kApplicationBuild + 1);
    EXPECT_FALSE(fs::exists(package));
    EXPECT_EQ(readFileText(updates + "/PendingUpdates.xml").find("4c2e1_fw"), std::string::npos);
    const std::string history = readFileText(updates + "/PackageHistory.log");
    EXPECT_NE(history.find("4c2e1_fw \t4c2e1_fw \tAutomaticRequest \tDownloadUpdate (1) \tDownloadSuccess (1) \tcompleted"),
              std::string::npos)
        << history;
}

TEST_F(UpdateEndToEnd, ARemoteWithALowBatteryIsRefusedAndALaterCheckRuns) {
    publishFirmware(firmwareImageBytes(4), "01.05-B0022");
    auto remote = plugLumenor();
    remote->setBattery(15, 0, false);
    ASSERT_TRUE(runUntil([&] { return connectedLumenor() != nullptr; }));
    controller->userUpdateCheck();
    ASSERT_TRUE(runUntil([&] { return controller->updateWindowController() != nullptr; }));
    controller->updateWindowController()->onYellowButton();
    ASSERT_TRUE(runUntil([&] { return !windows.titles.empty() && windows.titles.back() == "UPDATE ERROR"; }));
    auto* window = controller->updateWindowController();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->stack, (std::vector<std::string>{"notice", "accept", "close"}));
    EXPECT_TRUE(remote->dfu().blocks().empty());
    EXPECT_EQ(remote->mode(), sim::PresenterRemote::Mode::Application);
    // Reported as an update that started and failed.
    const auto reported = analytics.sentNamed("dfu_");
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0].at("evname"), "dfu_start");
    EXPECT_EQ(reported[1], (PZAnalyticsEvent{{"evcat", "app"}, {"evname", "dfu_completion"}, {"evdata", "failed"},
                                             {"evdata2", reported[0].at("evdata2")}}));

    // Closed: the run ends, the package waits for another try, and a new check runs.
    window->onBlackButton();
    ASSERT_TRUE(runUntil([&] { return !controller->updateInProgress(); }));
    const auto before = server.requests().size();
    controller->userUpdateCheck();
    EXPECT_TRUE(controller->updateInProgress());
    ASSERT_TRUE(runUntil([&] { return controller->updateWindowController() != nullptr; }));
    EXPECT_GT(server.requests().size(), before);
}

}  // namespace update_end_to_end_tests

namespace update_end_to_end_tests {

class SoftwareUpdateEndToEnd : public UpdateEndToEnd {
  protected:
    // An application package as the installer's disk image, with an installer that notes its
    // arguments in the test's root; its manifest asks for administrator rights, so the automatic
    // run only downloads it and the user is asked.
    std::string softwarePackage() {
        const std::string staging = root() + "/dmg";
        const std::string app = staging + "/VornPresentation Installer/VornPresentation Installer.app/Contents/MacOS";
        fs::create_directories(app);
        std::ofstream(app + "/installer") << "#!/bin/sh\necho \"$@\" > \"" << installedMark() << "\"\nexit 0\n";
        ::chmod((app + "/installer").c_str(), 0755);
        platform::Process zip("/bin/sh", {"-c", "cd \"" + staging + "\" && rm -f ../app.dmg && zip -qry ../app.dmg ."});
        zip.launch();
        zip.waitUntilExit();
        return readFileText(root() + "/app.dmg");
    }
    std::string installedMark() const { return root() + "/installed.txt"; }
    void publishSoftware(const std::string& package, const std::string& signedContent,
                         std::optional<LoopbackHttpServer::Response> packageResponse = std::nullopt) {
        const std::string manifest =
            "<package elevated=\"1\"><name>Velmora Presentation</name><version>1.62</version>"
            "<arguments>--quiet</arguments></package>";
        std::map<std::string, LoopbackHttpServer::Response> files{
            {".dmg", packageResponse ? *packageResponse : LoopbackHttpServer::ok(package)},
            {".dmg.sig", LoopbackHttpServer::ok(signer.signatureTextOf(signedContent))},
            {".dmg.manifest", LoopbackHttpServer::ok(manifest)},
            {".dmg.manifest.sig", LoopbackHttpServer::ok(signer.signatureTextOf(manifest))}};
        server.setHandler([files](const std::string& path) {
            const std::string file = path.substr(0, path.find('?'));
            if (file.find("/vornpresenter/1.61-7/0.0/") == std::string::npos) return LoopbackHttpServer::notFound();
            for (const auto& [suffix, response] : files) {
                const std::string name = "/vornpresenter" + suffix;
                if (file.size() > name.size() && file.compare(file.size() - name.size(), name.size(), name) == 0)
                    return response;
            }
            return LoopbackHttpServer::notFound();
        });
    }
    // The user's check runs to its end with the up-to-date notice; its text.
    std::string checkEndsWithNotice() {
        controller->userUpdateCheck();
        if (!runUntil([&] { return controller->updateWindowController() != nullptr; })) return "no window";
        auto* window = controller->updateWindowController();
        if (window->updateType != PZDFUWindowController::kTypeUpToDate) return "another window";
        const std::string text = window->noticeText;
        window->onBlackButton();
        if (!runUntil([&] { return !controller->updateInProgress(); })) return "still running";
        return text;
    }
};

TEST_F(SoftwareUpdateEndToEnd, TheUsersCheckOffersTheSignedPackageAndInstallsIt) {
    const std::string package = softwarePackage();
    publishSoftware(package, package);
    controller->userUpdateCheck();
    ASSERT_TRUE(runUntil([&] { return controller->updateWindowController() != nullptr; }));
    auto* window = controller->updateWindowController();
    ASSERT_EQ(window->updateType, PZDFUWindowController::kTypeSoftware);
    EXPECT_EQ(window->noticeTitle, "VELMORA PRESENTATION\nSOFTWARE UPDATE");
    EXPECT_FALSE(fs::exists(installedMark()));

    window->onYellowButton();
    // The installer's shell makes the file before it writes the line: its whole line is waited for.
    ASSERT_TRUE(runUntil([&] { return readFileText(installedMark()) == "--update --quiet\n"; }))
        << readFileText(installedMark());
    EXPECT_TRUE(fs::exists(platform::hostPath(PZUpdate::kUpdateMarkerPath)));
    // The installers' launcher tells the end of the installation.
    center->post(Velmora::VDeviceMgr::VUpdater::UpdateIPC::kInstallerNotification, std::nullopt,
                 {{"InstallerNotificationCode", std::uint32_t{0}}}, true);
    ASSERT_TRUE(runUntil([&] { return !controller->updateInProgress(); }));
    EXPECT_FALSE(fs::exists(updates + "/vornpresenter_1.61-7.dmg"));
    EXPECT_EQ(readFileText(updates + "/PendingUpdates.xml").find("vornpresenter"), std::string::npos);
    // The tool's own last answer may come after the installer's notice.
    const std::string success = "ManualRequest \tInstallUpdate (2) \tInstallSuccess (3) \tcompleted";
    EXPECT_TRUE(runUntil([&] { return readFileText(updates + "/PackageHistory.log").find(success) != std::string::npos; }));
    EXPECT_NE(readFileText(updates + "/PackageHistory.log").find("InstallRequiresElevation(14)"), std::string::npos);
}

// A run whose package stalls after its first bytes goes silent: once the silence setting has passed,
// the application gives up on it and ends its tool, which stops its download and removes the part
// it wrote.
TEST_F(SoftwareUpdateEndToEnd, TheToolOfARunGivenUpOnIsEndedAndLeavesNoPartBehind) {
    const std::string package = softwarePackage();
    auto stalled = LoopbackHttpServer::ok(package);
    stalled.stallAfter = package.size() / 2;
    publishSoftware(package, package, stalled);
    const auto partFiles = [&] {
        std::vector<std::string> found;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root() + "/tmp", ec), end; !ec && it != end;
             it.increment(ec))
            if (it->path().extension() == ".part") found.push_back(it->path().string());
        return found;
    };
    // The tool would end a stalled body on its own only after ten minutes.
    ::setenv("VORN_UPDATER_RECEIVE_TIMEOUT", "600", 1);
    const std::shared_ptr<void> unset(nullptr, [](void*) { ::unsetenv("VORN_UPDATER_RECEIVE_TIMEOUT"); });
    CapturedLog log;
    controller->userUpdateCheck();
    ASSERT_TRUE(runUntil([&] { return !partFiles().empty(); })) << "the package's download never began";
    // The silence watch (a day here) runs out in virtual time; the tool's answers so far restart it.
    const std::string given = "update: the updater tool given up on (process ";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!log.has("run ended without an answer") && std::chrono::steady_clock::now() < until)
        platform::RunLoop::main()->runFor(std::chrono::minutes(10));
    ASSERT_TRUE(log.has(given, ") is ended")) << testing::PrintToString(log.lines());
    pid_t tool = 0;
    for (const auto& line : log.lines())
        if (const auto at = line.find(given); at != std::string::npos)
            tool = std::stoi(line.substr(at + given.size()));
    ASSERT_GT(tool, 0);
    // The tool ends (its child process is reaped) having removed its part.
    EXPECT_TRUE(runUntil([&] { return ::kill(tool, 0) != 0; }, std::chrono::seconds(20)))
        << "the tool runs on";
    EXPECT_EQ(partFiles(), std::vector<std::string>{});
    EXPECT_TRUE(log.has("the updater tool's SW run ended without an answer"))
        << testing::PrintToString(log.lines());
}

TEST_F(SoftwareUpdateEndToEnd, AFailedCheckSaysSoInstallsNothingAndALaterCheckRuns) {
    const std::string package = softwarePackage();
    const std::string upToDate = "Your Velmora Presentation\nsoftware is up to date";
    const std::string failed = "The update check did not succeed. Please try again later.";
    struct Case {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"tampered package", [&] { publishSoftware(package + "tampered", package); }},
        {"server stops mid-download",
         [&] {
             auto cut = LoopbackHttpServer::ok(package);
             cut.stopAfter = package.size() / 2;
             publishSoftware(package, package, cut);
         }},
        {"no updater tool", [&] {
             publishSoftware(package, package);
             fs::rename(folder + "/VornPresentationUpdater.app", folder + "/Moved.app");
         }},
    };
    for (const auto& c : cases) {
        c.arrange();
        EXPECT_EQ(checkEndsWithNotice(), failed) << c.name;
        EXPECT_FALSE(fs::exists(installedMark())) << c.name;
        EXPECT_FALSE(fs::exists(updates + "/vornpresenter_1.61-7.dmg")) << c.name;
        if (fs::exists(folder + "/Moved.app")) fs::rename(folder + "/Moved.app", folder + "/VornPresentationUpdater.app");
        // A later check runs, and says "up to date" when the server has nothing.
        server.setHandler([](const std::string&) { return LoopbackHttpServer::notFound(); });
        EXPECT_EQ(checkEndsWithNotice(), upToDate) << c.name;
    }
}

// Another account has made the folders the updater tool once used in the shared temporary folder
// (its download folder, its unpacking folder, its record folder), with links inside, and keeps
// swapping files and links in them while the user updates, with $TMPDIR pointing at that shared
// folder or not set at all. The tool uses neither: the update is installed from the genuine package,
// nothing is written through a link, and nothing of the user's lands in the other account's folders.
class SharedTemporaryFolderUpdate : public SoftwareUpdateEndToEnd {
  protected:
    void installWithAnotherAccountAtWork(bool tmpdirSet) {
        const auto nobody = platform::raised::ownerOfUser("nobody");
        if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root to act as the account nobody";
        const std::string shared = platform::hostPath("/tmp");
        ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
        const std::string victim = root() + "/victim.txt";
        std::ofstream(victim) << "kept";
        ::chmod(victim.c_str(), 0644);
        const std::string download = shared + "/vornpresenter/Updater/vornpresenter_1.61-7.dmg";
        const std::vector<std::string> swapped = {
            download,
            download + ".part",
            download + ".sig",
            download + ".manifest",
            download + ".manifest.sig",
            shared + "/com.velmora.sendrel/Extracted/vornpresenter_1.61-7",
            shared + "/Updates/SilentUpdates.xml"};
        for (const auto& path : swapped) {
            for (fs::path folder = fs::path(path).parent_path(); folder != shared;
                 folder = folder.parent_path()) {
                fs::create_directories(folder);
                ::chmod(folder.c_str(), 0777);
                ASSERT_EQ(::chown(folder.c_str(), nobody->uid, nobody->gid), 0);
            }
            fs::create_symlink(victim, path);
            ASSERT_EQ(::lchown(path.c_str(), nobody->uid, nobody->gid), 0);
        }
        SharedFolderSwapper swapper(nobody->uid, nobody->gid, swapped, victim,
                                    "swapped in by another account");
        ASSERT_TRUE(swapper.running());
        if (tmpdirSet)
            ::setenv("TMPDIR", shared.c_str(), 1);
        else
            ::unsetenv("TMPDIR");

        const std::string package = softwarePackage();
        publishSoftware(package, package);
        controller->userUpdateCheck();
        ASSERT_TRUE(runUntil([&] { return controller->updateWindowController() != nullptr; }));
        ASSERT_EQ(controller->updateWindowController()->updateType, PZDFUWindowController::kTypeSoftware);
        controller->updateWindowController()->onYellowButton();
        ASSERT_TRUE(runUntil([&] { return readFileText(installedMark()) == "--update --quiet\n"; }))
            << readFileText(installedMark());

        swapper.stop();
        EXPECT_EQ(readFileText(victim), "kept");
        EXPECT_EQ(fs::status(victim).permissions(), fs::perms(0644));
        for (const char* folder : {"/vornpresenter", "/com.velmora.sendrel", "/Updates"})
            for (const auto& entry : fs::recursive_directory_iterator(shared + folder)) {
                struct stat st {};
                ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
                EXPECT_EQ(st.st_uid, nobody->uid) << entry.path() << " was made by the updater";
            }
    }
};

TEST_F(SharedTemporaryFolderUpdate, WithTmpdirNamingItTheUpdateIsInstalledFromTheUsersOwnFolder) {
    installWithAnotherAccountAtWork(true);
}

TEST_F(SharedTemporaryFolderUpdate, WithoutTmpdirTheUpdateIsInstalledFromTheUsersOwnFolder) {
    installWithAnotherAccountAtWork(false);
}

// A package of a few kilobytes may hold an image that expands without end: the extraction stops at
// the bound, and an image of exactly the bound is read whole.
TEST(FirmwareImageExtraction, AnImageThatExpandsPastTheBoundIsRefused) {
    TempRoot root;
    const std::size_t limit = PZDFUWindowController::kFirmwareImageLimit;
    for (const std::size_t size : {limit, limit + 1}) {
        SCOPED_TRACE(size);
        const std::string staging = root.path() + "/staging";
        fs::create_directories(staging);
        // Zeros: the archive stays small whatever the image's size.
        std::ofstream(staging + "/firmware.bin").close();
        fs::resize_file(staging + "/firmware.bin", size);
        platform::Process zip(
            "/bin/sh",
            {"-c", "cd \"$1\" && rm -f ../fw.zip && zip -q ../fw.zip firmware.bin", "sh", staging});
        ASSERT_TRUE(zip.launch());
        ASSERT_EQ(zip.waitUntilExit(), platform::ProcessTermination{});
        ASSERT_LT(fs::file_size(root.path() + "/fw.zip"), limit / 64);
        std::string problem;
        const auto image = PZDFUWindowController::extractImage(root.path() + "/fw.zip", &problem);
        if (size <= limit) {
            EXPECT_EQ(image.size(), size) << problem;
        } else {
            EXPECT_TRUE(image.empty());
            EXPECT_EQ(problem, "the image expands past " + std::to_string(limit) + " bytes");
        }
    }
}

}  // namespace update_end_to_end_tests
