// Gesture feature 0x6500: queries on the wire and the decoding of tap, scroll, swipe, zoom and rotate
// entries, with the state swipes, zooms and rotations keep across notifications.
#include <cstdio>

#include "Features/Feature6500Gestures.h"
#include "ScriptedFeatureTestSupport.h"
#include "platform/core/Log.h"

using namespace devio;
using R = IFeature6500Gestures::Report;

namespace {

std::string hexId(unsigned id) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", id);
    return text;
}

struct GestureSink : Subscriber<R> {
    EventLines lines;
    void OnGestureScrollEvent(R::GestureId id, R::EventType t, int x, int y, int k) override {
        lines.add("scroll", hexId(id), unsigned(t), x, y, k);
    }
    void OnGestureZoomEvent(R::GestureId, R::EventType t, int a, int b, int s, int v) override {
        lines.add("zoom", unsigned(t), a, b, s, v);
    }
    void OnGestureTapEvent(R::GestureId id, R::EventType t) override {
        lines.add("tap", hexId(id), unsigned(t));
    }
    void OnGestureSwipeEvent(R::GestureId, R::EventType t, int x, int y, int k, R::Direction d) override {
        lines.add("swipe", unsigned(t), x, y, k, int(d));
    }
    void OnGestureRotateEvent(R::GestureId, R::EventType t, int a, int b, int s, int v) override {
        lines.add("rotate", unsigned(t), a, b, s, v);
    }
};

}  // namespace

class Gestures6500Test : public RemoteFeatureTest {
  protected:
    void SetUp() override {
        RemoteFeatureTest::SetUp();
        f_ = attachResponding<Feature6500Gestures>();
        ASSERT_TRUE(f_);
        sink_.subscribe(f_, Delivery::Immediate);
        platform::setLogSink([this](platform::LogLevel, std::string_view line) { logged_.add(line); });
    }
    void TearDown() override {
        platform::setLogSink(nullptr);
        RemoteFeatureTest::TearDown();
    }
    std::shared_ptr<Feature6500Gestures> f_;
    GestureSink sink_;
    EventLines logged_;
};

TEST_F(Gestures6500Test, QueriesOnTheWire) {
    answer(0, bytes({0x07}));
    int count = 0;
    ASSERT_TRUE(f_->GetGestureCount(&count));
    EXPECT_EQ(count, 7);
    EXPECT_FALSE(f_->GetGestureCount(nullptr));

    answer(1, bytes({0xFF, 0xFE, 0x00, 0x10, 0x99}));
    int a = 0, b = 0, c = 0;
    ASSERT_TRUE(f_->GetGestureIDInfo(3, &a, &b, &c));
    EXPECT_TRUE(lastCallIs(1, bytes({0x03, 0x00})));
    EXPECT_EQ(a, -2);
    EXPECT_EQ(b, 16);
    EXPECT_EQ(c, 0x99);
    markCalls();
    EXPECT_FALSE(f_->GetGestureIDInfo(3, &a, nullptr, &c));
    EXPECT_TRUE(calls().empty());
    answerNext(1, bytes({1, 2, 3, 4}), true);
    EXPECT_FALSE(f_->GetGestureIDInfo(4, &a, &b, &c));
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);

    answer(2, bytes({0x71, 0x01, 0x01}));
    short enabled = 0;
    ASSERT_TRUE(f_->IsEnabled(0x7101, &enabled));
    EXPECT_TRUE(lastCallIs(2, bytes({0x71, 0x01})));
    EXPECT_EQ(enabled, 1);
    ASSERT_TRUE(f_->Enable(0x7B02, 1));
    EXPECT_TRUE(lastCallIs(3, bytes({0x7B, 0x02, 0x01})));

    // The byte form of the parameter does nothing; the vector form copies over the caller's bytes.
    int value = 42;
    markCalls();
    EXPECT_TRUE(f_->GetGestureParam(0x7101, 1, &value));
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(f_->SetGestureParam(0x7101, 1, 5));
    EXPECT_TRUE(calls().empty());
    answer(4, bytes({0, 0, 0, 0, 0xA1, 0xA2, 0xA3}));
    Bytes v(5, B(0xEE));
    ASSERT_TRUE(f_->GetGestureParam(0x7801, 2, &v));
    EXPECT_TRUE(lastCallIs(4, bytes({0x78, 0x01, 0x00, 0x02})));
    EXPECT_EQ(U(v[0]), 0xA1u);
    EXPECT_EQ(U(v[2]), 0xA3u);
    EXPECT_EQ(v.size(), 5u);
    Bytes small(2, B(0));
    ASSERT_TRUE(f_->GetGestureParam(0x7801, 2, &small));
    EXPECT_EQ(small, bytes({0xA1, 0xA2}));
    EXPECT_FALSE(f_->GetGestureParam(0x7801, 2, static_cast<Bytes*>(nullptr)));
}

TEST_F(Gestures6500Test, NotificationsDecodeIntoTypedEvents) {
    struct Row {
        Bytes payload;
        std::vector<std::string> events;
        int lines;  // "additional uncompressed packet coming up!"
    } rows[] = {
        {bytes({0x71, 0x01, 0x10, 0x00}), {"tap 7101 1"}, 0},
        {bytes({0x71, 0x01, 0x10, 0x71, 0x01, 0x30}), {"tap 7101 1", "tap 7101 3"}, 1},
        {bytes({0x78, 0x01, 0x25, 0xFF, 0xFE, 0x00, 0x03, 0x09}), {"scroll 7801 2 -2 3 9"}, 0},
        {bytes({0x78, 0x02, 0x35, 0xFF, 0xFE, 0x00, 0x03, 0x09}), {"scroll 7802 3 0 0 0"}, 0},
        // Swipe starts choose a direction that later entries carry.
        {bytes({0x79, 0x02, 0x15, 0xFF, 0xFB, 0x00, 0x03, 0x01}), {"swipe 1 -5 3 1 3"}, 0},
        {bytes({0x79, 0x03, 0x25, 0x00, 0x01, 0x00, 0x01, 0x00}), {"swipe 2 1 1 0 3"}, 0},
        {bytes({0x7A, 0x41, 0x15, 0x00, 0x02, 0xFF, 0xF9, 0x00}), {"swipe 1 2 -7 0 2"}, 0},
        {bytes({0x79, 0x04, 0x15, 0x00, 0x04, 0xFF, 0xFC, 0x00}), {"swipe 1 4 -4 0 4"}, 0},
        {bytes({0x79, 0x04, 0x15, 0xFF, 0xFC, 0x00, 0x04, 0x00}), {"swipe 1 -4 4 0 3"}, 0},
        {bytes({0x79, 0x04, 0x15, 0x00, 0x00, 0x00, 0x07, 0x00}), {"swipe 1 0 7 0 1"}, 0},
        {bytes({0x79, 0x04, 0x30, 0x00}), {"swipe 3 0 0 0 1"}, 0},
        // Zoom and rotate accumulate.
        {bytes({0x7B, 0x02, 0x12, 0x00, 0x64}), {"zoom 1 0 0 100 100"}, 0},
        {bytes({0x7B, 0x02, 0x22, 0xFF, 0xE2}), {"zoom 2 0 0 100 70"}, 0},
        {bytes({0x7B, 0x02, 0x30, 0x00}), {"zoom 3 0 0 100 70"}, 0},
        {bytes({0x7C, 0x02, 0x12, 0x00, 0x05, 0x7C, 0x02, 0x22, 0x00, 0x05}),
         {"rotate 1 0 0 5 5", "rotate 2 0 0 5 10"},
         1},
        // Unknown ids are skipped; short notifications are ignored.
        {bytes({0x12, 0x34, 0x10, 0x71, 0x01, 0x10}), {"tap 7101 1"}, 1},
        {bytes({0x71, 0x01, 0x10}), {}, 0},
        // An entry whose data run past the notification reads the missing bytes as 0.
        {bytes({0x71, 0x01, 0x19, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x78, 0x01, 0x25, 0xFF}),
         {"tap 7101 1", "scroll 7801 2 -256 0 0"},
         1},
    };
    for (const auto& r : rows) {
        notify(0, r.payload);
        EXPECT_EQ(sink_.lines.take(), r.events) << toHex(r.payload);
        auto logged = logged_.take();
        const auto packets =
            std::count(logged.begin(), logged.end(), "additional uncompressed packet coming up!");
        EXPECT_EQ(packets, r.lines) << toHex(r.payload);
    }
}

TEST_F(Gestures6500Test, SwipeStartsAreLoggedNotPrinted) {
    notify(0, bytes({0x79, 0x02, 0x15, 0x00, 0x02, 0xFF, 0xF9, 0x00}));
    const auto logged = logged_.take();
    EXPECT_NE(std::find(logged.begin(), logged.end(), "=> starting a down swipe"), logged.end());
}

TEST_F(Gestures6500Test, EntriesPastByte15AreNotRead) {
    // Entry 1 ends at 13; entry 2 starts there and ends at 16, past byte 15: the walk stops after it.
    Bytes payload = bytes({0x71, 0x01, 0x1A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x71, 0x01, 0x20});
    notify(0, payload);
    EXPECT_EQ(sink_.lines.take(), (std::vector<std::string>{"tap 7101 1", "tap 7101 2"}));
}
