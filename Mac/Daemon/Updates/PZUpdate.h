#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Updates/PZUpdateStateMachine.h"

class PZDevice;
class PZDFUWindowController;
class PZDFUManifest;
namespace platform {
class Timer;
class DispatchTimer;
struct DistributedNotification;
}
namespace Velmora::VDeviceMgr::VUpdater {
class CSoftwareUpdaterMgr;
namespace Records::PendingUpdates {
struct tagOfRecord;
}
}  // namespace Velmora::VDeviceMgr::VUpdater

// The update controller: decides when to look for new application software and remote firmware,
// carries out what the update machines ask for (runs of the updater tool through the manager,
// pending packages and their signatures, the update window, installation and clean-up) and turns
// the tool's and the installers' answers into machine events. Main thread.
class PZUpdate : public PZUpdateStateMachineActions {
  public:
    using PendingRecord = Velmora::VDeviceMgr::VUpdater::Records::PendingUpdates::tagOfRecord;

    static constexpr auto kDefaultUpdateDelay = std::chrono::seconds(900);
    static constexpr auto kSevenDayPeriod = std::chrono::seconds(604800);
    static constexpr auto kSevenDayLeeway = std::chrono::seconds(60);
    static constexpr auto kSevenDayThreshold = std::chrono::seconds(601200);
    // A run of the updater tool that stays silent this long (setting "com.velmora.presenter.
    // updaterTimeout", minutes) has ended without an answer: the step ends as failed.
    static constexpr auto kDefaultToolSilence = std::chrono::minutes(5);
    static constexpr std::uint32_t kFirstModelId = 0x4C2E1;
    static constexpr const char* kUpdatesCheckDelayKey = "com.velmora.presenter.updatesCheckDelay";
    static constexpr const char* kUpdaterTimeoutKey = "com.velmora.presenter.updaterTimeout";
    static constexpr const char* kOnboardingBundleIdentifier = "com.velmora.Onboarding";
    static constexpr const char* kUpdateMarkerPath = "/tmp/vornPresenterUpdate.plist";
    // The bundle resource (type "pem") that packages are checked with; the build puts it there.
    static constexpr const char* kUpdateKeyName = "Velmora Updater Public Key";

    PZUpdate();
    ~PZUpdate() override;
    PZUpdate(const PZUpdate&) = delete;
    PZUpdate& operator=(const PZUpdate&) = delete;

    // The controller, set up on first use.
    static PZUpdate& sharedInstance();
    // Null restores the shared controller.
    static void setSharedInstanceForTesting(PZUpdate* controller);
    // Connects the device objects' arrivals and removals and the settings window's "Check now" to
    // the shared controller (the application does so at start).
    static void installHooks();
    // Machine, manager, installation id and observers; once.
    void initOnce();

    // Triggers.
    void setNeedDeviceUpdateCheck(bool need) { needDeviceUpdateCheck_ = need; }
    bool needDeviceUpdateCheck() const { return needDeviceUpdateCheck_; }
    void scheduleCheckingForUpdates();
    void cancelAutomaticCheckForUpdates();
    void startSevenDayTimer();
    void performFirstRunRequestIfNeeded();
    void userUpdateCheck() { performUpdateCheck(true); }
    virtual void deviceWasConnected(PZDevice& device);
    virtual void deviceWasRemoved(PZDevice& device);
    void abortCurrentOperation();
    bool updateInProgress() const { return machine_.isUpdateInProgress(); }
    void handleSoftwareAutoUpdate();

    void startCheckingForUpdates();
    void performUpdateCheck(bool userInitiated);
    void updateCheckForDevice(PZDevice& device);
    void forceFirmwareUpdateForDevice(PZDevice& device);
    void handlePresentationStart() { presentationRunning_ = true; }
    void handlePresentationEnd() { presentationRunning_ = false; }
    bool isOnboardingRunning() const;
    bool needAbort();
    double updateDelay() const;
    // The version the first-run answer is recorded for: the bundle's short version.
    std::string versionString() const;

    // The machines' requests.
    void checkFWUpdate(const std::string& device) override;
    void checkFWUpdateForVersion(const std::string& device, const std::string& version) override;
    void checkPendingFWUpdate(const std::string& device) override;
    void cleanupFWUpdateForDevice(const std::string& device, const std::string& from, const std::string& filename) override;
    void showFWUpdateNotificationForDevice(const std::string& device, const std::string& from,
                                           const std::string& to) override;
    void startFWUpdateForDevice(const std::string& device, const std::string& from, const std::string& to,
                                bool retry) override;
    void checkSWUpdate() override { checkSWUpdateForVersion({}); }
    void checkSWUpdateForVersion(const std::string& version) override;
    void checkPendingSWUpdate() override;
    void cleanupSWUpdateFromVersion(const std::string& from, const std::string& filename) override;
    void showSWUpdateNotificationFromVersion(const std::string& from, const std::string& to) override;
    void startSWUpdateFromVersion(const std::string& from, const std::string& to) override;
    void showUpToDateNotification() override;

    // Why no run of the updater tool could serve this program now (the build has no update key, the
    // tool's bundle has none, or no session bus carries the tool's answers); empty when one can.
    std::string toolUnavailableReason() const;
    // Why no check can ever be made with this build's bundles (empty: the program and its updater tool
    // both hold the update key).
    static std::string missingKeyReason();

    // Answers of the updater tool and the installers.
    void velmoraUpdateNotification(const platform::DistributedNotification& notification);
    void onInstallerNotification(const platform::DistributedNotification& notification);

    // Files.
    static std::string updatesPath();
    bool verifyUpdatesPath();
    // 0 verified; 1 signature unreadable; 3 not verified; 4 no public key; 5 no package.
    int authenticateFile(const std::string& name);
    void cleanupUpdateFiles(const std::string& filename, const PendingRecord& record);
    void cleanupVolumes();
    static std::string softwarePackageName() { return "vornpresenter"; }

    PZUpdateStateMachine& updateStateMachine() { return machine_; }
    Velmora::VDeviceMgr::VUpdater::CSoftwareUpdaterMgr& softwareUpdateMgr() { return *manager_; }
    PZDFUWindowController* updateWindowController() const { return window_.get(); }
    bool presentationRunning() const { return presentationRunning_; }
    bool hasUpdateCheckTimer() const;
    std::uint32_t contextHandle() const { return contextHandle_; }

  private:
    // A download reported done whose pending record cannot be found: the run counts as failed.
    void downloadLostItsRecord();
    struct Context {
        std::string type;  // "FW", "SW", or "Install" for an installation the user started
        std::string deviceIdentifier;
        std::uint32_t messageId = 0;
        std::unique_ptr<platform::DispatchTimer> watchdog;
    };

    bool isSetUp(const char* what) const;
    std::shared_ptr<PZDevice> lookupUpdateDevice(const std::string& identifier) const;
    void internalCheckFWUpdate(const std::string& identifier, const std::string& version);
    void internalCheckSWUpdate(const std::string& version);
    void internalCheckPendingFWUpdate(const std::string& identifier);
    void internalCheckPendingSWUpdate();
    bool isPendingFWUpdateFound(const std::string& identifier, bool& valid, std::string& fromVersion,
                                std::string& toVersion, std::string& filename);
    bool isPendingSWUpdateFound(bool& valid, std::string& fromVersion, std::string& toVersion, std::string& filename);
    bool packageIsAuthentic(const std::string& filename);
    void performSoftwareUpdateWithRecord(const PendingRecord& record);
    std::uint32_t newContext(const std::string& type, const std::string& device, std::uint32_t messageId);
    // Restarts the silence watch of a run (a handle of 0: nothing).
    void watchRun(std::uint32_t handle);
    void endRun(std::uint32_t handle);
    // `tell`: log the end (false when the reason was logged already).
    void runWentSilent(std::uint32_t handle, bool tell = true);
    // False when the tool cannot serve (nothing is to be started then), with the reason logged:
    // at each of the user's checks, but only once per reason for the automatic ones.
    bool toolCanServe(bool userInitiated);
    void showCheckAfterPresentationNotice();
    void replaceWindow(std::unique_ptr<PZDFUWindowController> window);
    void dropWindow();
    std::chrono::steady_clock::duration toolSilence() const;
    bool autoUpdateOn() const;

    PZUpdateStateMachine machine_;
    std::shared_ptr<Velmora::VDeviceMgr::VUpdater::CSoftwareUpdaterMgr> manager_;
    std::unique_ptr<PZDFUWindowController> window_;
    std::shared_ptr<platform::Timer> updateCheckTimer_;
    std::unique_ptr<platform::DispatchTimer> sevenDayTimer_;
    std::optional<std::chrono::steady_clock::time_point> runTimerDate_;
    bool presentationRunning_ = false;
    bool needDeviceUpdateCheck_ = false;
    std::map<std::uint32_t, Context> updateContextDict_;
    std::uint32_t contextHandle_ = 0;
    // A step of the running check failed (no answer, a refused or failed download): the user's
    // check then ends with an error instead of "up to date".
    bool runFailed_ = false;
    // The window shows only that a check asked for during a presentation did not run.
    bool presentationNoticeShown_ = false;
    bool initialised_ = false;
    std::string unavailableLogged_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
