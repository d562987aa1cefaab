#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "Actions/ZRInjectorFactory.h"
#include "support/GestureEventData.h"
#include "support/TempRoot.h"
#include "Utils/SystemVersionUtil.h"
#include "platform/core/Clock.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "platform/desktop/Desktop.h"

namespace {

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
    std::int32_t sub = 0;
    inj.buildEvent(29, sub, 0, 1000, 1000, {a}, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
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

namespace {

// Hex bytes separated by blanks; "00*40" stands for forty zero bytes.
Bytes hex(const std::string& text) {
    Bytes out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\n' || text[i] == '|') {
            ++i;
            continue;
        }
        const auto byte = static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16));
        i += 2;
        std::size_t repeat = 1;
        if (i < text.size() && text[i] == '*') {
            std::size_t used = 0;
            repeat = std::stoul(text.substr(i + 1), &used);
            i += 1 + used;
        }
        out.insert(out.end(), repeat, byte);
    }
    return out;
}

std::string dump(const Bytes& d) {
    std::string out;
    char buf[4];
    for (std::size_t i = 0; i < d.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02X", d[i]);
        out += buf;
        out += (i % 16 == 15) ? '\n' : ' ';
    }
    return out;
}

// The fixed prefix of the later families for a gesture event with the pointer at (100, 50); the
// action time's field differs between the requests below.
std::string prefix(const std::string& actionTime) {
    return "00 00 00 02 | 00 01 40 35 00*4 | 00 01 40 36 00*4 | 00 01 40 37 00 00 00 1D"
           "| 00 02 C0 38 42 C8 00 00 42 48 00 00 | 00 02 C0 39 00*8 | 00 01 00 3A " +
           actionTime +
           "| 00 01 40 3B 00 00 01 00 | 00 01 40 33 00*4 | 00 01 40 34 00*4 | 00 01 40 6A 00*4"
           "| 00 01 40 6B 00*4 ";
}
// The blank event's serialised form of this desktop (type 29, flags 0x100) less its 40-byte trailer.
const std::string kBlankPrefix = "56 45 56 54 1D 00 00 00 00 01 00*6 00*16 ";
const std::string kVendor = "44 00 00 00 01 00 00 00 00 00 00 00 01 00 00 00 00 FF 77 17 01 00 00 00 28 00 00 00"
                            " 79 5D F7 5E 00 00 00 04 00*32 ";

// Action time 0x0000000100000002: the field writes the low word first, the queue header is little-endian.
const std::string kSwipeTime = "00 00 00 02 00 00 00 01 ";
const std::string kSwipeQueueTime = "02 00 00 00 01 00 00 00 ";
// The third event of a horizontal application swipe's begin (type 29, subtype 6, state 1, swipe mask 8,
// motion 1, dx -1): parent with transducer index 0xF0000 and event mask 0x104, a motion record of type
// 6, and the gesture fields 110 = 6, 118 = -1.0, 119 = 0, 132 = 1, 133 = 0x104, 135 = 0.
const std::string kSwipeParent = "0B 00 00 00 03 00 00 00 00*4 | 00*4 00 00 01 00 00*4 | 00 00 0F 00 03 00 00 00 "
                                 "01 00 00 00 04 01 00 00 04 00 00 00 ";
const std::string kSwipeMotion = "1C 00 00 00 06 00 00 00 00 00 00 01 01 00 00 00 00 00 FF FF 00*4 00*4 ";
std::string swipeFields(const char* mask133) {
    return std::string("00 01 40 6E 00 00 00 06 | 00 01 40 6F 00*4 | 00 01 40 70 00*4 | 00 01 C0 76 BF 80 00 00"
                       "| 00 01 C0 77 00*4 | 00 01 40 84 00 00 00 01 | 00 01 40 85 ") +
           mask133 + "| 00 01 40 87 00*4";
}
// A smart zoom (type 29, subtype 22, all else 0): parent with transducer index 0x70000002 and event
// mask 0x23, a record of type 22, and the fields 110 = 22, 111, 112, 132 = 0, 133 = 0x23.
const std::string kZoomParent = "0B 00 00 00 03 00 00 00 00*4 | 00*4 00 00 01 00 00*4 | 02 00 00 70 03 00 00 00 "
                                "01 00 00 00 23 00 00 00 04 00 00 00 ";
const std::string kZoomRecord = "10 00 00 00 16 00 00 00 00*4 01 00 00 00 ";
const std::string kZoomFields = "00 01 40 6E 00 00 00 16 | 00 01 40 6F 00*4 | 00 01 40 70 00*4"
                                "| 00 01 40 84 00*4 | 00 01 40 85 00 00 00 23";

enum class Request { AppSwipe, SmartZoom };

}  // namespace

class GestureEventBytes : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::setClock(std::make_shared<platform::VirtualClock>());
        platform::desktop::resetForTesting();
        ZRInjector::resetSharedStateForTesting();
        platform::desktop::warpPointer({100, 50});
    }
    void TearDown() override {
        ZRInjector::resetSharedStateForTesting();
        platform::desktop::resetForTesting();
        platform::setClock(nullptr);
    }
    // The serialised events posted for one request by the injector of a system version.
    static std::vector<Bytes> posted(std::uint32_t packed, Request request) {
        ZRInjector::resetSharedStateForTesting();
        platform::desktop::clearEventLog();
        auto injector = ZRInjectorFactory::newInjectorForPackedVersion(packed, 0.01, 4, 3);
        if (!injector) return {};
        if (request == Request::AppSwipe)
            injector->InjectAppSwipeWithActiontime((std::uint64_t{1} << 32) | 2, false, false, true, 0.5, 0.1, 0.02,
                                                   0.004);
        else
            injector->InjectSmartZoom();
        std::vector<Bytes> out;
        for (const auto& e : platform::desktop::eventLog())
            if (e.family == platform::desktop::LogFamily::DataEvent) out.push_back(e.event.data);
        return out;
    }
};

TEST_F(GestureEventBytes, GoldenEventPerSystemFamily) {
    struct Case {
        const char* name;
        std::uint32_t packed;
        Request request;
        std::size_t events;  // the golden one is the last
        std::string bytes;
    } cases[] = {
        {"10.8 swipe", 0x100800, Request::AppSwipe, 3,
         kBlankPrefix + "00 A8 10 6D | " + kSwipeQueueTime + "03 00 03 00 02 00 00 00 "
             // parent, in the oldest layout
             "| 68 00 00 00 0B 00 00 00 00*8 03 00 03 00 00*4 00*8 | 00*4 00 00 01 00 00*4 "
             "01 00 0F 00 23 00 00 00 01 00 00 00 04 01 00 00 04 00 00 00 00*40 "
             // motion record
             "| 30 00 00 00 06 00 00 00 00*8 00 00 00 10 01 00 00 00 00*8 00 00 FF FF 00*4 00*4 00*4 | " +
             swipeFields("00 00 01 04")},
        {"10.9 swipe", 0x100900, Request::AppSwipe, 3,
         prefix(kSwipeTime) + "| 00 DC 10 6D | " + kSwipeQueueTime + kSwipeQueueTime +
             "00*8 03 00 00 00 00*4 03 00 00 00 | 58 00 00 00 " + kSwipeParent + "00*40 | " + kSwipeMotion + kVendor +
             swipeFields("00 00 01 04")},
        {"10.10 swipe", 0x101000, Request::AppSwipe, 3,
         prefix(kSwipeTime) + "| 00 D8 10 6D | " + kSwipeQueueTime + "00*8 03 00 00 00 00*4 03 00 00 00 | 5C 00 00 00 " +
             kSwipeParent + "00*44 | " + kSwipeMotion + kVendor + swipeFields("00 00 01 04")},
        {"10.11 swipe", 0x101100, Request::AppSwipe, 3,
         prefix(kSwipeTime) + "| 00 E4 10 6D | " + kSwipeQueueTime + "00*8 03 00 00 00 00*4 03 00 00 00 | 68 00 00 00 " +
             kSwipeParent + "00*56 | " + kSwipeMotion + kVendor + swipeFields("00 00 01 04")},
        // From 10.12 on a swipe carries no touch block, and its field 133 is 0.
        {"10.12 swipe", 0x101200, Request::AppSwipe, 3, prefix(kSwipeTime) + swipeFields("00 00 00 00")},
        {"11.2 swipe", 0x110200, Request::AppSwipe, 3, prefix(kSwipeTime) + swipeFields("00 00 00 00")},
        {"10.8 smart zoom", 0x100800, Request::SmartZoom, 1,
         kBlankPrefix + "00 98 10 6D | 00*8 03 00 03 00 02 00 00 00 "
                        "| 68 00 00 00 0B 00 00 00 00*8 03 00 03 00 00*4 00*8 | 00*4 00 00 01 00 00*4 "
                        "02 00 00 70 23 00 00 00 01 00 00 00 23 00 00 00 04 00 00 00 00*40 "
                        "| 20 00 00 00 16 00 00 00 00*8 00*4 01 00 00 00 00*8 | " +
             kZoomFields},
        {"10.9 smart zoom", 0x100900, Request::SmartZoom, 1,
         prefix("00*8") + "| 00 D0 10 6D | 00*24 03 00 00 00 00*4 03 00 00 00 | 58 00 00 00 " + kZoomParent +
             "00*40 | " + kZoomRecord + kVendor + kZoomFields},
        {"10.10 smart zoom", 0x101000, Request::SmartZoom, 1,
         prefix("00*8") + "| 00 CC 10 6D | 00*16 03 00 00 00 00*4 03 00 00 00 | 5C 00 00 00 " + kZoomParent +
             "00*44 | " + kZoomRecord + kVendor + kZoomFields},
        {"10.11 smart zoom", 0x101100, Request::SmartZoom, 1,
         prefix("00*8") + "| 00 D8 10 6D | 00*16 03 00 00 00 00*4 03 00 00 00 | 68 00 00 00 " + kZoomParent +
             "00*56 | " + kZoomRecord + kVendor + kZoomFields},
        {"10.12 smart zoom", 0x101200, Request::SmartZoom, 1,
         prefix("00*8") + "| 00 D8 10 6D | 00*16 03 00 00 00 00*4 03 00 00 00 | 68 00 00 00 " + kZoomParent +
             "00*56 | " + kZoomRecord + kVendor + kZoomFields},
    };
    for (const auto& c : cases) {
        const auto events = posted(c.packed, c.request);
        ASSERT_EQ(events.size(), c.events) << c.name;
        const Bytes expected = hex(c.bytes);
        EXPECT_EQ(events.back(), expected) << c.name << "\nposted:\n" << dump(events.back()) << "\nexpected:\n"
                                           << dump(expected);
    }
}

TEST_F(GestureEventBytes, OldestLayoutKeepsFingersAtTheParentsDepth) {
    ZRInjector108 inj(1, 4, 3);
    TouchPoint finger;
    finger.id = 3;
    finger.x = 2;
    finger.y = 1.5;
    finger.width = 0.1;
    finger.height = 0.2;
    std::int32_t sub = 6;
    const Bytes d = inj.buildEvent(29, sub, 0, 0, 0, {finger}, 1, 2, 8, 1, 0, 0, 0, 0, 0, 2, 1.5);
    const auto at = findField(d, 0x10, 109, 32);  // after the blank event's 32 bytes
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ((std::size_t(d[at]) << 8) | d[at + 1], 120u + 104u + 48u);
    const std::size_t record = at + 4 + 16 + 104;
    EXPECT_EQ(le32(d, record), 104u);
    EXPECT_EQ(d[record + 20], 0);                    // depth
    EXPECT_EQ(le32(d, record + 32), 0x8000u);    // x: 1 * 2 / 4 in 16.16
    EXPECT_EQ(le32(d, record + 36), 0x8000u);    // y: (3 - 1 * 1.5) / 3
    EXPECT_EQ(le32(d, record + 44), 3u);         // id
    EXPECT_EQ(le32(d, record + 60), 4u);         // state 2
    EXPECT_EQ(le32(d, record + 76), 0x5A0000u);  // taller than wide: twisted
    EXPECT_EQ(le32(d, record + 96), 19660u);     // major radius 0.2 * 1.5
    EXPECT_EQ(le32(d, record + 100), 9830u);     // minor radius 0.1 * 1.5
}

TEST(GestureEventFactory, FollowsTheSystemVersionFile) {
    using F = ZRInjectorVersioned::Family;
    struct Case {
        std::optional<std::string> productVersion;  // none: no version file
        std::optional<F> family;                    // none: no injector
    } cases[] = {
        {"10.7.5", std::nullopt}, {"10.8.5", F::V108},   {"10.9", F::V109},     {"10.10.5", F::V1010},
        {"10.11.6", F::V1011},    {"10.12", F::V1012},   {"10.15.7", F::V1012}, {"11.2", F::V1012},
        // A version text that cannot be read must not leave the gestures without a builder.
        {std::nullopt, F::V108},  {"abc", F::V108},      {"", F::V108},         {"0.9", F::V108},
    };
    for (const auto& c : cases) {
        TempRoot root;
        if (c.productVersion) {
            const std::string file = platform::hostPath("/System/Library/CoreServices/SystemVersion.plist");
            platform::makeDirectories(std::filesystem::path(file).parent_path().string());
            ASSERT_TRUE(platform::writePropertyList(file, platform::Value(platform::Value::Dictionary{
                                                              {"ProductVersion", *c.productVersion}})));
        }
        SystemVersionUtil::resetForTesting();
        const auto injector = ZRInjectorFactory::newInjectorWithUnit(1, 1, 1);
        const auto* versioned = dynamic_cast<const ZRInjectorVersioned*>(injector.get());
        ASSERT_EQ(versioned != nullptr, c.family.has_value()) << c.productVersion.value_or("none");
        if (versioned) {
            EXPECT_EQ(versioned->family(), *c.family) << c.productVersion.value_or("none");
        }
    }
    SystemVersionUtil::resetForTesting();
}

TEST_F(GestureEventBytes, ZoomAndRotationPerFamily) {
    struct Case {
        std::uint32_t packed;
        bool rotate;
        std::int32_t state;
        std::vector<std::int32_t> field110;  // one per posted event
        std::int32_t lastField132;
    } cases[] = {
        {0x100900, false, 1, {61, 8}, 0},  // begin marker, then the plain event; no state for a zoom
        {0x100900, false, 3, {}, 0},
        {0x100900, true, 4, {62}, 0},
        {0x101000, false, 1, {8}, 1},  // one plain event for every state
        {0x101000, false, 3, {8}, 3},
        {0x101200, true, 4, {5}, 4},
    };
    for (const auto& c : cases) {
        platform::desktop::clearEventLog();
        auto injector = ZRInjectorFactory::newInjectorForPackedVersion(c.packed, 0.01, 4, 3);
        if (c.rotate)
            injector->InjectRotateWithActiontime(7, 7, {}, 0, c.state, 0, 0.5, 1, 1);
        else
            injector->InjectZoomWithactiontime(7, 7, {}, 0, c.state, 0, 1.5, 1, 1);
        std::vector<std::int32_t> field110;
        Bytes last;
        for (const auto& e : platform::desktop::eventLog()) {
            field110.push_back(intField(e.event.data, 110));
            last = e.event.data;
        }
        EXPECT_EQ(field110, c.field110) << std::hex << c.packed << " state " << c.state;
        if (!last.empty()) {
            EXPECT_EQ(intField(last, 132), c.lastField132) << std::hex << c.packed;
        }
    }
}
