#include "platform/core/Application.h"

#include "platform/core/NotificationCenter.h"
#include "platform/core/RunLoop.h"
#include "platform/core/TerminationSignals.h"

namespace platform {

namespace {

// On the thread that watches for signals (or the main thread, for a signal that came before the run):
// the delegate is asked on the main loop, after the launch.
void terminateApplicationOnSignal() {
    Application::shared().terminateOnSignal();
}

}  // namespace

Application& Application::shared() {
    static Application app;
    return app;
}

void Application::setDelegate(ApplicationDelegate* delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = delegate;
}

ApplicationDelegate* Application::delegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_;
}

void Application::run() {
    auto loop = RunLoop::main();
    loop->perform([this] {
        NotificationCenter::defaultCenter().post(kDidFinishLaunchingNotification, this);
        if (auto* d = delegate()) d->applicationDidFinishLaunching();
    });
    // The run can end the application now: a signal that came earlier is honoured after the launch.
    setTerminationHandler(terminateApplicationOnSignal);
    running_ = true;
    loop->run();
    running_ = false;
    ignoreTerminationSignals();
}

void Application::terminate() {
    if (RunLoop::isMainThread())
        handleTerminate();
    else
        RunLoop::main()->perform([this] { handleTerminate(); });
}

void Application::terminateOnSignal() {
    RunLoop::main()->perform([this] { handleTerminate(true); });
}

void Application::handleTerminate(bool onSignal) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A deferred answer is still outstanding: only a signal asks again (the user insists).
        if (awaitingReply_ && !onSignal) return;
    }
    auto* d = delegate();
    const auto reply = !d         ? ApplicationDelegate::TerminateReply::Now
                       : onSignal ? d->applicationShouldTerminateOnSignal()
                                  : d->applicationShouldTerminate();
    switch (reply) {
        case ApplicationDelegate::TerminateReply::Now: {
            std::lock_guard<std::mutex> lock(mutex_);
            awaitingReply_ = false;
        }
            finishTerminate();
            break;
        case ApplicationDelegate::TerminateReply::Later: {
            std::lock_guard<std::mutex> lock(mutex_);
            awaitingReply_ = true;
            break;
        }
        case ApplicationDelegate::TerminateReply::Cancel:
            break;
    }
}

void Application::replyToApplicationShouldTerminate(bool shouldTerminate) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!awaitingReply_) return;
        awaitingReply_ = false;
    }
    if (shouldTerminate) finishTerminate();
}

void Application::finishTerminate() {
    // From here on the application is on its way out: a further signal must not reach the main loop,
    // which the exit frees.
    ignoreTerminationSignals();
    NotificationCenter::defaultCenter().post(kWillTerminateNotification, this);
    if (auto* d = delegate()) d->applicationWillTerminate();
    RunLoop::main()->stop();
}

bool Application::reopen(bool hasVisibleWindows) {
    auto* d = delegate();
    return d ? d->applicationShouldHandleReopen(hasVisibleWindows) : true;
}

void Application::setActive(bool active) {
    if (active_.exchange(active) == active) return;
    NotificationCenter::defaultCenter().post(
        active ? kDidBecomeActiveNotification : kDidResignActiveNotification, this);
}

bool Application::routeTerminationSignal() {
    return routeTerminationSignals();
}

void Application::resetForTesting() {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = nullptr;
    awaitingReply_ = false;
    active_ = false;
}

}  // namespace platform
