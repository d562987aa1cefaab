#include "Updates/PZUpdate.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <filesystem>

#include "Devices/PZDevice.h"
#include "Devices/PZDeviceUIHooks.h"
#include "Devices/PZDeviceUIRep.h"
#include "Mac/VornMgrUpdater/AuthenticateData.h"
#include "Mac/VornMgrUpdater/VDemaluSession.h"
#include "Settings/PZSettings.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "UI/PZAdvancedSettingsWindowController.h"
#include "Updates/CSoftwareUpdaterMgr.h"
#include "Updates/PZDFUManifest.h"
#include "Updates/PZDFUWindowController.h"
#include "Updates/PathUtils.h"
#include "Updates/UpdateIPC.h"
#include "Utils/PZAnalyticsReports.h"
#include "platform/core/Bundle.h"
#include "platform/core/Clock.h"
#include "platform/core/Dispatch.h"
#include "platform/core/FileUtil.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "platform/core/Timer.h"
#include "platform/desktop/Workspace.h"
#include "platform/ipc/DistributedNotificationCenter.h"

using Velmora::VDeviceMgr::VUpdater::CSoftwareUpdaterMgr;
using Velmora::VDeviceMgr::VUpdater::VDemaluSession;
namespace UpdateIPC = Velmora::VDeviceMgr::VUpdater::UpdateIPC;
namespace PathUtils = Velmora::VDeviceMgr::VUpdater::PathUtils;

namespace {

constexpr const char* kPresentationStarted = "kPresentationModeStartedNotification";
constexpr const char* kPresentationEnded = "kPresentationModeEndedNotification";

PZUpdate*& replacement() {
    static PZUpdate* controller = nullptr;
    return controller;
}

// Model and unit of a device identifier ("%08x:%08x").
bool parseIdentifier(const std::string& identifier, std::uint32_t& model, std::uint32_t& unit) {
    unsigned m = 0, u = 0;
    char end = 0;
    if (std::sscanf(identifier.c_str(), "%8x:%8x%c", &m, &u, &end) != 2) return false;
    model = m;
    unit = u;
    return true;
}

bool isInstallerVolume(const std::string& name) {
    static const std::string base = "vornpresentation installer";
    std::string lower = name;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == base) return true;
    // The same name with a number that a second mount of the image gets.
    if (lower.size() < base.size() + 2 || lower.compare(0, base.size() + 1, base + " ") != 0) return false;
    for (std::size_t i = base.size() + 1; i < lower.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(lower[i]))) return false;
    return true;
}

}  // namespace

// --- Life cycle ---

PZUpdate::PZUpdate() = default;

PZUpdate::~PZUpdate() {
    *alive_ = false;
    if (!initialised_) return;
    UpdateIPC::center().removeObserver(this);
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (sevenDayTimer_) sevenDayTimer_->cancel();
    if (updateCheckTimer_) updateCheckTimer_->invalidate();
}

PZUpdate& PZUpdate::sharedInstance() {
    if (replacement()) return *replacement();
    // Never destroyed: the exit handlers may end the run loops and centres it uses first.
    static PZUpdate* controller = [] {
        auto* c = new PZUpdate();
        c->initOnce();
        return c;
    }();
    return *controller;
}

void PZUpdate::setSharedInstanceForTesting(PZUpdate* controller) { replacement() = controller; }

void PZUpdate::installHooks() {
    PZDeviceUIHooks::updateDeviceConnected() = [](PZDevice& device) {
        sharedInstance().deviceWasConnected(device);
    };
    PZDeviceUIHooks::updateDeviceRemoved() = [](PZDevice& device) {
        sharedInstance().deviceWasRemoved(device);
    };
    PZAdvancedSettingsWindowController::checkForUpdatesNow() = [] { sharedInstance().userUpdateCheck(); };
}

void PZUpdate::initOnce() {
    if (initialised_) return;
    initialised_ = true;
    machine_.setActions(this);
    auto& settings = PZSettings::sharedInstance();
    std::string uid;
    if (auto v = settings.objectForKey(kUIDKey); v.isString()) uid = v.string();
    // An empty id could not be passed to the tool at all.
    if (uid.empty()) {
        uid = PZSettingsKeysAndConstants::newUuidString();
        settings.setObject(platform::Value(uid), kUIDKey);
    }
    manager_ = std::make_shared<CSoftwareUpdaterMgr>(uid);
    manager_->RemoveTemporaryFiles();

    std::weak_ptr<bool> alive = alive_;
    using Behavior = platform::DistributedNotificationCenter::SuspensionBehavior;
    UpdateIPC::center().addObserver(
        this,
        [this, alive](const platform::DistributedNotification& n) {
            if (alive.lock()) velmoraUpdateNotification(n);
        },
        UpdateIPC::kUpdaterNotification, std::nullopt, Behavior::DeliverImmediately);
    UpdateIPC::center().addObserver(
        this,
        [this, alive](const platform::DistributedNotification& n) {
            if (alive.lock()) onInstallerNotification(n);
        },
        UpdateIPC::kInstallerNotification, std::nullopt, Behavior::DeliverImmediately);
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(this, kPresentationStarted, nullptr, [this](const platform::Notification&) { handlePresentationStart(); });
    center.addObserver(this, kPresentationEnded, nullptr, [this](const platform::Notification&) { handlePresentationEnd(); });
}

// --- Triggers ---

bool PZUpdate::autoUpdateOn() const { return PZSettings::sharedInstance().boolForKey(kSoftwareAutoUpdateKey); }

double PZUpdate::updateDelay() const {
    const auto v = PZSettings::sharedInstance().objectForKey(kUpdatesCheckDelayKey);
    const std::int64_t minutes = v.isNumber() ? v.integerValue() : 0;
    // A negative or absurd delay is no delay the user asked for.
    if (minutes <= 0 || minutes > 7 * 24 * 60) return static_cast<double>(kDefaultUpdateDelay.count());
    return static_cast<double>(minutes) * 60.0;
}

std::chrono::steady_clock::duration PZUpdate::toolSilence() const {
    const auto v = PZSettings::sharedInstance().objectForKey(kUpdaterTimeoutKey);
    const std::int64_t minutes = v.isNumber() ? v.integerValue() : 0;
    if (minutes <= 0 || minutes > 24 * 60) return kDefaultToolSilence;
    return std::chrono::minutes(minutes);
}

std::string PZUpdate::versionString() const {
    const std::string v = platform::Bundle::main().shortVersionString();
    return v.empty() ? "1.60" : v;
}

bool PZUpdate::hasUpdateCheckTimer() const { return updateCheckTimer_ && updateCheckTimer_->isValid(); }

void PZUpdate::scheduleCheckingForUpdates() {
    if (!autoUpdateOn()) return;
    cancelAutomaticCheckForUpdates();
    std::weak_ptr<bool> alive = alive_;
    const auto delay = std::chrono::duration_cast<platform::Clock::duration>(std::chrono::duration<double>(updateDelay()));
    updateCheckTimer_ = platform::Timer::scheduledOn(platform::RunLoop::main(), delay, false, [this, alive](platform::Timer&) {
        if (alive.lock()) startCheckingForUpdates();
    });
}

void PZUpdate::cancelAutomaticCheckForUpdates() {
    if (updateCheckTimer_ && updateCheckTimer_->isValid()) updateCheckTimer_->invalidate();
    updateCheckTimer_.reset();
}

void PZUpdate::startCheckingForUpdates() {
    if (!autoUpdateOn()) return;
    cancelAutomaticCheckForUpdates();
    needDeviceUpdateCheck_ = true;
    performUpdateCheck(false);
}

void PZUpdate::startSevenDayTimer() {
    if (!runTimerDate_) runTimerDate_ = platform::clock().now();
    // One source at a time: a new start replaces the earlier one.
    if (sevenDayTimer_) sevenDayTimer_->cancel();
    std::weak_ptr<bool> alive = alive_;
    sevenDayTimer_ = std::make_unique<platform::DispatchTimer>(platform::DispatchQueue::main(), [this, alive] {
        if (!alive.lock()) return;
        const auto now = platform::clock().now();
        if (now - *runTimerDate_ >= kSevenDayThreshold && autoUpdateOn()) {
            needDeviceUpdateCheck_ = true;
            performUpdateCheck(false);
            runTimerDate_ = now;
        }
    });
    sevenDayTimer_->schedule(platform::Clock::duration::zero(), kSevenDayPeriod, kSevenDayLeeway);
}

void PZUpdate::handleSoftwareAutoUpdate() {
    if (!autoUpdateOn()) {
        cancelAutomaticCheckForUpdates();
        if (sevenDayTimer_) sevenDayTimer_->cancel();
    } else {
        startSevenDayTimer();
    }
}

// The machine and the manager exist only once set up: a trigger before that starts nothing.
bool PZUpdate::isSetUp(const char* what) const {
    if (!initialised_) platform::log(platform::LogLevel::Error, std::string("update: ") + what + " before set-up: ignored");
    return initialised_;
}

std::string PZUpdate::toolUnavailableReason() const {
    if (const std::string missing = missingKeyReason(); !missing.empty()) return missing;
    if (!UpdateIPC::reachesTool())
        return "no session bus: the updater tool's answers cannot reach the program, so updates cannot be "
               "checked";
    return {};
}

std::string PZUpdate::missingKeyReason() {
    if (platform::Bundle::main().pathForResource(kUpdateKeyName, "pem").empty())
        return std::string("this build has no update key (no \"") + kUpdateKeyName +
               ".pem\" among its resources): updates cannot be checked";
    // The tool checks packages with the key of its own bundle and refuses, without an answer, every
    // request when that has none: a run would only end once it went silent.
    if (auto tool = platform::Bundle::atPath(VDemaluSession::GetUpdaterBundlePath());
        tool && tool->pathForResource(kUpdateKeyName, "pem").empty())
        return std::string("the updater tool's bundle has no update key (no \"") + kUpdateKeyName +
               ".pem\" among its resources): updates cannot be checked";
    return {};
}

bool PZUpdate::toolCanServe(bool userInitiated) {
    const std::string reason = toolUnavailableReason();
    if (reason.empty()) return true;
    if (userInitiated || reason != unavailableLogged_)
        platform::log(platform::LogLevel::Warning, "update: " + reason);
    if (!userInitiated) unavailableLogged_ = reason;
    return false;
}

void PZUpdate::performUpdateCheck(bool userInitiated) {
    if (!isSetUp("update check")) return;
    if (userInitiated && presentationRunning_ && !machine_.isUpdateInProgress()) {
        showCheckAfterPresentationNotice();
        return;
    }
    if (presentationRunning_ || isOnboardingRunning() || machine_.isUpdateInProgress()) return;
    // The notice of a check asked for during a presentation makes way for this one's answer.
    if (presentationNoticeShown_) dropWindow();
    // An automatic check that no tool could serve ends here; the user's runs on, its steps fail at
    // once, and its window says that the check did not succeed.
    if (!toolCanServe(userInitiated) && !userInitiated) return;
    std::vector<std::string> ids;
    for (const auto& device : PZDeviceUIRep::sharedInstance().updateCandidates())
        if (device) ids.push_back(device->deviceIdentifier());
    updateContextDict_.clear();
    runFailed_ = false;
    machine_.updateCheck(ids, userInitiated);
}

void PZUpdate::deviceWasConnected(PZDevice& device) {
    if (auto* analytics = PZAnalyticsReports::shared()) analytics->onDeviceArrivedEvent(device);
    const bool inDFU = device.isInDFUMode();
    if (!inDFU || device.updateState() != 0) {
        if (device.modelId() == kFirstModelId) updateCheckForDevice(device);
        return;
    }
    device.serialNumber();
    const std::string id = device.deviceIdentifier();
    if (machine_.isUpdateInProgress()) {
        if (window_ && window_->wasDeviceRemoved() && machine_.isCurrentFWUpdateDevice(id)) {
            window_->deviceWasAdded(std::static_pointer_cast<PZDevice>(device.shared_from_this()));
            machine_.updateNowButtonPressed(id);
        }
        return;
    }
    forceFirmwareUpdateForDevice(device);
}

void PZUpdate::deviceWasRemoved(PZDevice& device) {
    if (window_) window_->deviceWasRemoved(device);
}

void PZUpdate::updateCheckForDevice(PZDevice& device) {
    if (!isSetUp("device update check")) return;
    if (autoUpdateOn() && !machine_.isUpdateInProgress() && needDeviceUpdateCheck_ && toolCanServe(false)) {
        runFailed_ = false;
        machine_.deviceFWUpdate(device.deviceIdentifier());
    }
}

void PZUpdate::forceFirmwareUpdateForDevice(PZDevice& device) {
    if (!isSetUp("forced firmware update")) return;
    if (machine_.isUpdateInProgress() || !toolCanServe(false)) return;
    cancelAutomaticCheckForUpdates();
    updateContextDict_.clear();
    runFailed_ = false;
    machine_.forcedFWUpdate(device.deviceIdentifier());
}

void PZUpdate::performFirstRunRequestIfNeeded() {
    if (!isSetUp("first-run request")) return;
    auto& settings = PZSettings::sharedInstance();
    const auto version = settings.objectForKey(kDaemonGlobalKeyFirstRunRequestSentVersion);
    if (settings.boolForKey(kDaemonGlobalKeyFirstRunRequestSent) && version.isString() &&
        version.string() == versionString())
        return;
    if (!toolCanServe(false)) return;
    manager_->DownloadFirstRunPackage(true);
}

void PZUpdate::abortCurrentOperation() {
    if (manager_) manager_->AbortCurrentOperation();
}

bool PZUpdate::isOnboardingRunning() const {
    return !platform::desktop::Workspace::shared().runningApplicationsWithBundleIdentifier(kOnboardingBundleIdentifier).empty();
}

bool PZUpdate::needAbort() {
    const bool onboarding = isOnboardingRunning();
    if (!onboarding && !presentationRunning_) return false;
    bool refused = false;
    machine_.abort(refused);
    if (refused) return false;
    if (onboarding && !presentationRunning_) scheduleCheckingForUpdates();
    return true;
}

// --- Runs of the updater tool ---

std::uint32_t PZUpdate::newContext(const std::string& type, const std::string& device, std::uint32_t messageId) {
    const std::uint32_t handle = ++contextHandle_;
    Context& c = updateContextDict_[handle];
    c.type = type;
    c.deviceIdentifier = device;
    c.messageId = messageId;
    return handle;
}

void PZUpdate::watchRun(std::uint32_t handle) {
    auto it = updateContextDict_.find(handle);
    if (it == updateContextDict_.end()) return;
    if (it->second.watchdog) it->second.watchdog->cancel();
    std::weak_ptr<bool> alive = alive_;
    it->second.watchdog = std::make_unique<platform::DispatchTimer>(platform::DispatchQueue::main(), [this, alive, handle] {
        if (alive.lock()) runWentSilent(handle);
    });
    it->second.watchdog->schedule(toolSilence());
}

void PZUpdate::endRun(std::uint32_t handle) {
    auto it = updateContextDict_.find(handle);
    if (it != updateContextDict_.end() && it->second.watchdog) {
        it->second.watchdog->cancel();
        it->second.watchdog.reset();
    }
}

void PZUpdate::runWentSilent(std::uint32_t handle, bool tell) {
    auto it = updateContextDict_.find(handle);
    if (it == updateContextDict_.end()) return;
    endRun(handle);
    const std::string type = it->second.type, device = it->second.deviceIdentifier;
    if (tell)
        platform::logf(platform::LogLevel::Warning, "update: the updater tool's %s run ended without an answer",
                       type.c_str());
    if (auto session = manager_->SessionForUserVar(handle)) manager_->ForgetSession(*session);
    if (type == "FW") {
        runFailed_ = true;
        machine_.FWUpdateInvalid(device);
    } else if (type == "SW") {
        runFailed_ = true;
        machine_.SWUpdateInvalid();
    } else if (type == "Install") {
        // The tool reported an installation that went through, but no installer told its end.
        machine_.SWUpdateCompleted();
    } else if (type == "InstallFailed") {
        runFailed_ = true;
        dropWindow();
        machine_.SWUpdateCanceled();
    }
}

void PZUpdate::checkFWUpdate(const std::string& identifier) {
    auto device = lookupUpdateDevice(identifier);
    if (!device || device->connectState() != 1) {
        machine_.FWUpdateInvalid(identifier);
        return;
    }
    std::string version;
    if (device->isInDFUMode()) {
        device->updateBootVersionInfo();
        version = device->regionBootloaderVersionString();
    } else {
        version = device->fullFirmwareApplicationVersionString();
    }
    checkFWUpdateForVersion(identifier, version);
}

void PZUpdate::checkFWUpdateForVersion(const std::string& identifier, const std::string& version) {
    auto device = lookupUpdateDevice(identifier);
    if (!device || device->connectState() != 1) {
        machine_.FWUpdateInvalid(identifier);
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    platform::DispatchQueue::main().async([this, alive, identifier, version] {
        if (alive.lock()) internalCheckFWUpdate(identifier, version);
    });
}

void PZUpdate::internalCheckFWUpdate(const std::string& identifier, const std::string& version) {
    if (needAbort()) return;
    const bool folderUsable = verifyUpdatesPath();
    auto device = lookupUpdateDevice(identifier);
    if (!device) {
        machine_.FWUpdateInvalid(identifier);
        return;
    }
    const std::uint32_t handle = newContext("FW", identifier, 0);
    // A tool that could not serve is not started (the check said why), nor one that would download
    // into a folder that was refused.
    const bool canServe = folderUsable && toolUnavailableReason().empty();
    if (canServe) manager_->DownloadFirmwarePackage(true, device->modelId(), device->unitId(), version, true, handle);
    // No session carries the handle: the tool did not start (or an equal run is still going, whose
    // answer belongs to an older check). The step fails now instead of waiting for nothing.
    if (!manager_->SessionForUserVar(handle)) {
        runWentSilent(handle, canServe);
        return;
    }
    watchRun(handle);
}

void PZUpdate::checkSWUpdateForVersion(const std::string& version) {
    std::weak_ptr<bool> alive = alive_;
    platform::DispatchQueue::main().async([this, alive, version] {
        if (alive.lock()) internalCheckSWUpdate(version);
    });
}

void PZUpdate::internalCheckSWUpdate(const std::string& version) {
    if (needAbort()) return;
    const bool folderUsable = verifyUpdatesPath();
    const std::uint32_t handle = newContext("SW", {}, 2);
    const bool canServe = folderUsable && toolUnavailableReason().empty();
    if (canServe) manager_->DownloadVornMgrPackage(true, true, handle, version);
    if (!manager_->SessionForUserVar(handle)) {
        runWentSilent(handle, canServe);
        return;
    }
    watchRun(handle);
}

void PZUpdate::checkPendingFWUpdate(const std::string& identifier) {
    std::weak_ptr<bool> alive = alive_;
    platform::DispatchQueue::main().async([this, alive, identifier] {
        if (alive.lock()) internalCheckPendingFWUpdate(identifier);
    });
}

void PZUpdate::internalCheckPendingFWUpdate(const std::string& identifier) {
    if (needAbort()) return;
    bool valid = false;
    std::string from, to, file;
    if (!isPendingFWUpdateFound(identifier, valid, from, to, file))
        machine_.noFWUpdateFound(identifier);
    else if (valid)
        machine_.FWUpdateFound(identifier, from, to, file);
    else
        machine_.FWUpdateInvalid(identifier);
}

void PZUpdate::checkPendingSWUpdate() {
    std::weak_ptr<bool> alive = alive_;
    platform::DispatchQueue::main().async([this, alive] {
        if (alive.lock()) internalCheckPendingSWUpdate();
    });
}

void PZUpdate::internalCheckPendingSWUpdate() {
    if (needAbort()) return;
    bool valid = false;
    std::string from, to, file;
    if (!isPendingSWUpdateFound(valid, from, to, file))
        machine_.noSWUpdateFound();
    else if (valid)
        machine_.SWUpdateFoundFromVersion(from, to, file);
    else
        machine_.SWUpdateInvalid();
}

bool PZUpdate::packageIsAuthentic(const std::string& filename) {
    return authenticateFile(filename + ".manifest") == 0 && authenticateFile(filename) == 0;
}

bool PZUpdate::isPendingFWUpdateFound(const std::string& identifier, bool& valid, std::string& fromVersion,
                                      std::string& toVersion, std::string& filename) {
    valid = false;
    auto device = lookupUpdateDevice(identifier);
    if (!device || device->connectState() != 1) return false;
    std::string file;
    PendingRecord record;
    if (!manager_->CheckForPendingPackageOfType(CSoftwareUpdaterMgr::FirmwarePackageName(device->modelId()), file,
                                                CSoftwareUpdaterMgr::PackageIdentifierForDevice(device->modelId(),
                                                                                                device->unitId()),
                                                record))
        return false;
    const bool authentic = packageIsAuthentic(file);
    const auto manifest = PZDFUManifest::initForFile(file, updatesPath());
    if (!authentic || !manifest.isValid) {
        platform::logf(platform::LogLevel::Warning, "update: %s is not authentic or no firmware: removed", file.c_str());
        cleanupUpdateFiles(file, record);
        return true;
    }
    if (device->isDFUValidForFormattedVersion(manifest.bcdBuild, manifest.bcdVersion)) {
        valid = true;
        fromVersion = record.version;
        toVersion = manifest.formattedVersion.value_or("");
        filename = file;
    }
    return true;
}

bool PZUpdate::isPendingSWUpdateFound(bool& valid, std::string& fromVersion, std::string& toVersion,
                                      std::string& filename) {
    valid = false;
    std::string file;
    PendingRecord record;
    if (!manager_->CheckForPendingPackageOfType(softwarePackageName(), file, {}, record)) return false;
    if (!packageIsAuthentic(file)) {
        platform::logf(platform::LogLevel::Warning, "update: %s is not authentic: removed", file.c_str());
        cleanupUpdateFiles(file, record);
        return true;
    }
    const auto manifest = PZDFUManifest::initForFile(file, updatesPath());
    valid = true;
    fromVersion = record.version;
    toVersion = manifest.formattedVersion.value_or("");
    filename = file;
    return true;
}

// --- Answers ---

void PZUpdate::velmoraUpdateNotification(const platform::DistributedNotification& n) {
    const auto answer = UpdateIPC::readUpdaterResult(n.userInfo);
    if (!answer) {
        platform::log(platform::LogLevel::Warning, "update: a malformed updater result was ignored");
        return;
    }
    const auto result = static_cast<std::uint16_t>(answer->result);
    if (result == 17 && answer->productName == "firstrun") {
        auto& settings = PZSettings::sharedInstance();
        settings.setBool(true, kDaemonGlobalKeyFirstRunRequestSent);
        settings.setObject(platform::Value(versionString()), kDaemonGlobalKeyFirstRunRequestSentVersion);
        manager_->ProcessUpdateResult(CSoftwareUpdaterMgr::CheckUpdate, answer->contextId, result, 0);
        return;
    }
    const std::uint32_t handle = static_cast<std::uint32_t>(manager_->getUserVar(answer->contextId));
    auto it = handle ? updateContextDict_.find(handle) : updateContextDict_.end();
    const std::string type = it == updateContextDict_.end() ? std::string() : it->second.type;
    const std::string device = it == updateContextDict_.end() ? std::string() : it->second.deviceIdentifier;
    if (it != updateContextDict_.end()) watchRun(handle);

    switch (answer->messageId) {
        case 0:
            manager_->ProcessUpdateResult(CSoftwareUpdaterMgr::DownloadUpdate, answer->contextId, result, 0);
            if (type == "FW") {
                if (result == 0 || result == 2 || result == 7) {
                    endRun(handle);
                    if (result != 0) runFailed_ = true;
                    machine_.noFWUpdateFound(device);
                } else if (result == 1) {
                    endRun(handle);
                    bool valid = false;
                    std::string from, to, file;
                    const bool found = isPendingFWUpdateFound(device, valid, from, to, file);
                    if (found && valid) {
                        machine_.FWUpdateFound(device, from, to, file);
                    } else {
                        // A download without its record (it could not be kept) is a failed check,
                        // never "up to date".
                        if (!found) downloadLostItsRecord();
                        machine_.FWUpdateInvalid(device);
                    }
                }
            }
            break;
        case 1:
            manager_->ProcessUpdateResult(CSoftwareUpdaterMgr::InstallUpdate, answer->contextId, result, 0);
            if (type == "Install") {
                if (result == 3 || result == 15) {
                    // Installed: the installer's own notification ends the step (or the watch).
                } else if (result == 0 || result == 4 || result == 11 || result == 14) {
                    // The installer did not run through: no installer notification will come.
                    endRun(handle);
                    it->second.type = "InstallFailed";
                    runWentSilent(handle);
                }
            }
            break;
        case 2:
            manager_->ProcessUpdateResult(CSoftwareUpdaterMgr::DownloadInstallUpdate, answer->contextId, result, 0);
            if (type == "SW") {
                if (result == 0 || result == 2 || result == 7 || result == 3 || result == 15) {
                    endRun(handle);
                    if (result == 2 || result == 7) runFailed_ = true;
                    machine_.noSWUpdateFound();
                } else if (result == 14) {
                    endRun(handle);
                    bool valid = false;
                    std::string from, to, file;
                    const bool found = isPendingSWUpdateFound(valid, from, to, file);
                    if (found && valid) {
                        machine_.SWUpdateFoundFromVersion(from, to, file);
                    } else {
                        if (!found) downloadLostItsRecord();
                        machine_.SWUpdateInvalid();
                    }
                } else if (result == 4 || result == 11) {
                    // An answer the check has no use for: the step ends as failed at once.
                    endRun(handle);
                    runFailed_ = true;
                    machine_.SWUpdateInvalid();
                }
            }
            break;
        case 3: manager_->ProcessUpdateResult(CSoftwareUpdaterMgr::CheckUpdate, answer->contextId, result, 0); break;
        default: break;
    }
    if (result == 0 || result == 2 || result == 7 || result == 11) manager_->RemoveTemporaryFiles();
}

void PZUpdate::onInstallerNotification(const platform::DistributedNotification& n) {
    auto it = n.userInfo.find(UpdateIPC::kInstallerNotificationCode);
    const std::int64_t code = it != n.userInfo.end() && it->second.isNumber() ? it->second.integerValue() : -1;
    for (auto& [handle, context] : updateContextDict_)
        if (context.type == "Install") endRun(handle);
    if (code == 0) {
        machine_.SWUpdateCompleted();
    } else {
        machine_.SWUpdateCanceled();
        dropWindow();
    }
}

// --- Windows ---

std::shared_ptr<PZDevice> PZUpdate::lookupUpdateDevice(const std::string& identifier) const {
    auto& registry = PZDeviceUIRep::sharedInstance();
    auto device = registry.deviceForDeviceIdentifier(identifier);
    if (device && device->busType() == 1)
        if (auto twin = registry.findMatchForBluetoothDevice(device)) return twin;
    return device;
}

void PZUpdate::replaceWindow(std::unique_ptr<PZDFUWindowController> window) {
    presentationNoticeShown_ = false;
    if (window_) window_->cleanup();
    window_ = std::move(window);
}

void PZUpdate::dropWindow() {
    presentationNoticeShown_ = false;
    if (!window_) return;
    // The window may be in one of its own methods: it goes once that has returned.
    std::shared_ptr<PZDFUWindowController> old(window_.release());
    old->cleanup();
    platform::DispatchQueue::main().async([old] {});
}

void PZUpdate::showUpToDateNotification() {
    if (needAbort()) return;
    if (window_) {
        machine_.swUpToDateNotificationDismissed();
        return;
    }
    replaceWindow(std::make_unique<PZDFUWindowController>(PZDFUWindowController::kTypeUpToDate, nullptr));
    std::weak_ptr<bool> alive = alive_;
    window_->showWindowWithType(PZDFUWindowController::kTypeUpToDate, [this, alive](int) {
        if (!alive.lock()) return;
        dropWindow();
        machine_.swUpToDateNotificationDismissed();
    });
    // A check that could not be made says so instead of "up to date"; a build without its key never
    // can, so "later" would not help.
    if (runFailed_)
        window_->setNotice("SOFTWARE UPDATE",
                           missingKeyReason().empty()
                               ? "The update check did not succeed. Please try again later."
                               : "This build cannot check for updates: it holds no update key.");
}

// "Check now" during a slide show: no check runs then, and the user learns so instead of nothing.
void PZUpdate::showCheckAfterPresentationNotice() {
    platform::log(platform::LogLevel::Info,
                  "update: no check while a presentation runs: the user's check is to "
                  "be asked for again after it");
    if (window_) return;
    replaceWindow(std::make_unique<PZDFUWindowController>(PZDFUWindowController::kTypeUpToDate, nullptr));
    presentationNoticeShown_ = true;
    std::weak_ptr<bool> alive = alive_;
    window_->showWindowWithType(PZDFUWindowController::kTypeUpToDate, [this, alive](int) {
        if (alive.lock()) dropWindow();
    });
    window_->setNotice("SOFTWARE UPDATE",
                       "No update check during a presentation. Please check again when it has ended.");
}

void PZUpdate::showFWUpdateNotificationForDevice(const std::string& id, const std::string& from,
                                                 const std::string& to) {
    if (needAbort()) return;
    auto device = lookupUpdateDevice(id);
    if (!device) {
        machine_.FWUpdateCompleted(id, from, to);
        return;
    }
    replaceWindow(std::make_unique<PZDFUWindowController>(PZDFUWindowController::kTypeFirmware, device));
    std::weak_ptr<bool> alive = alive_;
    window_->showWindowWithType(PZDFUWindowController::kTypeFirmware, [this, alive, id, from, to](int code) {
        if (!alive.lock()) return;
        if (code == PZDFUWindowController::kCodeAccept) {
            machine_.updateNowButtonPressed(id);
        } else if (code == PZDFUWindowController::kCodeUpdatingClose) {
            dropWindow();
            machine_.FWUpdateCompleted(id, from, to);
        } else {
            dropWindow();
            machine_.fwUpdateNotificationDismissed();
        }
    });
}

void PZUpdate::showSWUpdateNotificationFromVersion(const std::string&, const std::string&) {
    if (needAbort()) return;
    replaceWindow(std::make_unique<PZDFUWindowController>(PZDFUWindowController::kTypeSoftware, nullptr));
    std::weak_ptr<bool> alive = alive_;
    window_->showWindowWithType(PZDFUWindowController::kTypeSoftware, [this, alive](int code) {
        if (!alive.lock()) return;
        if (code == PZDFUWindowController::kCodeUpdatingClose) return;
        if (code == PZDFUWindowController::kCodeAccept) {
            machine_.updateNowButtonPressed();
        } else {
            dropWindow();
            machine_.swUpdateNotificationDismissed();
        }
    });
}

// --- Installation ---

void PZUpdate::startFWUpdateForDevice(const std::string& id, const std::string& from, const std::string& to, bool retry) {
    auto device = lookupUpdateDevice(id);
    if (!device) {
        if (retry && window_)
            window_->retryFWUpdate();
        else
            machine_.FWUpdateCompleted(id, from, to);
        return;
    }
    std::string file;
    PendingRecord record;
    if (!manager_->CheckForPendingPackageOfType(CSoftwareUpdaterMgr::FirmwarePackageName(device->modelId()), file,
                                                CSoftwareUpdaterMgr::PackageIdentifierForDevice(device->modelId(),
                                                                                                device->unitId()),
                                                record, from)) {
        machine_.FWUpdateCompleted(id, from, to);
        return;
    }
    // The image goes to the remote from the very file that is verified here.
    if (!packageIsAuthentic(file)) {
        cleanupUpdateFiles(file, record);
        dropWindow();
        machine_.FWUpdateCompleted(id, from, to);
        return;
    }
    if (auto* analytics = PZAnalyticsReports::shared()) analytics->onDFUStartUpdateVersion(to, *device);
    if (!window_ || !window_->startFWUpdateWithFilename(file)) {
        dropWindow();
        machine_.FWUpdateCompleted(id, from, to);
    }
}

void PZUpdate::startSWUpdateFromVersion(const std::string&, const std::string&) {
    std::string file;
    PendingRecord record;
    if (manager_->CheckForPendingPackageOfType(softwarePackageName(), file, {}, record)) {
        performSoftwareUpdateWithRecord(record);
        return;
    }
    // Nothing left to install: the step ends once the machine waits for it.
    std::weak_ptr<bool> alive = alive_;
    platform::DispatchQueue::main().async([this, alive] {
        if (!alive.lock()) return;
        runFailed_ = true;
        dropWindow();
        machine_.SWUpdateCanceled();
    });
}

void PZUpdate::performSoftwareUpdateWithRecord(const PendingRecord& record) {
    platform::writePropertyList(platform::hostPath(kUpdateMarkerPath),
                                platform::Value(platform::Value::Dictionary{{"installerIsUpdate", true}}));
    cleanupVolumes();
    manager_->RestorePendingUpdates();
    const std::uint32_t before = manager_->LastSessionId();
    manager_->InstallPendingPackage(record);
    const std::uint32_t handle = newContext("Install", {}, 1);
    const std::uint32_t session = manager_->LastSessionId();
    if (session != before && manager_->HasSession(session)) {
        manager_->setUserVar(session, handle);
        watchRun(handle);
        return;
    }
    // The tool did not start: the installation ends as failed once the machine waits for it.
    updateContextDict_[handle].type = "InstallFailed";
    std::weak_ptr<bool> alive = alive_;
    platform::DispatchQueue::main().async([this, alive, handle] {
        if (alive.lock()) runWentSilent(handle);
    });
}

// --- Files ---

void PZUpdate::downloadLostItsRecord() {
    platform::log(platform::LogLevel::Warning,
                  "update: the updater tool downloaded a package whose pending record could not be kept");
    runFailed_ = true;
}

std::string PZUpdate::updatesPath() { return PathUtils::GetUpdatesFolder(); }

bool PZUpdate::verifyUpdatesPath() {
    const std::string folder = updatesPath();
    // The user's own folder, 0700, never reached through a link (a refusal is logged).
    return !folder.empty() && PathUtils::OpenUpdatesFolder(folder).valid();
}

int PZUpdate::authenticateFile(const std::string& name) {
    if (name.empty()) return 3;
    const std::string path = updatesPath() + "/" + name;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return 5;
    if (!std::filesystem::is_regular_file(path + ".sig", ec)) return 1;
    // The signature is read and decoded before the key is looked for: a damaged signature is
    // reported as such even when the key is missing too.
    std::vector<std::uint8_t> signatureText;
    if (!platform::readFile(path + ".sig", signatureText)) return 1;
    if (demalu::decodeSignatureText(std::string(signatureText.begin(), signatureText.end())).empty()) return 3;
    const std::string key = platform::Bundle::main().pathForResource(kUpdateKeyName, "pem");
    if (key.empty()) return 4;
    return demalu::AuthenticateData(path, path + ".sig", key).authenticate() == demalu::kAuthenticated ? 0 : 3;
}

void PZUpdate::cleanupUpdateFiles(const std::string& filename, const PendingRecord& record) {
    const std::string base = updatesPath() + "/" + filename;
    std::error_code ec;
    for (const char* suffix : {"", ".manifest", ".manifest.sig", ".sig"}) std::filesystem::remove(base + suffix, ec);
    manager_->ClearPendingRecord(record);
}

void PZUpdate::cleanupFWUpdateForDevice(const std::string& id, const std::string& from, const std::string& filename) {
    std::uint32_t model = 0, unit = 0;
    if (auto device = lookupUpdateDevice(id)) {
        model = device->modelId();
        unit = device->unitId();
    } else if (!parseIdentifier(id, model, unit)) {
        return;
    }
    PendingRecord record;
    record.name = CSoftwareUpdaterMgr::FirmwarePackageName(model);
    record.extension = "zip";
    record.version = from;
    char unitText[16];
    std::snprintf(unitText, sizeof unitText, "%08x", static_cast<unsigned>(unit));
    record.packageIdentifier = unitText;
    cleanupUpdateFiles(filename, record);
}

void PZUpdate::cleanupSWUpdateFromVersion(const std::string& from, const std::string& filename) {
    PendingRecord record;
    record.name = softwarePackageName();
    record.extension = "dmg";
    record.version = from;
    cleanupUpdateFiles(filename, record);
}

void PZUpdate::cleanupVolumes() {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(platform::hostPath("/Volumes"), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (isInstallerVolume(name)) platform::desktop::Workspace::shared().unmountAndEjectDeviceAtPath("/Volumes/" + name);
    }
}

