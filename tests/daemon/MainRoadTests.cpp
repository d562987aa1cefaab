// The main road of one button press through the whole device layer: a remote's input report on the
// virtual HID registry becomes the daemon's key notification and then the slide key at the HID tap,
// 20 ms (virtual time) between key down and key up.
#include <gtest/gtest.h>

#include "DeviceTestSupport.h"
#include "App/AZDefaultApplicationServices.h"
#include "Devices/PZDeviceUIRep.h"
#include "Devices/ZR1B04EffectsHooks.h"
#include "Devices/ZR1B04FeatureImplementation.h"
#include "Devices/ZRDeviceIoManager.h"
#include "PFDaemonHooks.h"
#include "PFPresenterFeatureController.h"
#include "ReceiverSupport.h"
#include "UIDeviceSupport.h"
#include "simulator/HidAttachment.h"
#include "simulator/ReceiverModel.h"
#include "platform/desktop/Desktop.h"

namespace products = sim::products;
namespace desktop = platform::desktop;

namespace {

class MainRoadTest : public DeviceLayerTest {
  protected:
    void SetUp() override {
        DeviceLayerTest::SetUp();
        devio::timing::set_scale(0.01);
        platform::setClock(clock_);
        desktop::resetForTesting();
        installApplicationBundle();
        PZAnalyticsController::setSharedInstanceForTesting(&analytics_);
        PZDeviceUIRep::resetForTesting();
        PZDeviceUIRep::setNotificationCenterForTesting(center_.get());
        PZDeviceUIRep::installInDeviceBridge();
        ZR1B04FeatureImplementation::setNotificationCenterForTesting(center_.get());
        PFInstallDaemonHooks();
        // Each key notification notes how many synthetic events had gone out before it.
        center_->setPostRecorder([this](const platform::DistributedNotification& n) {
            auto p = ZRParseDaemonDeviceNotification(n);
            if (p && p->notificationType >= 7)
                road_.push_back("note " + std::to_string(p->notificationType) + " after " +
                                std::to_string(desktop::eventLog().size()));
        });
    }
    void TearDown() override {
        ZRDaemonAPI::resetForTesting();
        PZDeviceUIRep::resetForTesting();
        PFPresenterFeatureController::resetForTesting();
        PZDeviceUIHooks::reset();
        ZR1B04EffectsHooks::reset();
        ZRDeviceIoManager::uiArrivalHook() = nullptr;
        PZDeviceUIRep::setNotificationCenterForTesting(nullptr);
        ZR1B04FeatureImplementation::setNotificationCenterForTesting(nullptr);
        devio::cdevio.reopen_for_testing();
        hid_.reset();
        receiver_.reset();
        PZAnalyticsController::setSharedInstanceForTesting(nullptr);
        removeApplicationBundle();
        desktop::resetForTesting();
        platform::setClock(nullptr);
        DeviceLayerTest::TearDown();
    }
    std::shared_ptr<sim::PresenterRemote> plugBehindReceiver(sim::RemoteKind kind) {
        const bool corvex = kind == sim::RemoteKind::Corvex;
        ZRDaemonAPI::instance();  // running before the receiver arrives
        auto remote = sim::PresenterRemote::create(kind);
        hid_ = plugReceiverWithRemote(corvex ? products::kCorvexReceiverPid : products::kLumenorReceiverPid, remote,
                                      receiver_);
        return remote;
    }
    bool pumpUntil(const std::function<bool()>& pred) {
        return platform::RunLoop::main()->runUntil(
            [&] {
                if (hid_) hid_->drain(std::chrono::milliseconds(20));
                return pred();
            },
            std::chrono::seconds(10));
    }
    // Waits until the remote's device object is connected, set up and has written its diversion.
    void connect(const std::shared_ptr<sim::PresenterRemote>& remote) {
        ASSERT_TRUE(pumpUntil([&] { return !PZDeviceUIRep::sharedInstance().deviceArray().empty(); }));
        platform::RunLoop::main()->runFor(std::chrono::seconds(1));
        ASSERT_TRUE(pumpUntil([&] { return remote->keys().reporting(0xD9).flags == 0x03; }));
        platform::RunLoop::main()->runFor(std::chrono::milliseconds(100));
        desktop::clearEventLog();
        road_.clear();
    }
    // The road of one click: notifications (with the events before them) and the logged keys.
    std::vector<std::string> click(sim::PresenterRemote& remote, unsigned control) {
        road_.clear();
        desktop::clearEventLog();
        remote.press(control);
        pumpUntil([&] { return !desktop::eventLog().empty(); });
        platform::RunLoop::main()->runFor(std::chrono::milliseconds(20));  // the key's up
        remote.release(control);
        pumpUntil([&] { return road_.size() >= 2; });
        for (const auto& e : desktop::eventLog()) {
            if (e.family != desktop::LogFamily::KeyboardEvent) continue;
            road_.push_back("key " + std::to_string(e.event.virtualKey) +
                            (e.event.type == desktop::EventType::KeyDown ? " down" : " up") +
                            (e.tap == desktop::EventTap::HID ? " HID" : " other"));
        }
        const auto log = desktop::eventLog();
        if (log.size() >= 2)
            road_.push_back(std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(log[1].time - log[0].time).count()) + " ms");
        return road_;
    }

    std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
    RecordingAnalytics analytics_;
    std::shared_ptr<sim::ReceiverModel> receiver_;
    std::shared_ptr<sim::HidAttachment> hid_;
    std::vector<std::string> road_;
};

}  // namespace

TEST_F(MainRoadTest, NextAndBackBecomeTheArrowKeysAfterTheDaemonNotification) {
    struct Case {
        sim::RemoteKind kind;
        unsigned control;
        std::vector<std::string> road;
    } cases[] = {
        {sim::RemoteKind::Lumenor, 0xD9, {"note 7 after 0", "note 8 after 2", "key 124 down HID", "key 124 up HID", "20 ms"}},
        {sim::RemoteKind::Lumenor, 0xDB, {"note 11 after 0", "note 12 after 2", "key 123 down HID", "key 123 up HID", "20 ms"}},
        {sim::RemoteKind::Corvex, 0xD9, {"note 7 after 0", "note 8 after 2", "key 124 down HID", "key 124 up HID", "20 ms"}},
        {sim::RemoteKind::Corvex, 0xDB, {"note 11 after 0", "note 12 after 2", "key 123 down HID", "key 123 up HID", "20 ms"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.kind)) + " " + std::to_string(c.control));
        TearDown();
        SetUp();
        auto remote = plugBehindReceiver(c.kind);
        connect(remote);
        EXPECT_EQ(click(*remote, c.control), c.road);
    }
}

TEST_F(MainRoadTest, AHeldPointerButtonShowsTheEffectUntilItsRelease) {
    auto& effects = PFPresenterFeatureController::instance();
    const auto showing = [&] {
        return effects.vignetteController() || effects.magnifierController() || effects.laserController() ||
               effects.noHighlightController();
    };
    auto remote = plugBehindReceiver(sim::RemoteKind::Lumenor);
    connect(remote);
    remote->press(0xD8);
    ASSERT_TRUE(pumpUntil([&] { return road_.size() >= 1; }));
    EXPECT_EQ(road_.front(), "note 15 after 0");
    EXPECT_TRUE(showing());
    remote->move(12, -4);
    remote->release(0xD8);
    ASSERT_TRUE(pumpUntil([&] { return road_.size() >= 2; }));
    EXPECT_EQ(road_.back().substr(0, 7), "note 16");
    // Whether or not the release froze it, ending the frozen effect takes it down (after its fade).
    effects.freezeHighlight(false);
    platform::RunLoop::main()->runFor(std::chrono::seconds(2));
    EXPECT_FALSE(showing());
}

// The application's shut-down ends the device objects and their bridges while the device library
// still runs, so nothing of the device layer is left for the exit handlers to tear down (their
// order across units is not defined; a bridge removing its monitors there used freed memory).
TEST_F(MainRoadTest, ShutDownEndsTheDeviceObjectsBeforeTheLibrary) {
    auto remote = plugBehindReceiver(sim::RemoteKind::Lumenor);
    connect(remote);
    ASSERT_NE(ZRDaemonAPI::existingInstance(), nullptr);
    AZDefaultApplicationServices services({});
    services.shutdownDevices();
    EXPECT_EQ(ZRDaemonAPI::existingInstance(), nullptr);
}
