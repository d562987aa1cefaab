#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Mac/VornMgrUpdater/VDemaluSession.h"
#include "Notices/UINotificationMgr.h"
#include "Updates/PackageDescriptions.h"
#include "Updates/PendingUpdates.h"
#include "Updates/SkippedUpdates.h"

namespace demalu {
class Process;
}

namespace Velmora::VDeviceMgr::VUpdater {

// Turns download, install and check requests into runs of the updater tool (one session per
// package while the tool works), processes the tool's results into the pending, skipped and history
// records, and installs waiting packages one after another. A click on its pending-updates banner
// (system notification 0) installs the waiting packages. Main thread only.
class CSoftwareUpdaterMgr : public VSubscriber<UI::Notifications::IUINotificationMgrEvent::Event> {
  public:
    enum Action : std::int32_t {
        Nothing = 0,
        DownloadUpdate = 1,
        InstallUpdate = 2,
        DownloadInstallUpdate = 3,
        CheckUpdate = 4,
        DownloadInstallUpdateWithElevation = 5,
    };
    using PackagePtr = std::shared_ptr<Package::ISoftwarePackageDescription>;
    using PendingRecord = Records::PendingUpdates::tagOfRecord;

    struct SessionData {
        std::shared_ptr<VDemaluSession> session;
        PackagePtr package;
        bool automatic = false;
        bool uiFlag = false;
        bool forced = false;
        bool completed = false;
        Action action = Nothing;
        std::uint64_t userValue = 0;
        // The run's tool while it may still run (none when a test launched it).
        std::shared_ptr<demalu::Process> tool;
    };
    using SessionTable = std::map<std::uint32_t, SessionData>;

    explicit CSoftwareUpdaterMgr(std::string uid);
    ~CSoftwareUpdaterMgr() override;

    void ShutDown(bool clearPending);

    bool DownloadFirmwarePackage(bool automatic, std::uint64_t modelId, std::uint64_t unitId,
                                 const std::string& version, bool uiFlag, std::uint64_t userValue);
    bool DownloadVornMgrPackage(bool automatic, bool uiFlag, std::uint64_t userValue, const std::string& name);
    bool DownloadFirstRunPackage(bool automatic);
    bool DownloadVornPortablePackage(Action action, bool, bool, std::uint64_t userValue, const std::string& name);
    bool DownloadVideoPackage(bool automatic, std::uint64_t value);
    bool DownloadPellmarkPackage(bool automatic, std::uint64_t value);
    bool DownloadZundlePackage(bool automatic);
    bool DownloadUnknownDevicePackage(bool automatic, std::uint64_t value, std::uint16_t second, bool uiFlag);
    bool InstallFirmwarePackage(std::uint64_t modelId, std::uint64_t unitId, const std::string& version);
    bool DownloadImagePackage(bool, std::uint64_t) { return true; }

    bool DoAction(Action action, const PackagePtr& package, bool automatic, bool uiFlag, std::uint32_t value,
                  std::uint64_t userValue);
    SessionTable::iterator FindSoftwarePackageDescription(const PackagePtr& package);
    // Processes one result of the tool; the session's product name (empty for an unknown id).
    std::string ProcessUpdateResult(Action action, std::uint32_t sessionId, std::uint16_t result,
                                    std::uint16_t exitCode);
    virtual void OnDownloadResult(SessionData& session, std::uint16_t result, std::uint16_t exitCode);
    virtual void OnInstallResult(SessionData& session, std::uint16_t result, std::uint16_t exitCode);
    virtual void OnDownloadInstallResult(SessionData& session, std::uint16_t result, std::uint16_t exitCode);
    // A check run answers once: any answer ends its session.
    virtual void OnCheckResult(SessionData& session, std::uint16_t result);
    void PostNotification(const SessionData& session, std::uint16_t result);
    void setUserVar(std::uint32_t sessionId, std::uint64_t value);
    std::uint64_t getUserVar(std::uint32_t sessionId) const;
    bool HasSession(std::uint32_t sessionId) const { return sessions_.count(sessionId) != 0; }
    // The registered session that carries this user value, if any.
    std::optional<std::uint32_t> SessionForUserVar(std::uint64_t value) const;
    std::uint32_t LastSessionId() const { return counter_; }
    // Drops a session whose run will never answer (its tool did not start or went silent), and ends
    // its tool if that still runs: a tool given up on must not download on for hours unheard.
    void ForgetSession(std::uint32_t sessionId);
    void AbortCurrentOperation();

    bool CheckForPendingPackages();
    bool CheckForPendingPackageOfType(const std::string& name, std::string& fileName,
                                      const std::string& packageIdentifier, PendingRecord& record);
    bool CheckForPendingPackageOfType(const std::string& name, std::string& fileName,
                                      const std::string& packageIdentifier, PendingRecord& record,
                                      const std::string& version);
    bool ClearPendingRecord(const PendingRecord& record);
    bool RecordPendingUpdate(const PackagePtr& package, bool force, bool userInitiated);
    bool UpdatePendingUpdate(const PackagePtr& package, const Records::PendingUpdates::PendingUpdates::Modifier& modifier);
    bool RemovePendingUpdate(const PackagePtr& package);
    bool RemoveOlderPendingUpdate(const PackagePtr& package);
    bool removeOlderPendingUpdate(std::uint32_t sessionId);
    bool RemoveSkippedUpdate(const PackagePtr& package);
    std::uint32_t SkipPendingPackages();
    void RestorePendingUpdates();
    void InstallPendingPackages();
    void InstallPendingPackage(const PendingRecord& record);
    void InstallPendingPackage();
    void InstallForcedPackage();
    bool FirstPrioritizedPendingPackage(PendingRecord& record);
    void OnNextPendingPackage();

    static std::string FirmwarePackageName(std::uint64_t modelId);
    static std::string PackageIdentifierForDevice(std::uint64_t modelId, std::uint64_t unitId);
    void RemoveTemporaryFiles();

    void OnUINotificationActivated(UI::Notifications::NotificationId id) override;
    void OnUINotificationDismissed(UI::Notifications::NotificationId) override {}
    void SetNotificationTexts(std::string t1, std::string t2, std::string t3);
    void NotifyPendingUpdates();
    void SendResultToUINotification(const SessionData&, std::uint16_t) { NotifyPendingUpdates(); }
    bool QueryAutomaticCheckPolicy(const PackagePtr&) const { return true; }
    std::uint32_t QueryUpdateCheckDelay() const { return 0; }
    std::vector<std::string> GetAdditionalQueryStrings() const { return {}; }
    std::string GetVornMgrWindowHandle() const { return {}; }

    const SessionTable& sessions() const { return sessions_; }
    const std::string& uid() const { return uid_; }
    bool pendingInstall() const { return pendingInstall_; }
    bool forcedInstall() const { return forcedInstall_; }
    bool installRunning() const { return installRunning_; }
    Records::PendingUpdates::PendingUpdates& pending();

  private:
    Records::SkippedUpdates::SkippedUpdates& skipped();
    void ensureHistory();
    bool matchesPackage(const PendingRecord& r, const PackagePtr& package) const;

    std::uint32_t counter_ = 0;
    SessionTable sessions_;
    bool pendingInstall_ = false;
    bool forcedInstall_ = false;
    bool installRunning_ = false;
    std::unique_ptr<Records::PackageHistory> history_;
    std::unique_ptr<Records::PendingUpdates::PendingUpdates> pending_;
    std::unique_ptr<Records::SkippedUpdates::SkippedUpdates> skipped_;
    std::string texts_[3];
    std::string uid_;
};

}  // namespace Velmora::VDeviceMgr::VUpdater
