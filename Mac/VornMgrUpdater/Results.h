#pragma once

namespace demalu {

enum CheckResult : int {
    kCheckUpdateAvailable = 0,
    kCheckNoInternet = 1,
    kCheckNotFound = 2,
    kCheckNotRequested = 3,
    kCheckFailed = 4,
};

enum DownloadResult : int {
    kDownloadPhaseDone = 0,
    kDownloadPhaseNoInternet = 1,
    kDownloadPhasePackageFailed = 2,
    kDownloadPhaseSignatureFailed = 3,
    kDownloadPhaseNotRequested = 4,
    kDownloadPhaseNotAuthentic = 5,
    kDownloadPhaseCopyFailed = 6,
    kDownloadPhaseMoveFailed = 7,
};

enum InstallResult : int {
    kInstallSucceeded = 0,
    kInstallStarting = 1,
    kInstallClearsPending = 2,
    kInstallNoPackage = 4,
    kInstallNeedsElevation = 5,
    kInstallNotRequested = 6,
    kInstallCancelled = 7,
    kInstallFailed = 10,
    kInstallNotJudged = 11,
};

// The updater result codes that the caller reads from "ipc_result".
enum UpdaterResultCode : int {
    NoUpdateAvailable = 0,
    DownloadSuccess = 1,
    DownloadFailure = 2,
    InstallSuccess = 3,
    InstallFailure = 4,
    DownloadInProgress = 5,
    InstallInProgress = 6,
    NoInternetConnection = 7,
    ReadyForInstallation = 8,
    NoneReadyForInstallation = 9,
    PendingUpdatesInstallComplete = 10,
    InstallCancelledCode = 11,
    PendingUpdatesSkipped = 12,
    ForcedAutomaticInstall = 13,
    InstallRequiresElevation = 14,
    PayloadClearsPendingStatus = 15,
    CheckFailedCode = 16,
    UpdateAvailable = 17,
    CheckNotRequestedCode = 18,
};

}  // namespace demalu
