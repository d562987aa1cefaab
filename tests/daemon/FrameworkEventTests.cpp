#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "Notices/VProducer.h"

using namespace Velmora::VDeviceMgr;

namespace {

struct IClock {
    virtual ~IClock() = default;
    struct Event {
        virtual ~Event() = default;
        virtual void OnTick(int n) = 0;
    };
};

struct TickSource : IClock, VProducer<IClock::Event> {
    using VProducer<IClock::Event>::VProducer;
    void tick(int n) {
        produce([n](IClock::Event* e) { e->OnTick(n); });
    }
};

struct TickSink : VSubscriber<IClock::Event> {
    std::vector<int> ticks;
    std::vector<std::thread::id> threads;
    std::promise<void>* doneAt50 = nullptr;
    void OnTick(int n) override {
        ticks.push_back(n);
        threads.push_back(std::this_thread::get_id());
        if (n == 50 && doneAt50) doneAt50->set_value();
    }
};

struct NotAProducer : IClock {};

}  // namespace

TEST(FrameworkEventTest, SubscriptionsAreCountedOnceAndServedOnTheProducingThread) {
    auto source = std::make_shared<TickSource>();
    TickSink sink;
    EXPECT_TRUE(sink.subscribe(std::static_pointer_cast<IClock>(source), kDeliveryQueued));
    EXPECT_TRUE(sink.subscribe(std::static_pointer_cast<IClock>(source), kDeliveryImmediate));
    source->tick(7);
    // Queued mode is off: the queued request is served at once, here, and only once.
    ASSERT_EQ(sink.ticks, std::vector<int>{7});
    EXPECT_EQ(sink.threads[0], std::this_thread::get_id());

    EXPECT_FALSE(sink.subscribe(std::shared_ptr<IClock>(), kDeliveryImmediate));
    EXPECT_FALSE(sink.subscribe(std::static_pointer_cast<IClock>(std::make_shared<NotAProducer>()), kDeliveryImmediate));
    TickSink stranger;
    stranger.unsubscribe(std::static_pointer_cast<IClock>(source));  // never subscribed: no change
    sink.unsubscribe(std::static_pointer_cast<IClock>(source));
    source->tick(8);
    EXPECT_EQ(sink.ticks, std::vector<int>{7});
}

TEST(FrameworkEventTest, EitherSideMayGoFirst) {
    auto source = std::make_shared<TickSource>();
    {
        TickSink sink;
        sink.subscribe(std::static_pointer_cast<IClock>(source));
        EXPECT_TRUE(source->isSubscribed(&sink));
    }
    // The destroyed sink left the producer; producing reaches no one.
    source->tick(1);
    auto sink = std::make_unique<TickSink>();
    sink->subscribe(std::static_pointer_cast<IClock>(source));
    source.reset();
    sink.reset();  // the producer is gone: nothing to leave
}

TEST(FrameworkEventTest, QueuedDeliveryRunsInOrderOnAWorker) {
    auto source = std::make_shared<TickSource>(true);
    TickSink sink;
    ASSERT_TRUE(sink.subscribe(std::static_pointer_cast<IClock>(source), kDeliveryQueued));
    std::promise<void> done;
    sink.doneAt50 = &done;
    for (int i = 1; i <= 50; ++i) source->tick(i);
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    sink.unsubscribe(std::static_pointer_cast<IClock>(source));  // joins the worker
    ASSERT_EQ(sink.ticks.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(sink.ticks[i], i + 1);
    EXPECT_NE(sink.threads[0], std::this_thread::get_id());
}

TEST(FrameworkEventTest, AStoppedQueueFinishesItsRunningEventAndDropsTheRest) {
    VProducerQueue queue;
    std::atomic<int> ran{0};
    std::promise<void> started;
    // The first event runs on until the stop has been asked for.
    queue.enqueue_event([&] {
        started.set_value();
        while (!queue.isStopping()) std::this_thread::yield();
        ++ran;
    });
    queue.enqueue_event([&] { ++ran; });
    started.get_future().wait();
    queue.stop();
    EXPECT_EQ(ran, 1);
    queue.stop();  // twice: harmless
}
