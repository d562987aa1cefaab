// Touchpad switch features 0x6010 and 0x6012: records packed into bytes, four read and one written, and
// the full answer both kinds of command need.
#include "Features/Feature6010Gestures.h"
#include "Features/Feature6012Gestures.h"
#include "RemoteFeatureTestSupport.h"

using namespace devio;
using G10 = IFeature6010Gestures::Gestures6010;
using G12 = IFeature6012Gestures::Gestures6012;

namespace {

std::string bits(const G10& g) {
    std::string s;
    for (bool b : {g.item0, g.item1, g.item2, g.item3, g.item4, g.item5, g.item6, g.item7})
        s += b ? '1' : '0';
    return s;
}
std::string bits(const G12& g) {
    std::string s;
    for (bool b : {g.item0, g.item1, g.item2, g.item3}) s += b ? '1' : '0';
    return s;
}

}  // namespace

class TouchpadSwitchesTest : public RemoteFeatureTest {};

TEST_F(TouchpadSwitchesTest, EightSwitchRecords) {
    auto f = attachResponding<Feature6010Gestures>();
    ASSERT_TRUE(f);
    struct Row {
        G10 items;
        unsigned byte;
    } rows[] = {{{true, false, false, false, false, false, false, false}, 0x80},
                {{false, false, false, false, false, false, false, true}, 0x01},
                {{true, true, true, true, true, true, true, true}, 0xFF},
                {{false, true, false, false, true, false, false, false}, 0x48}};
    answer(1, bytes({0, 0, 0, 0}));
    for (const auto& r : rows) {
        ASSERT_TRUE(f->SetTouchpadFWItems(r.items));
        EXPECT_TRUE(lastCallIs(1, bytes({r.byte})));
    }
    answer(0, bytes({0x81, 0x00, 0xFF, 0x40}));
    G10 a, b, c, d;
    ASSERT_TRUE(f->GetTouchpadFWItems(a, b, c, d));
    EXPECT_TRUE(lastCallIs(0, bytes({0x00})));
    EXPECT_EQ(bits(a), "10000001");
    EXPECT_EQ(bits(b), "00000000");
    EXPECT_EQ(bits(c), "11111111");
    EXPECT_EQ(bits(d), "01000000");
}

TEST_F(TouchpadSwitchesTest, FourSwitchRecords) {
    auto f = attachResponding<Feature6012Gestures>();
    ASSERT_TRUE(f);
    answer(1, bytes({0, 0, 0, 0}));
    ASSERT_TRUE(f->SetTouchpadWin8FWItems({true, false, false, false}));
    EXPECT_TRUE(lastCallIs(1, bytes({0x08})));
    ASSERT_TRUE(f->SetTouchpadWin8FWItems({false, true, true, true}));
    EXPECT_TRUE(lastCallIs(1, bytes({0x07})));
    answer(0, bytes({0xF5, 0x0A, 0x00, 0x01}));
    G12 a, b, c, d;
    ASSERT_TRUE(f->GetTouchpadWin8FWItems(a, b, c, d));
    EXPECT_EQ(bits(a), "0101");  // the high nibble is ignored
    EXPECT_EQ(bits(b), "1010");
    EXPECT_EQ(bits(c), "0000");
    EXPECT_EQ(bits(d), "0001");
}

TEST_F(TouchpadSwitchesTest, ShortAnswersFailEveryOperation) {
    auto f10 = attachResponding<Feature6010Gestures>();
    // The default answer is a short report: three parameter bytes.
    G10 a{}, b{}, c{}, d{};
    a.item0 = true;
    EXPECT_FALSE(f10->GetTouchpadFWItems(a, b, c, d));
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);
    EXPECT_TRUE(a.item0);
    EXPECT_FALSE(f10->SetTouchpadFWItems(a));
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);
    EXPECT_FALSE(f10->configured());

    freshRemote();
    auto f12 = attachResponding<Feature6012Gestures>();
    G12 w, x, y, z;
    EXPECT_FALSE(f12->GetTouchpadWin8FWItems(w, x, y, z));
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);
    EXPECT_FALSE(f12->SetTouchpadWin8FWItems(w));
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);
}
