// The host's calling order through the facade, against the virtual HID registry and simulated remotes.
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "CDevio.h"
#include "Features/IFeature1B04SpecialKeys.h"
#include "IDevice.h"
#include "IReceiver.h"
#include "MacOSTestSupport.h"
#include "platform/hid/Power.h"
#include "simulator/HidAttachment.h"
#include "simulator/ReceiverModel.h"
#include "simulator/RemoteProducts.h"
#include "simulator/Remotes.h"
#include "support/HostileFiles.h"

using namespace devio;

namespace {

struct HostEvents : Subscriber<IDeviceManager::ArrivalRemoval> {
    std::vector<std::string> events;
    void onDeviceArrival(std::shared_ptr<IDevice> d) override { events.push_back("+" + d->path()); }
    void onDeviceRemoval(std::shared_ptr<IDevice> d) override { events.push_back("-" + d->path()); }
};

}  // namespace

class FacadeEndToEndTest : public macos_test::MacOSTest {
  protected:
    void TearDown() override {
        events_.reset();
        cdevio.reopen_for_testing();
        attachments_.clear();
        MacOSTest::TearDown();
    }
    std::shared_ptr<sim::PresenterRemote> plugLumenorBehindReceiver(const std::string& port) {
        auto remote = sim::PresenterRemote::create(sim::RemoteKind::Lumenor);
        auto rx = std::make_shared<sim::ReceiverModel>(sim::products::kLumenorReceiverPid);
        rx->pair(remote, 0, false);
        receivers_.push_back(rx);
        sim::HidAttachment::Options o;
        o.productId = sim::products::kLumenorReceiverPid;
        o.product = "USB Receiver";
        o.transport = "USB";
        o.serialNumber = "RX-" + port;
        o.registryPath = "IOService:/XHC1@14/USB Receiver@" + port + "/IOUSBHostInterface@2/Rx";
        attachments_.push_back(sim::HidAttachment::plug(rx, o));
        return remote;
    }
    std::shared_ptr<sim::HidAttachment> plugWiredRemote(std::uint32_t pid) {
        auto remote = sim::PresenterRemote::create(sim::RemoteKind::Corvex);
        sim::HidAttachment::Options o;
        o.productId = pid;
        o.product = "Corvex";
        o.transport = "USB";
        attachments_.push_back(sim::HidAttachment::plug(remote, o));
        return attachments_.back();
    }
    // Steps 1-4 of the host's start: switches, data directory, RunLoopEvent then arrivals, listing.
    std::vector<std::shared_ptr<IDevice>> startHost() {
        EXPECT_TRUE(cdevio.config_set(ConfigItem::UsbDevices, false));
        EXPECT_TRUE(cdevio.config_set(ConfigItem::ReceiverDevices, true));
        EXPECT_TRUE(cdevio.config_set(ConfigItem::BluetoothDevices, true));
        EXPECT_TRUE(cdevio.config_set(ConfigItem::BluetoothLeDevices, true));
        cdevio.persistent_data_directory("~/Library/Application Support/Velmora Presentation");
        host();
        events_ = std::make_unique<HostEvents>();
        std::shared_ptr<IDeviceManager> m = cdevio;
        EXPECT_TRUE(events_->subscribe(m, Delivery::Queued));
        return cdevio.devices();
    }
    void settle() {
        for (auto& a : attachments_) a->drain();
        drainMain();
    }
    std::vector<std::shared_ptr<sim::HidAttachment>> attachments_;
    std::vector<std::shared_ptr<sim::ReceiverModel>> receivers_;
    std::unique_ptr<HostEvents> events_;
};

TEST_F(FacadeEndToEndTest, StartListsEveryRemoteOnceWithItsProperties) {
    plugLumenorBehindReceiver("14100000");
    plugWiredRemote(0xB0A1);  // a wired remote: not detected with plain USB devices off
    auto list = startHost();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->pid(), sim::products::kLumenorReceiverPid);
    EXPECT_EQ(list[0]->bus_type(), BusType::Usb);
    EXPECT_TRUE(std::dynamic_pointer_cast<IReceiver>(list[0]));
    EXPECT_EQ(list[1]->pid(), sim::products::kLumenorWirelessPid);
    EXPECT_EQ(list[1]->bus_type(), BusType::Receiver);
    EXPECT_EQ(list[1]->path(), list[0]->path() + ":0");
    EXPECT_TRUE(list[1]->connected());
    EXPECT_EQ(cdevio.devices().size(), 2u);  // listing again finds the same devices
    settle();
    EXPECT_TRUE(events_->events.empty());  // found during the start: no arrival events
}

TEST_F(FacadeEndToEndTest, RuntimePlugAndUnplugGiveOneArrivalAndOneRemovalEach) {
    startHost();
    plugLumenorBehindReceiver("14100000");
    settle();
    ASSERT_EQ(events_->events.size(), 2u);  // the receiver, then the remote behind it
    auto rxPath = cdevio.devices()[0]->path();
    EXPECT_EQ(events_->events, (std::vector<std::string>{"+" + rxPath, "+" + rxPath + ":0"}));
    attachments_.back()->unplug();
    settle();
    EXPECT_EQ(events_->events, (std::vector<std::string>{"+" + rxPath, "+" + rxPath + ":0",
                                                         "-" + rxPath + ":0", "-" + rxPath}));
    EXPECT_TRUE(cdevio.devices().empty());
}

TEST_F(FacadeEndToEndTest, SwitchingReceiversOffRemovesEverythingWithOneRemovalEach) {
    plugLumenorBehindReceiver("14100000");
    plugLumenorBehindReceiver("14200000");
    ASSERT_EQ(startHost().size(), 4u);
    EXPECT_TRUE(cdevio.config_set(ConfigItem::ReceiverDevices, false));
    settle();
    EXPECT_EQ(events_->events.size(), 4u);
    for (auto& e : events_->events) EXPECT_EQ(e[0], '-');
    EXPECT_TRUE(cdevio.devices().empty());
}

namespace {

// Gives a planted device lock to everyone, failing the test, once a few real seconds have passed:
// a wait for it without end then ends, and the run goes on.
class LockWatch {
  public:
    explicit LockWatch(int id)
        : thread_([this, id] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (ended_.wait_for(lock, std::chrono::seconds(10), [this] { return done_; })) return;
              ADD_FAILURE() << "the device lock nobody gives back was waited for without end";
              ::semctl(id, 0, SETVAL, 1000);
          }) {}
    ~LockWatch() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;  // last: starts once the rest is there
};

}  // namespace

// The lock of a receiver and its remotes, made first by another process and never given (value 0):
// the start waits once for its bound (scaled here to 120 ms), says so once, and the receiver and
// the remote behind it are found and connected. Exchanges that never got the lock never give it
// back: after the start and a few more exchanges the planted lock is still held (value 0).
TEST_F(FacadeEndToEndTest, ADeviceLockNobodyGivesDelaysTheStartByItsBoundOnly) {
    timing::set_scale(0.01);
    const int id = plantHeldDeviceLock("USB_Receiver@14100000");
    ASSERT_GE(id, 0);
    CapturedLog log;
    const LockWatch watch(id);
    plugLumenorBehindReceiver("14100000");
    auto list = startHost();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]->bus_type(), BusType::Receiver);
    EXPECT_TRUE(list[1]->connected());
    std::size_t told = 0;
    for (const auto& line : log.lines())
        told +=
            line.find("devio: the device lock USB_Receiver@14100000 was not given back") != std::string::npos;
    EXPECT_EQ(told, 1u) << testing::PrintToString(log.lines());
    EXPECT_EQ(::semctl(id, 0, GETVAL), 0) << "the start gave back the lock it never got";
    auto keys = list[1]->feature<IFeature1B04SpecialKeys>();
    ASSERT_TRUE(keys);
    for (int exchange = 0; exchange < 3; ++exchange) {
        Byte reporting{}, analytics{};
        unsigned int remap = 0;
        EXPECT_TRUE(keys->GetCtrlIdReporting(0xD9, &reporting, &remap, &analytics));
    }
    EXPECT_EQ(::semctl(id, 0, GETVAL), 0) << "an exchange gave back the lock it never got";
}

TEST_F(FacadeEndToEndTest, SleepIsAcknowledgedAndWakeReenumeratesAndConfirms) {
    timing::set_scale(0.01);
    auto model = plugLumenorBehindReceiver("14100000");
    auto list = startHost();
    ASSERT_EQ(list.size(), 2u);
    auto remote = list[1];
    // Configure the remote: a storing setter claims it with a cookie.
    auto keys = remote->feature<IFeature1B04SpecialKeys>();
    ASSERT_TRUE(keys);
    ASSERT_TRUE(keys->SetCtrlIdReporting(0xD9, B(0x03), 0, B(0)));
    ASSERT_NE(model->cookie().cookie(), 0);
    settle();
    const auto remoteBefore = model->commands().size();
    auto& rx = receivers_.back();
    const auto before = rx->commands().size();
    const long id = platform::hid::power::injectSleep();
    settle();
    EXPECT_TRUE(platform::hid::power::acknowledged(id));
    platform::hid::power::injectWake();
    settle();
    // The receiver enumerated its slots again (connection read and announce-all).
    bool reannounced = false;
    auto cmds = rx->commands();
    for (std::size_t i = before; i < cmds.size(); ++i)
        if (U(cmds[i][2]) == 0x80 && U(cmds[i][3]) == 0x02 && U(cmds[i][4]) == 0x02) reannounced = true;
    EXPECT_TRUE(reannounced);
    // The configured remote's cookie is read back to confirm its configuration (deferred while the
    // remote has just sent input, so the deferral timer is scaled down).
    const auto cookieIndex = static_cast<unsigned>(model->featureIndex(0x0020));
    EXPECT_TRUE(pumpUntil([&] {
        auto remoteCmds = model->commands();
        for (std::size_t i = remoteBefore; i < remoteCmds.size(); ++i)
            if (U(remoteCmds[i][2]) == cookieIndex && (U(remoteCmds[i][3]) >> 4) == 0) return true;
        return false;
    }));
    EXPECT_EQ(cdevio.devices().size(), 2u);
    EXPECT_EQ(cdevio.devices()[1], remote);  // same device object after the wake
}

// A host that leaves main without shutdown(): the manager, its channels, reader and timer threads end
// before the statics of the platform layer that they use are destroyed.
TEST_F(FacadeEndToEndTest, ProgramExitWithoutShutdownIsSafe) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            plugLumenorBehindReceiver("14100000");
            auto list = startHost();
            settle();
            for (auto& d : list) d->connected();  // reader threads running
            settle();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
