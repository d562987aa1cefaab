#include "Updates/CSoftwareUpdaterMgr.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "Updates/CompareVersion.h"
#include "Updates/PathUtils.h"
#include "Updates/UpdateIPC.h"
#include "Updates/VExternalSoftwareUpdater.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"

namespace Velmora::VDeviceMgr::VUpdater {

using Package::CPendingPackageDescription;
using Records::PendingUpdates::PendingUpdates;
using Utils::String::CompareVersion::CompareVersion;

namespace {
constexpr std::uint32_t kTopRank = 0xFFFFFFFFu;

bool sameProduct(const CSoftwareUpdaterMgr::PendingRecord& r, const CSoftwareUpdaterMgr::PackagePtr& p) {
    return r.name == p->GetProductName() && r.extension == p->GetProductExtension() &&
           r.packageIdentifier == p->GetUniquePackageIdentifier();
}

// The install chains hand a record to the tool as a description that carries no package
// identifier, so a record with one could never be marked or removed afterwards: the chains pass
// over such records (firmware, which goes to the remote through the update window anyway).
bool installableByChain(const CSoftwareUpdaterMgr::PendingRecord& r) { return r.packageIdentifier.empty(); }
}  // namespace

CSoftwareUpdaterMgr::CSoftwareUpdaterMgr(std::string uid) : uid_(std::move(uid)) {
    // Asks for queued delivery; the banner manager serves every subscriber on the main thread.
    subscribe(UI::Notifications::UINotificationMgr::GetInstance(), kDeliveryQueued);
}

CSoftwareUpdaterMgr::~CSoftwareUpdaterMgr() {
    skipped_.reset();
    pending_.reset();
    history_.reset();
    sessions_.clear();
}

PendingUpdates& CSoftwareUpdaterMgr::pending() {
    if (!pending_) pending_ = std::make_unique<PendingUpdates>();
    return *pending_;
}

Records::SkippedUpdates::SkippedUpdates& CSoftwareUpdaterMgr::skipped() {
    if (!skipped_) skipped_ = std::make_unique<Records::SkippedUpdates::SkippedUpdates>();
    return *skipped_;
}

void CSoftwareUpdaterMgr::ensureHistory() {
    if (!history_) history_ = std::make_unique<Records::PackageHistory>();
}

void CSoftwareUpdaterMgr::ShutDown(bool clearPending) {
    if (!clearPending || !pending_) return;
    std::vector<PendingRecord> removed;
    pending_->PopAll(removed);
}

bool CSoftwareUpdaterMgr::DownloadFirmwarePackage(bool automatic, std::uint64_t modelId, std::uint64_t unitId,
                                                  const std::string& version, bool uiFlag, std::uint64_t userValue) {
    return DoAction(DownloadUpdate,
                    std::make_shared<Package::CVDeviceFirmwarePackageDescription>(modelId, unitId, version),
                    automatic, uiFlag, 0, userValue);
}

bool CSoftwareUpdaterMgr::DownloadVornMgrPackage(bool automatic, bool uiFlag, std::uint64_t userValue,
                                                 const std::string& name) {
    return DoAction(DownloadInstallUpdate, std::make_shared<Package::CVornMgrPackagePackageDescription>(name),
                    automatic, uiFlag, 0, userValue);
}

bool CSoftwareUpdaterMgr::DownloadFirstRunPackage(bool automatic) {
    return DoAction(CheckUpdate, std::make_shared<Package::CVornMgrFirstRunPackageDescription>(), automatic, true, 0,
                    0);
}

bool CSoftwareUpdaterMgr::DownloadVornPortablePackage(Action action, bool, bool, std::uint64_t userValue,
                                                      const std::string& name) {
    return DoAction(action, std::make_shared<Package::CVornMgrPortPackagePackageDescription>(name), true, false, 0,
                    userValue);
}

bool CSoftwareUpdaterMgr::DownloadVideoPackage(bool automatic, std::uint64_t value) {
    return DoAction(DownloadInstallUpdate, std::make_shared<Package::CVDeviceVideoPackageDescription>(value), automatic,
                    false, 0, 0);
}

bool CSoftwareUpdaterMgr::DownloadPellmarkPackage(bool automatic, std::uint64_t) {
    return DoAction(DownloadInstallUpdate, std::make_shared<Package::CPellmarkPackageDescription>(), automatic, false,
                    0, 0);
}

bool CSoftwareUpdaterMgr::DownloadZundlePackage(bool automatic) {
    return DoAction(DownloadInstallUpdate, std::make_shared<Package::CVDeviceZundlePackageDescription>(), automatic,
                    false, 0, 0);
}

bool CSoftwareUpdaterMgr::DownloadUnknownDevicePackage(bool automatic, std::uint64_t value, std::uint16_t second,
                                                       bool uiFlag) {
    return DoAction(DownloadUpdate,
                    std::make_shared<Package::CUnknownDevicePackageDescription>(static_cast<std::uint16_t>(value),
                                                                                second),
                    automatic, uiFlag, 0, 0);
}

bool CSoftwareUpdaterMgr::InstallFirmwarePackage(std::uint64_t modelId, std::uint64_t unitId,
                                                 const std::string& version) {
    return DoAction(InstallUpdate,
                    std::make_shared<Package::CVDeviceFirmwarePackageDescription>(modelId, unitId, version), false,
                    true, 0, 0);
}

CSoftwareUpdaterMgr::SessionTable::iterator CSoftwareUpdaterMgr::FindSoftwarePackageDescription(
    const PackagePtr& package) {
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
        if (package && package->Compare(it->second.package.get())) return it;
    return sessions_.end();
}

bool CSoftwareUpdaterMgr::DoAction(Action action, const PackagePtr& package, bool automatic, bool uiFlag,
                                   std::uint32_t, std::uint64_t userValue) {
    if (!package) return false;
    if (FindSoftwarePackageDescription(package) != sessions_.end()) return false;
    std::shared_ptr<VDemaluSession> session = VDemaluSession::CreateInstance(++counter_);
    session->SetApplication(package->GetApplicationName(), package->GetApplicationVersion());
    session->SetBrand(package->GetBrand());
    session->SetBusinessName(package->GetBusinessName());
    session->SetProduct(package->GetProductName(), package->GetProductVersion(), package->GetProductExtension());
    session->SetParameter("copyDirectory", package->GetTargetDirectory(), true);
    session->SetParameter("success", package->GetSuccessResultCodeSet(), true);
    session->SetParameter("cancel", package->GetCancelResultCodeSet(), true);
    session->SetParameter("failure", package->GetFailureResultCodeSet(), true);
    const auto queries = package->GetQueryStrings();
    session->SetParameter("queryString", std::vector<std::string>(queries.begin(), queries.end()), true);
    session->SetParameter("queryString", GetAdditionalQueryStrings(), true);
    session->SetParameter("skipElevated", action == DownloadInstallUpdate ? "1" : "", true);
    session->SetParameter("uid", uid_);
    if (const auto id = package->GetUniquePackageIdentifier(); !id.empty()) session->SetParameter("packageIdentifier", id);

    SessionData data;
    data.session = session;
    data.package = package;
    data.automatic = automatic;
    data.uiFlag = uiFlag;
    data.action = action == DownloadInstallUpdateWithElevation ? DownloadInstallUpdate : action;
    data.userValue = userValue;
    const std::uint32_t id = session->GetSessionId();
    sessions_[id] = data;

    VExternalSoftwareUpdater updater(session);
    bool started = false;
    switch (action) {
        case DownloadUpdate: started = updater.DownloadUpdate(); break;
        case InstallUpdate: started = updater.InstallUpdate(); break;
        case DownloadInstallUpdate:
        case DownloadInstallUpdateWithElevation: started = updater.DownloadAndInstallUpdate(); break;
        case CheckUpdate: started = updater.CheckUpdate(); break;
        default: return true;
    }
    // A run that never started will never answer: its session must not block the next request
    // for the same package. The caller learns of it through its own time-out.
    if (!started)
        sessions_.erase(id);
    else if (auto it = sessions_.find(id); it != sessions_.end())
        it->second.tool = updater.tool();
    return true;
}

std::string CSoftwareUpdaterMgr::ProcessUpdateResult(Action action, std::uint32_t sessionId, std::uint16_t result,
                                                     std::uint16_t exitCode) {
    auto it = sessions_.find(sessionId);
    if (it == sessions_.end()) return {};
    ensureHistory();
    SessionData& s = it->second;
    switch (action) {
        case DownloadUpdate: OnDownloadResult(s, result, exitCode); break;
        case InstallUpdate: OnInstallResult(s, result, exitCode); break;
        case DownloadInstallUpdate: OnDownloadInstallResult(s, result, exitCode); break;
        case CheckUpdate: OnCheckResult(s, result); break;
        default: break;
    }
    const std::string product = s.package->GetProductName();
    history_->AppendHistory(sessionId, s.package->GetApplicationName(), s.package->GetApplicationVersion(), product,
                            product, s.automatic, static_cast<std::uint16_t>(action), result, s.completed);
    if (s.completed) {
        sessions_.erase(it);
        if (result == 15)
            pendingInstall_ = false;
        else
            OnNextPendingPackage();
    } else if (result == 2) {
        sessions_.erase(it);
    }
    return product;
}

void CSoftwareUpdaterMgr::OnDownloadResult(SessionData& s, std::uint16_t result, std::uint16_t) {
    switch (result) {
        case 0:
        case 2:
        case 7: s.completed = true; break;
        case 1:
            s.completed = true;
            RecordPendingUpdate(s.package, s.forced, !s.automatic);
            break;
        case 13: s.forced = true; break;
        default: break;
    }
    PostNotification(s, result);
}

void CSoftwareUpdaterMgr::OnInstallResult(SessionData& s, std::uint16_t result, std::uint16_t exitCode) {
    switch (result) {
        case 0:
        case 15:
            s.completed = true;
            installRunning_ = false;
            break;
        case 3:
            s.completed = true;
            installRunning_ = false;
            RemovePendingUpdate(s.package);
            RemoveSkippedUpdate(s.package);
            break;
        case 4:
        case 11:
            s.completed = true;
            installRunning_ = false;
            UpdatePendingUpdate(s.package, [exitCode](PendingRecord& r) {
                r.result = exitCode;
                r.status = 2;
            });
            break;
        default: break;
    }
    PostNotification(s, result);
}

void CSoftwareUpdaterMgr::OnDownloadInstallResult(SessionData& s, std::uint16_t result, std::uint16_t) {
    switch (result) {
        case 0:
        case 4:
        case 7:
        case 11: s.completed = true; break;
        case 3:
            s.completed = true;
            RemoveSkippedUpdate(s.package);
            break;
        case 14:
            s.completed = true;
            RecordPendingUpdate(s.package, false, true);
            break;
        default: break;
    }
    PostNotification(s, result);
}

void CSoftwareUpdaterMgr::OnCheckResult(SessionData& s, std::uint16_t result) {
    s.completed = true;
    PostNotification(s, result);
}

void CSoftwareUpdaterMgr::PostNotification(const SessionData& s, std::uint16_t result) {
    platform::Value::Dictionary info{{"DemaluResult", platform::Value(static_cast<long long>(result))},
                                     {"ProductName", platform::Value(s.package->GetProductName())}};
    platform::NotificationCenter::defaultCenter().post("Software Updater Notification", nullptr,
                                                       platform::Value(std::move(info)));
}

void CSoftwareUpdaterMgr::setUserVar(std::uint32_t sessionId, std::uint64_t value) {
    if (auto it = sessions_.find(sessionId); it != sessions_.end()) it->second.userValue = value;
}

std::uint64_t CSoftwareUpdaterMgr::getUserVar(std::uint32_t sessionId) const {
    auto it = sessions_.find(sessionId);
    return it == sessions_.end() ? 0 : it->second.userValue;
}

std::optional<std::uint32_t> CSoftwareUpdaterMgr::SessionForUserVar(std::uint64_t value) const {
    for (const auto& [id, s] : sessions_)
        if (s.userValue == value) return id;
    return std::nullopt;
}

void CSoftwareUpdaterMgr::ForgetSession(std::uint32_t sessionId) {
    auto it = sessions_.find(sessionId);
    if (it == sessions_.end()) return;
    if (it->second.tool && it->second.tool->terminate())
        platform::logf(platform::LogLevel::Warning,
                       "update: the updater tool given up on (process %d) is ended",
                       it->second.tool->processIdentifier());
    sessions_.erase(it);
}

void CSoftwareUpdaterMgr::AbortCurrentOperation() {
    for (const auto& [id, s] : sessions_) {
        if (s.action != DownloadUpdate && s.action != DownloadInstallUpdate) continue;
        UpdateIPC::postAbortRequest();
        return;
    }
}

bool CSoftwareUpdaterMgr::CheckForPendingPackages() {
    return static_cast<bool>(pending().FindRecord([](const PendingRecord& r) { return !r.force; }));
}

bool CSoftwareUpdaterMgr::CheckForPendingPackageOfType(const std::string& name, std::string& fileName,
                                                       const std::string& packageIdentifier, PendingRecord& record) {
    return CheckForPendingPackageOfType(name, fileName, packageIdentifier, record, {});
}

bool CSoftwareUpdaterMgr::CheckForPendingPackageOfType(const std::string& name, std::string& fileName,
                                                       const std::string& packageIdentifier, PendingRecord& record,
                                                       const std::string& version) {
    auto& records = pending();
    auto element = records.FindRecord([&](const PendingRecord& r) {
        return !r.force && r.name == name && r.packageIdentifier == packageIdentifier &&
               (version.empty() || r.version == version);
    });
    if (!element) return false;
    records.ReadRecord(element, record);
    fileName = record.name + "_" + record.version +
               (record.packageIdentifier.empty() ? std::string() : "_" + record.packageIdentifier) + "." +
               record.extension;
    return true;
}

bool CSoftwareUpdaterMgr::ClearPendingRecord(const PendingRecord& record) {
    return pending().RemoveRecord([&](const PendingRecord& r) {
        return r.name == record.name && r.extension == record.extension && r.version == record.version;
    });
}

bool CSoftwareUpdaterMgr::matchesPackage(const PendingRecord& r, const PackagePtr& p) const {
    return sameProduct(r, p) && r.version == p->GetProductVersion();
}

bool CSoftwareUpdaterMgr::RecordPendingUpdate(const PackagePtr& package, bool force, bool userInitiated) {
    auto& records = pending();
    skipped();
    if (!package) return false;
    const auto record =
        Adapters::CreatePendingUpdatesRecord(package.get(), [force](PendingRecord& r) { r.force = force; });
    if (!force && !userInitiated && skipped().HasRecord(Adapters::CreateSkippedUpdatesRecord(record))) return false;
    records.RemoveRecord([&](const PendingRecord& r) {
        return sameProduct(r, package) && CompareVersion(r.version, record.version) == -1;
    });
    const bool newerWaits = static_cast<bool>(records.FindRecord([&](const PendingRecord& r) {
        return sameProduct(r, package) && CompareVersion(r.version, record.version) == 1;
    }));
    if (!newerWaits) records.InsertRecord(record, force || userInitiated);
    return true;
}

bool CSoftwareUpdaterMgr::UpdatePendingUpdate(const PackagePtr& package, const PendingUpdates::Modifier& modifier) {
    if (!pending_ || !modifier || !package) return false;
    return pending_->ModifyRecord([&](const PendingRecord& r) { return matchesPackage(r, package); }, modifier);
}

bool CSoftwareUpdaterMgr::RemovePendingUpdate(const PackagePtr& package) {
    if (!package || !pending_) return false;
    return pending_->RemoveRecord([&](const PendingRecord& r) { return matchesPackage(r, package); });
}

bool CSoftwareUpdaterMgr::RemoveOlderPendingUpdate(const PackagePtr& package) {
    if (!package) return false;
    return pending().RemoveRecord([&](const PendingRecord& r) {
        return sameProduct(r, package) && CompareVersion(package->GetProductVersion(), r.version) == 1;
    });
}

bool CSoftwareUpdaterMgr::removeOlderPendingUpdate(std::uint32_t sessionId) {
    auto it = sessions_.find(sessionId);
    return it != sessions_.end() && RemoveOlderPendingUpdate(it->second.package);
}

bool CSoftwareUpdaterMgr::RemoveSkippedUpdate(const PackagePtr& package) {
    if (!skipped_ || !package) return false;
    return skipped_->RemoveRecord(Adapters::CreateSkippedUpdatesRecord(package.get()));
}

std::uint32_t CSoftwareUpdaterMgr::SkipPendingPackages() {
    if (pendingInstall_) return 0;
    std::vector<PendingRecord> moved;
    pending().PopAll(moved);
    for (const auto& r : moved) skipped().PushRecord(Adapters::CreateSkippedUpdatesRecord(r));
    return static_cast<std::uint32_t>(moved.size());
}

void CSoftwareUpdaterMgr::RestorePendingUpdates() {
    if (pendingInstall_ || forcedInstall_) return;
    UI::Notifications::UINotificationMgr::GetInstance()->RemoveNotification(0);
    pendingInstall_ = true;
    pending().ModifyEach([](const PendingRecord& r) { return r.status == 1 || r.status == 2; },
                         [](PendingRecord& r) { r.status = 0; });
}

void CSoftwareUpdaterMgr::InstallPendingPackages() {
    if (pendingInstall_ || forcedInstall_) return;
    RestorePendingUpdates();
    PendingRecord record;
    pendingInstall_ = FirstPrioritizedPendingPackage(record);
    InstallPendingPackage(record);
}

bool CSoftwareUpdaterMgr::FirstPrioritizedPendingPackage(PendingRecord& record) {
    for (std::uint32_t rank : {kTopRank, 0u, 1u}) {
        auto element = pending().FindRecord(
            [rank](const PendingRecord& r) { return r.status == 0 && r.rank == rank && installableByChain(r); });
        if (element) return pending().ReadRecord(element, record);
    }
    return false;
}

void CSoftwareUpdaterMgr::InstallPendingPackage(const PendingRecord& record) {
    if (!pendingInstall_ && !forcedInstall_) {
        installRunning_ = false;
        return;
    }
    auto package = std::make_shared<CPendingPackageDescription>(record);
    DoAction(InstallUpdate, package, false, true, 0, 0);
    UpdatePendingUpdate(package, [](PendingRecord& r) {
        r.attempt += 1;
        r.status = 1;
    });
}

void CSoftwareUpdaterMgr::InstallPendingPackage() {
    if (!pendingInstall_) return;
    installRunning_ = true;
    PendingRecord record;
    pendingInstall_ = FirstPrioritizedPendingPackage(record);
    InstallPendingPackage(record);
}

void CSoftwareUpdaterMgr::InstallForcedPackage() {
    if (pendingInstall_) return;
    auto& records = pending();
    auto element = records.FindRecord(
        [](const PendingRecord& r) { return r.force && r.status == 0 && installableByChain(r); });
    forcedInstall_ = static_cast<bool>(element);
    if (!forcedInstall_) return;
    PendingRecord record;
    records.ReadRecord(element, record);
    installRunning_ = true;
    InstallPendingPackage(record);
}

void CSoftwareUpdaterMgr::OnNextPendingPackage() {
    if (installRunning_) return;
    if (!forcedInstall_ && pendingInstall_)
        InstallPendingPackage();
    else
        InstallForcedPackage();
}

std::string CSoftwareUpdaterMgr::FirmwarePackageName(std::uint64_t modelId) {
    return Package::CVDeviceFirmwarePackageDescription(modelId, 0, {}).GetProductName();
}

std::string CSoftwareUpdaterMgr::PackageIdentifierForDevice(std::uint64_t modelId, std::uint64_t unitId) {
    return Package::CVDeviceFirmwarePackageDescription(modelId, unitId, {}).GetUniquePackageIdentifier();
}

void CSoftwareUpdaterMgr::RemoveTemporaryFiles() {
    // Any waiting record keeps its files, forced ones included (their installation is still due).
    if (pending().FindRecord({}) || !sessions_.empty()) return;
    const std::string folder = PathUtils::GetUpdatesFolder();
    if (folder.empty()) return;
    // Through the folder's descriptor: a link in its place leads nowhere.
    const auto fd = PathUtils::OpenUpdatesFolder(folder);
    if (!fd.valid()) return;
    for (const auto& name : platform::raised::entryNames(fd.get()).value_or(std::vector<std::string>{}))
        if (name.find(".zip") != std::string::npos || name.find("payload") != std::string::npos)
            ::unlinkat(fd.get(), name.c_str(), 0);
}

void CSoftwareUpdaterMgr::OnUINotificationActivated(UI::Notifications::NotificationId id) {
    if (id == 0) InstallPendingPackages();
}

void CSoftwareUpdaterMgr::SetNotificationTexts(std::string t1, std::string t2, std::string t3) {
    texts_[0] = std::move(t1);
    texts_[1] = std::move(t2);
    texts_[2] = std::move(t3);
}

void CSoftwareUpdaterMgr::NotifyPendingUpdates() {
    UI::Notifications::UINotificationMgr::GetInstance()->SendNotification(0, texts_[0], texts_[1], texts_[2], {});
}

}  // namespace Velmora::VDeviceMgr::VUpdater
