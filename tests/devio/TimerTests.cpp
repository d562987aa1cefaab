#include <atomic>
#include <thread>
#include <vector>

#include "DevioTestSupport.h"
#include "Timer.h"

using namespace devio;
using namespace std::chrono;

namespace {
struct TimerSink : Subscriber<ITimer::TimerEvent> {
    std::atomic<int> fired{0};
    std::atomic<int> lastId{-1};
    std::atomic<bool> onTimerThread{false};
    std::thread::id mainId = std::this_thread::get_id();
    void onTimerEvent(int id) override {
        lastId = id;
        onTimerThread = std::this_thread::get_id() != mainId;
        ++fired;
    }
};
}  // namespace

// Timers run on their own threads with std::chrono; the time hook scales their periods so that
// a 2000 ms period takes 20 ms here.
class TimerTest : public DevioTest {
protected:
    void SetUp() override {
        DevioTest::SetUp();
        timing::set_scale(0.01);
    }
};

TEST_F(TimerTest, FiresOnceFromItsOwnThreadWithItsId) {
    auto t = std::make_shared<Timer>(3);
    TimerSink sink;
    sink.subscribe(t, Delivery::Immediate);
    t->start(2000);
    for (int i = 0; i < 1000 && sink.fired == 0; ++i) std::this_thread::sleep_for(milliseconds(1));
    EXPECT_EQ(sink.fired, 1);
    EXPECT_EQ(sink.lastId, 3);
    EXPECT_TRUE(sink.onTimerThread);
}

TEST_F(TimerTest, QueuedSubscriberRunsOnMainLoop) {
    host();
    auto t = std::make_shared<Timer>(1);
    TimerSink sink;
    sink.subscribe(t, Delivery::Queued);
    t->start(100);
    ASSERT_TRUE(pumpUntil([&] { return sink.fired == 1; }));
    EXPECT_FALSE(sink.onTimerThread);
}

TEST_F(TimerTest, StartIfInactiveRefusedInFirstHalfAllowedInSecond) {
    timing::set_scale(0.05);  // 2000 ms -> 100 ms: halves of 50 ms
    auto t = std::make_shared<Timer>(0);
    TimerSink sink;
    sink.subscribe(t, Delivery::Immediate);
    t->start(2000);
    EXPECT_FALSE(t->start_if_inactive(2000));  // at once: first half
    std::this_thread::sleep_for(milliseconds(75));
    EXPECT_TRUE(t->start_if_inactive(2000));  // second half: restarts the period
    std::this_thread::sleep_for(milliseconds(40));
    EXPECT_EQ(sink.fired, 0);  // the old period would have fired by now
    for (int i = 0; i < 2000 && sink.fired == 0; ++i) std::this_thread::sleep_for(milliseconds(1));
    EXPECT_EQ(sink.fired, 1);
    EXPECT_TRUE(t->start_if_inactive(2000));  // fired: inactive again
    t->stop();
}

TEST_F(TimerTest, StopAndRestartCancelThePeriod) {
    auto t = std::make_shared<Timer>(0);
    TimerSink sink;
    sink.subscribe(t, Delivery::Immediate);
    EXPECT_TRUE(t->stop());  // without a thread
    timing::set_scale(1.0);
    t->start(60000);  // a real minute: stop must not wait for it
    auto before = steady_clock::now();
    EXPECT_TRUE(t->stop());
    EXPECT_TRUE(t->stop());
    EXPECT_LT(steady_clock::now() - before, seconds(5));
    EXPECT_EQ(sink.fired, 0);
    timing::set_scale(0.01);
    t->start(100000);
    t->start(100);  // restart: the long period ends without an event
    for (int i = 0; i < 1000 && sink.fired == 0; ++i) std::this_thread::sleep_for(milliseconds(1));
    std::this_thread::sleep_for(milliseconds(5));
    EXPECT_EQ(sink.fired, 1);
}

TEST_F(TimerTest, OneMillisecondFiresAtOnceAndDestructionStopsQuietly) {
    TimerSink sink;
    {
        auto t = std::make_shared<Timer>(9);
        sink.subscribe(t, Delivery::Immediate);
        t->start(1);
        for (int i = 0; i < 1000 && sink.fired == 0; ++i) std::this_thread::sleep_for(milliseconds(1));
        EXPECT_EQ(sink.fired, 1);
        timing::set_scale(1.0);
        t->start(60000);
    }  // destroyed while running: no event, returns promptly
    EXPECT_EQ(sink.fired, 1);
}

TEST_F(TimerTest, StartStopFromManyThreadsIsSafe) {
    auto t = std::make_shared<Timer>(2);
    TimerSink sink;
    sink.subscribe(t, Delivery::Immediate);
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([t, k] {
            for (int i = 0; i < 200; ++i) {
                if ((i + k) % 3 == 0)
                    t->stop();
                else if ((i + k) % 3 == 1)
                    t->start_if_inactive(10000);
                else
                    t->start(2);
            }
        });
    for (auto& th : threads) th.join();
    t->stop();
    SUCCEED();
}
