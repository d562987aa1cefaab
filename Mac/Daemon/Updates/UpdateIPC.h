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
void setCenterForTesting(platform::DistributedNotificationCenter* center);

// Asks a running updater tool to stop its current operation.
void postAbortRequest();

}  // namespace Velmora::VDeviceMgr::VUpdater::UpdateIPC
