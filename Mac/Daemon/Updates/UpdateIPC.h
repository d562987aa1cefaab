#pragma once

namespace platform {
class DistributedNotificationCenter;
}

// The distributed notifications between the application and the updater tool and installers.
namespace Velmora::VDeviceMgr::VUpdater::UpdateIPC {

inline constexpr const char* kUpdaterNotification = "com.velmora.presenter.updater_notification";
inline constexpr const char* kUpdaterRequest = "com.velmora.presenter.updater_request";
inline constexpr const char* kInstallerNotification = "Presenter Installer Notification";
inline constexpr const char* kInstallerNotificationCode = "InstallerNotificationCode";

// The session's centre, or the one a test put in its place (null: the default again).
platform::DistributedNotificationCenter& center();
// A test's centre is taken to carry the tool's answers unless it says otherwise (tests that hand
// the answers to the controller themselves need no bus).
void setCenterForTesting(platform::DistributedNotificationCenter* center, bool reachesTool = true);
// Whether a started updater tool's answers can reach this process: only over a session bus.
bool reachesTool();

// Asks a running updater tool to stop its current operation.
void postAbortRequest();

}  // namespace Velmora::VDeviceMgr::VUpdater::UpdateIPC

#include <cstdint>
#include <optional>
#include <string>

#include "platform/ipc/DistributedNotification.h"

namespace Velmora::VDeviceMgr::VUpdater::UpdateIPC {

// The fields of one result notification of the updater tool.
struct UpdaterResult {
    std::uint32_t messageId = 0;
    std::uint32_t contextId = 0;
    std::int32_t result = 0;
    std::string productName;
};

// Nothing when a field is missing, of another kind or out of range (a result outside 0-65535, a
// negative id): such a notification changes nothing.
std::optional<UpdaterResult> readUpdaterResult(const platform::UserInfo& info);

}  // namespace Velmora::VDeviceMgr::VUpdater::UpdateIPC
