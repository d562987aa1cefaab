// Configuration state of a device behind a receiver: the receiver keeps a software-present bit and a
// per-slot configuration-pending bit for it.
#include "CDevio.h"
#include "MacOSTestSupport.h"
#include "OmniraBus.h"
#include "simulator/HidAttachment.h"
#include "simulator/ReceiverModel.h"
#include "simulator/RemoteModel.h"

using namespace devio;

class DeviceReceiverSlotTest : public macos_test::MacOSTest {
  protected:
    void SetUp() override {
        MacOSTest::SetUp();
        timing::set_scale(0.05);
        receiver_ = std::make_shared<sim::ReceiverModel>(0xC510);
        remote_ = std::make_shared<sim::RemoteModel>(0xFF, 0xB012, "Remote");
        remote_->addFeature(0x1D4B, nullptr);
        receiver_->pair(remote_, 2, false);
        sim::HidAttachment::Options o;
        o.productId = 0xC510;
        o.product = "USB Receiver";
        o.transport = "USB";
        o.registryPath = "IOService:/AppleACPI/XHC1@14/USB Receiver@14100000/IOUSBHostInterface@2/Rx";
        attachment_ = sim::HidAttachment::plug(receiver_, o);
        cdevio.config_set(ConfigItem::ReceiverDevices, true);
        host();
        for (auto& d : cdevio.devices())
            if (d->bus_type() == BusType::Receiver) slot_ = d;
    }
    void TearDown() override {
        slot_.reset();
        cdevio.reopen_for_testing();
        attachment_.reset();
        MacOSTest::TearDown();
    }
    unsigned softwarePresent() { return receiver_->registerValue(sim::ReceiverModel::kRegFlags)[1] & 0x08; }
    unsigned slotPending() {
        return receiver_->registerValue(sim::ReceiverModel::kRegConfigPending)[0] & (1u << 2);
    }

    std::shared_ptr<sim::ReceiverModel> receiver_;
    std::shared_ptr<sim::RemoteModel> remote_;
    std::shared_ptr<sim::HidAttachment> attachment_;
    std::shared_ptr<IDevice> slot_;
};

TEST_F(DeviceReceiverSlotTest, ClaimPendingAndShutdownReachTheReceiver) {
    ASSERT_TRUE(slot_);
    auto feature = std::dynamic_pointer_cast<Feature>(slot_->feature_by_id(0x1D4B));
    ASSERT_TRUE(feature);
    EXPECT_EQ(softwarePresent(), 0u);
    ASSERT_TRUE(feature->set_configured());
    EXPECT_NE(softwarePresent(), 0u);
    EXPECT_EQ(slotPending(), 0u);
    ASSERT_TRUE(feature->set_pending());
    EXPECT_NE(slotPending(), 0u);
    EXPECT_TRUE(slot_->shutdown());
    EXPECT_EQ(softwarePresent(), 0u);
}

TEST_F(DeviceReceiverSlotTest, PendingBeforeAnyClaimClaimsTheReceiverToo) {
    ASSERT_TRUE(slot_);
    auto feature = std::dynamic_pointer_cast<Feature>(slot_->feature_by_id(0x1D4B));
    ASSERT_TRUE(feature);
    ASSERT_TRUE(feature->set_pending());
    EXPECT_NE(softwarePresent(), 0u);
    EXPECT_NE(slotPending(), 0u);
    EXPECT_FALSE(slot_->configured());
}
