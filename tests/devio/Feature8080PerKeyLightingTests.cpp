// Per-key lighting 0x8080 (key colours read and written in pages of 14, in the device's 64-byte report)
// and mode status 0x8090.
#include "Features/Feature8080PerKeyLighting.h"
#include "Features/Feature8090ModeStatus.h"
#include "ScriptedFeatureTestSupport.h"

using namespace devio;
using KL = IFeature8080PerKeyLighting;

namespace {

// A keyboard whose key type 0x0102 has `keys` keys; key i has colour (i, i + 1, i + 2).
struct Keyboard {
    std::mutex lock;
    unsigned keys = 20;
    int failPage = -1;  // the page read or write with this number fails
    int pages = 0;
    sim::RemoteModel::Handler handler() {
        return [this](std::uint8_t fn, const sim::Frame& p, std::uint8_t) -> sim::Answer {
            std::lock_guard<std::mutex> guard(lock);
            if (fn == 1) return sim::Answer::data({keys >> 8, keys & 0xFF, 7, 8, 9});
            if (fn == 2 || fn == 3) {
                if (pages++ == failPage) return sim::Answer::fail(sim::krn20::kErrHardware);
                if (fn == 3) return sim::Answer::data({});
                const unsigned start = (U(p[2]) << 8) | U(p[3]);
                sim::Frame reply{p[0], p[1], p[2], p[3]};
                for (unsigned i = start; i < start + 14; ++i)
                    for (unsigned v : {i, i + 1, i + 2, i + 3}) reply.push_back(B(v));
                return sim::Answer::data(reply);
            }
            return sim::Answer::data({});
        };
    }
};

}  // namespace

class PerKeyLightingTest : public RemoteFeatureTest {
  protected:
    std::shared_ptr<Feature8080PerKeyLighting> start() {
        keyboard_ = std::make_shared<Keyboard>();
        auto f = attachScripted<Feature8080PerKeyLighting>(0x8080, keyboard_->handler());
        EXPECT_TRUE(f);
        return f;
    }
    std::vector<Bytes> sent(unsigned function, std::size_t n) const {
        std::vector<Bytes> out;
        for (const auto& [fn, p] : calls())
            if (fn == function)
                out.push_back(Bytes(p.begin(), p.begin() + static_cast<long>(std::min(n, p.size()))));
        return out;
    }
    std::shared_ptr<Keyboard> keyboard_;
};

TEST_F(PerKeyLightingTest, TwentyKeysAreReadInTwoPages) {
    auto f = start();
    std::vector<KL::KeyColorCombination> colors(1);
    ASSERT_TRUE(f->GetKeyColors(0x0102, colors));
    EXPECT_EQ(sent(2, 4),
              (std::vector<Bytes>{bytes({0x01, 0x02, 0x00, 0x00}), bytes({0x01, 0x02, 0x00, 0x0E})}));
    ASSERT_EQ(colors.size(), 21u);  // appended to what was there
    EXPECT_EQ(U(colors[1].key), 0u);
    EXPECT_EQ(U(colors[15].key), 14u);
    EXPECT_EQ(U(colors[20].blue), 22u);
    // The four-argument form adds the persistence byte.
    markCalls();
    std::vector<KL::KeyColorCombination> more;
    ASSERT_TRUE(f->GetKeyColors(0x0102, 0xFFFF, B(0x05), more));
    EXPECT_EQ(sent(2, 5), (std::vector<Bytes>{bytes({0x01, 0x02, 0x00, 0x00, 0x05}),
                                              bytes({0x01, 0x02, 0x00, 0x0E, 0x05})}));
    EXPECT_EQ(more.size(), 20u);
    // A key type without keys needs only its description.
    keyboard_->keys = 0;
    markCalls();
    ASSERT_TRUE(f->GetKeyColors(0x0102, more));
    EXPECT_EQ(calls().size(), 1u);
    // A failing second page keeps the first page's entries.
    keyboard_->keys = 20;
    keyboard_->pages = 0;
    keyboard_->failPage = 1;
    more.clear();
    EXPECT_FALSE(f->GetKeyColors(0x0102, more));
    EXPECT_EQ(more.size(), 14u);
}

TEST_F(PerKeyLightingTest, APageInALongReportIsTooShort) {
    auto f = start();
    answerNext(2, Bytes(16, B(1)));
    std::vector<KL::KeyColorCombination> colors;
    EXPECT_FALSE(f->GetKeyColors(0x0102, colors));
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);
    EXPECT_TRUE(colors.empty());
}

TEST_F(PerKeyLightingTest, ColoursAreWrittenInPagesOfFourteen) {
    auto f = start();
    std::vector<KL::KeyColorCombination> colors;
    for (unsigned i = 0; i < 30; ++i) colors.push_back({B(i), B(1), B(2), B(3)});
    ASSERT_TRUE(f->SetKeyColors(0x0102, colors));
    const auto pages = sent(3, 4);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(U(pages[0][3]), 14u);
    EXPECT_EQ(U(pages[1][3]), 14u);
    EXPECT_EQ(U(pages[2][3]), 2u);
    const auto all = calls();
    // The third page starts with key 28; a full page is the 64-byte report.
    EXPECT_EQ(U(all[2].second[4]), 28u);
    EXPECT_EQ(all[0].second.size(), 60u);
    markCalls();
    keyboard_->pages = 0;
    keyboard_->failPage = 1;
    EXPECT_FALSE(f->SetKeyColors(0x0102, colors));
    EXPECT_EQ(sent(3, 4).size(), 2u);
    markCalls();
    ASSERT_TRUE(f->SetKeyColors(0x0304, {}));
    EXPECT_TRUE(lastCallIs(3, bytes({0x03, 0x04, 0x00, 0x00})));
    ASSERT_TRUE(f->SetAllKeysToColor(0x0102, B(0x10), B(0x20), B(0x30)));
    EXPECT_TRUE(lastCallIs(4, bytes({0x01, 0x02, 0x10, 0x20, 0x30})));
    ASSERT_TRUE(f->FlushLEDS());
    EXPECT_TRUE(lastCallIs(5, {}));
    ASSERT_TRUE(f->FlushLEDS(B(2)));
    EXPECT_TRUE(lastCallIs(5, bytes({0x02})));
}

TEST_F(PerKeyLightingTest, Descriptions) {
    auto f = start();
    answerNext(0, bytes({0x00, 0x01, 0xEE, 0x00, 0x02, 0x00, 0x03}));
    KL::LightingInfo info;
    ASSERT_TRUE(f->GetInfo(info));
    EXPECT_EQ(info.field1 + info.field2 + info.field3, 6);
    answerNext(0, bytes({1, 2, 3, 4, 5, 6}), true);
    EXPECT_FALSE(f->GetInfo(info));
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);
    KL::KeyTypeInfo type;
    ASSERT_TRUE(f->GetKeyTypeInfo(0x0102, type));
    EXPECT_TRUE(lastCallIs(1, bytes({0x01, 0x02})));
    EXPECT_EQ(type.keyCount, 20u);
    EXPECT_EQ(U(type.byte4), 9u);
}

namespace {
struct ModeStatusSink : Subscriber<IFeature8090ModeStatus::Report> {
    EventLines lines;
    void onStatusReport(Byte a, Byte b, Byte c, Byte d) override {
        lines.add("status", U(a), U(b), U(c), U(d));
    }
};
}  // namespace

TEST_F(PerKeyLightingTest, ModeStatus8090) {
    auto f = attachResponding<Feature8090ModeStatus>();
    ASSERT_TRUE(f);
    answer(0, bytes({0x05, 0x06}));
    ModeStatus status{B(1), B(2), B(3), B(4)};
    ASSERT_TRUE(f->GetModeStatus(status));
    EXPECT_EQ(status, (ModeStatus{B(5), B(6), B(3), B(4)}));
    ASSERT_TRUE(f->SetModeStatus(status));
    EXPECT_TRUE(lastCallIs(1, bytes({5, 6, 3, 4})));
    answer(2, bytes({0x0A, 0x0B}));
    DevCapability config{};
    ASSERT_TRUE(f->GetDevConfig(config));
    EXPECT_EQ(config, (DevCapability{B(0x0A), B(0x0B)}));
    ModeStatusSink sink;
    sink.subscribe(f, Delivery::Immediate);
    notify(0, bytes({1, 2, 3, 4}));
    notify(1, bytes({1, 2, 3, 4}));
    f->processFeatureReport(0, bytes({1}));
    f->processFeatureReport(0, bytes({1, 2, 3}));
    EXPECT_EQ(sink.lines.take(), std::vector<std::string>{"status 1 2 3 4"});
}
