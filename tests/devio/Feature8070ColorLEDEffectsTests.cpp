// Colour LED effects 0x8070: nothing sent at creation, zone enumeration on first use, effect lookup by
// location and id, version-1 operations gated by the root feature's answer, sync notifications.
#include <map>

#include "Features/Feature8070ColorLEDEffects.h"
#include "ScriptedFeatureTestSupport.h"

using namespace devio;
using Led = IFeature8070ColorLEDEffects;

namespace {

// A lighting device: zones with a location and effect ids; other functions answer what the test sets.
struct LightingDevice {
    struct Zone {
        unsigned location;
        std::vector<unsigned> effects;
    };
    std::mutex lock;
    std::vector<Zone> zones;
    int failZoneInfo = -1;  // this zone's information read fails
    std::map<unsigned, sim::Answer> answers;

    sim::RemoteModel::Handler handler() {
        return [this](std::uint8_t fn, const sim::Frame& p, std::uint8_t) -> sim::Answer {
            std::lock_guard<std::mutex> guard(lock);
            const unsigned zone = p.empty() ? 0 : U(p[0]);
            if (answers.count(fn)) return answers[fn];
            switch (fn) {
                case 0:
                    return sim::Answer::data({unsigned(zones.size()), 0x12, 0x34, 0x56, 0x78});
                case 1: {
                    if (zone >= zones.size() || int(zone) == failZoneInfo)
                        return sim::Answer::fail(sim::krn20::kErrOutOfRange);
                    const auto& z = zones[zone];
                    return sim::Answer::data(
                        {zone, z.location >> 8, z.location & 0xFF, unsigned(z.effects.size()), 0xA0 + zone});
                }
                case 2: {
                    const unsigned effect = U(p[1]);
                    if (zone >= zones.size() || effect >= zones[zone].effects.size())
                        return sim::Answer::fail(sim::krn20::kErrOutOfRange);
                    const unsigned id = zones[zone].effects[effect];
                    return sim::Answer::data({zone, effect, id >> 8, id & 0xFF, 0, 1, 0, 2});
                }
                default:
                    return sim::Answer::data({});
            }
        };
    }
};

struct LedEffectSink : Subscriber<Led::Report> {
    EventLines lines;
    void onSyncReport(const std::vector<Byte>& p) override { lines.add("sync", toHex(p)); }
};

}  // namespace

class ColorLED8070Test : public RemoteFeatureTest {
  protected:
    std::shared_ptr<Feature8070ColorLEDEffects> start(std::vector<LightingDevice::Zone> zones,
                                                      unsigned version) {
        freshRemote();
        device_model_ = std::make_shared<LightingDevice>();
        device_model_->zones = std::move(zones);
        f_ = attachScripted<Feature8070ColorLEDEffects>(0x8070, device_model_->handler(), BusType::Usb,
                                                        static_cast<std::uint8_t>(version));
        EXPECT_TRUE(f_);
        return f_;
    }
    // Root feature queries for this feature's version since the last mark.
    std::size_t versionQueries() const {
        std::size_t n = 0;
        const auto sent = channel_->sent();
        for (std::size_t i = mark_; i < sent.size(); ++i) {
            const auto& f = sent[i];
            if (U(f[2]) == 0 && (U(f[3]) >> 4) == 0 && U(f[4]) == 0x80 && U(f[5]) == 0x70) ++n;
        }
        return n;
    }
    std::vector<unsigned> functions() const {
        std::vector<unsigned> out;
        for (const auto& c : calls()) out.push_back(c.first);
        return out;
    }
    std::shared_ptr<LightingDevice> device_model_;
    std::shared_ptr<Feature8070ColorLEDEffects> f_;
};

TEST_F(ColorLED8070Test, CreationSendsNothingAndZonesAreReadOnFirstUse) {
    freshRemote();
    device_model_ = std::make_shared<LightingDevice>();
    device_model_->zones = {{0x0001, {0x10, 0x11}}, {0x0002, {0x20}}};
    f_ = attachScripted<Feature8070ColorLEDEffects>(0x8070, device_model_->handler(), BusType::Usb, 1);
    EXPECT_TRUE(reportsToFeature().empty());
    int effect = 0;
    Bytes params;
    ASSERT_TRUE(f_->GetZoneEffect(1, effect, params, true));
    // GetInfo, two zone reads, three effect reads, then the command itself.
    EXPECT_EQ(functions(), (std::vector<unsigned>{0, 1, 2, 2, 1, 2, 14}));
    EXPECT_TRUE(lastCallIs(14, bytes({0x01, 0x01})));
    const auto zones = f_->zones();
    ASSERT_EQ(zones.size(), 2u);
    EXPECT_EQ(zones[0].location, 1u);
    ASSERT_EQ(zones[0].effects.size(), 2u);
    EXPECT_EQ(zones[0].effects[1].id, 0x11);
    EXPECT_EQ(zones[0].effects[1].info2, 2);
    // The table is kept: the next operation sends only its command.
    markCalls();
    ASSERT_TRUE(f_->GetZoneEffect(0, effect, params, false));
    EXPECT_EQ(functions(), std::vector<unsigned>{14});
    // The version is asked once, by the first operation that needs it.
    EXPECT_EQ(versionQueries(), 0u);
    EXPECT_TRUE(f_->isVersion1OrLater());
    EXPECT_TRUE(f_->isVersion1OrLater());
    EXPECT_EQ(versionQueries(), 1u);
    EXPECT_EQ(f_->version(), 1u);
}

TEST_F(ColorLED8070Test, ZoneEnumerationFailuresAndEmptyTables) {
    start({}, 1);
    Led::ZoneInfo info;
    for (int i = 0; i < 2; ++i) {
        markCalls();
        set_error(ERR_TIMEOUT);
        EXPECT_FALSE(f_->GetZoneInfo(0, info));
        EXPECT_EQ(functions(), std::vector<unsigned>{0});
        EXPECT_EQ(errcode, ERR_TIMEOUT);
    }
    start({{1, {}}, {2, {}}, {3, {}}}, 1);
    device_model_->failZoneInfo = 1;
    markCalls();
    EXPECT_FALSE(f_->ClearEffectSettings(0));
    EXPECT_EQ(errcode, ERR_KRN20_BASE + sim::krn20::kErrOutOfRange);
    EXPECT_TRUE(f_->zones().empty());
    device_model_->failZoneInfo = -1;
    markCalls();
    ASSERT_TRUE(f_->ClearEffectSettings(2));
    EXPECT_EQ(functions(), (std::vector<unsigned>{0, 1, 1, 1, 10}));
    EXPECT_TRUE(lastCallIs(10, bytes({0x02, 0x00})));
    markCalls();
    EXPECT_FALSE(f_->ClearEffectSettings(3));
    EXPECT_TRUE(calls().empty());
    // A zone read that names another zone fails.
    device_model_->answers[1] = sim::Answer::data({5, 0, 1, 0, 0});
    EXPECT_FALSE(f_->GetZoneInfo(0, info));
    EXPECT_EQ(errcode, ERR_ECHO_MISMATCH);
    EXPECT_EQ(info.zone, 0u);
}

TEST_F(ColorLED8070Test, EffectsAreFoundByLocationAndId) {
    start({{0x0010, {0x01, 0x02}}, {0x0020, {0x03}}, {0x0010, {0x05, 0x07}}}, 1);
    ASSERT_TRUE(f_->SetZoneEffect(0x0010, 0x07, bytes({0xAA, 0xBB})));
    EXPECT_TRUE(lastCallIs(3, bytes({0x02, 0x01, 0xAA, 0xBB})));
    markCalls();
    set_error(ERR_TIMEOUT);
    EXPECT_FALSE(f_->SetZoneEffect(0x0020, 0x07, {}));
    EXPECT_FALSE(f_->SetZoneEffect(0x0030, 0x01, {}));
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(errcode, ERR_TIMEOUT);
}

TEST_F(ColorLED8070Test, VersionGatesTheNewerOperations) {
    struct Row {
        unsigned version;
        bool allowed;
    } rows[] = {{0, false}, {1, true}, {254, true}};
    for (const auto& r : rows) {
        start({{1, {}}, {2, {}}}, r.version);
        LedEffectSink sink;
        sink.subscribe(f_, Delivery::Immediate);
        // Until an operation asks, the version is unknown and notifications are dropped.
        notify(0, bytes({1, 2, 3, 4}));
        EXPECT_TRUE(sink.lines.take().empty());
        set_error(ERR_TIMEOUT);
        bool a = false, b = false;
        markCalls();
        EXPECT_EQ(f_->GetSWControl(a, b), r.allowed) << r.version;
        EXPECT_EQ(f_->SetCyclingSense(0x105), r.allowed);
        EXPECT_EQ(f_->SynchronizeEffect(1, 0x0203), r.allowed);
        if (r.allowed) {
            EXPECT_TRUE(lastCallIs(13, bytes({0x01, 0x02, 0x03})));
        } else {
            EXPECT_TRUE(calls().empty());
            EXPECT_EQ(errcode, ERR_TIMEOUT);
        }
        notify(0, bytes({1, 2, 3, 4}));
        notify(1, bytes({1, 2, 3, 4}));
        f_->processFeatureReport(0, bytes({1, 2, 3}));
        const auto lines = sink.lines.take();
        EXPECT_EQ(lines.size(), r.allowed ? 1u : 0u);
    }
    // An unanswered version question is asked again by each operation, which fails with its error.
    start({{1, {}}}, 1);
    for (int i = 0; i < 2; ++i) {
        remote_->errorNext(sim::krn20::kErrHardware);
        markCalls();
        EXPECT_FALSE(f_->SetCyclingSense(1));
        EXPECT_EQ(errcode, ERR_KRN20_BASE + sim::krn20::kErrHardware);
        EXPECT_EQ(versionQueries(), 1u);
    }
    EXPECT_EQ(f_->version(), 1u);
}

TEST_F(ColorLED8070Test, RepliesOnTheWire) {
    start({{1, {}}, {2, {}}}, 1);
    Bytes sixteen;
    for (unsigned i = 0; i < 16; ++i) sixteen.push_back(B(0x30 + i));
    device_model_->answers[14] = sim::Answer::data(sixteen);
    int effect = 0;
    Bytes params = bytes({9, 9});
    ASSERT_TRUE(f_->GetZoneEffect(0, effect, params, false));
    EXPECT_EQ(effect, 0x31);
    EXPECT_EQ(params, Bytes(sixteen.begin() + 2, sixteen.begin() + 12));
    device_model_->answers.erase(14);
    answerNext(14, bytes({0x00, 0x07, 0xA, 0xB, 0xC}), true);
    ASSERT_TRUE(f_->GetZoneEffect(0, effect, params, false));
    EXPECT_EQ(params, bytes({0xA, 0xB, 0xC}));

    device_model_->answers[9] = sim::Answer::data({0x05, 0x06, 0x07});
    int value = 0;
    Bytes settings = bytes({1, 2});
    ASSERT_TRUE(f_->GetEffectSettings(1, value, settings));
    EXPECT_EQ(value, 5);
    EXPECT_EQ(settings, bytes({1, 2, 6, 7}));

    device_model_->answers[12] = sim::Answer::data({0x00, 0x10, 0x20, 0x30});
    int red = 0, green = 0, blue = 0;
    ASSERT_TRUE(f_->GetCurrentColor(1, red, green, blue));
    EXPECT_EQ(red + green + blue, 0x60);
    device_model_->answers[6] = sim::Answer::data({0, 0, 0, 1, 0, 2, 0, 3, 0, 4});
    Led::LedBinInfo bin;
    ASSERT_TRUE(f_->GetLEDBinInfo(1, B(7), bin));
    EXPECT_TRUE(lastCallIs(6, bytes({0x01, 0x07})));
    EXPECT_EQ(bin.value4, 4u);
    ASSERT_TRUE(f_->SetNvConfig(0x0102, 3, 4, 5));
    EXPECT_TRUE(lastCallIs(5, bytes({0x01, 0x02, 0x03, 0x04, 0x05})));
    // Five bytes are needed for the non-volatile setting; fewer fail without an error code.
    answerNext(4, bytes({1, 2, 3, 4}), true);
    set_error(ERR_TIMEOUT);
    unsigned char a = 0;
    EXPECT_FALSE(f_->GetNvConfig(0x0102, &a, nullptr, nullptr));
    EXPECT_EQ(errcode, ERR_TIMEOUT);
    int zones = 0;
    Led::NvCapability nv = 0;
    Led::ExtCapability ext = 0;
    ASSERT_TRUE(f_->GetInfo(zones, nv, ext));
    EXPECT_EQ(nv, 0x1234u);
    EXPECT_EQ(ext, 0x5678u);
}
