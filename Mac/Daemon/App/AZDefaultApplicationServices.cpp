#include "App/AZDefaultApplicationServices.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>

#include "Analytics/PZAnalyticsController.h"
#include "CDevio.h"
#include "Devices/PZDevicePairing.h"
#include "Devices/PZDeviceUIHooks.h"
#include "Devices/PZDeviceUIRep.h"
#include "Devices/ZRDaemonAPI.h"
#include "Devices/ZRDaemonAccessProtocol.h"
#include "Devices/ZRDeviceInfo.h"
#include "IDevice.h"
#include "Notices/UINotificationMgr.h"
#include "UI/PZAdvancedSettingsWindowController.h"
#include "UI/PZTimerWindowController.h"
#include "UI/PZUserMenuWindowController.h"
#include "UI/PZUserPermissionsWindowController.h"
#include "Updates/PZUpdate.h"
#include "platform/core/Application.h"
#include "platform/core/Dispatch.h"
#include "platform/core/Log.h"
#include "platform/core/Paths.h"
#include "platform/desktop/Desktop.h"
#include "platform/desktop/DisplayCapture.h"
#include "platform/desktop/Workspace.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "platform/ipc/ReopenRequests.h"
#include "platform/ipc/VendedObject.h"

AZDefaultApplicationServices::AZDefaultApplicationServices(std::function<void()> startPresentationMonitoring)
    : startPresentationMonitoring_(std::move(startPresentationMonitoring)) {
    PZUpdate::installHooks();
    // The settings window's consent makes the analytics controller when collection was off at start.
    PZAnalyticsReports::make() = []() -> PZAnalyticsReports& {
        return PZAnalyticsController::sharedAnalytics();
    };
}

AZDefaultApplicationServices::~AZDefaultApplicationServices() {
    if (menuCreated_) {
        PZDeviceUIHooks::menuBlankReceiverArrival() = nullptr;
        PZDeviceUIHooks::menuDeviceArrival() = nullptr;
        PZDeviceUIHooks::menuDeviceRemovedWithModel() = nullptr;
        PZDeviceUIHooks::menuAdvancedSettings() = nullptr;
    }
    reopenRequests_.reset();
    menu_.reset();
    if (lockFd_ >= 0) ::close(lockFd_);
}

std::string AZDefaultApplicationServices::instanceLockPath() {
    return platform::hostPath("~/Library/Application Support/Velmora/Presenter/.instance.lock");
}

std::size_t AZDefaultApplicationServices::runningApplicationCount(const std::string& bundleIdentifier) {
    std::size_t count = platform::desktop::Workspace::shared().runningApplicationsWithBundleIdentifier(bundleIdentifier).size();
    if (bundleIdentifier != kAZOwnBundleIdentifier) return count;
    // Copies started apart are not on the (per-process) simulated desktop; the lock tells of them.
    if (count == 0) count = 1;
    if (lockFd_ >= 0) return count;
    const std::string path = instanceLockPath();
    platform::makeDirectories(path.substr(0, path.rfind('/')));
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        lockFd_ = fd;
        return count;
    }
    const int why = errno;
    if (fd >= 0) ::close(fd);
    if (fd >= 0 && why == EWOULDBLOCK) return count + 1;
    // Without the lock (a folder in its place, a file system that keeps no locks), a copy that runs
    // still serves the daemon's name on the bus.
    platform::logf(platform::LogLevel::Error,
                   "cannot take the instance lock %s (%s): looking for a running copy by its bus name",
                   path.c_str(), std::strerror(why));
    if (platform::VendedProxy::rootProxyForName(kZRDaemonServerName, ZRDaemonAPI::serverBusAddressInUse(),
                                                false))
        return count + 1;
    return count;
}

bool AZDefaultApplicationServices::reopenRunningCopy() {
    // The request goes out on this session bus only. The instance lock also finds a copy started from
    // another session (another bus) on the same root; the daemon's name on this bus tells whether the
    // running copy is here to hear it.
    if (!platform::VendedProxy::rootProxyForName(kZRDaemonServerName, ZRDaemonAPI::serverBusAddressInUse(),
                                                 false))
        return false;
    return platform::ReopenRequests::request(platform::DistributedNotificationCenter::defaultCenter(),
                                             kAZOwnBundleIdentifier);
}

void AZDefaultApplicationServices::answerReopenRequests() {
    if (reopenRequests_) return;
    reopenRequests_ = std::make_unique<platform::ReopenRequests>(
        platform::DistributedNotificationCenter::defaultCenter(), kAZOwnBundleIdentifier,
        [this] { return hasVisibleWindows(); });
}

void AZDefaultApplicationServices::terminate() { platform::Application::shared().terminate(); }

void AZDefaultApplicationServices::afterDelay(double seconds, std::function<void()> block) {
    platform::DispatchQueue::main().asyncAfter(
        std::chrono::duration_cast<platform::DispatchQueue::duration>(std::chrono::duration<double>(seconds)),
        std::move(block));
}

void AZDefaultApplicationServices::createDaemonAPI() {
    ZRDaemonAPI::instance();
    PZDeviceUIRep::installInDeviceBridge();
}

void AZDefaultApplicationServices::verifyOSVersionAndUpdateSettings() {
    ZRDaemonAPI::instance().verifyOSVersionAndUpdateSettings();
}

void AZDefaultApplicationServices::saveInputMonitoringState() {
    auto& permissions = PZUserPermissionsWindowController::sharedInstance();
    permissions.setApprovalsCompletedHandler([] {
        if (auto* delegate = AZApplicationDelegate::instance()) delegate->onApprovalsCompleted();
    });
    permissions.saveInputMonitoringState();
}

bool AZDefaultApplicationServices::requestApprovalsIfNeeded() {
    return PZUserPermissionsWindowController::sharedInstance().requestApprovalsIfNeeded();
}

void AZDefaultApplicationServices::checkForScreenCapturePermission() {
    constexpr std::uint32_t kBGRA = 0x42475241;  // 'BGRA'
    const auto main = platform::desktop::mainScreen();
    platform::desktop::displayStreamCreate(main ? main->displayId : 0, 1920, 1080, kBGRA);
}

void AZDefaultApplicationServices::createMenuController() {
    if (menuCreated_) return;
    menuCreated_ = true;
    menu_ = std::make_unique<PZUserMenuWindowController>(
        [this]() -> PZAdvancedSettingsWindowController& { return settingsWindow(); });
    PZDeviceUIHooks::menuBlankReceiverArrival() = [this](std::uint32_t pid) { onBlankReceiverArrival(pid); };
    PZDeviceUIHooks::menuDeviceArrival() = [this](PZDevice* d) { menu_->onDeviceArrival(d); };
    PZDeviceUIHooks::menuDeviceRemovedWithModel() = [this](std::uint64_t m) { menu_->onDeviceRemovedWithModel(m); };
    PZDeviceUIHooks::menuAdvancedSettings() = [this](const std::string& what) { menu_->onAdvancedSettings(what); };
}

void AZDefaultApplicationServices::onBlankReceiverArrival(std::uint32_t receiverPid) {
    if (menu_)
        menu_->onBlankReceiverArrival(receiverPid);
    else
        settingsWindow().onBlankReceiverArrival(receiverPid);
}

void AZDefaultApplicationServices::showPresenterUI() {
    if (menu_) menu_->showPresenterUI();
}

void AZDefaultApplicationServices::launchOnboardingWithArguments(const std::optional<std::vector<std::string>>& args) {
    if (menu_) menu_->launchOnboardingWithArguments(args);
}

void AZDefaultApplicationServices::closeWindows() {
    if (menu_) menu_->closeWindows();
}

bool AZDefaultApplicationServices::hasVisibleWindows() { return menu_ && menu_->menuShowing(); }

PZAdvancedSettingsWindowController& AZDefaultApplicationServices::settingsWindow() {
    if (!settingsWindow_) settingsWindow_ = std::make_unique<PZAdvancedSettingsWindowController>();
    return *settingsWindow_;
}

void AZDefaultApplicationServices::installServer() { ZRDaemonAPI::instance().installServer(); }

int AZDefaultApplicationServices::howManyReceiversAvailable() { return PZDevicePairing::howManyReceiversAvailable(); }

int AZDefaultApplicationServices::howManyDevicesAreConnected() { return PZDevicePairing::howManyDevicesAreConnected(); }

std::uint32_t AZDefaultApplicationServices::receiverPid() { return PZDevicePairing::receiverPid(); }

void AZDefaultApplicationServices::loadAllPairedDevices() { ZRDaemonAPI::instance().loadAllPairedDevices(); }

void AZDefaultApplicationServices::notifyAboutDaemonStop() { ZRDaemonAPI::instance().notifyAboutDaemonStop(); }

void AZDefaultApplicationServices::sessionDidResignActive() { ZRDaemonAPI::instance().sessionDidResignActive(); }

void AZDefaultApplicationServices::sessionDidBecomeActive() { ZRDaemonAPI::instance().sessionDidBecomeActive(); }

std::vector<std::uint32_t> AZDefaultApplicationServices::deviceInfoProductIds() {
    std::vector<std::uint32_t> ids;
    for (const auto& record : ZRDaemonAPI::instance().getDeviceInfoList())
        if (record) ids.push_back(record->productId());
    return ids;
}

void AZDefaultApplicationServices::shutdownDevices() {
    try {
        for (const auto& device : devio::cdevio.devices())
            if (device) device->shutdown();
        // The device objects and their bridges go while the library they use still runs.
        ZRDaemonAPI::shutdown();
        devio::cdevio.shutdown();
    } catch (const std::exception&) {
        // A device that fails to shut down must not keep the application from ending.
    }
}

void AZDefaultApplicationServices::startPresentationMonitoring() {
    if (startPresentationMonitoring_) startPresentationMonitoring_();
}

bool AZDefaultApplicationServices::havePairedMarvessa() { return PZDeviceUIRep::havePairedMarvessa(); }
bool AZDefaultApplicationServices::havePairedQuillon() { return PZDeviceUIRep::havePairedQuillon(); }
bool AZDefaultApplicationServices::havePairedPresenter() { return PZDeviceUIRep::havePairedPresenter(); }

void AZDefaultApplicationServices::scheduleCheckingForUpdates() { PZUpdate::sharedInstance().scheduleCheckingForUpdates(); }
void AZDefaultApplicationServices::startSevenDayTimer() { PZUpdate::sharedInstance().startSevenDayTimer(); }
void AZDefaultApplicationServices::setNeedDeviceUpdateCheck(bool need) {
    PZUpdate::sharedInstance().setNeedDeviceUpdateCheck(need);
}
void AZDefaultApplicationServices::performFirstRunRequestIfNeeded() {
    PZUpdate::sharedInstance().performFirstRunRequestIfNeeded();
}
void AZDefaultApplicationServices::cancelAutomaticCheckForUpdates() {
    PZUpdate::sharedInstance().cancelAutomaticCheckForUpdates();
}
void AZDefaultApplicationServices::abortCurrentOperation() { PZUpdate::sharedInstance().abortCurrentOperation(); }

void AZDefaultApplicationServices::createTimerWindowController() { PZTimerWindowController::sharedInstance(); }

// Start-up reaches the analytics controller only with consent; quit and the uninstaller make it.
void AZDefaultApplicationServices::launchAnalytics() { PZAnalyticsController::sharedAnalytics().launchApp(); }
void AZDefaultApplicationServices::onAppStarted() { PZAnalyticsController::sharedAnalytics().onAppStarted(); }
void AZDefaultApplicationServices::onSilentRunWithFirstTimeRun(bool firstRun) {
    PZAnalyticsController::sharedAnalytics().onSilentRunWithFirstTimeRun(firstRun);
}
void AZDefaultApplicationServices::onAppQuit() { PZAnalyticsController::sharedAnalytics().onAppQuit(); }
void AZDefaultApplicationServices::closeAnalytics() { PZAnalyticsController::sharedAnalytics().closeAnalytics(); }
void AZDefaultApplicationServices::shutoffAnalytics() { PZAnalyticsController::sharedAnalytics().shutoff(); }
void AZDefaultApplicationServices::onboardingClosedEvent(const std::string& value) {
    if (auto* analytics = PZAnalyticsController::sharedInstance()) analytics->onboardingClosedEvent(value);
}

void AZDefaultApplicationServices::becomeUserNotificationCenterDelegate() {
    PZBecomeUserNotificationCenterDelegate(AZApplicationDelegate::instance());
}
