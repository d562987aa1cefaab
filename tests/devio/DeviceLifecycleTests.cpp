// Lifecycle of the device object: listening, connect and disconnect handling, host activity, reports,
// removal.
#include <thread>

#include "DeviceTestSupport.h"

using namespace devio;

class DeviceLifecycleTest : public DeviceFixture {
  protected:
    std::shared_ptr<DeviceManager> impl() { return std::dynamic_pointer_cast<DeviceManager>(manager_); }
};

TEST_F(DeviceLifecycleTest, ConnectedOnTheFirstCallFollowsTheHost) {
    make();
    EXPECT_EQ(device_->connection_state(), 0);
    EXPECT_TRUE(device_->connected());
    EXPECT_EQ(device_->connection_state(), 2);
    EXPECT_TRUE(channel_->isOpen());

    device_.reset();
    channel_.reset();
    impl()->set_active(false);
    make();
    EXPECT_FALSE(device_->connected());
    EXPECT_EQ(device_->connection_state(), 1);
}

TEST_F(DeviceLifecycleTest, NothingIsSubscribedOrSentAtCreation) {
    make();
    EXPECT_FALSE(channel_->isOpen());
    EXPECT_EQ(channel_->writeCount(), 0u);
    EXPECT_EQ(channel_->Producer<IHardwareDevice::Connect>::subscriptions_total(), 0);
    EXPECT_EQ(impl()->Producer<IDeviceManager::ActiveChanged>::subscriptions_total(), 1);
}

TEST_F(DeviceLifecycleTest, WriteReportSubscribersShareOneChannelSubscription) {
    make();
    DeviceEvents a, b;
    a.Subscriber<IDevice::WriteReport>::subscribe(device_, Delivery::Immediate);
    b.Subscriber<IDevice::WriteReport>::subscribe(device_, Delivery::Immediate);
    EXPECT_EQ(channel_->Producer<IHardwareDevice::Write>::subscriptions_total(), 1);
    EXPECT_TRUE(device_->sendCommand(bytes({0x10, 0xFF, 0x00, 0x1A, 0, 0, 0}), false));
    EXPECT_EQ(a.writeCodes(), std::vector<ErrorCode>{ERR_NONE});
    EXPECT_EQ(b.writeCodes(), std::vector<ErrorCode>{ERR_NONE});
}

TEST_F(DeviceLifecycleTest, ChannelConnectEventsReachTheHostThroughTheRunLoop) {
    host();
    make();
    auto& ev = events();
    ASSERT_TRUE(device_->connected());
    channel_->setConnected(false);
    ASSERT_TRUE(pumpUntil([&] { return ev.disconnects == 1; }));
    EXPECT_EQ(device_->connection_state(), 1);
    EXPECT_FALSE(device_->connected());
    channel_->setConnected(true);
    ASSERT_TRUE(pumpUntil([&] { return ev.connectCount() == 1; }));
    EXPECT_FALSE(ev.lastKept());
    EXPECT_EQ(device_->connection_state(), 2);
    EXPECT_TRUE(device_->connected());
}

TEST_F(DeviceLifecycleTest, ConnectRightAfterInputIsDeferredBySecond) {
    timing::set_scale(0.05);  // the one-second window and timer become 50 ms
    host();
    make();
    auto& ev = events();
    ASSERT_TRUE(device_->connected());
    channel_->injectRaw(bytes({0x10, 0xFF, 0x00, 0x00, 0, 0, 0}));
    channel_->drain();
    device_->onConnect(nullptr);
    EXPECT_EQ(ev.connectCount(), 0u);
    ASSERT_TRUE(pumpUntil([&] { return ev.connectCount() == 1; }));
}

TEST_F(DeviceLifecycleTest, HostInactivityDisconnectsAndReactivationConnects) {
    remote_->addFeature(0x4321, nullptr);
    host();
    make();
    auto& ev = events();
    ASSERT_TRUE(device_->connected());
    auto f = std::dynamic_pointer_cast<Feature>(device_->feature_by_id(0x4321));
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->set_configured());
    impl()->set_active(false);
    ASSERT_TRUE(pumpUntil([&] { return ev.disconnects == 1; }));
    impl()->set_active(true);
    ASSERT_TRUE(pumpUntil([&] { return ev.connectCount() == 1; }));
    EXPECT_TRUE(device_->connected());
}

TEST_F(DeviceLifecycleTest, ReportsAreClassifiedAlwaysButRaisedOnlyWhileActive) {
    remote_->addFeature(0x4321,
                        [](std::uint8_t, const sim::Frame&, std::uint8_t) { return sim::Answer::data({7}); });
    host();
    make();
    auto& ev = events();
    ASSERT_TRUE(device_->feature_by_id(0x4321));
    channel_->drain();
    {
        std::lock_guard<std::mutex> guard(ev.lock);
        ASSERT_FALSE(ev.reports.empty());
        EXPECT_EQ(ev.reports.back().second, IDevice::Reply);
        ev.reports.clear();
    }
    // Forced index: the type follows the rewritten copy, the bytes raised are the report as received.
    const Bytes notice = bytes({0x10, 0x03, 0x02, 0x10, 1, 2, 3});
    device_->onRead(notice, true, 0, 7);
    {
        std::lock_guard<std::mutex> guard(ev.lock);
        ASSERT_EQ(ev.reports.size(), 1u);
        EXPECT_EQ(ev.reports[0].first, notice);
        EXPECT_EQ(ev.reports[0].second, IDevice::Notification);
        ev.reports.clear();
    }
    impl()->set_active(false);
    ASSERT_TRUE(pumpUntil([&] { return ev.disconnects == 1; }));
    Bytes reply;
    EXPECT_TRUE(device_->sendSynchronousCommand(bytes({0x10, 0xFF, 0x02, 0x1A}), reply, Cached::No, {}));
    EXPECT_EQ(U(reply[4]), 7u);
    channel_->drain();
    std::lock_guard<std::mutex> guard(ev.lock);
    EXPECT_TRUE(ev.reports.empty());
}

TEST_F(DeviceLifecycleTest, UninitRemovesTheDevice) {
    make();
    ASSERT_TRUE(device_->connected());
    EXPECT_TRUE(channel_->isOpen());
    device_->uninitDevice();
    EXPECT_TRUE(device_->isRemoved());
    EXPECT_FALSE(channel_->isOpen());
    EXPECT_EQ(impl()->Producer<IDeviceManager::ActiveChanged>::subscriptions_total(), 0);
    Bytes reply;
    EXPECT_FALSE(
        device_->sendSynchronousCommand(bytes({0x10, 0xFF, 0x00, 0x1A, 0, 0, 0}), reply, Cached::No, {}));
    EXPECT_EQ(errcode, ERR_GONE);
    EXPECT_EQ(channel_->writeCount(), 0u);
}

TEST_F(DeviceLifecycleTest, IdentityComesFromTheChannel) {
    make(BusType::Bluetooth, false, "sim:bt");
    EXPECT_EQ(device_->path(), "sim:bt");
    EXPECT_EQ(device_->pid(), int(kPid));
    EXPECT_EQ(device_->name(), "Remote");
    EXPECT_EQ(device_->bus_type(), BusType::Bluetooth);
    EXPECT_EQ(device_->getBusType(), BusType::Bluetooth);
    EXPECT_EQ(device_->receiver(), nullptr);
    EXPECT_EQ(device_->manager().lock(), manager_);
    const int id = device_->swid();
    EXPECT_GE(id, 10);
    EXPECT_LE(id, 14);
    EXPECT_EQ(unsigned(id), manager_->swid());
}

TEST_F(DeviceLifecycleTest, WithoutAManagerTheSoftwareIdIs15) {
    sim::SimChannel::Options options;
    auto channel = sim::SimChannel::create(remote_, options);
    auto device = Device::CreateDevice(nullptr, channel);
    device->initDevice(nullptr);
    EXPECT_EQ(device->swid(), 15);
    EXPECT_TRUE(device->feature_by_id(0x0001));
    EXPECT_EQ(U(remote_->commands().front()[3]) & 0x0F, 15u);
}
