// Gaming attachments 0x8120 (lists, subscription, changes) and force feedback 0x8123 (effect layouts on
// the wire, value conversions, gains, aperture, expired forces).
#include "Features/Feature8120GamingAttachments.h"
#include "Features/Feature8123ForceFeedback.h"
#include "ScriptedFeatureTestSupport.h"
#include "support/GccCopyReports.h"

using namespace devio;
using FF = IFeature8123ForceFeedback;

namespace {
VELMORA_GCC_COPY_REPORTS_OFF  // gcc 12 false reports (see the header)
std::string commaJoined(const std::vector<unsigned>& v) {
    std::string s;
    for (unsigned x : v) s += (s.empty() ? "" : ",") + std::to_string(x);
    return s;
}
VELMORA_GCC_COPY_REPORTS_ON
struct AttachmentSink : Subscriber<IFeature8120GamingAttachments::Report>, Subscriber<FF::ForceNotification> {
    EventLines lines;
    void onAttachmentChanged(const std::vector<std::uint32_t>& ids) override {
        lines.add("attached", "[" + commaJoined(std::vector<unsigned>(ids.begin(), ids.end())) + "]");
    }
    void onExpiredForces(const std::vector<unsigned>& slots) override {
        lines.add("expired", "[" + commaJoined(slots) + "]");
    }
};
}  // namespace

class AttachmentsAndForceFeedbackTest : public RemoteFeatureTest {
  protected:
    // The parameter bytes of the last command, cut to n.
    Bytes lastParams(std::size_t n) const {
        const auto p = calls().back().second;
        return Bytes(p.begin(), p.begin() + static_cast<long>(std::min(n, p.size())));
    }
};

TEST_F(AttachmentsAndForceFeedbackTest, AttachmentLists) {
    auto f = attachResponding<Feature8120GamingAttachments>();
    ASSERT_TRUE(f);
    struct Row {
        Bytes reply;
        std::vector<std::uint32_t> ids;
        ErrorCode code;
    } rows[] = {{bytes({3, 1, 2, 3}), {1, 2, 3}, ERR_TIMEOUT},
                {bytes({3, 1, 2}), {}, ERR_SHORT_REPLY},
                {bytes({2, 1, 7}), {}, ERR_INVALID_ARGUMENT},
                {bytes({0, 9, 9}), {}, ERR_TIMEOUT},
                {bytes({1, 4, 9}), {4}, ERR_TIMEOUT}};
    for (const auto& r : rows) {
        answerNext(1, r.reply, true);
        set_error(ERR_TIMEOUT);
        EXPECT_EQ(f->currentAttachments(), r.ids) << toHex(r.reply);
        EXPECT_EQ(errcode, r.code) << toHex(r.reply);
    }
    answer(0, bytes({2, 2, 4}));
    EXPECT_EQ(f->supportedAttachments(), (std::vector<std::uint32_t>{2, 4}));
    remote_->errorNext(sim::krn20::kErrHardware);
    EXPECT_TRUE(f->supportedAttachments().empty());
    EXPECT_EQ(errcode, ERR_KRN20_BASE + sim::krn20::kErrHardware);

    ASSERT_TRUE(f->subscribe({}));
    EXPECT_TRUE(lastCallIs(2, bytes({0})));
    ASSERT_TRUE(f->subscribe({2, 4}));
    EXPECT_TRUE(lastCallIs(2, bytes({2, 2, 4})));
    markCalls();
    set_error(ERR_TIMEOUT);
    EXPECT_FALSE(f->subscribe({1, 5}));
    EXPECT_FALSE(f->subscribe({0}));
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(errcode, ERR_TIMEOUT);

    AttachmentSink sink;
    sink.Subscriber<IFeature8120GamingAttachments::Report>::subscribe(f, Delivery::Immediate);
    notify(0, bytes({2, 1, 9}));
    notify(0, bytes({2, 1, 3}));
    notify(1, bytes({2, 1, 3}));
    f->processFeatureReport(0, {});
    EXPECT_EQ(sink.lines.take(), (std::vector<std::string>{"attached []", "attached [1,3]"}));
}

TEST_F(AttachmentsAndForceFeedbackTest, EffectLayoutsOnTheWire) {
    auto f = attachResponding<Feature8123ForceFeedback>();
    ASSERT_TRUE(f);
    answer(2, bytes({0x05}));
    const auto type = FF::EffectType(0x1F);
    const auto axis = FF::ForceAxis(0x0B);
    struct Row {
        const char* what;
        std::function<bool(unsigned*)> download;
        Bytes params;
    } rows[] = {
        {"constant",
         [&](unsigned* s) {
             return f->downloadEffectConstant(s, type, axis, true, 0x10102, 0x0304, 1.5f, 1.2f, 0x0506, -0.1f,
                                              0x0708);
         },
         bytes({0x00, 0xBF, 0x01, 0x02, 0x03, 0x04, 0x7F, 0xFF, 0xFF, 0x05, 0x06, 0x00, 0x07, 0x08, 0, 0})},
        {"constant, other values",
         [&](unsigned* s) {
             return f->downloadEffectConstant(s, FF::EffectType(2), FF::ForceAxis(1), false, 0, 0, -2.0f,
                                              0.5f, 0, 1.0f, 0);
         },
         bytes({0x00, 0x12, 0, 0, 0, 0, 0x80, 0x00, 0x7F, 0, 0, 0xFF, 0, 0, 0, 0})},
        {"constant, a half",
         [&](unsigned* s) {
             return f->downloadEffectConstant(s, FF::EffectType(0), FF::ForceAxis(0), false, 0, 0, 0.5f, 0.0f,
                                              0, 0.0f, 0);
         },
         bytes({0x00, 0x00, 0, 0, 0, 0, 0x3F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"periodic",
         [&](unsigned* s) {
             return f->downloadEffectPeriodic(s, FF::EffectType(1), FF::ForceAxis(2), false, 1, 2, 0.5f,
                                              -0.5f, 3, 1.0f, 0.5f, 4, 2.0f, 5);
         },
         bytes({0x00, 0x21, 0,    1,    0, 2, 0x3F, 0xFF, 0xC0, 0x01, 0,
                3,    0x7F, 0xFF, 0x7F, 0, 4, 0xFF, 0,    5,    0,    0})},
        {"condition",
         [&](unsigned* s) {
             return f->downloadEffectCondition(s, FF::EffectType(3), FF::ForceAxis(0), false, 1, 2, -0.5f,
                                               0.25f, -1.0f, 3.0f, 0.0f, 2.5f);
         },
         bytes({0x00, 0x03, 0, 1, 0, 2, 0x00, 0x00, 0x1F, 0xFF, 0x80, 0x01, 0x7F, 0xFF, 0, 0, 0xFF, 0xFF})},
        {"ramp",
         [&](unsigned* s) {
             return f->downloadEffectRamp(s, FF::EffectType(4), FF::ForceAxis(7), true, 1, 2, 0.5f, -0.5f,
                                          0.5f, 3, 1.0f, 4);
         },
         bytes({0x00, 0xF4, 0, 1, 0, 2, 0x3F, 0xFF, 0xC0, 0x01, 0x7F, 0, 3, 0xFF, 0, 4, 0, 0})},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        unsigned slot = 0;
        ASSERT_TRUE(r.download(&slot));
        EXPECT_EQ(lastParams(r.params.size()), r.params);
        EXPECT_EQ(slot, 5u);
        markCalls();
        EXPECT_FALSE(r.download(nullptr));
        EXPECT_TRUE(calls().empty());
    }
    // Periodic, condition and ramp bodies only fit the 64-byte report.
    std::size_t veryLong = 0;
    for (const auto& r : reportsToFeature()) veryLong += U(r[0]) == 0x12;
    EXPECT_EQ(veryLong, 3u);
    unsigned slot = 0x107;
    ASSERT_TRUE(f->downloadEffectConstant(&slot, type, axis, false, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(U(lastParams(1)[0]), 0x07u);
}

TEST_F(AttachmentsAndForceFeedbackTest, GainsApertureStatesAndExpiredForces) {
    auto f = attachResponding<Feature8123ForceFeedback>();
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->setGlobalGains(1.0f, 0.5f));
    EXPECT_TRUE(lastCallIs(8, bytes({0xFF, 0xFF, 0x7F, 0xFF})));
    ASSERT_TRUE(f->setGlobalGains(-1.0f, 7.0f));
    EXPECT_TRUE(lastCallIs(8, bytes({0x00, 0x00, 0xFF, 0xFF})));
    answer(7, bytes({0xFF, 0xFF, 0x00, 0x00}));
    float a = -1, b = -1;
    ASSERT_TRUE(f->getGlobalGains(&a, &b));
    EXPECT_FLOAT_EQ(a, 1.0f);
    EXPECT_FLOAT_EQ(b, 0.0f);
    answer(7, bytes({0xFF, 0xFF, 0x00}));
    EXPECT_FALSE(f->getGlobalGains(&a, nullptr));
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);

    answer(5, bytes({0x01, 0x02}));
    unsigned aperture = 0;
    ASSERT_TRUE(f->getAperture(&aperture));
    EXPECT_EQ(aperture, 0x0102u);
    ASSERT_TRUE(f->setAperture(0x0304));
    EXPECT_TRUE(lastCallIs(6, bytes({0x03, 0x04})));

    // State and destruction need a full answer.
    answer(3, bytes({1}));
    EXPECT_FALSE(f->setEffectState(2, FF::EffectState(1)));
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);
    EXPECT_TRUE(lastCallIs(3, bytes({0x02, 0x01})));
    answer(3, Bytes(16, B(0)));
    EXPECT_TRUE(f->setEffectState(2, FF::EffectState(1)));
    answer(4, Bytes(16, B(0)));
    EXPECT_TRUE(f->destroyEffect(0x102));
    EXPECT_TRUE(lastCallIs(4, bytes({0x02})));
    EXPECT_TRUE(f->resetAll());

    answer(0, bytes({0x07, 0x09}));
    unsigned first = 0, second = 0;
    ASSERT_TRUE(f->getInfo(&first, &second));
    EXPECT_EQ(first + second, 16u);
    EXPECT_TRUE(f->getInfo(nullptr, nullptr));

    AttachmentSink sink;
    sink.Subscriber<FF::ForceNotification>::subscribe(f, Delivery::Immediate);
    notify(3, bytes({0x02, 0x03, 0x07}));
    notify(0, bytes({0x00}));
    f->processFeatureReport(0, {});
    f->processFeatureReport(0, bytes({0x05, 0x01}));
    EXPECT_EQ(sink.lines.take(), (std::vector<std::string>{"expired [3,7]", "expired []"}));
}
