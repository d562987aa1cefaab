// Root, FeatureSet, WirelessStatus and ConfigChange against a scripted device.
#include <deque>

#include "DeviceTestSupport.h"
#include "Features/Feature0000Root.h"
#include "Features/Feature0001FeatureSet.h"
#include "Features/Feature0020ConfigChange.h"
#include "Features/Feature1D4BWirelessStatus.h"

using namespace devio;

namespace {

struct WirelessSink : Subscriber<IFeature1D4BWirelessStatus::Report> {
    std::vector<std::array<bool, 3>> events;
    void onWirelessStatusEvent(bool a, bool b, bool c) override { events.push_back({a, b, c}); }
};

struct CookieSink : Subscriber<IFeature0020ConfigChange::ConfigReport> {
    std::vector<std::pair<unsigned, unsigned short>> events;
    void onCookieSet(unsigned swid, unsigned short cookie) override { events.emplace_back(swid, cookie); }
};

}  // namespace

// Each feature is created on a real device object (index from the remote), talking to the simulator.
class FeatureCoreTest : public DeviceFixture {
  protected:
    template <class T>
    std::shared_ptr<T> feature(int id) {
        auto f = device_->feature_by_id(id);
        return std::dynamic_pointer_cast<T>(f);
    }
    std::vector<sim::Frame> commandsFor(int index) {
        std::vector<sim::Frame> out;
        for (auto& f : remote_->commands())
            if (U(f[2]) == unsigned(index)) out.push_back(f);
        return out;
    }
};

TEST_F(FeatureCoreTest, RootLookupDecodesIndexFlagsAndVersion) {
    remote_->addFeature(0x1B04, nullptr, 0xE0, 2);
    remote_->addFeature(0x2121, nullptr, 0x40, 0);
    make();
    auto root = feature<IFeature0000Root>(0);
    ASSERT_TRUE(root);
    struct Case {
        unsigned id, index;
        bool obsolete, sw, eng;
        unsigned version;
    } cases[] = {{0x1B04, 2, true, true, true, 2},
                 {0x2121, 3, false, true, false, 0},
                 {0x1D4B, 0, false, false, false, 0}};
    for (const auto& c : cases) {
        unsigned index = 99, version = 99;
        bool o = true, s = true, e = true;
        EXPECT_TRUE(root->GetFeature(c.id, &index, &o, &s, &e, &version, Cached::No)) << c.id;
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(o, c.obsolete);
        EXPECT_EQ(s, c.sw);
        EXPECT_EQ(e, c.eng);
        EXPECT_EQ(version, c.version);
    }
    EXPECT_TRUE(root->GetFeature(0x1B04, nullptr, nullptr, nullptr, nullptr, nullptr, Cached::No));
    auto last = remote_->commands().back();
    EXPECT_EQ(U(last[4]), 0x1Bu);
    EXPECT_EQ(U(last[5]), 0x04u);
}

TEST_F(FeatureCoreTest, ProtocolVersionTargetSwAndPing) {
    remote_->setProtocolVersion(4, 0x21);
    make();
    auto root = feature<IFeature0000Root>(0);
    ASSERT_TRUE(root);
    remote_->clearCommands();
    Byte p{}, t{}, echo{};
    EXPECT_TRUE(root->GetProtocolVersion(B(0x5A), &p, &t, &echo));
    EXPECT_EQ(U(p), 4u);
    EXPECT_EQ(U(t), 0x21u);
    EXPECT_EQ(U(echo), 0x5Au);
    // Known since the root load: no traffic.
    const auto sent = remote_->commandCount();
    Byte p2{};
    IFeature0000Root::TargetSwBitValue t2{};
    EXPECT_TRUE(root->TargetSw(&p2, &t2));
    EXPECT_EQ(U(p2), 4u);
    EXPECT_EQ(static_cast<unsigned>(t2), 0x21u);
    EXPECT_EQ(remote_->commandCount(), sent);
    EXPECT_TRUE(root->Ping(B(0x33)));
    EXPECT_EQ(remote_->commandCount(), sent + 1);
    EXPECT_EQ(U(remote_->commands().back()[6]), 0x33u);
}

TEST_F(FeatureCoreTest, TargetSwAsksOnceAndAgainAfterAFailure) {
    make();
    auto root = std::dynamic_pointer_cast<IFeature0000Root>(Feature::create_feature(0, B(0), device_));
    remote_->errorNext(sim::krn20::kErrHardware, 1);
    EXPECT_FALSE(root->TargetSw(nullptr, nullptr));
    EXPECT_EQ(errcode, ERR_KRN20_BASE + 4);
    EXPECT_TRUE(root->TargetSw(nullptr, nullptr));
    EXPECT_TRUE(root->TargetSw(nullptr, nullptr));
    EXPECT_EQ(remote_->commandCount(), 2u);
}

TEST_F(FeatureCoreTest, FeatureSetCountAndIds) {
    remote_->addFeature(0x1B04, nullptr, 0x40, 3);
    make();
    auto fs = feature<IFeature0001FeatureSet>(1);
    ASSERT_TRUE(fs);
    unsigned count = 0;
    EXPECT_TRUE(fs->GetCount(&count));
    EXPECT_EQ(count, 2u);
    unsigned id = 0, version = 0;
    bool e = true, s = false, o = true;
    EXPECT_TRUE(fs->GetFeatureID(2, &id, &e, &s, &o, &version));
    EXPECT_EQ(id, 0x1B04u);
    EXPECT_FALSE(e);
    EXPECT_TRUE(s);
    EXPECT_FALSE(o);
    EXPECT_EQ(version, 3u);
    EXPECT_TRUE(fs->GetFeatureID(2, nullptr, nullptr, nullptr, nullptr, nullptr));
    // An index the remote does not have: its error reply passes through.
    EXPECT_FALSE(fs->GetFeatureID(9, &id, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(errcode, ERR_KRN20_BASE + sim::krn20::kErrOutOfRange);
}

TEST_F(FeatureCoreTest, WirelessStatusDecodesTheThreeFlags) {
    remote_->addFeature(0x1D4B, nullptr);
    make();
    auto ws = device_->feature_by_id(0x1D4B);
    auto feature = std::dynamic_pointer_cast<Feature1D4BWirelessStatus>(ws);
    ASSERT_TRUE(feature);
    WirelessSink sink;
    sink.subscribe(ws, Delivery::Immediate);
    struct Case {
        int function;
        Bytes payload;
        std::array<bool, 3> expected;
    } cases[] = {{0, bytes({1, 1, 0}), {true, true, false}},
                 {5, bytes({2, 1, 1}), {false, true, true}},
                 {15, bytes({0, 0, 0, 9}), {false, false, false}}};
    for (const auto& c : cases) feature->processFeatureReport(c.function, c.payload);
    ASSERT_EQ(sink.events.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(sink.events[i], cases[i].expected) << i;
    clear_error();
    feature->processFeatureReport(0, bytes({1, 1}));
    EXPECT_EQ(sink.events.size(), 3u);
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);
}

TEST_F(FeatureCoreTest, ConfigurationCookieReadWriteAndForeignWrites) {
    unsigned short stored = 0x0102;
    const int index = remote_->addFeature(0x0020, [&](std::uint8_t fn, const sim::Frame& p, std::uint8_t) {
        if (fn == 0) {
            return sim::Answer::data({unsigned(stored >> 8), unsigned(stored & 0xFF)});
        }
        stored = static_cast<unsigned short>((U(p[0]) << 8) | U(p[1]));
        return sim::Answer::data({});
    });
    make();
    auto cc = feature<Feature0020ConfigChange>(0x0020);
    ASSERT_TRUE(cc);
    unsigned short cookie = 0;
    EXPECT_TRUE(cc->GetConfigurationCookie(&cookie));
    EXPECT_EQ(cookie, 258);
    EXPECT_TRUE(cc->SetConfigurationComplete(0x1234));
    EXPECT_EQ(stored, 0x1234);
    auto write = commandsFor(index).back();
    EXPECT_EQ(U(write[3]) >> 4, 1u);
    EXPECT_EQ(U(write[4]), 0x12u);
    EXPECT_EQ(U(write[5]), 0x34u);
    EXPECT_TRUE(cc->SetConfigurationComplete(0));
    EXPECT_EQ(stored, 0);

    CookieSink sink;
    sink.subscribe(std::static_pointer_cast<Feature>(cc), Delivery::Immediate);
    cc->processUnexpectedResponse(1, 7, bytes({0x00, 0x07}));
    cc->processUnexpectedResponse(1, 7, bytes({0x00}));
    cc->processUnexpectedResponse(0, 7, bytes({0x00, 0x07}));
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0], (std::pair<unsigned, unsigned short>{7, 7}));
}
