// The UI device objects and their registry over the whole device layer: a Corvex behind its receiver on
// the virtual HID registry, the daemon API posting its device notification, and virtual time for the
// connect delay.
#include <gtest/gtest.h>

#include "DeviceTestSupport.h"
#include "Devices/PZDeviceUIRep.h"
#include "Devices/ZRDeviceIoManager.h"
#include "ReceiverSupport.h"
#include "UIDeviceLayerSupport.h"
#include "simulator/HidAttachment.h"
#include "simulator/ReceiverModel.h"

namespace products = sim::products;

class UIDeviceEndToEndTest : public UIDeviceLayerTest {
  protected:
    void SetUp() override {
        UIDeviceLayerTest::SetUp();
        PZDeviceUIRep::installInDeviceBridge();
    }
    void releaseHardware() override {
        hid_.reset();
        receiver_.reset();
    }
    std::shared_ptr<sim::PresenterRemote> plugCorvexBehindReceiver() {
        auto remote = sim::PresenterRemote::create(sim::RemoteKind::Corvex);
        hid_ = plugReceiverWithRemote(products::kCorvexReceiverPid, remote, receiver_);
        return remote;
    }
    bool pumpUntil(const std::function<bool()>& pred) {
        return platform::RunLoop::main()->runUntil(
            [&] {
                if (hid_) hid_->drain(std::chrono::milliseconds(50));
                return pred();
            },
            std::chrono::seconds(10));
    }
    std::shared_ptr<sim::ReceiverModel> receiver_;
    std::shared_ptr<sim::HidAttachment> hid_;
};

TEST_F(UIDeviceEndToEndTest, TheDeviceObjectAppearsOneSecondAfterConnectionAndFollowsTheRemote) {
    ZRDaemonAPI::instance();
    auto remote = plugCorvexBehindReceiver();
    ASSERT_TRUE(pumpUntil([&] { return !rep().deviceArray().empty(); }));
    auto device = rep().deviceArray().front();
    EXPECT_EQ(device->modelId(), products::kCorvexModelId);
    EXPECT_EQ(device->busType(), 2);
    EXPECT_TRUE(PZDeviceUIRep::havePairedPresenter());
    EXPECT_TRUE(PZDeviceUIRep::havePairedQuillon());
    EXPECT_FALSE(PZDeviceUIRep::havePairedMarvessa());
    EXPECT_EQ(PZDeviceUIRep::settingsForIDevice(device->idevice()), device->settings());
    // Arrival announced: the object is set up and waits out its connect delay.
    ASSERT_TRUE(pumpUntil([&] { return device->inConnectDelay(); }));
    EXPECT_EQ(device->connectState(), 0);
    EXPECT_EQ(device->firmwareVersionString(), "Unknown");

    platform::RunLoop::main()->runFor(std::chrono::seconds(1));
    ASSERT_TRUE(pumpUntil([&] { return device->connectState() == 1 && !device->inConnectDelay(); }));
    EXPECT_EQ(device->batteryPercentage(), products::kInitialBatteryLevel);
    EXPECT_EQ(device->fullFirmwareApplicationVersionString(), "01.05.0021");
    EXPECT_EQ(device->firmwareVersionString(), device->versionString());
    EXPECT_TRUE(rep().deviceConnected());
    // Every set-up (arrival, connection notices) schedules its own refresh, each one tells the updates.
    ASSERT_FALSE(update_.calls.empty());
    for (const auto& call : update_.calls) EXPECT_EQ(call, "connected " + device->path());

    // The remote's battery notifications reach the object through the daemon's code 4.
    remote->setBattery(3, 0, false);
    ASSERT_TRUE(pumpUntil([&] { return device->lowBattery(); }));
    EXPECT_EQ(device->batteryPercentage(), 3);
    EXPECT_EQ(analytics_.events.back(), "battery 2 " + device->path());
    remote->setBattery(3, 0, true);
    ASSERT_TRUE(pumpUntil([&] { return !device->lowBattery(); }));
    EXPECT_TRUE(device->isCharging());

    // The receiver leaves: the object goes with it.
    const std::string path = device->path();
    device.reset();
    hid_->unplug();
    ASSERT_TRUE(pumpUntil([&] { return rep().deviceArray().empty(); }));
    EXPECT_FALSE(rep().currentDevice2());
    EXPECT_FALSE(rep().deviceConnected());
    EXPECT_EQ(update_.calls.back(), "removed " + path);
    EXPECT_FALSE(PZDeviceUIRep::havePairedPresenter());
}
