#include <thread>
#include <vector>

#include "DevioTestSupport.h"
#include "Events.h"

using namespace devio;

namespace {

class Ping {
public:
    virtual ~Ping() = default;
    virtual void onPing(int) {}
};

class PingSource : public Producer<Ping> {
public:
    void ping(int n, const char* name = "PingSource::Ping::onPing") {
        produce([n](Ping* s) { s->onPing(n); }, name);
    }
    int subscribedHook = 0, addedHook = 0, unsubscribedHook = 0;
    bool refuse = false;
    bool on_subscribe(Ping*) override {
        ++subscribedHook;
        return !refuse;
    }
    void on_subscription_added(Ping*, Delivery) override { ++addedHook; }
    void on_unsubscribe(Ping*) override { ++unsubscribedHook; }
};

struct PingSink : Subscriber<Ping> {
    std::vector<int> got;
    std::vector<std::thread::id> threads;
    void onPing(int n) override {
        got.push_back(n);
        threads.push_back(std::this_thread::get_id());
    }
};

class NotAProducer {
public:
    virtual ~NotAProducer() = default;
};

}  // namespace

class EventsTest : public DevioTest {};

TEST_F(EventsTest, ImmediateRunsOnProducingThreadQueuedRunsOnMainLoop) {
    host();
    auto src = std::make_shared<PingSource>();
    PingSink immediate, queued;
    ASSERT_TRUE(immediate.subscribe(src, Delivery::Immediate));
    ASSERT_TRUE(queued.subscribe(src, Delivery::Queued));
    EXPECT_EQ(src->subscriptions_total(), 2);

    std::thread::id producer;
    std::thread t([&] {
        producer = std::this_thread::get_id();
        src->ping(1);
        src->ping(2);
    });
    t.join();
    EXPECT_EQ(immediate.got, (std::vector<int>{1, 2}));
    EXPECT_EQ(immediate.threads[0], producer);
    EXPECT_TRUE(queued.got.empty());
    pumpUntil([&] { return queued.got.size() == 2; });
    EXPECT_EQ(queued.got, (std::vector<int>{1, 2}));
    EXPECT_EQ(queued.threads[0], std::this_thread::get_id());
}

TEST_F(EventsTest, DuplicateSubscriptionKeepsFirstDeliveryAndRunsOnce) {
    host();
    auto src = std::make_shared<PingSource>();
    PingSink sink;
    ASSERT_TRUE(sink.subscribe(src, Delivery::Immediate));
    ASSERT_TRUE(sink.subscribe(src, Delivery::Queued));
    EXPECT_EQ(src->subscriptions_total(), 1);
    EXPECT_EQ(src->subscribedHook, 1);
    src->ping(5);
    EXPECT_EQ(sink.got, (std::vector<int>{5}));
    pump();
    EXPECT_EQ(sink.got, (std::vector<int>{5}));
}

TEST_F(EventsTest, SubscribeFailures) {
    PingSink sink;
    auto notProducer = std::make_shared<NotAProducer>();
    EXPECT_FALSE(sink.subscribe(notProducer, Delivery::Queued));
    EXPECT_EQ(errcode, ERR_CAST);
    EXPECT_STREQ(errcode_str, "dynamic pointer cast in subscribe failed");
    EXPECT_FALSE(sink.subscribe(std::shared_ptr<PingSource>(), Delivery::Queued));
    EXPECT_EQ(errcode, ERR_CAST);

    auto src = std::make_shared<PingSource>();
    src->refuse = true;
    EXPECT_FALSE(sink.subscribe(src, Delivery::Queued));
    EXPECT_EQ(src->subscriptions_total(), 0);
    EXPECT_EQ(src->addedHook, 0);
    // Unknown delivery: a no-op that reports success.
    EXPECT_TRUE(src->manual_subscribe(&sink, static_cast<Delivery>(2)));
    EXPECT_EQ(src->subscriptions_total(), 0);
    sink.unsubscribe(notProducer);  // silently ignored
}

TEST_F(EventsTest, UnsubscribeRemovesOnlyThatSubscribersWaitingCalls) {
    host();
    auto a = std::make_shared<PingSource>();
    auto b = std::make_shared<PingSource>();
    PingSink s1, s2;
    s1.subscribe(a, Delivery::Queued);
    s1.subscribe(b, Delivery::Queued);
    s2.subscribe(a, Delivery::Queued);
    a->ping(1);
    b->ping(2);
    s1.unsubscribe(a);
    EXPECT_EQ(a->unsubscribedHook, 1);
    pump();
    EXPECT_EQ(s1.got, (std::vector<int>{2}));
    EXPECT_EQ(s2.got, (std::vector<int>{1}));
}

TEST_F(EventsTest, DestroyedSubscriberLeavesLivingProducersAndSkipsDeadOnes) {
    auto a = std::make_shared<PingSource>();
    auto b = std::make_shared<PingSource>();
    {
        PingSink s;
        s.subscribe(a, Delivery::Immediate);
        s.subscribe(b, Delivery::Immediate);
        b.reset();
    }
    EXPECT_EQ(a->subscriptions_total(), 0);
}

TEST_F(EventsTest, QueuedCallNeverOutlivesItsSubscriberEvenAfterProducerIsGone) {
    host();
    auto src = std::make_shared<PingSource>();
    auto sink = std::make_unique<PingSink>();
    PingSink other;
    sink->subscribe(src, Delivery::Queued);
    other.subscribe(src, Delivery::Queued);
    src->ping(1);
    src.reset();      // producer gone, its calls still wait
    sink.reset();     // must take its waiting call with it
    pump();           // under ASan a stale call would be a use-after-free
    EXPECT_EQ(other.got, (std::vector<int>{1}));
    EXPECT_EQ(cdevio.get_existing_impl()->queued_event_count(), 0u);
}

TEST_F(EventsTest, EveryQueuedCallCarriesItsTraceName) {
    std::shared_ptr<IDeviceManager> m = cdevio;  // create the manager
    auto src = std::make_shared<PingSource>();
    PingSink sink;
    sink.subscribe(src, Delivery::Queued);
    src->ping(1, "PingSource::Ping::onPing");
    src->ping(2, "PingSource::Ping::onOther");
    auto mgr = cdevio.get_existing_impl();
    EXPECT_EQ(mgr->queued_event_names(),
              (std::vector<std::string>{"PingSource::Ping::onPing", "PingSource::Ping::onOther"}));
    mgr->call_event_from_runloop();
    EXPECT_EQ(sink.got, (std::vector<int>{1}));
}
