#include <gtest/gtest.h>

#include <algorithm>

#include "Actions/ZRInjectorFactory.h"
#include "platform/desktop/Desktop.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Offset of a field entry (big-endian header: count, kind, field), or npos.
std::size_t findField(const Bytes& data, std::uint8_t kind, std::uint8_t field, std::size_t from = 4) {
    std::size_t i = from;
    while (i + 4 <= data.size()) {
        const std::size_t count = (std::size_t(data[i]) << 8) | data[i + 1];
        if (data[i + 2] == kind && data[i + 3] == field) return i;
        const std::size_t size = data[i + 2] == 0x10 ? count : data[i + 2] == 0x00 ? 8 * count : 4 * count;
        i += 4 + size;
    }
    return std::string::npos;
}

std::int32_t be32(const Bytes& d, std::size_t at) {
    return static_cast<std::int32_t>((std::uint32_t(d[at]) << 24) | (std::uint32_t(d[at + 1]) << 16) |
                                     (std::uint32_t(d[at + 2]) << 8) | d[at + 3]);
}
std::uint32_t le32(const Bytes& d, std::size_t at) {
    return d[at] | (std::uint32_t(d[at + 1]) << 8) | (std::uint32_t(d[at + 2]) << 16) | (std::uint32_t(d[at + 3]) << 24);
}
std::int32_t intField(const Bytes& d, std::uint8_t field) {
    auto at = findField(d, 0x40, field);
    return at == std::string::npos ? -12345 : be32(d, at + 4);
}

Bytes build(ZRInjectorVersioned& inj, std::int32_t subtype, std::int32_t begend, std::int32_t state,
            std::uint64_t time = 5) {
    return inj.buildEvent(29, subtype, begend, time, time, {}, 0, state, 8, 1, -1, 0, 0, 0, 0, 0, 0);
}

}  // namespace

TEST(GestureEvents, FactoryPicksByPackedVersion) {
    using F = ZRInjectorVersioned::Family;
    const std::pair<std::uint32_t, F> cases[] = {{0x100800, F::V108},  {0x100900, F::V109},  {0x101000, F::V1010},
                                                 {0x101100, F::V1011}, {0x101200, F::V1012}, {0x101400, F::V1012},
                                                 {0x110200, F::V1012}};
    for (auto [packed, family] : cases) {
        auto inj = ZRInjectorFactory::newInjectorForPackedVersion(packed, 0.01, 4, 3);
        ASSERT_TRUE(inj) << std::hex << packed;
        EXPECT_EQ(dynamic_cast<ZRInjectorVersioned&>(*inj).family(), family) << std::hex << packed;
    }
    EXPECT_FALSE(ZRInjectorFactory::newInjectorForPackedVersion(0x100700, 0.01, 4, 3));
}

TEST(GestureEvents, AppSwipeFieldPerFamily) {
    platform::desktop::resetForTesting();
    ZRInjector1012 v1012(0.01, 4, 3);
    ZRInjector1011 v1011(0.01, 4, 3);
    auto a = build(v1012, 6, 0, 2);
    EXPECT_EQ(findField(a, 0x10, 109), std::string::npos);
    EXPECT_EQ(intField(a, 133), 0);
    EXPECT_EQ(intField(a, 110), 6);
    auto b = build(v1011, 6, 0, 2);
    auto at = findField(b, 0x10, 109);
    ASSERT_NE(at, std::string::npos);
    const std::size_t block = at + 4, length = (std::size_t(b[at]) << 8) | b[at + 1];
    EXPECT_EQ(length, 28u + 104u + 28u + 68u);  // header, parent, motion record, vendor record
    EXPECT_EQ(le32(b, block + 28 + 104), 28u);     // motion record size
    EXPECT_EQ(le32(b, block + 28 + 104 + 4), 6u);  // of type 6
    EXPECT_EQ(le32(b, block + 24), 3u);            // record count
    EXPECT_EQ(intField(b, 133), 4);
    EXPECT_EQ(intField(b, 132), 2);
}

TEST(GestureEvents, SmartZoomOnLaterFamilies) {
    for (auto family : {ZRInjectorVersioned::Family::V1010, ZRInjectorVersioned::Family::V1011,
                        ZRInjectorVersioned::Family::V1012}) {
        ZRInjectorVersioned inj(family, 0.01, 4, 3);
        auto d = build(inj, 22, 0, 0);
        auto at = findField(d, 0x10, 109);
        ASSERT_NE(at, std::string::npos);
        const std::size_t block = at + 4;
        const std::size_t digitizer = family == ZRInjectorVersioned::Family::V1010 ? 92 : 104;
        EXPECT_EQ(le32(d, block + 28 + 28), 0x70000002u);  // parent transducer index
        EXPECT_EQ(le32(d, block + 28 + 40), 0x23u);        // parent event mask
        EXPECT_EQ(le32(d, block + 28 + digitizer), 16u);
        EXPECT_EQ(le32(d, block + 28 + digitizer + 4), 22u);
        EXPECT_EQ(le32(d, block + 28 + digitizer + 16), 68u);  // vendor record follows
        EXPECT_EQ(intField(d, 110), 22);
        EXPECT_EQ(intField(d, 111), 0);
        EXPECT_EQ(intField(d, 112), 0);
        EXPECT_EQ(intField(d, 132), 0);
        EXPECT_EQ(intField(d, 133), 0x23);
    }
}

TEST(GestureEvents, ZoomBeginMarkerAndActionTime) {
    ZRInjector1010 v1010(0.01, 4, 3);
    ZRInjector109 v109(0.01, 4, 3);
    auto a = build(v1010, 8, 61, 1);
    EXPECT_EQ(intField(a, 110), 61);
    EXPECT_EQ(intField(a, 117), 7);
    auto b = build(v109, 8, 61, 1, (std::uint64_t{1} << 32) | 2);
    EXPECT_EQ(intField(b, 117), 8);
    auto t = findField(b, 0x00, 58);
    ASSERT_NE(t, std::string::npos);
    EXPECT_EQ(Bytes(b.begin() + t + 4, b.begin() + t + 12), (Bytes{0, 0, 0, 2, 0, 0, 0, 1}));
}

TEST(GestureEvents, FingersNewStayingAndLifted) {
    ZRInjector1012 inj(0.01, 4, 3);
    TouchPoint a, b;
    a.id = 1;
    b.id = 2;
    auto first = inj.buildEvent(29, *std::make_unique<std::int32_t>(0), 0, 1000, 1000, {a}, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    std::int32_t sub = 0;
    auto second = inj.buildEvent(29, sub, 0, 2000, 2000, {a, b}, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    auto at = findField(second, 0x10, 109) + 4;
    const std::size_t f1 = at + 28 + 104;
    EXPECT_EQ(le32(second, f1 + 8), 0x30001u);  // staying finger
    // its velocity record follows (1 us later), then the new finger
    EXPECT_EQ(le32(second, f1 + 104 + 4), 9u);
    const std::size_t f2 = f1 + 104 + 28;
    EXPECT_EQ(le32(second, f2 + 8), 1u);
    EXPECT_EQ(le32(second, f2 + 40), 0x25u);
    sub = 0;
    auto third = inj.buildEvent(29, sub, 0, 100000000, 100000000, {b}, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    at = findField(third, 0x10, 109) + 4;
    EXPECT_EQ(le32(third, at + 24), 4u);  // parent, finger, lifted finger, vendor
    EXPECT_EQ(le32(third, at + 28 + 104 + 104 + 8), 1u);  // the lifted finger's options
    (void)first;
}

TEST(GestureEvents, PostedThroughTheDesktop) {
    platform::desktop::resetForTesting();
    ZRInjector1012 inj(0.01, 4, 3);
    inj.InjectSmartZoom();
    auto log = platform::desktop::eventLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].family, platform::desktop::LogFamily::DataEvent);
    EXPECT_EQ(log[0].tap, platform::desktop::EventTap::HID);
    inj.setSilent(true);
    inj.InjectSmartZoom();
    EXPECT_EQ(platform::desktop::eventLog().size(), 1u);
}
