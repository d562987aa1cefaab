// The simulated Lumenor and Corvex remotes as the application meets them: identity, buttons, motion,
// battery, vibration and presenter settings, and a whole firmware transfer.
#include <sstream>

#include "Features/Feature0003FirmwareInfo.h"
#include "Features/Feature0005DeviceNameType.h"
#include "Features/Feature00c2DFUControl.h"
#include "Features/Feature00d0DFU.h"
#include "Features/Feature1000BatteryUnifiedLeveStatus.h"
#include "Features/Feature1A00PresenterControl.h"
#include "Features/Feature1B04SpecialKeys.h"
#include "RemoteFeatureTestSupport.h"

using namespace devio;
using sim::PresenterRemote;
using sim::RemoteKind;
namespace ctl = sim::controls;
namespace products = sim::products;

namespace {

// Key, motion and battery events as text lines, with the trace name each one was queued under.
struct RemoteSink : Subscriber<IFeature1B04SpecialKeys::KeyReport>,
                    Subscriber<IFeature1B04SpecialKeys::RawXYReport>,
                    Subscriber<IFeature1000BatteryUnifiedLevelStatus::Report> {
    std::vector<std::string> log;
    static std::string hex(const std::vector<unsigned>& v) {
        std::ostringstream out;
        for (std::size_t i = 0; i < v.size(); ++i) out << (i ? " " : "") << std::hex << v[i];
        return out.str();
    }
    void onKeyChange(std::vector<unsigned> ids) override { log.push_back("keys " + hex(ids)); }
    void onAnalyticsKeyEvents(std::vector<unsigned> ids, std::vector<unsigned> events) override {
        log.push_back("events " + hex(ids) + " / " + hex(events));
    }
    void onRawXY(int x, int y) override {
        log.push_back("raw " + std::to_string(x) + " " + std::to_string(y));
    }
    void onBatteryLevelStatus(short level, short next, short status) override {
        log.push_back("battery " + std::to_string(level) + " " + std::to_string(next) + " " +
                      std::to_string(status));
    }
};

struct DfuSink : Subscriber<IFeature00d0DFU::Report> {
    std::vector<std::pair<unsigned, unsigned>> statuses;  // packet, status byte
    void onDfuStatus(unsigned packet, std::vector<Byte> status) override {
        statuses.emplace_back(packet, status.size() > 4 ? U(status[4]) : 0xFFu);
    }
};

}  // namespace

class PresenterRemoteTest : public DeviceFixture {
  protected:
    void start(RemoteKind kind) {
        if (device_) {
            events_.reset();
            device_.reset();
            channel_.reset();
        }
        presenter_ = PresenterRemote::create(kind);
        remote_ = presenter_;
        make();
    }
    template <class T>
    std::shared_ptr<T> feature() {
        return std::dynamic_pointer_cast<T>(device_->feature_by_id(T::FEATURE_ID));
    }
    // Runs every queued event and answers their trace names (timer ticks left out).
    std::vector<std::string> deliver() {
        channel_->drain();
        auto names = queuedEventNames();
        pump();
        return names;
    }
    std::shared_ptr<PresenterRemote> presenter_;
};

TEST_F(PresenterRemoteTest, LumenorAndCorvexAreIdentified) {
    struct Row {
        RemoteKind kind;
        std::string name;
        std::uint32_t modelId;
        unsigned controls;
    } rows[] = {{RemoteKind::Lumenor, "Lumenor", 0x4C2E1, 7}, {RemoteKind::Corvex, "Corvex", 0x4C2E3, 9}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        start(r.kind);
        EXPECT_EQ(presenter_->modelId(), r.modelId);
        for (int id :
             {0x0000, 0x0001, 0x0003, 0x0005, 0x0020, 0x1000, 0x1A00, 0x1B04, 0x1D4B, 0x2005, 0x2205, 0x00C2})
            EXPECT_TRUE(device_->feature_by_id(id)) << std::hex << id;
        EXPECT_FALSE(device_->feature_by_id(0x00D0));
        EXPECT_EQ(errcode, ERR_FEATURE_ABSENT);

        std::string name;
        ASSERT_TRUE(feature<IFeature0005DeviceNameType>()->GetDeviceName(&name));
        EXPECT_EQ(name, r.name);
        // Transport id and first model product id of the firmware information make the model id.
        unsigned modelId = 0;
        ASSERT_TRUE(feature<IFeature0003FirmwareInfo>()->GetModelId(&modelId));
        EXPECT_EQ(modelId, r.modelId);
        unsigned count = 0;
        ASSERT_TRUE(feature<IFeature1B04SpecialKeys>()->GetCount(&count));
        EXPECT_EQ(count, r.controls);
    }
}

TEST_F(PresenterRemoteTest, ButtonsAndMotionReachTheHostAsDiverted) {
    start(RemoteKind::Lumenor);
    host();
    auto keys = feature<IFeature1B04SpecialKeys>();
    ASSERT_TRUE(keys);
    RemoteSink sink;
    sink.Subscriber<IFeature1B04SpecialKeys::KeyReport>::subscribe(keys, Delivery::Queued);
    sink.Subscriber<IFeature1B04SpecialKeys::RawXYReport>::subscribe(keys, Delivery::Queued);
    // The diversion the presenter-key bridge writes for this model.
    const unsigned diversion[][2] = {{ctl::kPointer, 0x33},
                                     {ctl::kNextHold, 0x33},
                                     {ctl::kBackHold, 0x33},
                                     {ctl::kNext, 0x03},
                                     {ctl::kBack, 0x03}};
    for (const auto& d : diversion) ASSERT_TRUE(keys->SetCtrlIdReporting(d[0], B(d[1]), 0, B(0)));

    const std::string key = "Feature1B04SpecialKeys::KeyReport::onKeyChange";
    const std::string raw = "Feature1B04SpecialKeys::RawXYReport::onRawXY";
    struct Row {
        std::string what;
        std::function<void()> act;
        std::vector<std::string> expected;
        std::vector<std::string> traces;
    } rows[] = {
        {"next", [&] { presenter_->click(ctl::kNext); }, {"keys d9 0 0 0", "keys 0 0 0 0"}, {key, key}},
        {"back", [&] { presenter_->click(ctl::kBack); }, {"keys db 0 0 0", "keys 0 0 0 0"}, {key, key}},
        {"long press of a button not held", [&] { presenter_->longPress(ctl::kBack); }, {}, {}},
        // The remote's own long press: the held button gives way to its long-press control in one report.
        {"next held long",
         [&] {
             presenter_->press(ctl::kNext);
             presenter_->longPress(ctl::kNext);
         },
         {"keys d9 0 0 0", "keys da 0 0 0"},
         {key, key}},
        {"its release", [&] { presenter_->release(ctl::kNextHold); }, {"keys 0 0 0 0"}, {key}},
        {"long press next", [&] { presenter_->press(ctl::kNextHold); }, {"keys da 0 0 0"}, {key}},
        {"motion while held", [&] { presenter_->move(-4, 7); }, {"raw -4 7"}, {raw}},
        {"release", [&] { presenter_->release(ctl::kNextHold); }, {"keys 0 0 0 0"}, {key}},
        {"pointer held with next",
         [&] {
             presenter_->press(ctl::kPointer);
             presenter_->press(ctl::kNext);
         },
         {"keys d8 0 0 0", "keys d8 d9 0 0"},
         {key, key}},
        {"release both",
         [&] {
             presenter_->release(ctl::kPointer);
             presenter_->release(ctl::kNext);
         },
         {"keys d9 0 0 0", "keys 0 0 0 0"},
         {key, key}},
        {"motion with nothing held", [&] { presenter_->move(1, 1); }, {}, {}},
        {"left click, not diverted", [&] { presenter_->click(ctl::kLeftClick); }, {}, {}},
    };
    for (const auto& r : rows) {
        r.act();
        EXPECT_EQ(deliver(), r.traces) << r.what;
        EXPECT_EQ(sink.log, r.expected) << r.what;
        sink.log.clear();
    }
    // What was not diverted the remote handled itself.
    EXPECT_EQ(presenter_->keys().nativePresses(), std::vector<unsigned>{ctl::kLeftClick});
    EXPECT_EQ(presenter_->keys().nativeMoves(), 1);
}

TEST_F(PresenterRemoteTest, CorvexReportsItsOwnKeyEventsWhenAsked) {
    start(RemoteKind::Corvex);
    host();
    auto keys = feature<IFeature1B04SpecialKeys>();
    RemoteSink sink;
    sink.Subscriber<IFeature1B04SpecialKeys::KeyReport>::subscribe(keys, Delivery::Queued);
    Byte caps{};
    unsigned cid = 0;
    ASSERT_TRUE(keys->GetCtrlIdInfo(1, &cid, nullptr, nullptr, nullptr, nullptr, nullptr, &caps));
    EXPECT_EQ(cid, ctl::kNext);
    EXPECT_EQ(U(caps) & 0x04, 0x04u);
    ASSERT_TRUE(keys->SetCtrlIdReporting(ctl::kNext, B(0x03), 0, B(0x01)));
    presenter_->click(ctl::kNext);
    EXPECT_EQ(deliver(),
              (std::vector<std::string>{"Feature1B04SpecialKeys::KeyReport::onKeyChange",
                                        "Feature1B04SpecialKeys::KeyReport::onAnalyticsKeyEvents",
                                        "Feature1B04SpecialKeys::KeyReport::onKeyChange",
                                        "Feature1B04SpecialKeys::KeyReport::onAnalyticsKeyEvents"}));
    EXPECT_EQ(sink.log, (std::vector<std::string>{"keys d9 0 0 0", "events d9 0 0 0 0 / 1 0 0 0 0",
                                                  "keys 0 0 0 0", "events d9 0 0 0 0 / 0 0 0 0 0"}));
}

TEST_F(PresenterRemoteTest, BatteryVibrationAndPresenterSettings) {
    start(RemoteKind::Lumenor);
    host();
    auto battery = feature<IFeature1000BatteryUnifiedLevelStatus>();
    RemoteSink sink;
    sink.Subscriber<IFeature1000BatteryUnifiedLevelStatus::Report>::subscribe(battery, Delivery::Queued);
    short level = 0, next = 0, status = 9;
    ASSERT_TRUE(battery->GetBatteryLevelStatus(&level, &next, &status));
    EXPECT_EQ(level, products::kInitialBatteryLevel);
    EXPECT_EQ(status, 0);
    presenter_->setBattery(15, 10, false);
    presenter_->setCharging(true);
    deliver();
    EXPECT_EQ(sink.log, (std::vector<std::string>{"battery 15 10 0", "battery 15 10 1"}));

    auto presenter = feature<IFeature1A00PresenterControl>();
    ASSERT_TRUE(presenter->Vibrate(1000, B(128)));
    ASSERT_TRUE(presenter->SetPresenterSettings(B(3), B(1), 45, B(1), 143, B(0), B(0), B(1), B(0)));
    ASSERT_EQ(presenter_->presenter().vibrations().size(), 1u);
    EXPECT_EQ(presenter_->presenter().vibrations()[0].duration, 1000);
    EXPECT_EQ(presenter_->presenter().vibrations()[0].intensity, 128);
    EXPECT_EQ(presenter_->presenter().settingsWrites(),
              std::vector<sim::Frame>{bytes({3, 1, 0, 45, 1, 0, 0x8F, 0, 0, 1, 0})});
}

TEST_F(PresenterRemoteTest, FirmwareTransferThroughTheBootloader) {
    // Real reply time-outs: the remote answers at once, and no time-out can expire under load (a
    // late reply would make the engine send a block again).
    timing::set_scale(1.0);
    start(RemoteKind::Lumenor);
    host();
    std::vector<PresenterRemote::Mode> restarts;
    presenter_->setRestartHook([&](PresenterRemote::Mode m) { restarts.push_back(m); });
    auto restartLink = [&] {
        channel_->setConnected(false);
        channel_->setConnected(true);
        device_->forget();
    };

    // In the application firmware: not in update mode; the request restarts the remote.
    auto control = feature<IFeature00c2DFUControl>();
    bool status = true;
    ASSERT_TRUE(control->getDFUStatus(status));
    EXPECT_FALSE(status);
    ASSERT_TRUE(control->startDFU(true, 0));
    ASSERT_TRUE(pumpUntil([&] { return presenter_->mode() == PresenterRemote::Mode::Bootloader; }));
    EXPECT_EQ(restarts, std::vector<PresenterRemote::Mode>{PresenterRemote::Mode::Bootloader});
    restartLink();

    // The bootloader offers the transfer.
    auto dfu = feature<IFeature00d0DFU>();
    ASSERT_TRUE(dfu);
    DfuSink sink;
    sink.subscribe(dfu, Delivery::Queued);
    std::vector<Byte> image = bytes({0, 0, 0, 48});  // header: 48 bytes of data follow
    image.resize(16 + 48);
    for (std::size_t i = 16; i < image.size(); ++i) image[i] = B(static_cast<unsigned>(i * 7));
    DfuStatus started = 0;
    std::vector<Byte> answer;
    ASSERT_TRUE(dfu->DfuStart(std::vector<Byte>(image.begin(), image.begin() + 16), started, &answer));
    EXPECT_EQ(started, 3u);
    EXPECT_EQ(answer.size(), 16u);

    // The remote asks for each block; the answer to a block is the next request.
    std::vector<std::pair<unsigned, unsigned>> seen;
    for (int round = 0; round < 10 && (seen.empty() || seen.back().second != 2); ++round) {
        deliver();
        auto statuses = std::exchange(sink.statuses, {});
        for (const auto& [packet, code] : statuses) {
            seen.emplace_back(packet, code);
            if (code != 1) continue;
            std::vector<Byte> block(image.begin() + 16 * (packet + 1), image.begin() + 16 * (packet + 2));
            ASSERT_TRUE(dfu->DFUSendPacket(packet, block));
        }
    }
    EXPECT_EQ(seen, (std::vector<std::pair<unsigned, unsigned>>{{0, 1}, {1, 1}, {2, 1}, {3, 2}}));
    ASSERT_EQ(presenter_->dfu().blocks().size(), 3u);
    EXPECT_EQ(presenter_->dfu().blocks()[2], std::vector<Byte>(image.begin() + 48, image.end()));

    // Restart into the new firmware.
    ASSERT_TRUE(dfu->Restart(1));
    EXPECT_EQ(presenter_->mode(), PresenterRemote::Mode::Application);
    EXPECT_EQ(restarts.back(), PresenterRemote::Mode::Application);
    restartLink();
    unsigned short build = 0;
    ASSERT_TRUE(feature<IFeature0003FirmwareInfo>()->GetFwInfo(0, nullptr, nullptr, nullptr, &build, nullptr,
                                                               nullptr, Cached::No));
    EXPECT_EQ(build, products::kApplicationBuild + 1u);
    EXPECT_FALSE(device_->feature_by_id(0x00D0));
}
