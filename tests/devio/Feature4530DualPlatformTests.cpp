// Platform and layout features 0x4530, 0x4531 and 0x4540: values on the wire, short answers and
// platform change events.
#include "Features/Feature4530DualPlatform.h"
#include "Features/Feature4531MultiPlatform.h"
#include "Features/Feature4540KBLayout.h"
#include "ScriptedFeatureTestSupport.h"

using namespace devio;

namespace {
struct PlatformSink : Subscriber<IFeature4530DualPlatform::Report>, Subscriber<IFeature4531MultiPlatform::Report> {
    EventLines lines;
    void onPlatformChangeEvent(short p) override { lines.add("platform", p); }
    void onPlatformChangeEvent(short a, short b, short c) override { lines.add("platforms", a, b, c); }
};
}  // namespace

class PlatformTest : public RemoteFeatureTest {};

TEST_F(PlatformTest, DualPlatform4530) {
    auto f = attachResponding<Feature4530DualPlatform>();
    ASSERT_TRUE(f);
    answer(0, bytes({0xFE}));
    short p = 0;
    ASSERT_TRUE(f->GetPlatform(&p));
    EXPECT_EQ(p, 254);
    EXPECT_TRUE(f->GetPlatform(nullptr));
    ASSERT_TRUE(f->SetPlatform(0x1FF));
    EXPECT_TRUE(lastCallIs(1, bytes({0xFF})));
    EXPECT_FALSE(f->configured());
    PlatformSink sink;
    sink.Subscriber<IFeature4530DualPlatform::Report>::subscribe(f, Delivery::Immediate);
    notify(5, bytes({0x02}));
    EXPECT_EQ(sink.lines.take(), std::vector<std::string>{"platform 2"});
    f->processFeatureReport(0, {});
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);
    EXPECT_TRUE(sink.lines.take().empty());
}

TEST_F(PlatformTest, MultiPlatform4531) {
    auto f = attachResponding<Feature4531MultiPlatform>();
    ASSERT_TRUE(f);
    struct Row {
        unsigned hi, lo;
        int first;
    } rows[] = {{0x80, 0x01, -32767}, {0x7F, 0xFF, 32767}, {0xFF, 0xFF, -1}};
    for (const auto& r : rows) {
        answer(0, bytes({r.hi, r.lo, 2, 3, 4, 5, 0xF6}));
        int first = 0;
        short b2 = 0, b6 = 0;
        ASSERT_TRUE(f->GetFeatureInfos(&first, &b2, nullptr, nullptr, nullptr, &b6));
        EXPECT_EQ(first, r.first);
        EXPECT_EQ(b2, 2);
        EXPECT_EQ(b6, 0xF6);
    }
    EXPECT_TRUE(f->GetFeatureInfos(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    answer(0, bytes({1, 2, 3}));
    EXPECT_FALSE(f->GetFeatureInfos(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);

    Bytes sixteen;
    for (unsigned i = 0; i < 16; ++i) sixteen.push_back(B(0xA0 + i));
    answer(1, sixteen);
    Bytes d;
    ASSERT_TRUE(f->GetPlatformDescriptor(2, &d));
    EXPECT_TRUE(lastCallIs(1, bytes({0x02})));
    EXPECT_EQ(d, sixteen);
    answer(1, bytes({1, 2, 3}));
    EXPECT_FALSE(f->GetPlatformDescriptor(2, &d));
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);
    EXPECT_EQ(d, sixteen);

    answer(2, bytes({9, 8, 7, 6, 5, 4}));
    short h[6] = {};
    ASSERT_TRUE(f->GetHostPlatform(0x101, &h[0], &h[1], &h[2], &h[3], &h[4], &h[5]));
    EXPECT_TRUE(lastCallIs(2, bytes({0x01})));
    EXPECT_EQ(h[0], 9);
    EXPECT_EQ(h[5], 4);
    answerNext(2, bytes({9, 8, 7, 6, 5}), true);
    EXPECT_FALSE(f->GetHostPlatform(1, &h[0], nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);
    ASSERT_TRUE(f->setHostPlatform(1, 0x102));
    EXPECT_TRUE(lastCallIs(3, bytes({0x01, 0x02})));

    PlatformSink sink;
    sink.Subscriber<IFeature4531MultiPlatform::Report>::subscribe(f, Delivery::Immediate);
    notify(0, bytes({1, 2, 3}));
    EXPECT_EQ(sink.lines.take(), std::vector<std::string>{"platforms 1 2 3"});
    f->processFeatureReport(0, bytes({1, 2}));
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);
    EXPECT_TRUE(sink.lines.take().empty());
}

TEST_F(PlatformTest, KeyboardLayout4540MayComeFromTheCache) {
    auto f = attachResponding<Feature4540KBLayout>();
    ASSERT_TRUE(f);
    answer(0, bytes({0x0C}));
    int layout = 0;
    ASSERT_TRUE(f->GetKeyboardLayout(layout));
    EXPECT_EQ(layout, 12);
    markCalls();
    ASSERT_TRUE(f->GetKeyboardLayout(layout));
    EXPECT_TRUE(calls().empty());
}
