#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/core/NotificationCenter.h"

namespace platform::desktop {

struct RunningApplication {
    int processIdentifier = 0;
    std::string bundleIdentifier;
    std::string bundlePath;
    std::string localizedName;
    // Info keys of the application's bundle as the desktop describes it; when empty they are read
    // from the bundle at bundlePath.
    Value::Dictionary info{};

    // The bundle's information dictionary (empty when there is none).
    Value::Dictionary infoDictionary() const;
};

// The user's workspace: the applications running in the session and the session's events, as
// the simulated desktop scripts them. The running program itself is listed when its main bundle
// has an identifier; the frontmost application is the desktop's.
class Workspace {
  public:
    static constexpr const char* kSessionDidBecomeActiveNotification =
        "NSWorkspaceSessionDidBecomeActiveNotification";
    static constexpr const char* kSessionDidResignActiveNotification =
        "NSWorkspaceSessionDidResignActiveNotification";
    static constexpr const char* kWillSleepNotification = "NSWorkspaceWillSleepNotification";
    static constexpr const char* kDidWakeNotification = "NSWorkspaceDidWakeNotification";
    static constexpr const char* kDidTerminateApplicationNotification =
        "NSWorkspaceDidTerminateApplicationNotification";
    // Posted when another application comes to the front; user info "NSWorkspaceApplicationKey"
    // holds its bundle identifier.
    static constexpr const char* kDidActivateApplicationNotification =
        "NSWorkspaceDidActivateApplicationNotification";

    static Workspace& shared();

    // In launch order, this program first.
    std::vector<RunningApplication> runningApplications() const;
    std::vector<RunningApplication> runningApplicationsWithBundleIdentifier(
        const std::string& bundleIdentifier) const;
    // The desktop's frontmost application, with its process when it runs; nothing when none is.
    std::optional<RunningApplication> frontmostApplication() const;

    // Workspace notifications have their own centre; delivery is synchronous.
    NotificationCenter& notificationCenter() { return center_; }

    // Scripting. A launched application without a process identifier gets a made-up one.
    int launchApplication(RunningApplication app);
    // Removes it and posts did-terminate with "NSApplicationProcessIdentifier".
    void terminateApplication(int processIdentifier);
    // Asks the desktop to start the application bundle at a host folder, without waiting for it.
    // The simulated desktop records the request and lists the application as running, with the
    // identifier and information of its bundle.
    void openApplicationAtPath(const std::string& bundleHostPath);
    // The bundles asked for, in order.
    std::vector<std::string> launchRequests() const;
    // Brings the application to the front and announces it.
    void setFrontmostApplication(const std::string& bundleIdentifier);
    void sessionDidBecomeActive();
    void sessionDidResignActive();
    void willSleep();
    void didWake();

    // Registers the application bundle at a host folder with the desktop, so it is known by its
    // identifier. The simulated desktop records it (once).
    void registerApplication(const std::string& bundleHostPath);
    std::vector<std::string> registeredApplications() const;

    // Unmounts and ejects the volume at the path; recorded (a disk image is all that is mounted here).
    bool unmountAndEjectDeviceAtPath(const std::string& path);
    std::vector<std::string> ejectedPaths() const;

    void resetForTesting();

  private:
    Workspace() = default;
    mutable std::mutex mutex_;
    std::vector<RunningApplication> others_;
    std::vector<std::string> ejected_;
    std::vector<std::string> launchRequests_;
    std::vector<std::string> registered_;
    int nextMadeUpPid_ = 20000;
    NotificationCenter center_;
};

}  // namespace platform::desktop
