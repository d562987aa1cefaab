#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/Paths.h"
#include "platform/core/RunLoop.h"
#include "platform/core/VirtualTime.h"
#include "support/TempRoot.h"
#include "support/VirtualClockTest.h"

using namespace std::chrono_literals;
using platform::RunLoop;

using RunLoopTest = VirtualClockTest;

// Runs the main loop as a whole program on virtual time does (the clock moves on whenever the loop is
// idle) until a time-out 2 s away on the clock; the order of that time-out and the "answer" that the
// thread `start` makes (given the function that answers) performs on the loop.
template <typename Start>
std::vector<std::string> answerAndTimeOutOrder(Start start) {
    platform::setMainLoopAdvancesVirtualTimeWhenIdle(1ms);
    auto loop = RunLoop::main();
    std::vector<std::string> order;
    loop->addTimer(2s, [&] {
        order.push_back("time-out");
        loop->stop();
    });
    std::thread worker = start([loop, &order] { loop->perform([&order] { order.push_back("answer"); }); });
    loop->run();
    worker.join();
    platform::setMainLoopAdvancesVirtualTimeWhenIdle(0ms);
    return order;
}

// While a hold lives (work on another thread that the loop waits for), a time-out on the clock waits
// for that work, however slow the machine is.
TEST_F(RunLoopTest, AVirtualTimeHoldKeepsIdleAdvancingFromOvertakingWorkOnAnotherThread) {
    const auto order = answerAndTimeOutOrder([](auto answer) {
        auto hold = std::make_shared<platform::VirtualTimeHold>();
        return std::thread([answer, hold]() mutable {
            std::this_thread::sleep_for(5ms);  // a busy machine
            answer();
            hold.reset();
        });
    });
    EXPECT_EQ(order, (std::vector<std::string>{"answer", "time-out"}));
}

// Work another thread is still doing (running, or waiting for a processor on a busy machine) comes
// before a time-out on the clock, though no hold marks it: the loop moves the clock on only once the
// other threads sleep.
TEST_F(RunLoopTest, IdleAdvancingWaitsForAnotherThreadThatIsStillAtWork) {
    const auto order = answerAndTimeOutOrder([](auto answer) {
        return std::thread([answer] {
            // Computing, never asleep, for many times the loop's settle time.
            const auto end = std::chrono::steady_clock::now() + 20ms;
            while (std::chrono::steady_clock::now() < end) {
            }
            answer();
        });
    });
    EXPECT_EQ(order, (std::vector<std::string>{"answer", "time-out"}));
}

// Work handed over while the loop looks whether the other threads are at work (the thread that
// handed it over already asleep or gone by the look) still comes before a time-out on the clock.
TEST_F(RunLoopTest, WorkHandedOverDuringTheIdleLookComesBeforeTheClockMovesOn) {
    bool handed = false;
    const auto order = answerAndTimeOutOrder([&handed](auto answer) {
        // The answer comes from a thread that ends at once, just as the loop has found no other
        // thread at work.
        platform::setAfterIdleLookForTesting([&handed, answer] {
            if (!std::exchange(handed, true)) std::thread(answer).join();
        });
        return std::thread([] {});
    });
    platform::setAfterIdleLookForTesting({});
    EXPECT_TRUE(handed);
    EXPECT_EQ(order, (std::vector<std::string>{"answer", "time-out"}));
}

namespace {
// The state letter of the thread `tid` of this process ('R' running, 'S' asleep ...).
char threadState(long tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto name = stat.rfind(')');
    return name == std::string::npos || name + 2 >= stat.size() ? '?' : stat[name + 2];
}

// A thread that computes without a pause until told to sleep, and sleeps until told to go on.
class Spinner {
  public:
    Spinner()
        : thread_([this] {
              tid_ = ::syscall(SYS_gettid);
              while (!stop_) {
                  if (!paused_) continue;
                  std::unique_lock<std::mutex> lock(mutex_);
                  resumed_.wait(lock, [this] { return !paused_ || stop_; });
              }
          }) {}
    ~Spinner() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        resumed_.notify_all();
        thread_.join();
    }
    long tid() const {
        while (!tid_) std::this_thread::yield();
        return tid_;
    }
    // Returns once the thread is asleep, so that the loop's next look sees it so.
    void pause() {
        paused_ = true;
        while (!tid_ || threadState(tid_) != 'S') std::this_thread::yield();
    }
    void resume() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            paused_ = false;
        }
        resumed_.notify_all();
    }

  private:
    std::atomic<bool> paused_{false}, stop_{false};
    std::atomic<long> tid_{0};
    std::mutex mutex_;
    std::condition_variable resumed_;
    std::thread thread_;
};

// Runs the main loop as a whole program on virtual time does, waiting `cap` at most for busy
// threads (and as long as they use `computing` of processor time in those waits, zero: the program's),
// for `steps` steps of a second with `step(n)` called at each; `ranOut` is called each time that wait
// runs out for the thread `tid`, `waited` at each look that waits for it at work. Other threads of the
// process (a sanitizer's own) may be waited for too; they do not count.
template <typename Step>
void runSteps(long tid, int steps, std::function<void()> ranOut, std::function<void()> waited, Step step,
              std::chrono::milliseconds cap = 20ms, std::chrono::milliseconds computing = 0ms) {
    const auto ifItsTid = [tid](std::function<void()> f) {
        return [tid, f = std::move(f)](const std::vector<long>& threads) {
            if (f && std::find(threads.begin(), threads.end(), tid) != threads.end()) f();
        };
    };
    platform::setBusyThreadWaitForTesting(cap, computing, ifItsTid(std::move(ranOut)),
                                          ifItsTid(std::move(waited)));
    platform::setMainLoopAdvancesVirtualTimeWhenIdle(1ms);
    auto loop = RunLoop::main();
    int n = 0;
    loop->addTimer(
        1s,
        [&] {
            step(++n);
            if (n == steps) loop->stop();
        },
        1s);
    loop->run();
    platform::setMainLoopAdvancesVirtualTimeWhenIdle(0ms);
    platform::setBusyThreadWaitForTesting(0ms, 0ms, {}, {});
}
}  // namespace

// A thread that never sleeps is waited for once, not at every step of the clock: ten steps beside it
// cost one wait. Once it has gone quiet (asleep through several steps, and for as long as it was
// waited for) it is waited for again.
TEST_F(RunLoopTest, AThreadThatNeverSleepsIsWaitedForOnceUntilItGoesQuiet) {
    Spinner spinner;
    int ranOut = 0, resumedAt = 0, sleptEnoughAt = 0;
    std::vector<int> ranOutAt;
    std::chrono::steady_clock::time_point seenAsleep;
    runSteps(
        spinner.tid(), 1000, [&] { ++ranOut; }, {},
        [&](int step) {
            if (step == 10) {
                ranOutAt.push_back(ranOut);
                spinner.pause();
            }
            // The look before this step found it asleep; it has slept its 20 ms wait once the loop
            // looks again after a step that finds them passed since.
            if (step == 11) seenAsleep = std::chrono::steady_clock::now();
            if (step >= 14 && !sleptEnoughAt && std::chrono::steady_clock::now() - seenAsleep >= 20ms)
                sleptEnoughAt = step;
            if (sleptEnoughAt && step == sleptEnoughAt + 1) {
                spinner.resume();
                resumedAt = step;
            }
            if (resumedAt && step == resumedAt + 5) {
                ranOutAt.push_back(ranOut);
                RunLoop::main()->stop();
            }
        });
    EXPECT_EQ(ranOutAt, (std::vector<int>{1, 2}));
}

// A thread that computes is no longer waited for once it has used its processor time in the loop's
// waits, long before those waits add up to the bound in real time (which lets a thread waiting for a
// processor or the disk on a busy machine be waited for).
TEST_F(RunLoopTest, AThreadThatComputesIsLetGoOnceItHasUsedItsProcessorTime) {
    Spinner spinner;
    std::optional<std::chrono::steady_clock::time_point> firstWait;
    std::chrono::steady_clock::duration waitedFor{};
    int ranOut = 0;
    runSteps(
        spinner.tid(), 2,
        [&] {
            if (!ranOut++) waitedFor = std::chrono::steady_clock::now() - *firstWait;
        },
        [&] {
            if (!firstWait) firstWait = std::chrono::steady_clock::now();
        },
        [](int) {}, 4s, 30ms);
    EXPECT_EQ(ranOut, 1);
    // Half the bound: the looks' own times may take a little off a wait that ran out in real time.
    EXPECT_LT(waitedFor, 2s) << "let go by the real time waited, not by the processor time used";
}

// A thread at work that naps briefly, seen asleep at one look now and then, is waited for up to the
// same bound over the whole run, not at every step: beside it 40 steps see that wait run out once,
// and no look waits for it after that.
TEST_F(RunLoopTest, AThreadThatWorksAndNapsIsWaitedForAtMostOnceOverTheRun) {
    Spinner napper;
    bool napped = false;
    int ranOut = 0, waits = 0, waitsThisStep = 0;
    std::vector<int> waitsAt;  // when the wait ran out, and at the last step
    runSteps(
        napper.tid(), 40,
        [&] {
            ++ranOut;
            waitsAt.push_back(waits);
        },
        [&] {
            ++waits;
            // Asleep at the next look after three that waited for it.
            if (++waitsThisStep == 3) {
                napper.pause();
                napped = true;
            }
        },
        [&](int step) {
            waitsThisStep = 0;
            // Awake again after a nap; one the loop did not wait for naps at this step's first look.
            if (std::exchange(napped, !napped))
                napper.resume();
            else
                napper.pause();
            if (step == 40) waitsAt.push_back(waits);
        });
    EXPECT_EQ(ranOut, 1);
    ASSERT_EQ(waitsAt.size(), 2u);
    EXPECT_EQ(waitsAt[0], waitsAt[1]);
}

// A nap counts by the steps of the clock it spans, not by the looks that see it: a released thread
// that naps for one step while the loop waits for another thread at work has not gone quiet, and is
// not waited for again when it works on.
TEST_F(RunLoopTest, ANapSeenByLooksThatWaitForAnotherThreadIsOneStep) {
    Spinner napper, other;
    other.pause();
    int ranOut = 0;
    runSteps(
        napper.tid(), 10, [&] { ++ranOut; }, {},
        [&](int step) {
            if (step == 5) {
                napper.pause();
                other.resume();  // waited for until its 20 ms run out, all the while the napper asleep
            }
            if (step == 6) {
                other.pause();
                napper.resume();
            }
        });
    EXPECT_EQ(ranOut, 1);
}

// A thread that works for stretches (napping now and then) and sleeps briefly between them does not
// get its wait back at each of those sleeps, only after one as long as that wait: over twenty
// stretches the loop's looks that wait for it stay within a few waits' worth (each look waits a
// settle of 1 ms at least, so one 20 ms wait is some twenty looks), not twenty waits.
TEST_F(RunLoopTest, AThreadThatSleepsBrieflyBetweenStretchesOfWorkIsNotWaitedForAtEachStretch) {
    Spinner worker;
    constexpr int kWork = 6, kSleep = 5, kStretches = 20;  // steps; a sleep spans enough of them
    bool napping = false;
    int waits = 0, waitsThisStep = 0;
    runSteps(
        worker.tid(), kStretches * (kWork + kSleep), {},
        [&] {
            ++waits;
            // A nap after three looks of a step wait for it: the next look finds it asleep.
            if (++waitsThisStep == 3) {
                worker.pause();
                napping = true;
            }
        },
        [&](int step) {
            waitsThisStep = 0;
            const int phase = step % (kWork + kSleep);
            if (phase == kWork) {
                worker.pause();  // a short sleep
                napping = false;
            } else if (phase == 0 || std::exchange(napping, false)) {
                worker.resume();
            }
        });
    EXPECT_LT(waits, 4 * 21);
}

TEST_F(RunLoopTest, BlocksPerformedFromOtherThreadsRunInOrderOnTheLoopThread) {
    auto loop = RunLoop::main();
    std::vector<int> order;
    std::vector<bool> onMain;
    std::thread t([&] {
        for (int i = 0; i < 100; ++i)
            loop->perform([&, i] {
                order.push_back(i);
                onMain.push_back(RunLoop::isMainThread());
            });
    });
    t.join();
    loop->runOnce();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    for (bool b : onMain) EXPECT_TRUE(b);
}

TEST_F(RunLoopTest, TimersFireInDeadlineOrderOnVirtualTimeOnly) {
    auto loop = RunLoop::main();
    std::vector<std::string> fired;
    loop->addTimer(300ms, [&] { fired.push_back("300"); });
    loop->addTimer(100ms, [&] { fired.push_back("100"); });
    auto cancelled = loop->addTimer(200ms, [&] { fired.push_back("200"); });
    loop->cancelTimer(cancelled);
    loop->runFor(99ms);
    EXPECT_TRUE(fired.empty());
    loop->runFor(1ms);
    EXPECT_EQ(fired, (std::vector<std::string>{"100"}));
    loop->runFor(1s);
    EXPECT_EQ(fired, (std::vector<std::string>{"100", "300"}));
}

// Timers due at the same moment fire in the order they were made, a repeating one among them at its
// place, whatever their number.
TEST_F(RunLoopTest, TimersDueTogetherFireInTheOrderTheyWereMade) {
    auto loop = RunLoop::main();
    std::vector<int> fired;
    auto repeating = loop->addTimer(
        5ms, [&] { fired.push_back(-1); }, 5ms);
    for (int i = 0; i < 40; ++i) loop->addTimer(10ms, [&fired, i] { fired.push_back(i); });
    loop->runFor(10ms);
    loop->cancelTimer(repeating);
    std::vector<int> expected{-1, -1};
    for (int i = 0; i < 40; ++i) expected.push_back(i);
    EXPECT_EQ(fired, expected);
}

// At shut-down what pending blocks and timers hold is released at once, also what is queued while
// it goes, and none of them runs.
TEST_F(RunLoopTest, DiscardPendingReleasesWhatBlocksAndTimersHoldWithoutRunningThem) {
    auto loop = RunLoop::main();
    struct Requeues {
        std::shared_ptr<RunLoop> loop;
        int* released = nullptr;
        ~Requeues() {
            ++*released;
            loop->addTimer(1ms, [] { ADD_FAILURE() << "a discarded timer ran"; });
        }
    };
    int released = 0;
    auto held = std::make_shared<Requeues>();
    held->loop = loop;
    held->released = &released;
    loop->addTimer(500ms, [held] { ADD_FAILURE() << "a discarded timer ran"; });
    loop->perform([held] { ADD_FAILURE() << "a discarded block ran"; });
    held.reset();
    EXPECT_EQ(released, 0);
    loop->discardPending();
    EXPECT_EQ(released, 1);
    loop->runFor(1s);
}

TEST_F(RunLoopTest, RepeatingTimerFiresOncePerInterval) {
    auto loop = RunLoop::main();
    int n = 0;
    auto id = loop->addTimer(
        10ms, [&] { ++n; }, 10ms);
    loop->runFor(55ms);
    EXPECT_EQ(n, 5);
    loop->cancelTimer(id);
    loop->runFor(100ms);
    EXPECT_EQ(n, 5);
}

TEST_F(RunLoopTest, StopIsStickyWhenItArrivesBeforeRun) {
    auto loop = std::make_shared<RunLoop>();
    loop->stop();
    loop->run();  // returns at once instead of hanging
    SUCCEED();
}

TEST_F(RunLoopTest, StopFromAnotherThreadEndsRunOnAThreadLoop) {
    platform::setClock(nullptr);  // real clock: this thread really waits
    std::shared_ptr<RunLoop> loop;
    std::atomic<bool> ready{false};
    std::atomic<int> ran{0};
    std::thread t([&] {
        loop = RunLoop::current();
        ready = true;
        loop->run();
        ran = 1;
    });
    while (!ready) std::this_thread::yield();
    loop->perform([] {});
    loop->stop();
    t.join();
    EXPECT_EQ(ran.load(), 1);
}

TEST_F(RunLoopTest, SignalledSourceRunsOnceUntilRemoved) {
    auto loop = RunLoop::main();
    int calls = 0;
    auto src = platform::RunLoopSource::create([&] { ++calls; });
    loop->addSource(src);
    src->signal();
    src->signal();
    loop->runOnce();
    EXPECT_EQ(calls, 1);
    loop->removeSource(src);
    src->signal();
    loop->runOnce();
    EXPECT_EQ(calls, 1);
}

TEST_F(RunLoopTest, RunUntilWaitsForWorkFromAnotherThread) {
    auto loop = RunLoop::main();
    std::atomic<bool> done{false};
    std::thread t([&] { loop->perform([&] { done = true; }); });
    EXPECT_TRUE(loop->runUntil([&] { return done.load(); }));
    t.join();
}

TEST_F(RunLoopTest, VirtualSleepAdvancesTimeWithoutWaiting) {
    auto before = clock_->now();
    platform::clock().sleepFor(20ms);
    EXPECT_EQ(clock_->now() - before, std::chrono::duration_cast<platform::Clock::duration>(20ms));
}

// Run by AProgramThatEndsWithAnObserverAndItsLoopAliveExitsCleanly in a child process: ends with an
// observer of the default centre whose loop only that observer still holds, the centre made before
// any loop (so the exit handlers destroy it after whatever the first loop made).
TEST(RunLoopExitHelper, EndWithAnObserverAndItsLoopAlive) {
    if (!std::getenv("VELMORA_RUN_LOOP_EXIT_HELPER")) GTEST_SKIP() << "helper for a cross-process test";
    auto& center = platform::NotificationCenter::defaultCenter();
    static int observer;
    center.addObserver(
        &observer, "velmora.test.exit", nullptr, [](const platform::Notification&) {},
        std::make_shared<RunLoop>());
}

// The exit handlers release the last loop (with the centre's observers) after the statics a loop
// uses at its end: the program still ends with status 0.
TEST(RunLoopExit, AProgramThatEndsWithAnObserverAndItsLoopAliveExitsCleanly) {
    ASSERT_EQ(::setenv("VELMORA_RUN_LOOP_EXIT_HELPER", "1", 1), 0);
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::string filter = "--gtest_filter=RunLoopExitHelper.EndWithAnObserverAndItsLoopAlive";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ);
    ::unsetenv("VELMORA_RUN_LOOP_EXIT_HELPER");
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(PathsTest, LiteralPathsMapUnderTheRoot) {
    TempRoot root;
    EXPECT_EQ(platform::hostPath("/tmp/x"), root.path() + "/tmp/x");
    EXPECT_EQ(platform::hostPath("~/Library/Preferences/a.plist"),
              root.path() + "/Users/user/Library/Preferences/a.plist");
    EXPECT_EQ(platform::hostPath("~"), root.path() + "/Users/user");
    EXPECT_EQ(platform::hostPath("relative/x"), "relative/x");
    EXPECT_TRUE(platform::makeDirectories(root.path() + "/a/b/c"));
}
