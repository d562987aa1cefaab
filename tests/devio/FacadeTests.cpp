#include <condition_variable>
#include <thread>

#include "DevioTestSupport.h"

using namespace devio;

class FacadeTest : public DevioTest {};

TEST_F(FacadeTest, QueueOperationsCreateNoManager) {
    cdevio.call_event_from_runloop();
    set_error(ERR_TIMEOUT);
    cdevio.report_unreported_error("x");
    cdevio.remove_runloop_events(nullptr, nullptr);
    EXPECT_EQ(cdevio.get_existing_impl(), nullptr);
}

TEST_F(FacadeTest, AfterShutdownCallsFailWith72AndEventsAreDropped) {
    std::shared_ptr<IDeviceManager> m = cdevio;
    ASSERT_TRUE(m);
    cdevio.shutdown();
    clear_error();
    EXPECT_EQ(cdevio.swid(), 15u);
    EXPECT_EQ(errcode, ERR_SHUT_DOWN);
    clear_error();
    EXPECT_TRUE(cdevio.devices().empty());
    EXPECT_EQ(errcode, ERR_SHUT_DOWN);
    bool v = true;
    EXPECT_FALSE(cdevio.config_get(ConfigItem::BleAttach, &v));
    EXPECT_TRUE(v);
    std::shared_ptr<IDeviceManager> none = cdevio;
    EXPECT_EQ(none, nullptr);
    cdevio.shutdown();  // twice: nothing
}

TEST_F(FacadeTest, ShutdownDiscardsQueuedCalls) {
    std::shared_ptr<IDeviceManager> m = cdevio;
    bool ran = false;
    cdevio.enqueue_event_for_runloop([&] { ran = true; }, nullptr, nullptr, "x");
    cdevio.shutdown();
    cdevio.call_event_from_runloop();
    EXPECT_FALSE(ran);
}

TEST_F(FacadeTest, SwidConfigAndActive) {
    unsigned s = cdevio.swid();
    EXPECT_GE(s, 10u);
    EXPECT_LE(s, 14u);
    EXPECT_EQ(cdevio.swid(), s);
    cdevio.swid(0x1B);
    EXPECT_EQ(cdevio.swid(), 0xBu);

    struct Case {
        int item;
        bool def;
    } cases[] = {{0, false}, {1, false}, {2, true}, {3, false}, {4, false},
                 {5, false}, {6, false}, {7, true}, {8, false}};
    for (auto c : cases) {
        bool v = !c.def;
        EXPECT_TRUE(cdevio.config_default(static_cast<ConfigItem>(c.item), &v));
        EXPECT_EQ(v, c.def) << c.item;
        EXPECT_TRUE(cdevio.config_get(static_cast<ConfigItem>(c.item), &v));
        EXPECT_EQ(v, c.def) << c.item;
    }
    bool v = false;
    EXPECT_FALSE(cdevio.config_get(static_cast<ConfigItem>(9), &v));
    EXPECT_EQ(errcode, ERR_CONFIG_ITEM);
    EXPECT_FALSE(cdevio.config_set(static_cast<ConfigItem>(-1), true));
    EXPECT_TRUE(cdevio.config_set(ConfigItem::ReceiverDevices, true));
    EXPECT_TRUE(cdevio.config_get(ConfigItem::ReceiverDevices, &v));
    EXPECT_TRUE(v);

    // Item 6 outlives the manager.
    EXPECT_TRUE(cdevio.config_set(ConfigItem::DisableCccd, true));
    cdevio.reset();
    EXPECT_TRUE(cdevio.config_get(ConfigItem::DisableCccd, &v));
    EXPECT_TRUE(v);
    cdevio.config_set(ConfigItem::DisableCccd, false);
}

namespace {
struct ActiveSink : Subscriber<IDeviceManager::ActiveChanged>, Subscriber<IDeviceManager::UnreportedError> {
    std::vector<bool> changes;
    std::vector<std::pair<std::string, int>> errors;
    void onActiveChanged(bool a) override { changes.push_back(a); }
    void onUnreportedError(const char* loc, ErrorCode code, const char*, unsigned long) override {
        errors.emplace_back(loc, code);
    }
};
}  // namespace

TEST_F(FacadeTest, ActiveChangesAndUnreportedErrors) {
    std::shared_ptr<IDeviceManager> m = cdevio;
    ActiveSink sink;
    sink.Subscriber<IDeviceManager::ActiveChanged>::subscribe(m, Delivery::Immediate);
    sink.Subscriber<IDeviceManager::UnreportedError>::subscribe(m, Delivery::Immediate);
    cdevio.set_active(false);
    cdevio.set_active(false);
    cdevio.set_active(true);
    cdevio.set_active(true);
    EXPECT_EQ(sink.changes, (std::vector<bool>{false, true, true}));
    clear_error();
    cdevio.report_unreported_error("nothing");
    set_error(ERR_RECEIVER_RETRY, 0, errtext::RECEIVER_RETRY);
    cdevio.report_unreported_error("OmniraBus");
    EXPECT_EQ(errcode, ERR_RECEIVER_RETRY);  // not cleared
    ASSERT_EQ(sink.errors.size(), 1u);
    EXPECT_EQ(sink.errors[0].first, "OmniraBus");
    EXPECT_EQ(sink.errors[0].second, 77);
}

TEST_F(FacadeTest, DataDirectoryGetsATrailingSlash) {
    struct Case {
        std::string in, out;
    } cases[] = {{"/a/b", "/a/b/"}, {"/a/b/", "/a/b/"}, {"c:\\x\\", "c:\\x\\"}, {"", ""}};
    for (const auto& c : cases) {
        cdevio.persistent_data_directory(c.in);
        EXPECT_EQ(cdevio.get_existing_impl()->data_directory(), c.out);
    }
}

namespace {
// Holds the thread that raised RunLoopEvent inside its forwarded call until released.
struct BlockingSignal : Subscriber<IDeviceManager::RunLoopEvent> {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, released = false;
    void onRunLoopEvent() override {
        std::unique_lock<std::mutex> lock(m);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
    }
};
}  // namespace

TEST_F(FacadeTest, ManagerEndsOnTheResettingThreadNotInAForwardedCall) {
    std::shared_ptr<IDeviceManager> m = cdevio;
    std::weak_ptr<DeviceManager> weak = cdevio.get_existing_impl();
    auto signal = std::make_unique<BlockingSignal>();
    signal->subscribe(m, Delivery::Immediate);
    m.reset();
    std::thread reader(
        [] { cdevio.enqueue_event_for_runloop([] {}, nullptr, nullptr, "Reader::Event::queued"); });
    {
        std::unique_lock<std::mutex> lock(signal->m);
        signal->cv.wait(lock, [&] { return signal->entered; });
    }
    bool endedWhenResetReturned = false;
    std::thread resetter([&] {
        cdevio.reset();
        endedWhenResetReturned = weak.expired();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the reset start waiting
    {
        std::lock_guard<std::mutex> lock(signal->m);
        signal->released = true;
    }
    signal->cv.notify_all();
    reader.join();
    resetter.join();
    EXPECT_TRUE(endedWhenResetReturned);
}
