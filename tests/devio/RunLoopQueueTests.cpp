#include <vector>

#include "DevioTestSupport.h"
#include "Events.h"

using namespace devio;

namespace {
struct Counter : Subscriber<IDeviceManager::RunLoopEvent> {
    int signals = 0;
    void onRunLoopEvent() override { ++signals; }
};
}  // namespace

class RunLoopQueueTest : public DevioTest {
protected:
    std::shared_ptr<DeviceManager> mgr() {
        std::shared_ptr<IDeviceManager> m = cdevio;
        return cdevio.get_existing_impl();
    }
};

TEST_F(RunLoopQueueTest, LateSubscriberGetsOneSignalPerWaitingCall) {
    auto m = mgr();
    std::vector<int> ran;
    m->enqueue_event_for_runloop([&] { ran.push_back(1); }, nullptr, this, "A::B::c");
    m->enqueue_event_for_runloop([&] { ran.push_back(2); }, nullptr, this, "A::B::d");
    Counter c;
    ASSERT_TRUE(c.subscribe(std::shared_ptr<IDeviceManager>(m), Delivery::Immediate));
    EXPECT_EQ(c.signals, 2);
    m->call_event_from_runloop();
    EXPECT_EQ(ran, (std::vector<int>{1}));
    EXPECT_EQ(c.signals, 3);  // one entry remains
    m->call_event_from_runloop();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(c.signals, 3);
    m->call_event_from_runloop();  // empty: nothing
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST_F(RunLoopQueueTest, OneCallPerSignalInArrivalOrder) {
    auto m = mgr();
    Counter c;
    c.subscribe(std::shared_ptr<IDeviceManager>(m), Delivery::Immediate);
    std::vector<int> ran;
    for (int i = 0; i < 3; ++i) m->enqueue_event_for_runloop([&, i] { ran.push_back(i); }, nullptr, this, "x");
    EXPECT_EQ(c.signals, 3);
    for (int i = 0; i < 3; ++i) m->call_event_from_runloop();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

TEST_F(RunLoopQueueTest, RemoveBySubscriberAndProducerPairOrEverything) {
    auto m = mgr();
    int s1, s2, p1, p2;
    std::vector<int> ran;
    m->enqueue_event_for_runloop([&] { ran.push_back(1); }, &s1, &p1, "x");
    m->enqueue_event_for_runloop([&] { ran.push_back(2); }, &s1, &p2, "x");
    m->enqueue_event_for_runloop([&] { ran.push_back(3); }, &s2, &p1, "x");
    m->remove_runloop_events(&s1, &p1);
    for (int i = 0; i < 3; ++i) m->call_event_from_runloop();
    EXPECT_EQ(ran, (std::vector<int>{2, 3}));
    m->enqueue_event_for_runloop([&] { ran.push_back(4); }, &s1, &p1, "x");
    m->remove_runloop_events(nullptr, nullptr);
    m->call_event_from_runloop();
    EXPECT_EQ(ran, (std::vector<int>{2, 3}));
}

TEST_F(RunLoopQueueTest, HandlerMayQueueMoreAndAThrowDoesNotStrandTheRest) {
    auto m = mgr();
    host();
    std::vector<int> ran;
    m->enqueue_event_for_runloop([&] { throw std::runtime_error("boom"); }, nullptr, this, "x");
    m->enqueue_event_for_runloop(
        [&] {
            ran.push_back(1);
            m->enqueue_event_for_runloop([&] { ran.push_back(2); }, nullptr, this, "x");
        },
        nullptr, this, "x");
    EXPECT_THROW(m->call_event_from_runloop(), std::runtime_error);
    pumpUntil([&] { return ran.size() == 2; });
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST_F(RunLoopQueueTest, HostSuspendCountsSignalsAndResumeReplaysThem) {
    auto m = mgr();
    auto& h = host();
    std::vector<int> ran;
    h.suspend();
    for (int i = 0; i < 3; ++i) m->enqueue_event_for_runloop([&, i] { ran.push_back(i); }, nullptr, this, "x");
    pump();
    EXPECT_TRUE(ran.empty());
    h.resume();
    pump();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

TEST_F(RunLoopQueueTest, ShuttingDownDropsNewEntries) {
    auto m = mgr();
    Counter c;
    c.subscribe(std::shared_ptr<IDeviceManager>(m), Delivery::Immediate);
    cdevio.shutdown();
    m->call_event_from_runloop();
    cdevio.enqueue_event_for_runloop([] { FAIL(); }, nullptr, nullptr, "x");
    EXPECT_EQ(c.signals, 0);
    EXPECT_EQ(m->queued_event_count(), 0u);
}
