#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/Dispatch.h"
#include "platform/core/RunLoop.h"
#include "platform/core/Timer.h"
#include "support/VirtualClockTest.h"

using namespace std::chrono_literals;
using platform::DispatchQueue;
using platform::DispatchTimer;
using platform::QueuePriority;
using platform::RunLoop;
using platform::Timer;

using DispatchTest = VirtualClockTest;

TEST_F(DispatchTest, MainQueueBlockFromAWorkerRunsOnTheMainLoop) {
    std::vector<bool> onMain;
    std::thread([&] {
        for (int i = 0; i < 3; ++i)
            DispatchQueue::main().async(
                [&] { onMain.push_back(RunLoop::isMainThread() && DispatchQueue::main().isCurrent()); });
    }).join();
    EXPECT_TRUE(onMain.empty());  // only when the main loop turns
    RunLoop::main()->runOnce();
    EXPECT_EQ(onMain, (std::vector<bool>{true, true, true}));
}

TEST_F(DispatchTest, MainQueueSyncFromAWorkerWaitsForTheLoop) {
    std::atomic<bool> done{false};
    int value = 0;
    std::thread worker([&] {
        DispatchQueue::main().sync([&] { value = RunLoop::isMainThread() ? 1 : -1; });
        done = true;
    });
    EXPECT_TRUE(RunLoop::main()->runUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(value, 1);
    DispatchQueue::main().sync([&] { value = 2; });  // on the main thread: in place
    EXPECT_EQ(value, 2);
}

TEST_F(DispatchTest, SerialQueueRunsBlocksInOrderOnOneThreadOffMain) {
    auto q = DispatchQueue::createSerial("com.velmora.safariContext");
    EXPECT_EQ(q->label(), "com.velmora.safariContext");
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    for (int i = 0; i < 50; ++i)
        q->async([&, i] {
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
        });
    bool current = false;
    q->sync([&] { current = q->isCurrent() && !RunLoop::isMainThread(); });
    EXPECT_TRUE(current);
    EXPECT_FALSE(q->isCurrent());
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(order[i], i);
        EXPECT_EQ(threads[i], threads[0]);
    }
}

TEST_F(DispatchTest, SerialQueueReleasedWithPendingBlocksStillRunsThem) {
    std::atomic<int> ran{0};
    {
        auto q = DispatchQueue::createSerial("q");
        for (int i = 0; i < 10; ++i) q->async([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 10);
}

TEST_F(DispatchTest, GlobalQueuesOfEveryPriorityRunOffTheMainThread) {
    for (auto p :
         {QueuePriority::High, QueuePriority::Default, QueuePriority::Low, QueuePriority::Background}) {
        SCOPED_TRACE(static_cast<int>(p));
        std::atomic<bool> ok{false}, done{false};
        DispatchQueue::global(p).async([&] {
            ok = !RunLoop::isMainThread() && DispatchQueue::global(p).isCurrent() &&
                 !DispatchQueue::global(QueuePriority::High == p ? QueuePriority::Low : QueuePriority::High)
                      .isCurrent();
            done = true;
        });
        EXPECT_TRUE(RunLoop::main()->runUntil([&] { return done.load(); }));
        EXPECT_TRUE(ok);
    }
}

TEST_F(DispatchTest, AfterDelayOnTheMainQueueWaitsForThePlatformClock) {
    std::vector<int> fired;
    DispatchQueue::main().asyncAfter(500ms, [&] { fired.push_back(500); });
    DispatchQueue::main().asyncAfter(100ms, [&] { fired.push_back(100); });
    RunLoop::main()->runFor(99ms);
    EXPECT_TRUE(fired.empty());
    RunLoop::main()->runFor(401ms);
    EXPECT_EQ(fired, (std::vector<int>{100, 500}));
}

TEST_F(DispatchTest, AfterDelayOnWorkerQueuesFiresWhenVirtualTimeMoves) {
    auto serial = DispatchQueue::createSerial("s");
    std::atomic<int> fired{0};
    serial->asyncAfter(2s, [&] { fired += serial->isCurrent() ? 1 : 100; });
    DispatchQueue::global(QueuePriority::High).asyncAfter(2s, [&] { ++fired; });
    serial->sync([] {});
    EXPECT_EQ(fired.load(), 0);
    clock_->advance(2s);
    EXPECT_TRUE(RunLoop::main()->runUntil([&] { return fired.load() == 2; }));
}

TEST_F(DispatchTest, SevenDayTimerSourceFiresInVirtualTime) {
    int mainFires = 0;
    DispatchTimer onMain(DispatchQueue::main(), [&] { ++mainFires; });
    onMain.schedule(std::chrono::hours(24 * 7), std::chrono::hours(24 * 7), 1s);
    EXPECT_EQ(onMain.leeway(), 1s);
    RunLoop::main()->runFor(std::chrono::hours(24 * 7) - 1s);
    EXPECT_EQ(mainFires, 0);
    RunLoop::main()->runFor(1s);
    EXPECT_EQ(mainFires, 1);
    RunLoop::main()->runFor(std::chrono::hours(24 * 14));
    EXPECT_EQ(mainFires, 3);

    auto serial = DispatchQueue::createSerial("s");
    std::atomic<int> serialFires{0};
    DispatchTimer onSerial(*serial, [&] { ++serialFires; });
    onSerial.schedule(std::chrono::hours(24 * 7));
    clock_->advance(std::chrono::hours(24 * 7));
    EXPECT_TRUE(RunLoop::main()->runUntil([&] { return serialFires.load() == 1; }));
    clock_->advance(std::chrono::hours(24 * 7));  // one-shot: no second firing
    serial->sync([] {});
    EXPECT_EQ(serialFires.load(), 1);
}

TEST_F(DispatchTest, TimerSourceCancelledInItsHandlerOrRescheduledStopsTheOldSchedule) {
    int fires = 0;
    DispatchTimer t(DispatchQueue::main(), [&] {
        if (++fires == 2) t.cancel();
    });
    t.schedule(10ms, 10ms);
    RunLoop::main()->runFor(100ms);
    EXPECT_EQ(fires, 2);
    EXPECT_TRUE(t.isCancelled());

    int a = 0;
    DispatchTimer r(DispatchQueue::main(), [&] { ++a; });
    r.schedule(10ms, 10ms);
    r.schedule(1s);  // replaces the 10 ms period
    RunLoop::main()->runFor(999ms);
    EXPECT_EQ(a, 0);
    RunLoop::main()->runFor(2s);
    EXPECT_EQ(a, 1);
}

TEST_F(DispatchTest, DispatchOnceRunsOnceAcrossThreads) {
    platform::OnceFlag flag;
    std::atomic<int> runs{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { platform::dispatchOnce(flag, [&] { ++runs; }); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(runs.load(), 1);
}

TEST_F(DispatchTest, RunLoopTimersFireOnceOrRepeatUntilInvalidated) {
    struct Case {
        bool repeats;
        int invalidateAfter;  // 0: never
        int expectedFires;
        bool validAtEnd;
    };
    const Case cases[] = {{false, 0, 1, false}, {true, 0, 10, true}, {true, 3, 3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.repeats << " " << c.invalidateAfter);
        int fires = 0;
        auto t = Timer::scheduled(100ms, c.repeats, [&](Timer& timer) {
            if (++fires == c.invalidateAfter) timer.invalidate();
        });
        EXPECT_TRUE(t->isValid());
        RunLoop::main()->runFor(1s);
        EXPECT_EQ(fires, c.expectedFires);
        EXPECT_EQ(t->isValid(), c.validAtEnd);
        t->invalidate();
        RunLoop::main()->runFor(1s);
        EXPECT_EQ(fires, c.expectedFires);
    }
}

TEST_F(DispatchTest, FireRunsATimerNowAndEndsOnlyAOneShot) {
    int oneShot = 0, repeating = 0;
    auto a = Timer::scheduled(1s, false, [&](Timer&) { ++oneShot; });
    auto b = Timer::scheduled(1s, true, [&](Timer&) { ++repeating; });
    a->fire();
    b->fire();
    EXPECT_FALSE(a->isValid());
    EXPECT_TRUE(b->isValid());
    RunLoop::main()->runFor(1s);
    EXPECT_EQ(oneShot, 1);
    EXPECT_EQ(repeating, 2);
    b->invalidate();
}

TEST_F(DispatchTest, TimerWithATargetHoldsItUntilInvalidated) {
    struct Target {
        int fires = 0;
        void tick(Timer&) { ++fires; }
    };
    auto target = std::make_shared<Target>();
    std::weak_ptr<Target> weak = target;
    auto t = Timer::scheduled(1s, target, &Target::tick, true);
    target.reset();
    RunLoop::main()->runFor(2s);
    ASSERT_FALSE(weak.expired());
    EXPECT_EQ(weak.lock()->fires, 2);
    t->invalidate();
    EXPECT_TRUE(weak.expired());
}

TEST_F(DispatchTest, PerformOnTheNextTurnRunsLaterAndCanBeCancelled) {
    int target = 0, other = 0;
    std::vector<std::string> ran;
    platform::performAfterDelay(&target, "store", 0s, [&] { ran.push_back("store"); });
    platform::performAfterDelay(&target, "refresh", 0s, [&] { ran.push_back("refresh"); });
    platform::performAfterDelay(&other, "store", 0s, [&] { ran.push_back("other"); });
    EXPECT_TRUE(ran.empty());  // never inside the caller's turn
    platform::cancelPreviousPerformRequests(&target, "store");
    RunLoop::main()->runOnce();
    EXPECT_EQ(ran, (std::vector<std::string>{"refresh", "other"}));

    platform::performAfterDelay(&target, "a", 50ms, [&] { ran.push_back("a"); });
    platform::performAfterDelay(&target, "b", 50ms, [&] { ran.push_back("b"); });
    platform::cancelPreviousPerformRequests(&target);
    RunLoop::main()->runFor(100ms);
    EXPECT_EQ(ran.size(), 2u);
}
