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
    timing::set_scale(1.0);
    timing::set_manual(true);  // time moves only when the test says so
    auto t = std::make_shared<Timer>(0);
    TimerSink sink;
    sink.subscribe(t, Delivery::Immediate);
    t->start(2000);
    EXPECT_FALSE(t->start_if_inactive(2000));  // at once: first half
    timing::advance_ms(500);
    EXPECT_FALSE(t->start_if_inactive(2000));  // still the first half
    timing::advance_ms(1000);
    EXPECT_TRUE(t->start_if_inactive(2000));  // 1500 ms: second half, restarts the full period
    timing::advance_ms(1900);                  // 3400 ms: the old period would have fired at 2000
    EXPECT_EQ(sink.fired, 0);
    timing::advance_ms(100);  // 3500 ms: the new period ends
    for (int i = 0; i < 5000 && sink.fired == 0; ++i) std::this_thread::sleep_for(milliseconds(1));
    EXPECT_EQ(sink.fired, 1);
    EXPECT_TRUE(t->start_if_inactive(2000));  // fired: inactive again
    t->stop();
}

// An immediate handler may stop, restart or drop its own timer: the event is raised without the
// timer's locks, and the timer outlives the call.
TEST_F(TimerTest, HandlerMayStopRestartOrDropItsOwnTimer) {
    struct Sink : Subscriber<ITimer::TimerEvent> {
        std::shared_ptr<Timer> timer;
        std::atomic<int> fired{0};
        int action = 0;  // 0 stop, 1 restart once, 2 drop the last owner
        void onTimerEvent(int) override {
            if (action == 0) timer->stop();
            if (action == 1 && fired == 0) timer->start(2);
            if (action == 2) timer.reset();
            ++fired;  // last: the test reads the timer only after it has seen this
        }
    };
    for (int action : {0, 1, 2}) {
        SCOPED_TRACE(action);
        Sink sink;
        sink.action = action;
        sink.timer = std::make_shared<Timer>(4);
        sink.subscribe(sink.timer, Delivery::Immediate);
        sink.timer->start(2);
        const int expected = action == 1 ? 2 : 1;
        for (int i = 0; i < 5000 && sink.fired < expected; ++i) std::this_thread::sleep_for(milliseconds(1));
        EXPECT_EQ(sink.fired, expected);
        if (sink.timer) sink.timer->stop();
        sink.unsubscribe_all();
    }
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
