// Headset features 0x8300, 0x8310 and 0x8320: sidetone, equaliser paging of frequencies and gains,
// noise reduction bounds, the equaliser's version on first use, and connection changes.
#include "Features/Feature8300Sidetone.h"
#include "Features/Feature8310Equalizer.h"
#include "Features/Feature8320HeadsetOut.h"
#include "ScriptedFeatureTestSupport.h"

using namespace devio;

namespace {

// An equaliser of `bands` bands; band i has frequency 100 * (i + 1) and gain i - 5.
struct Equaliser {
    std::mutex lock;
    unsigned bands = 10;
    sim::RemoteModel::Handler handler() {
        return [this](std::uint8_t fn, const sim::Frame& p, std::uint8_t) -> sim::Answer {
            std::lock_guard<std::mutex> guard(lock);
            if (fn == 0) return sim::Answer::data({bands, 1, 2, 3, 4});
            if (fn == 1) {
                const unsigned first = U(p[0]);
                sim::Frame reply{B(first)};
                for (unsigned i = first; i < first + 7; ++i) {
                    const unsigned f = i < bands ? 100 * (i + 1) : 0xFFFF;
                    reply.insert(reply.end(), {B(f >> 8), B(f)});
                }
                reply.push_back(B(0xEE));  // a sixteenth byte, half a frequency
                return sim::Answer::data(reply);
            }
            if (fn == 2) {
                sim::Frame reply;
                for (unsigned i = 0; i < 16; ++i) reply.push_back(B(static_cast<unsigned>(int(i) - 5)));
                return sim::Answer::data(reply);
            }
            return sim::Answer::data({});
        };
    }
};

struct SidetoneSink : Subscriber<IFeature8320HeadsetOut::Report> {
    EventLines lines;
    void onConnectionChanged(bool c) override { lines.add("connected", c); }
};

}  // namespace

class HeadsetTest : public RemoteFeatureTest {};

TEST_F(HeadsetTest, Sidetone8300) {
    auto f = attachResponding<Feature8300Sidetone>();
    ASSERT_TRUE(f);
    answer(0, bytes({0xFA}));
    int level = 0;
    ASSERT_TRUE(f->getSidetoneLevel(level));
    EXPECT_EQ(level, 250);
    ASSERT_TRUE(f->setSidetoneLevel(0x150));
    EXPECT_TRUE(lastCallIs(1, bytes({0x50})));
    EXPECT_FALSE(f->configured());
}

TEST_F(HeadsetTest, EqualiserFrequenciesComeInPagesOfSeven) {
    auto eq = std::make_shared<Equaliser>();
    auto f = attachScripted<Feature8310Equalizer>(0x8310, eq->handler(), BusType::Usb, 3);
    ASSERT_TRUE(f);
    struct Row {
        int firstBand;
        std::vector<int> frequencies;  // empty with sent false: refused without a command
        bool sent;
    } rows[] = {{0, {100, 200, 300, 400, 500, 600, 700}, true},
                {7, {800, 900, 1000}, true},
                {9, {1000}, true},
                {10, {}, false},
                {-1, {}, false}};
    for (const auto& r : rows) {
        std::vector<int> out{42};
        markCalls();
        set_error(ERR_TIMEOUT);
        EXPECT_EQ(f->getFrequencies(r.firstBand, out), r.sent) << r.firstBand;
        if (r.sent) {
            EXPECT_EQ(out, r.frequencies);
            EXPECT_TRUE(lastCallIs(1, bytes({unsigned(r.firstBand)})));
        } else {
            EXPECT_EQ(out, std::vector<int>{42});
            EXPECT_EQ(errcode, ERR_TIMEOUT);
            // Only the description may be asked (and it may come from the reply cache).
            for (const auto& c : calls()) EXPECT_EQ(c.first, 0u);
        }
    }
    // Gains: one per band, signed, appended.
    std::vector<int> gains{99};
    ASSERT_TRUE(f->getFrequencyGains(gains));
    ASSERT_EQ(gains.size(), 11u);
    EXPECT_EQ(gains[1], -5);
    EXPECT_EQ(gains[10], 4);
    ASSERT_TRUE(f->setFrequencyGains(1, {-3, 4}));
    EXPECT_TRUE(lastCallIs(3, bytes({0x01, 0xFD, 0x04})));
    // The version is asked of the root feature by the first call only.
    EXPECT_EQ(f->version(), 3u);
    EXPECT_EQ(f->version(), 3u);
}

TEST_F(HeadsetTest, NoiseReductionTakesZeroOrOne) {
    auto f = attachResponding<Feature8310Equalizer>();
    for (int bad : {2, -1}) {
        markCalls();
        EXPECT_FALSE(f->setMicNoiseReduction(bad));
        EXPECT_EQ(errcode, ERR_INVALID_ARGUMENT);
        EXPECT_TRUE(calls().empty());
    }
    ASSERT_TRUE(f->setMicNoiseReduction(1));
    EXPECT_TRUE(lastCallIs(5, bytes({0x01})));
    answer(4, bytes({0x01}));
    int value = 0;
    ASSERT_TRUE(f->getMicNoiseReduction(value));
    EXPECT_EQ(value, 1);
    answerNext(0, bytes({1, 2, 3, 4}), true);
    IFeature8310Equalizer::EQInfo info;
    EXPECT_FALSE(f->getEQInfo(info));
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);
}

TEST_F(HeadsetTest, HeadsetOut8320) {
    auto f = attachResponding<Feature8320HeadsetOut>();
    ASSERT_TRUE(f);
    for (unsigned byte : {1u, 2u, 0u}) {
        answer(0, bytes({byte}));
        bool connected = byte != 1;
        ASSERT_TRUE(f->getConnectionState(connected));
        EXPECT_EQ(connected, byte == 1);
    }
    SidetoneSink sink;
    sink.subscribe(f, Delivery::Immediate);
    notify(0, bytes({1, 0, 0, 0, 0, 0, 0, 0}));
    f->processFeatureReport(0, bytes({1, 0, 0, 0, 0, 0, 0}));
    notify(1, bytes({1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sink.lines.take(), std::vector<std::string>{"connected true"});
}
