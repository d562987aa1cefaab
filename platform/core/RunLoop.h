#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/core/Clock.h"

namespace platform {

class RunLoop;

// Something a run loop watches: another thread signals it, the loop calls its handler.
// Signals do not accumulate (a source signalled twice before the loop looks runs once), so a
// source that carries data keeps its own queue and drains it in the handler.
class RunLoopSource : public std::enable_shared_from_this<RunLoopSource> {
public:
    explicit RunLoopSource(std::function<void()> handler) : handler_(std::move(handler)) {}
    static std::shared_ptr<RunLoopSource> create(std::function<void()> handler) {
        return std::make_shared<RunLoopSource>(std::move(handler));
    }
    // Marks the source ready and wakes every loop it is scheduled on. Safe from any thread.
    void signal();
    bool isSignalled() const { return signalled_.load(); }

private:
    friend class RunLoop;
    std::function<void()> handler_;
    std::atomic<bool> signalled_{false};
    std::mutex loopsMutex_;
    std::set<RunLoop*> loops_;
};

// A per-thread event loop: blocks performed from any thread, timers on the platform clock and
// signalled sources. Every thread has one, made on demand; the main thread's is RunLoop::main().
class RunLoop : public std::enable_shared_from_this<RunLoop> {
public:
    using Block = std::function<void()>;
    using TimerId = std::uint64_t;
    using duration = Clock::duration;

    RunLoop();
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    static std::shared_ptr<RunLoop> current();
    static std::shared_ptr<RunLoop> main();
    static bool isMainThread();

    // Queues a block and wakes the loop. Never blocks beyond a short internal lock.
    void perform(Block block);
    void wake();

    // One-shot (interval zero) or repeating timer, measured on the platform clock.
    TimerId addTimer(duration delay, Block block, duration interval = duration::zero());
    void cancelTimer(TimerId id);
    bool hasTimer(TimerId id) const;

    void addSource(const std::shared_ptr<RunLoopSource>& source);
    void removeSource(const std::shared_ptr<RunLoopSource>& source);

    // Stops the loop. Sticky: a stop that arrives while the loop is not running makes the next
    // run return at once instead of being lost.
    void stop();
    bool isRunning() const { return running_.load(); }

    // Runs until stopped.
    void run();
    // Handles everything ready now; when nothing was ready waits up to maxWait (real time, or
    // virtual time when the clock is virtual) for something. Returns whether anything ran.
    bool runOnce(duration maxWait = duration::zero());
    // Runs for a span of the platform clock; with a virtual clock time is advanced from timer
    // to timer, so no real time passes.
    void runFor(duration span);
    // Runs until the predicate holds or realTimeout passes (a guard for tests that wait for
    // other threads). Returns the predicate's last value.
    bool runUntil(const std::function<bool()>& predicate,
                  std::chrono::milliseconds realTimeout = std::chrono::milliseconds(5000));

    std::size_t pendingBlocks() const;
    // Drops pending blocks, timers, sources and a pending stop (tests reuse the main loop).
    void resetForTesting();
    // Drops pending blocks and timers, again as long as dropping them queues more (what a block
    // holds may schedule work as it goes). A program's shut-down calls it on the main loop, so what
    // the blocks hold (windows, views, animations' completions) is released while the registries and
    // libraries it uses are still there, not by the exit handlers after them.
    void discardPending();

    // Wakes every loop; used when a virtual clock moves.
    static void wakeAll();

    // Work of a higher layer that spans a whole pass of any loop (the settings written during a
    // pass go to disk together, after it): `begin` runs on the loop's thread before the pass,
    // `end` after it, also when passes nest. The layer that needs it fills it once; a pass that
    // began before it was filled ends without it.
    struct TurnHooks {
        void (*begin)();
        void (*end)();
    };
    static void setTurnHooks(const TurnHooks* hooks);

private:
    struct Timer {
        Clock::time_point deadline;
        duration interval;
        std::shared_ptr<Block> block;
    };
    bool handleReady();
    bool nextDeadline(Clock::time_point& out) const;
    void waitUntil(Clock::time_point deadline, bool hasDeadline, std::chrono::nanoseconds realCap);
    void sourceSignalled();

    friend class RunLoopSource;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Block> blocks_;
    std::map<TimerId, Timer> timers_;
    // The timers by deadline, ties in the order they were made: the next one is the first, and a
    // pass takes only those due.
    std::set<std::pair<Clock::time_point, TimerId>> deadlines_;
    std::set<std::shared_ptr<RunLoopSource>> sources_;
    TimerId nextTimerId_ = 1;
    bool stopRequested_ = false;
    bool woken_ = false;
    std::atomic<bool> running_{false};
};

}  // namespace platform
