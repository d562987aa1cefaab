#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <deque>
#include <thread>

#include "platform/core/Application.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/RunLoop.h"
#include "platform/core/TerminationSignals.h"

using platform::Application;
using platform::ApplicationDelegate;
using platform::RunLoop;
using Reply = ApplicationDelegate::TerminateReply;

namespace {

// Records the delegate calls; answers should-terminate from a script and runs a launch action.
class RecordingDelegate : public ApplicationDelegate {
  public:
    void applicationDidFinishLaunching() override {
        calls.push_back("didFinishLaunching");
        if (onLaunch) onLaunch();
    }
    TerminateReply applicationShouldTerminate() override {
        calls.push_back(RunLoop::isMainThread() ? "shouldTerminate" : "shouldTerminate off main");
        auto r = replies.empty() ? Reply::Now : replies.front();
        if (!replies.empty()) replies.pop_front();
        if (afterReply) afterReply(r);
        return r;
    }
    void applicationWillTerminate() override {
        calls.push_back("willTerminate");
        if (onWillTerminate) onWillTerminate();
    }
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override {
        calls.push_back(hasVisibleWindows ? "reopen visible" : "reopen");
        return false;
    }
    std::vector<std::string> calls;
    std::deque<Reply> replies;
    std::function<void()> onLaunch;
    std::function<void()> onWillTerminate;
    std::function<void(Reply)> afterReply;
};

class ApplicationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Started as a script's background job, this process inherits Ctrl-C and hang-ups ignored,
        // which the routing would keep: the tests route them as from a terminal.
        static const bool fromATerminal = [] {
            std::signal(SIGINT, SIG_DFL);
            std::signal(SIGHUP, SIG_DFL);
            return true;
        }();
        (void)fromATerminal;
        RunLoop::main()->resetForTesting();
        Application::shared().resetForTesting();
        Application::shared().setDelegate(&delegate_);
    }
    void TearDown() override {
        Application::shared().resetForTesting();
        RunLoop::main()->resetForTesting();
    }
    // Runs the application; a watchdog ends a run that never terminates, as a failure.
    void runGuarded() {
        std::mutex m;
        std::condition_variable cv;
        bool done = false, timedOut = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(m);
            if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; })) {
                timedOut = true;
                RunLoop::main()->stop();
            }
        });
        Application::shared().run();
        {
            std::lock_guard<std::mutex> lock(m);
            done = true;
        }
        cv.notify_all();
        watchdog.join();
        EXPECT_FALSE(timedOut) << "the application never terminated";
        EXPECT_FALSE(Application::shared().isRunning());
    }
    RecordingDelegate delegate_;
};

}  // namespace

TEST_F(ApplicationTest, TerminationFollowsTheDelegatesReplies) {
    struct Case {
        const char* name;
        std::deque<Reply> replies;
        bool laterAnswer;  // for Later replies
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"now", {Reply::Now}, false, {"didFinishLaunching", "shouldTerminate", "willTerminate"}},
        {"cancel, then now",
         {Reply::Cancel, Reply::Now},
         false,
         {"didFinishLaunching", "shouldTerminate", "shouldTerminate", "willTerminate"}},
        {"later, yes", {Reply::Later}, true, {"didFinishLaunching", "shouldTerminate", "willTerminate"}},
        {"later, no, then now",
         {Reply::Later, Reply::Now},
         false,
         {"didFinishLaunching", "shouldTerminate", "shouldTerminate", "willTerminate"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate_.calls.clear();
        delegate_.replies = c.replies;
        delegate_.onLaunch = [] { Application::shared().terminate(); };
        delegate_.afterReply = [&](Reply r) {
            // A cancelled termination is asked for again on a later turn of the loop.
            if (r == Reply::Cancel) RunLoop::main()->perform([] { Application::shared().terminate(); });
            if (r == Reply::Later)
                RunLoop::main()->perform([&] {
                    Application::shared().terminate();  // ignored while the answer is outstanding
                    Application::shared().replyToApplicationShouldTerminate(c.laterAnswer);
                    if (!c.laterAnswer) Application::shared().terminate();
                });
        };
        runGuarded();
        EXPECT_EQ(delegate_.calls, c.calls);
    }
}

TEST_F(ApplicationTest, TerminateFromAnotherThreadAsksTheDelegateOnTheMainThread) {
    std::thread worker;
    delegate_.onLaunch = [&] { worker = std::thread([] { Application::shared().terminate(); }); };
    runGuarded();
    worker.join();
    EXPECT_EQ(delegate_.calls,
              (std::vector<std::string>{"didFinishLaunching", "shouldTerminate", "willTerminate"}));
}

TEST_F(ApplicationTest, TerminationSignalIsRoutedToTheMainLoopOncePerProcess) {
    ASSERT_TRUE(Application::routeTerminationSignal());
    ASSERT_TRUE(Application::routeTerminationSignal());  // a second route adds no second handler
    delegate_.onLaunch = [] { ::raise(SIGTERM); };
    runGuarded();
    EXPECT_EQ(delegate_.calls,
              (std::vector<std::string>{"didFinishLaunching", "shouldTerminate", "willTerminate"}));
}

// Raises the signal and waits (a guard, not a timing) until the thread that watches for signals has
// dealt with it.
bool raiseAndWaitUntilSeen(int signal) {
    const auto before = platform::terminationSignalsSeen();
    ::raise(signal);
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (platform::terminationSignalsSeen() == before && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return platform::terminationSignalsSeen() != before;
}

// Ctrl-C and a hang-up end in order as SIGTERM does; one that comes before the application runs is
// kept and honoured after the launch.
TEST_F(ApplicationTest, ASignalBeforeTheRunEndsTheApplicationInOrderAfterItsLaunch) {
    ASSERT_TRUE(Application::routeTerminationSignal());
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        delegate_.calls.clear();
        platform::setTerminationHandler(nullptr);  // as before any run of the process
        ASSERT_TRUE(raiseAndWaitUntilSeen(signal));
        EXPECT_TRUE(delegate_.calls.empty());
        runGuarded();
        EXPECT_EQ(delegate_.calls,
                  (std::vector<std::string>{"didFinishLaunching", "shouldTerminate", "willTerminate"}));
    }
}

// Once the ordered end has begun, further signals reach nothing: the main loop they would queue into
// is freed by the exit.
TEST_F(ApplicationTest, SignalsDuringAndAfterTheOrderedEndAreIgnored) {
    ASSERT_TRUE(Application::routeTerminationSignal());
    delegate_.onLaunch = [] { ::raise(SIGTERM); };
    bool seenDuringTheEnd = false;
    delegate_.onWillTerminate = [&] {
        seenDuringTheEnd = raiseAndWaitUntilSeen(SIGTERM) && raiseAndWaitUntilSeen(SIGINT);
    };
    runGuarded();
    EXPECT_TRUE(seenDuringTheEnd);
    ASSERT_TRUE(raiseAndWaitUntilSeen(SIGINT));
    EXPECT_EQ(RunLoop::main()->pendingBlocks(), 0u);
    EXPECT_EQ(delegate_.calls,
              (std::vector<std::string>{"didFinishLaunching", "shouldTerminate", "willTerminate"}));
}

TEST_F(ApplicationTest, LaunchTerminationAndActivityArePostedAsNotifications) {
    std::vector<std::string> posted;
    auto& center = platform::NotificationCenter::defaultCenter();
    auto token = center.addObserver(nullptr, "", &Application::shared(),
                                    [&](const platform::Notification& n) { posted.push_back(n.name); });
    delegate_.onLaunch = [] {
        Application::shared().setActive(true);
        Application::shared().setActive(true);  // no change, no post
        Application::shared().setActive(false);
        Application::shared().terminate();
    };
    runGuarded();
    center.removeObserver(token);
    EXPECT_EQ(posted,
              (std::vector<std::string>{
                  Application::kDidFinishLaunchingNotification, Application::kDidBecomeActiveNotification,
                  Application::kDidResignActiveNotification, Application::kWillTerminateNotification}));
}

TEST_F(ApplicationTest, ReopenAsksTheDelegate) {
    EXPECT_FALSE(Application::shared().reopen(false));
    EXPECT_FALSE(Application::shared().reopen(true));
    EXPECT_EQ(delegate_.calls, (std::vector<std::string>{"reopen", "reopen visible"}));
    Application::shared().setDelegate(nullptr);
    EXPECT_TRUE(Application::shared().reopen(false));
}
