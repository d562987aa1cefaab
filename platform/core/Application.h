#pragma once

#include <atomic>
#include <mutex>

namespace platform {

// What the application asks its delegate. Every call runs on the main thread.
class ApplicationDelegate {
  public:
    enum class TerminateReply { Cancel, Now, Later };

    virtual ~ApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching() {}
    virtual TerminateReply applicationShouldTerminate() { return TerminateReply::Now; }
    // The system asked the process to end (a termination signal): what a quit request does unless
    // the delegate ends its work in order first.
    virtual TerminateReply applicationShouldTerminateOnSignal() { return applicationShouldTerminate(); }
    virtual void applicationWillTerminate() {}
    // The user opened the running application again; answers whether the application handles it.
    virtual bool applicationShouldHandleReopen(bool hasVisibleWindows) {
        (void)hasVisibleWindows;
        return true;
    }
};

// The application object: runs the main run loop from launch to termination and tells its
// delegate and the default notification centre what happens.
class Application {
  public:
    static constexpr const char* kDidFinishLaunchingNotification =
        "NSApplicationDidFinishLaunchingNotification";
    static constexpr const char* kWillTerminateNotification = "NSApplicationWillTerminateNotification";
    static constexpr const char* kDidBecomeActiveNotification = "NSApplicationDidBecomeActiveNotification";
    static constexpr const char* kDidResignActiveNotification = "NSApplicationDidResignActiveNotification";

    static Application& shared();

    // Not owned; must outlive the run.
    void setDelegate(ApplicationDelegate* delegate);
    ApplicationDelegate* delegate() const;

    // On the main thread: tells of the finished launch on the loop's first turn, then runs the
    // main run loop until the application terminates (after will-terminate).
    void run();
    bool isRunning() const { return running_.load(); }

    // Asks the application to terminate; safe from any thread (the delegate is asked on the main
    // loop). A delegate that answers Later decides with replyToApplicationShouldTerminate().
    void terminate();
    // The same for a termination signal (the delegate hears it as such); safe from any thread. A
    // further signal while a deferred end is awaited asks the delegate again: Now ends at once.
    void terminateOnSignal();
    void replyToApplicationShouldTerminate(bool shouldTerminate);

    // The system's request to reopen the running application (main thread); answers the
    // delegate's reply.
    bool reopen(bool hasVisibleWindows);

    // Active state, driven by the (simulated) desktop; changes are posted as notifications.
    bool isActive() const { return active_.load(); }
    void setActive(bool active);

    // Routes SIGTERM and SIGINT to terminate() on the main loop while the application runs (see
    // TerminationSignals.h). Installed once per process; later calls answer whether the first one
    // succeeded.
    static bool routeTerminationSignal();

    void resetForTesting();

  private:
    Application() = default;
    void handleTerminate(bool onSignal = false);
    void finishTerminate();

    mutable std::mutex mutex_;
    ApplicationDelegate* delegate_ = nullptr;
    std::atomic<bool> running_{false};
    std::atomic<bool> active_{false};
    bool awaitingReply_ = false;
};

}  // namespace platform
