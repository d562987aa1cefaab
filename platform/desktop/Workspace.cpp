#include "platform/desktop/Workspace.h"

#include <unistd.h>

#include <algorithm>

#include "platform/core/Bundle.h"
#include "platform/core/Paths.h"
#include "platform/desktop/Desktop.h"

namespace platform::desktop {

Value::Dictionary RunningApplication::infoDictionary() const {
    if (!info.empty() || bundlePath.empty()) return info;
    auto bundle = Bundle::atPath(hostPath(bundlePath));
    return bundle ? bundle->infoDictionary() : Value::Dictionary{};
}

Workspace& Workspace::shared() {
    static Workspace workspace;
    return workspace;
}

std::vector<RunningApplication> Workspace::runningApplications() const {
    std::vector<RunningApplication> apps;
    auto& own = Bundle::main();
    if (!own.bundleIdentifier().empty())
        apps.push_back(
            {static_cast<int>(::getpid()), own.bundleIdentifier(), own.bundlePath(), own.displayName()});
    std::lock_guard<std::mutex> lock(mutex_);
    apps.insert(apps.end(), others_.begin(), others_.end());
    return apps;
}

std::vector<RunningApplication> Workspace::runningApplicationsWithBundleIdentifier(
    const std::string& bundleIdentifier) const {
    auto apps = runningApplications();
    std::erase_if(apps, [&](const auto& a) { return a.bundleIdentifier != bundleIdentifier; });
    return apps;
}

std::optional<RunningApplication> Workspace::frontmostApplication() const {
    const auto id = frontmostApplicationBundleIdentifier();
    if (id.empty()) return std::nullopt;
    auto apps = runningApplicationsWithBundleIdentifier(id);
    if (!apps.empty()) return apps.front();
    RunningApplication app;
    app.bundleIdentifier = id;
    return app;
}

int Workspace::launchApplication(RunningApplication app) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (app.processIdentifier == 0) app.processIdentifier = nextMadeUpPid_++;
    others_.push_back(std::move(app));
    return others_.back().processIdentifier;
}

void Workspace::terminateApplication(int processIdentifier) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!std::erase_if(others_, [&](const auto& a) { return a.processIdentifier == processIdentifier; }))
            return;
    }
    center_.post(kDidTerminateApplicationNotification, this,
                 Value(Value::Dictionary{{"NSApplicationProcessIdentifier", Value(processIdentifier)}}));
}

void Workspace::openApplicationAtPath(const std::string& bundleHostPath) {
    RunningApplication app;
    app.bundlePath = bundleHostPath;
    if (auto bundle = Bundle::atPath(bundleHostPath)) {
        app.bundleIdentifier = bundle->bundleIdentifier();
        app.localizedName = bundle->displayName();
        app.info = bundle->infoDictionary();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        launchRequests_.push_back(bundleHostPath);
    }
    launchApplication(std::move(app));
}

std::vector<std::string> Workspace::launchRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return launchRequests_;
}

void Workspace::setFrontmostApplication(const std::string& bundleIdentifier) {
    desktop::setFrontmostApplication(bundleIdentifier);
    center_.post(kDidActivateApplicationNotification, this,
                 Value(Value::Dictionary{{"NSWorkspaceApplicationKey", Value(bundleIdentifier)}}));
}

void Workspace::sessionDidBecomeActive() {
    center_.post(kSessionDidBecomeActiveNotification, this);
}
void Workspace::sessionDidResignActive() {
    center_.post(kSessionDidResignActiveNotification, this);
}
void Workspace::willSleep() {
    center_.post(kWillSleepNotification, this);
}
void Workspace::didWake() {
    center_.post(kDidWakeNotification, this);
}

void Workspace::registerApplication(const std::string& bundleHostPath) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(registered_.begin(), registered_.end(), bundleHostPath) == registered_.end())
        registered_.push_back(bundleHostPath);
}

std::vector<std::string> Workspace::registeredApplications() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return registered_;
}

bool Workspace::unmountAndEjectDeviceAtPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    ejected_.push_back(path);
    return true;
}

std::vector<std::string> Workspace::ejectedPaths() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ejected_;
}

void Workspace::resetForTesting() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        others_.clear();
        ejected_.clear();
        launchRequests_.clear();
        registered_.clear();
        nextMadeUpPid_ = 20000;
    }
    center_.resetForTesting();
    desktop::setFrontmostApplication("");
}

}  // namespace platform::desktop
