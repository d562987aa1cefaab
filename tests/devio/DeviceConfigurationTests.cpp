// Configuration state of the device object against the simulated remote: claiming with a cookie,
// replaying settings made while the remote was away, foreign cookies, host inactivity, shutdown.
#include <mutex>

#include "DeviceTestSupport.h"
#include "Features/Feature0020ConfigChange.h"

using namespace devio;

namespace {

constexpr int kSettingId = 0x7A00;

// A feature with one stored setting, built the way the library's setting features are: an immediate
// setter that claims the device, and a storing one that keeps the value when the remote is away.
class SettingFeature : public Feature {
  public:
    SettingFeature(Byte index, std::weak_ptr<IDevice> device)
        : Feature(kSettingId, index, std::move(device)) {}
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device) {
        return std::make_shared<SettingFeature>(index, std::move(device));
    }
    bool SetValueNow(unsigned value) {
        if (!set_configured()) return false;
        std::vector<Byte> reply;
        return sendFeatureCommand(1, {B(value)}, reply, Cached::No);
    }
    bool SetValue(unsigned value) {
        if (SetValueNow(value)) return true;
        if (errcode != ERR_NOT_CONNECTED) return false;
        stored_.push_back(value);
        if (!set_pending()) return false;
        clear_error();
        return true;
    }
    bool process_pending_changes(bool) override {
        for (unsigned v : stored_)
            if (!SetValueNow(v)) return false;
        stored_.clear();
        return true;
    }

  private:
    std::vector<unsigned> stored_;
};

[[maybe_unused]] const bool registered =
    (Feature::FeatureFactory::instance().register_feature(kSettingId, &SettingFeature::create_feature), true);

struct CookieEvents : Subscriber<IFeature0020ConfigChange::ConfigReport> {
    std::mutex lock;
    std::vector<std::pair<unsigned, unsigned short>> seen;
    void onCookieSet(unsigned swid, unsigned short cookie) override {
        std::lock_guard<std::mutex> guard(lock);
        seen.emplace_back(swid, cookie);
    }
};

}  // namespace

class DeviceConfigurationTest : public DeviceFixture {
  protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        cookies_ = std::make_shared<CookieStore>();
    }
    // A remote with the cookie feature (unless left out) and two setting features.
    void build(bool withCookieFeature = true, BusType bus = BusType::Usb) {
        if (withCookieFeature) cookieIndex_ = remote_->addFeature(0x0020, cookie_handler(cookies_));
        auto record = [this](std::uint8_t fn, const sim::Frame& p, std::uint8_t) {
            std::lock_guard<std::mutex> guard(valuesLock_);
            if (fn == 1) values_.push_back(U(p[0]));
            return sim::Answer::data({});
        };
        remote_->addFeature(kSettingId, record);
        remote_->addFeature(0x1D4B, nullptr);
        host();
        make(bus);
        ASSERT_TRUE(device_->connected());
        ASSERT_FALSE(device_->features().empty());
        setting_ = std::dynamic_pointer_cast<SettingFeature>(device_->feature_by_id(kSettingId));
        ASSERT_TRUE(setting_);
        events();
    }
    std::vector<unsigned> values() {
        std::lock_guard<std::mutex> guard(valuesLock_);
        return values_;
    }
    // Takes the remote away and back, as its channel reports it, and waits for the connect handling.
    void reconnect(const std::function<void()>& whileAway = {}) {
        const auto connects = events_->connectCount();
        const int disconnects = events_->disconnects;
        channel_->setConnected(false);
        ASSERT_TRUE(pumpUntil([&] { return events_->disconnects == disconnects + 1; }));
        if (whileAway) whileAway();
        channel_->setConnected(true);
        ASSERT_TRUE(pumpUntil([&] { return events_->connectCount() == connects + 1; }));
    }
    std::shared_ptr<DeviceManager> impl() { return std::dynamic_pointer_cast<DeviceManager>(manager_); }

    std::shared_ptr<CookieStore> cookies_;
    int cookieIndex_ = -1;
    std::shared_ptr<SettingFeature> setting_;
    std::mutex valuesLock_;
    std::vector<unsigned> values_;
};

TEST_F(DeviceConfigurationTest, FirstSetterClaimsWithACookieOfOurOwn) {
    cookies_->set(0x1234);  // another program's
    build();
    ASSERT_TRUE(setting_->SetValue(5));
    const auto writes = cookies_->written();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], 0);
    EXPECT_NE(writes[1], 0);
    EXPECT_NE(writes[1], 0x1234);
    EXPECT_EQ(device_->configuration_cookie(), writes[1]);
    EXPECT_EQ(device_->foreign_cookie(), 0x1234);
    EXPECT_EQ(events_->configChanges, 1);
    EXPECT_TRUE(device_->configured());
    EXPECT_TRUE(setting_->configured());
    EXPECT_EQ(values(), std::vector<unsigned>{5});

    // Further setters: no cookie traffic, no event.
    ASSERT_TRUE(setting_->SetValue(6));
    auto other = std::dynamic_pointer_cast<Feature>(device_->feature_by_id(0x1D4B));
    ASSERT_TRUE(other->set_configured());
    EXPECT_EQ(cookies_->written().size(), 2u);
    EXPECT_EQ(events_->configChanges, 1);
}

TEST_F(DeviceConfigurationTest, NewCookieNeverEqualsTheForeignOne) {
    build();
    for (unsigned short foreign : {1, 2, 0x7FFF, 0xFFFE, 0xFFFF}) {
        cookies_->set(foreign);
        device_->shutdown();  // releases our claim; the next device object claims afresh
        device_.reset();
        channel_.reset();
        events_.reset();
        make();
        ASSERT_TRUE(device_->connected());
        auto f = std::dynamic_pointer_cast<SettingFeature>(device_->feature_by_id(kSettingId));
        ASSERT_TRUE(f->SetValueNow(1));
        EXPECT_NE(device_->configuration_cookie(), foreign);
        EXPECT_NE(device_->configuration_cookie(), 0);
        EXPECT_EQ(cookies_->value(), device_->configuration_cookie());
    }
}

TEST_F(DeviceConfigurationTest, FailedClaimLeavesTheFeatureUnclaimed) {
    build();
    remote_->errorNext(sim::krn20::kErrHardware);  // the cookie read fails
    clear_error();
    EXPECT_FALSE(setting_->SetValue(5));
    EXPECT_EQ(errcode, ERR_KRN20_BASE + 4);
    EXPECT_FALSE(setting_->configured());
    EXPECT_FALSE(device_->configured());
    EXPECT_EQ(events_->configChanges, 0);
    EXPECT_TRUE(values().empty());
    // The next setter claims again.
    EXPECT_TRUE(setting_->SetValue(5));
    EXPECT_TRUE(setting_->configured());
    EXPECT_EQ(cookies_->written().size(), 1u);
    EXPECT_EQ(events_->configChanges, 1);
}

TEST_F(DeviceConfigurationTest, SettingMadeWhileAwayIsReplayedWithTheConfigurationKept) {
    build(true, BusType::Bluetooth);
    ASSERT_TRUE(setting_->SetValue(1));
    const unsigned short ours = device_->configuration_cookie();
    // The remote goes out of range: the engine finds it silent and gone; the setting is kept for later.
    remote_->setSwitchedOff(true);
    ASSERT_TRUE(setting_->SetValue(7));
    EXPECT_EQ(errcode, ERR_NONE);
    EXPECT_EQ(events_->disconnects, 1);
    EXPECT_TRUE(device_->pending());
    EXPECT_TRUE(setting_->pending());
    ASSERT_TRUE(setting_->SetValue(8));  // gone: stored at once
    remote_->setSwitchedOff(false);
    device_->confirm_configuration();
    ASSERT_EQ(events_->connectCount(), 1u);
    EXPECT_TRUE(events_->lastKept());
    EXPECT_EQ(values(), (std::vector<unsigned>{1, 7, 8}));
    EXPECT_FALSE(device_->pending());
    EXPECT_FALSE(setting_->pending());
    EXPECT_EQ(cookies_->written().back(), ours);
    EXPECT_EQ(cookies_->written().size(), 2u);
    EXPECT_TRUE(setting_->configured());
}

TEST_F(DeviceConfigurationTest, AnotherProgramChangedTheCookieBehindOurBack) {
    build();
    ASSERT_TRUE(setting_->SetValue(1));
    auto cc = device_->feature<Feature0020ConfigChange>();
    CookieEvents seen;
    seen.subscribe(std::static_pointer_cast<Feature>(cc), Delivery::Immediate);
    // The other program writes its cookie; its reply reaches us as one that answers nothing of ours.
    cookies_->set(0x5555);
    remote_->sendUnsolicitedReply(std::uint8_t(cookieIndex_), 1, 3, bytes({0x55, 0x55}));
    channel_->drain();
    {
        std::lock_guard<std::mutex> guard(seen.lock);
        ASSERT_EQ(seen.seen.size(), 1u);
        EXPECT_EQ(seen.seen[0], (std::pair<unsigned, unsigned short>{3, 0x5555}));
    }
    const int changes = events_->configChanges;
    const auto connects = events_->connectCount();
    device_->confirm_configuration();  // deferred a moment: the remote has just sent something
    ASSERT_TRUE(pumpUntil([&] { return events_->connectCount() == connects + 1; }));
    EXPECT_FALSE(events_->lastKept());
    EXPECT_EQ(events_->configChanges, changes + 1);
    EXPECT_FALSE(device_->configured());
    EXPECT_FALSE(setting_->configured());
    EXPECT_EQ(device_->foreign_cookie(), 0x5555);
    // The cookie changed, so none of ours can remain: shutdown writes nothing.
    const auto writes = cookies_->written().size();
    device_->shutdown();
    EXPECT_EQ(cookies_->written().size(), writes);
    // The host's next setting claims the device again with a fresh cookie.
    device_.reset();
}

TEST_F(DeviceConfigurationTest, ReclaimAfterALostConfigurationWritesANewCookie) {
    build();
    ASSERT_TRUE(setting_->SetValue(1));
    cookies_->set(0);  // the remote was reset
    reconnect();
    EXPECT_FALSE(events_->lastKept());
    EXPECT_FALSE(setting_->configured());
    const auto writes = cookies_->written().size();
    ASSERT_TRUE(setting_->SetValue(2));
    EXPECT_EQ(cookies_->written().size(), writes + 1);
    EXPECT_EQ(cookies_->value(), device_->configuration_cookie());
}

TEST_F(DeviceConfigurationTest, WithoutTheCookieFeatureEveryConnectLosesTheConfiguration) {
    build(false);
    ASSERT_TRUE(setting_->SetValue(1));
    EXPECT_EQ(events_->configChanges, 1);
    for (int i = 0; i < 2; ++i) {
        reconnect();
        EXPECT_FALSE(events_->lastKept());
        EXPECT_FALSE(device_->configured());
        ASSERT_TRUE(setting_->SetValue(1));
    }
}

TEST_F(DeviceConfigurationTest, HostInactiveForFiveSecondsGivesUpTheDevice) {
    build();
    ASSERT_TRUE(setting_->SetValue(1));
    impl()->set_active(false);
    ASSERT_TRUE(pumpUntil([&] { return cookies_->value() == 0; }));
    ASSERT_TRUE(pumpUntil([&] { return !device_->configured(); }));
    EXPECT_FALSE(setting_->configured());
    EXPECT_EQ(events_->configChanges, 2);
}

TEST_F(DeviceConfigurationTest, HostInactiveWithAForeignCookieOnlyRecordsIt) {
    build();
    ASSERT_TRUE(setting_->SetValue(1));
    cookies_->set(0x4444);
    impl()->set_active(false);
    ASSERT_TRUE(pumpUntil([&] { return device_->foreign_cookie() == 0x4444; }));
    EXPECT_TRUE(device_->configured());
    EXPECT_EQ(cookies_->value(), 0x4444);
}

TEST_F(DeviceConfigurationTest, HostBackBeforeTheDeactivationKeepsTheClaim) {
    timing::set_scale(0.05);  // 5000 ms -> 250 ms
    build();
    ASSERT_TRUE(setting_->SetValue(1));
    impl()->set_active(false);
    ASSERT_TRUE(pumpUntil([&] { return events_->disconnects == 1; }));
    impl()->set_active(true);
    ASSERT_TRUE(pumpUntil([&] { return events_->connectCount() == 1; }));
    EXPECT_TRUE(events_->lastKept());
    platform::RunLoop::main()->runUntil([] { return false; }, std::chrono::milliseconds(400));
    EXPECT_TRUE(device_->configured());
    EXPECT_NE(cookies_->value(), 0);
}

TEST_F(DeviceConfigurationTest, ShutdownReleasesAndRefusesLaterClaims) {
    build();
    ASSERT_TRUE(setting_->SetValue(1));
    EXPECT_TRUE(device_->shutdown());
    EXPECT_EQ(cookies_->value(), 0);
    EXPECT_FALSE(device_->configured());
    const auto writes = cookies_->written().size();
    setting_->clear_configured();
    EXPECT_TRUE(setting_->SetValue(2));
    EXPECT_FALSE(device_->configured());
    EXPECT_EQ(cookies_->written().size(), writes);
}

TEST_F(DeviceConfigurationTest, ShutdownStillClearsACookieThatMayRemain) {
    build();
    ASSERT_TRUE(setting_->SetValue(1));
    // The cookie cannot be read at the next connection: the configuration counts as lost, though our
    // cookie may still be on the remote.
    reconnect([this] { remote_->errorNext(sim::krn20::kErrHardware, 1); });
    EXPECT_FALSE(events_->lastKept());
    EXPECT_FALSE(device_->configured());
    device_->shutdown();
    EXPECT_EQ(cookies_->written().back(), 0);
}

TEST_F(DeviceConfigurationTest, ReconfigurationRequestFromTheWirelessStatus) {
    build(true, BusType::Receiver);
    ASSERT_TRUE(setting_->SetValue(1));
    ASSERT_EQ(device_->connection_state(), 2);
    // Cookie intact: nothing happens.
    const int reads = cookies_->readCount();
    remote_->notifyFeature(0x1D4B, 0, bytes({0, 1, 0}));
    ASSERT_TRUE(pumpUntil([&] { return cookies_->readCount() > reads; }));
    EXPECT_EQ(events_->connectCount(), 0u);
    EXPECT_EQ(events_->disconnects, 0);

    // The remote lost our settings: disconnect and connect without the configuration, and the features
    // give up their claims so that the host's settings claim the remote again.
    cookies_->set(0);
    remote_->notifyFeature(0x1D4B, 0, bytes({0, 1, 0}));
    ASSERT_TRUE(pumpUntil([&] { return events_->connectCount() == 1; }));
    EXPECT_EQ(events_->disconnects, 1);
    EXPECT_FALSE(events_->lastKept());
    EXPECT_FALSE(setting_->configured());
    ASSERT_TRUE(setting_->SetValue(2));
    EXPECT_EQ(cookies_->value(), device_->configuration_cookie());
    EXPECT_NE(cookies_->value(), 0);
}
