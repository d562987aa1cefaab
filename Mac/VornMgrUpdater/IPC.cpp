#include "Mac/VornMgrUpdater/IPC.h"

#include <mutex>

#include "Mac/VornMgrUpdater/DemaluRequest.h"
#include "platform/ipc/DistributedNotificationCenter.h"

namespace demalu::IPC {

namespace {

std::mutex gPosterMutex;
Poster gPoster;

void post(platform::UserInfo info) {
    platform::DistributedNotification n{kResultNotification, std::nullopt, std::move(info), true};
    Poster poster;
    {
        std::lock_guard<std::mutex> lock(gPosterMutex);
        poster = gPoster;
    }
    if (poster)
        poster(n);
    else
        platform::DistributedNotificationCenter::defaultCenter().post(std::move(n));
}

platform::UserInfo common(const IDemaluRequest& request, int code) {
    const RequestInfo& info = request.getRequestInfo();
    return {{"message_id", info.messageId},
            {"context_id", info.contextId},
            {"ipc_result", static_cast<std::int32_t>(code)},
            {"product_name", info.prodName}};
}

}  // namespace

int checkCode(int r) {
    switch (r) {
        case kCheckUpdateAvailable: return UpdateAvailable;
        case kCheckNoInternet: return NoInternetConnection;
        case kCheckNotFound: return NoUpdateAvailable;
        case kCheckNotRequested: return CheckNotRequestedCode;
        default: return CheckFailedCode;
    }
}

int downloadCode(int r) {
    switch (r) {
        case 0: return DownloadSuccess;
        case 1: return ForcedAutomaticInstall;
        case 2: return NoUpdateAvailable;
        case 3: return NoInternetConnection;
        case 4: return DownloadInProgress;
        default: return DownloadFailure;
    }
}

int installCode(int r) {
    static constexpr int kTable[] = {InstallSuccess,        InstallInProgress,        PayloadClearsPendingStatus,
                                     InstallFailure,        InstallFailure,           InstallRequiresElevation,
                                     ReadyForInstallation,  InstallCancelledCode,     InstallCancelledCode,
                                     InstallCancelledCode};
    return r >= 0 && r < static_cast<int>(std::size(kTable)) ? kTable[r] : InstallFailure;
}

void PostResult(const IDemaluRequest& request, int, CheckResult result) {
    auto info = common(request, checkCode(result));
    info["exit_code"] = std::int32_t{0};
    post(std::move(info));
}

void PostResult(const IDemaluRequest& request, int downloaderResult, DownloadResult, int percent) {
    auto info = common(request, downloadCode(downloaderResult));
    info["percent_progress"] = static_cast<std::int32_t>(percent);
    post(std::move(info));
}

void PostResult(const IDemaluRequest& request, InstallResult result, std::uint32_t exitCode) {
    auto info = common(request, installCode(result));
    info["exit_code"] = exitCode;
    post(std::move(info));
}

void setPosterForTesting(Poster poster) {
    std::lock_guard<std::mutex> lock(gPosterMutex);
    gPoster = std::move(poster);
}

}  // namespace demalu::IPC
