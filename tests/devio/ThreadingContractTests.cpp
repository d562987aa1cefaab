// The threading and lifetime rules of THREADING.md, one case per rule that a host relies on.
#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include "DeviceManager.h"
#include "DeviceTestSupport.h"
#include "OmniraBus.h"
#include "OmniraDevice.h"
#include "simulator/ReceiverModel.h"
#include "Features/IFeature0000Root.h"

using namespace devio;
using namespace std::chrono;

namespace {

// A flag one thread raises and another waits for (bounded, so a broken rule fails instead of hanging).
struct Latch {
    std::mutex m;
    std::condition_variable cv;
    bool set = false;
    void open() {
        {
            std::lock_guard<std::mutex> g(m);
            set = true;
        }
        cv.notify_all();
    }
    bool wait(milliseconds guard = seconds(10)) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, guard, [&] { return set; });
    }
};

struct ContractPing {
    virtual ~ContractPing() = default;
    virtual void onPing() {}
};
struct Pinger : Producer<ContractPing> {
    void ping() { produce([](ContractPing* s) { s->onPing(); }, "Pinger::ContractPing::onPing"); }
};

// A handler that tells when it has started, waits until someone leaves, and then still works a little.
struct SlowSink : Subscriber<ContractPing> {
    Latch entered, leaving;
    std::atomic<bool> done{false};
    void onPing() override {
        entered.open();
        leaving.wait();
        std::this_thread::sleep_for(milliseconds(2));
        done = true;
    }
};

}  // namespace

using ThreadingContractTest = DeviceFixture;

// Leaving waits for an immediate delivery that runs on another thread, so a subscriber that leaves
// first thing in its destructor never has a handler running on its dead members.
TEST_F(ThreadingContractTest, LeavingWaitsForAnImmediateHandlerOnAnotherThread) {
    auto pinger = std::make_shared<Pinger>();
    SlowSink sink;
    ASSERT_TRUE(sink.subscribe(pinger, Delivery::Immediate));
    std::thread producer([&] { pinger->ping(); });
    ASSERT_TRUE(sink.entered.wait());
    sink.leaving.open();
    sink.unsubscribe_all();
    EXPECT_TRUE(sink.done);  // the handler had returned before leaving did
    producer.join();
    pinger->ping();  // gone: not called again
    sink.unsubscribe_all();  // twice is harmless
}

// Leaving also waits for a queued call of the subscriber that the main loop is running.
TEST_F(ThreadingContractTest, LeavingWaitsForAQueuedCallRunningOnMain) {
    host();
    auto pinger = std::make_shared<Pinger>();
    SlowSink sink;
    ASSERT_TRUE(sink.subscribe(pinger, Delivery::Queued));
    pinger->ping();
    std::atomic<bool> doneWhenLeft{false};
    std::thread other([&] {
        sink.entered.wait();
        sink.leaving.open();
        sink.unsubscribe_all();
        doneWhenLeft = sink.done.load();
    });
    cdevio.call_event_from_runloop();  // runs the call on this (main) thread
    other.join();
    EXPECT_TRUE(doneWhenLeft);
}

// A handler may unsubscribe subscribers of the producer that is calling it; one that left is not
// called afterwards in the same delivery.
TEST_F(ThreadingContractTest, HandlerMayUnsubscribeDuringADelivery) {
    auto pinger = std::make_shared<Pinger>();
    struct Sink : Subscriber<ContractPing> {
        std::shared_ptr<Pinger> pinger;
        Sink* other = nullptr;
        int calls = 0;
        void onPing() override {
            ++calls;
            unsubscribe(pinger);
            if (other) other->unsubscribe(pinger);
        }
    } a, b;
    a.pinger = b.pinger = pinger;
    a.other = &b;
    b.other = &a;
    ASSERT_TRUE(a.subscribe(pinger, Delivery::Immediate));
    ASSERT_TRUE(b.subscribe(pinger, Delivery::Immediate));
    pinger->ping();
    EXPECT_EQ(a.calls + b.calls, 1);
    EXPECT_EQ(pinger->subscriptions_total(), 0);
}

// A removed device stays closed and silent: neither connected(), nor a new Connect subscription, nor
// a deferred connect handling whose timer was running reopens its channel or raises onConnect.
TEST_F(ThreadingContractTest, RemovedDeviceStaysClosedAndSilent) {
    host();
    timing::set_scale(1.0);  // the deferral window is the real second since the last input
    auto device = make();
    auto& ev = events(Delivery::Queued);
    ASSERT_TRUE(device->connected());
    ASSERT_TRUE(pumpUntil([&] { return ev.connectCount() == 0 && channel_->isOpen(); }));
    // A connect event while the device is talking is deferred by the firmware check timer.
    timing::set_manual(true);
    ASSERT_TRUE(channel_->injectRaw(bytes({0x10, 0xFF, 0x41, 0, 0, 0, 0})));
    ASSERT_TRUE(channel_->drain());
    device->onConnect(nullptr);

    device->uninitDevice();
    EXPECT_FALSE(channel_->isOpen());
    EXPECT_FALSE(device->connected());
    DeviceEvents late;
    EXPECT_FALSE(late.Subscriber<IDevice::Connect>::subscribe(device, Delivery::Queued));
    EXPECT_EQ(errcode, ERR_GONE);
    timing::advance_ms(5000);  // the deferral would have fired by now
    platform::RunLoop::main()->runUntil([] { return false; }, milliseconds(20));
    EXPECT_FALSE(channel_->isOpen());
    EXPECT_EQ(ev.connectCount(), 0u);
    std::vector<Byte> reply;
    EXPECT_FALSE(device->sendSynchronousCommand(bytes({0x10, 0xFF, 0x00, 0x1A, 0, 0, 0}), reply, Cached::No, {}));
    EXPECT_EQ(errcode, ERR_GONE);
}

// WriteReport reaches its subscribers after the exchange has let go of its locks: here the handler
// has a second device of the same product (so under the same cross-process lock) answer a command on
// another thread, which would wait for that lock.
TEST_F(ThreadingContractTest, WriteReportHandlersRunWithoutTheCommandLocks) {
    auto device = make();
    sim::SimChannel::Options options;
    options.path = "sim:second";
    options.pid = kPid;
    auto secondChannel = sim::SimChannel::create(remote_, options);
    auto second = Device::CreateDevice(manager_, secondChannel);
    second->initDevice(manager_);
    struct Sink : Subscriber<IDevice::WriteReport> {
        std::shared_ptr<Device> other;
        std::atomic<bool> first{true};
        std::atomic<int> result{-1};  // -1 not tried, 0 blocked, 1 answered
        void onWriteReport(const Bytes&, ErrorCode, unsigned int) override {
            if (!first.exchange(false)) return;
            auto done = std::make_shared<std::promise<bool>>();
            auto answered = done->get_future();
            std::thread([d = other, done] {
                std::vector<Byte> reply;
                done->set_value(d->sendSynchronousCommand(bytes({0x10, 0xFF, 0x00, 0x1A, 0, 0, 0}), reply,
                                                          Cached::No, {}));
            }).detach();
            result = answered.wait_for(seconds(5)) == std::future_status::ready && answered.get() ? 1 : 0;
        }
    } sink;
    sink.other = second;
    ASSERT_TRUE(sink.subscribe(device, Delivery::Immediate));
    timing::set_scale(1.0);  // a reply time-out cannot expire under load
    std::vector<Byte> reply;
    ASSERT_TRUE(device->sendSynchronousCommand(bytes({0x10, 0xFF, 0x00, 0x1A, 0, 0, 0}), reply, Cached::No, {}));
    EXPECT_EQ(sink.result, 1);
    sink.unsubscribe_all();
}

// A receiver whose host drops the last reference from a handler that runs inside the receiver's
// onRead (an arrival raised on the reader thread) lives until onRead has returned.
TEST_F(ThreadingContractTest, ReceiverOutlivesItsReaderThreadHandler) {
    sim::SimChannel::Options options;
    options.path = "sim:receiver";
    options.pid = 0xC510;
    auto channel = sim::SimChannel::create(std::make_shared<sim::ReceiverModel>(0xC510), options);
    auto bus = OmniraBus::CreateOmniraBus(manager_, channel, 4, 6);
    bus->initDevice(manager_);
    struct Dropper : Subscriber<IHardwareBus::PlugUnplug> {
        std::shared_ptr<OmniraBus> bus;
        std::atomic<int> plugs{0};
        void onPlug(std::shared_ptr<IHardwareDevice>) override {
            ++plugs;
            bus.reset();  // the host's last reference, dropped on the reader thread
        }
    } dropper;
    std::weak_ptr<OmniraBus> weak = bus;
    ASSERT_TRUE(dropper.subscribe(std::shared_ptr<IHardwareBus>(bus, static_cast<IHardwareBus*>(bus.get())),
                                  Delivery::Immediate));
    ASSERT_TRUE(bus->connected());  // listening: the channel is open
    dropper.bus = std::move(bus);
    ASSERT_TRUE(channel->injectRaw(bytes({0x10, 0x01, 0x41, 0x04, 0x00, 0x0E, 0x4B})));
    ASSERT_TRUE(channel->drain());
    for (int i = 0; i < 5000 && !weak.expired(); ++i) std::this_thread::sleep_for(milliseconds(1));
    EXPECT_EQ(dropper.plugs, 1);
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(channel->isOpen());
}

// ConfigChange is raised before the configured list changes: a handler still sees the state that is
// being replaced (first claim: not configured yet; drop: still configured).
TEST_F(ThreadingContractTest, ConfigChangeComesBeforeTheConfiguredListChanges) {
    auto device = make();
    struct Watch : Subscriber<IDevice::ConfigChange> {
        std::shared_ptr<Device> device;
        std::vector<bool> configuredAtEvent;
        void onConfigChange() override { configuredAtEvent.push_back(device->configured()); }
    } watch;
    watch.device = device;
    ASSERT_TRUE(watch.subscribe(device, Delivery::Immediate));
    auto root = std::dynamic_pointer_cast<Feature>(device->feature_by_id(0x0000));
    ASSERT_TRUE(root);
    ASSERT_TRUE(device->set_configured(root));  // first claim: raised while the list is still empty
    device->forget();                           // dropped: raised while the list still holds it
    EXPECT_EQ(watch.configuredAtEvent, (std::vector<bool>{false, true}));
    EXPECT_FALSE(device->configured());
    watch.unsubscribe_all();
}
