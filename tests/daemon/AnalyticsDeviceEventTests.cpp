// The catalogue's device events with a simulated Lumenor behind its receiver: arrival with its battery
// status, the once-per-presentation device report, charging reports with the shared flag, hold times
// and firmware update events.
#include <gtest/gtest.h>

#include "Analytics/PZAnalyticsController.h"
#include "Devices/PZDeviceUIRep.h"
#include "Settings/PZSettings.h"
#include "UIDeviceSupport.h"
#include "platform/core/NotificationCenter.h"

namespace products = sim::products;

namespace {

class DeviceEventRecorder : public PZAnalyticsController {
  public:
    void sendAnalyticsWithDictionary(const PZAnalyticsEvent& event) override { events.push_back(event); }
    std::vector<PZAnalyticsEvent> events;
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : events) {
            auto status = e.find("evstatus");
            out.push_back(e.at("evname") + (status == e.end() ? "" : " " + status->second));
        }
        return out;
    }
};

class AnalyticsDeviceEventTest : public UIDeviceFixture {
  protected:
    std::shared_ptr<PZDevice> connectedLumenor() {
        auto& r = addRemote(sim::RemoteKind::Lumenor, products::kLumenorWirelessPid, "sim:lumenor",
                            devio::BusType::Receiver, 0x5A17C0DE);
        remote_ = &r;
        auto d = PZDevice::initWithIDevice(r.device);
        d->updateConnectState();
        runFor(std::chrono::seconds(1));
        return d;
    }
    Remote* remote_ = nullptr;
    DeviceEventRecorder c_;
};

}  // namespace

TEST_F(AnalyticsDeviceEventTest, ArrivalBatteryAndTheDeviceOfAPresentation) {
    auto device = connectedLumenor();
    remote_->model->setBattery(4, 0, true);
    device->setBatteryPercentage(4);  // as the battery bridge reports it
    c_.onDeviceArrivedEvent(*device);
    ASSERT_EQ(c_.events.size(), 2u);
    const PZAnalyticsEvent arrival{{"evcat", "status"}, {"evname", "arrival"}, {"evdata", "4c2e1"},
                                   {"evdata2", device->udid()}, {"evstatus", "Omnira"},
                                   {"evextra", "{\"serialid\":\"" + device->hashedUnitId() + "\"}"}};
    EXPECT_EQ(c_.events[0], arrival);
    EXPECT_EQ(c_.events[1].at("evname"), "battery");
    EXPECT_EQ(c_.events[1].at("evdata"), "4");
    EXPECT_EQ(c_.events[1].at("evstatus"), "critical") << "4 % while charging";

    // A slide show: the first arrival reports the device once, with the group.
    c_.initOnce();
    platform::NotificationCenter::defaultCenter().post(kPresentationModeStartedNotification);
    c_.events.clear();
    c_.onDeviceArrivedEvent(*device);
    c_.onDeviceArrivedEvent(*device);
    EXPECT_EQ(c_.names(), (std::vector<std::string>{"arrival Omnira", "battery critical", "presentation_with_device Omnira",
                                                    "arrival Omnira", "battery critical"}));
    EXPECT_EQ(c_.events[2].at("evgroup"), c_.groupIdAsString());
    platform::NotificationCenter::defaultCenter().post(kPresentationModeEndedNotification);
}

TEST_F(AnalyticsDeviceEventTest, ChargingReportsShareOneFlag) {
    auto device = connectedLumenor();
    remote_->model->setBattery(50, 0, true);
    c_.onBatteryEvent(3, *device);
    c_.onBatteryEvent(3, *device);  // still charging, flag set: nothing
    remote_->model->setBattery(100, 0, false);
    c_.onBatteryEvent(3, *device);
    c_.onBatteryEvent(2, *device);
    c_.onBatteryEvent(7, *device);  // other types: nothing
    EXPECT_EQ(c_.names(), (std::vector<std::string>{"battery recharging", "battery chargecompleted", "battery critical"}));
    EXPECT_FALSE(PZSettings::sharedInstance().boolForKey("recharging"));
}

TEST_F(AnalyticsDeviceEventTest, HoldTimesFirmwareEventsAndTheNoneEffect) {
    auto device = connectedLumenor();
    c_.initOnce();
    platform::NotificationCenter::defaultCenter().post(kPresentationModeStartedNotification);
    c_.setCurrentHighlight(kCurrentHighlightMagnifierValue);
    c_.onKeystrokeReceived(2, device.get());
    clock_->advance(std::chrono::milliseconds(1500));
    c_.onKeystrokeReceived(3, device.get());
    c_.setCurrentHighlight(kCurrentHighlightNoneValue);
    c_.onKeystrokeReceived(3, device.get());  // no effect selected: nothing
    platform::NotificationCenter::defaultCenter().post(kPresentationModeEndedNotification);
    const std::size_t afterShow = c_.events.size();
    c_.onKeystrokeReceived(9, device.get(), false);
    clock_->advance(std::chrono::milliseconds(250));
    c_.onKeystrokeReceived(10, device.get(), false);
    c_.onDFUStartUpdateVersion("01.02.0034", *device);
    c_.onDFUCompletionEvent("ok", *device);

    const PZAnalyticsEvent magnifier{{"evcat", "action"}, {"evname", "highlight_key_usage"}, {"evdata", "1.500000"},
                                     {"evdata2", device->udid()}, {"evstatus", "magnifier"},
                                     {"evgroup", c_.groupIdAsString()}};
    EXPECT_EQ(c_.events[0], magnifier);
    ASSERT_EQ(c_.events.size(), afterShow + 3);
    const PZAnalyticsEvent laser{{"evcat", "action"}, {"evname", "highlight_key_usage"}, {"evdata", "0.250000"},
                                 {"evdata2", device->udid()}, {"evstatus", "laser_pointer"}, {"evgroup", ""}};
    EXPECT_EQ(c_.events[afterShow], laser);
    EXPECT_EQ(c_.events[afterShow + 1].at("evname"), "dfu_start");
    EXPECT_EQ(c_.events[afterShow + 1].at("evdata"), "01.02.0034");
    EXPECT_FALSE(c_.events[afterShow + 1].at("evstatus").empty());
    const PZAnalyticsEvent done{{"evcat", "app"}, {"evname", "dfu_completion"}, {"evdata", "ok"}, {"evdata2", device->udid()}};
    EXPECT_EQ(c_.events[afterShow + 2], done);
}
