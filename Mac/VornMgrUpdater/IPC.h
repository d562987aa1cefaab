#pragma once

#include <cstdint>
#include <functional>

#include "Mac/VornMgrUpdater/Results.h"

namespace platform {
struct DistributedNotification;
}

namespace demalu {

class IDemaluRequest;

namespace IPC {

inline constexpr const char* kResultNotification = "com.velmora.presenter.updater_notification";
inline constexpr const char* kRequestNotification = "com.velmora.presenter.updater_request";

int checkCode(int checkResult);
int downloadCode(int downloaderResult);
int installCode(int installResult);

void PostResult(const IDemaluRequest& request, int downloaderResult, CheckResult result);
void PostResult(const IDemaluRequest& request, int downloaderResult, DownloadResult result, int percent);
void PostResult(const IDemaluRequest& request, InstallResult result, std::uint32_t exitCode);

// Where results go: the session's distributed centre unless a test records them.
using Poster = std::function<void(const platform::DistributedNotification&)>;
void setPosterForTesting(Poster poster);

}  // namespace IPC
}  // namespace demalu
