#include "platform/core/Application.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/RunLoop.h"

namespace platform {

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
    // Only async-signal-safe work here: the byte wakes the thread that asks for termination.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

bool installTerminationSignal() {
    if (::pipe2(g_signalPipe, O_CLOEXEC) != 0) {
        log(LogLevel::Error, "Application: cannot route SIGTERM (no pipe)");
        return false;
    }
    ::fcntl(g_signalPipe[1], F_SETFL, O_NONBLOCK);  // a full pipe drops a signal, never blocks the handler
    std::thread([] {
        char buf[64];
        for (;;) {
            ssize_t n = ::read(g_signalPipe[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            Application::shared().terminateOnSignal();
        }
    }).detach();
    struct sigaction sa {};
    sa.sa_handler = onTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &sa, nullptr) != 0) {
        log(LogLevel::Error, "Application: cannot route SIGTERM");
        return false;
    }
    return true;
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
    running_ = true;
    loop->run();
    running_ = false;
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
        if (awaitingReply_) return;  // a deferred answer is still outstanding
    }
    auto* d = delegate();
    const auto reply = !d         ? ApplicationDelegate::TerminateReply::Now
                       : onSignal ? d->applicationShouldTerminateOnSignal()
                                  : d->applicationShouldTerminate();
    switch (reply) {
        case ApplicationDelegate::TerminateReply::Now:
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
    static const bool installed = installTerminationSignal();
    return installed;
}

void Application::resetForTesting() {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = nullptr;
    awaitingReply_ = false;
    active_ = false;
}

}  // namespace platform
