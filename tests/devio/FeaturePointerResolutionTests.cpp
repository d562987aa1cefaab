// Pointer resolution 0x2201, angle snapping 0x2230 and hybrid tracking 0x2400; failures always leave a
// reason.
#include "Features/Feature2201AdjustableDPI.h"
#include "Features/Feature2230AngleSnapping.h"
#include "Features/Feature2400HybridTracking.h"
#include "ScriptedFeatureTestSupport.h"

using namespace devio;

class AdjustableDPI2201Test : public ScriptedFeatureTest {
  protected:
    void SetUp() override {
        ScriptedFeatureTest::SetUp();
        // Sensor 0 lists 400, a step of 100, 6400; the current resolution is 800, the default 1600.
        f_ = attachScripted<Feature2201AdjustableDPI>(0x2201, [this](std::uint8_t fn, const sim::Frame& p) {
            switch (fn) {
                case 0:
                    return sim::Answer::data({2});
                case 1:
                    return longAnswer(list_);
                case 2:
                    return sim::Answer::data({U(p[0]), 0x03, 0x20, 0x06, 0x40});
                default:
                    return sim::Answer::data({});
            }
        });
        ASSERT_TRUE(f_);
    }
    Bytes list_ = bytes({0x00, 0x01, 0x90, 0xE0, 0x64, 0x19, 0x00, 0x00, 0x00});
    std::shared_ptr<Feature2201AdjustableDPI> f_;
};

TEST_F(AdjustableDPI2201Test, ResolutionListsWithStepMarkers) {
    unsigned count = 0;
    ASSERT_TRUE(f_->GetSensorCount(count));
    EXPECT_EQ(count, 2u);
    struct Row {
        const char* what;
        Bytes payload;
        bool exact;
        unsigned sensor;
        bool ok;
        std::vector<unsigned short> list;
        unsigned step;
        ErrorCode code;
    } rows[] = {
        // Each row asks another sensor: lists may be answered from the reply cache.
        {"list with a step", padTo(bytes({0x00, 0x01, 0x90, 0xE0, 0x64, 0x19, 0x00}), 16), false, 0, true,
         {400, 6400}, 100, ERR_NONE},
        {"echo of another sensor", padTo(bytes({0x00, 0x01, 0x90, 0xE0, 0x64, 0x19, 0x00}), 16), false, 1, false,
         {}, 0, ERR_ECHO_MISMATCH},
        {"five bytes end exactly", bytes({0x02, 0x01, 0x90, 0x0C, 0x80}), true, 2, true, {400, 3200}, 0, ERR_NONE},
        {"an odd byte left", bytes({0x03, 0x01, 0x90, 0x0C, 0x80, 0x05}), true, 3, false, {400, 3200}, 0,
         ERR_ECHO_MISMATCH},
        {"four bytes", bytes({0x04, 0x01, 0x90, 0x00}), true, 4, false, {}, 0, ERR_SHORT_REPLY},
        {"0xE1 is a value", padTo(bytes({0x05, 0xE1, 0x00, 0xE0, 0x05, 0xE0, 0x07}), 16), false, 5, true, {57600}, 7,
         ERR_NONE},
        {"no end in a long report", bytes({0x06, 1, 1, 1, 2, 1, 3, 1, 4, 1, 5, 1, 6, 1, 7, 0}), false, 6, false,
         {0x101, 0x102, 0x103, 0x104, 0x105, 0x106, 0x107}, 0, ERR_ECHO_MISMATCH},
    };
    for (const auto& r : rows) {
        answerNext(1, r.payload, r.exact);
        std::vector<unsigned short> list{1, 2, 3};
        unsigned step = 99;
        clear_error();
        EXPECT_EQ(f_->GetSensorDPIList(list, step, r.sensor), r.ok) << r.what;
        EXPECT_TRUE(lastCallIs(1, bytes({r.sensor})));
        EXPECT_EQ(list, r.list) << r.what;
        EXPECT_EQ(step, r.step) << r.what;
        EXPECT_EQ(errcode, r.code) << r.what;
    }
}

TEST_F(AdjustableDPI2201Test, CurrentDefaultAndClampedResolutions) {
    unsigned short dpi = 1;
    ASSERT_TRUE(f_->GetSensorDPI(dpi, 1));
    EXPECT_TRUE(lastCallIs(2, bytes({1})));
    EXPECT_EQ(dpi, 800);
    ASSERT_TRUE(f_->GetDefaultDPI(dpi, 0));
    EXPECT_EQ(dpi, 1600);
    // The default may come from the reply cache; the current one is always asked.
    markCalls();
    ASSERT_TRUE(f_->GetDefaultDPI(dpi, 0));
    EXPECT_TRUE(calls().empty());
    answerNext(2, bytes({0, 0x03, 0x20}));
    ASSERT_TRUE(f_->GetDefaultDPI(dpi, 5));
    EXPECT_EQ(dpi, 0);

    ASSERT_TRUE(f_->SetSensorDPI(0x1234, 1));
    EXPECT_TRUE(lastCallIs(3, bytes({1, 0x12, 0x34})));
    struct Row {
        unsigned short requested, sent;
    } rows[] = {{100, 400}, {10000, 6400}, {1000, 1000}, {400, 400}, {6400, 6400}};
    for (const auto& r : rows) {
        ASSERT_TRUE(f_->SetSensorDPIwithClamping(r.requested, 0)) << r.requested;
        EXPECT_TRUE(lastCallIs(3, bytes({0, unsigned(r.sent) >> 8, unsigned(r.sent) & 0xFF})));
    }
    // A failed list sends nothing; an empty list leaves the value to the device.
    markCalls();
    answerNext(1, padTo(bytes({0x00}), 16));
    EXPECT_FALSE(f_->SetSensorDPIwithClamping(100, 1));
    EXPECT_EQ(errcode, ERR_ECHO_MISMATCH);
    EXPECT_EQ(calls().size(), 1u);
    answerNext(1, padTo(bytes({0x02, 0x00, 0x00}), 16));
    ASSERT_TRUE(f_->SetSensorDPIwithClamping(100, 2));
    EXPECT_TRUE(lastCallIs(3, bytes({2, 0x00, 0x64})));
}

TEST_F(AdjustableDPI2201Test, AngleSnappingSwitch) {
    freshRemote();
    std::atomic<unsigned> state{1};
    auto f = attachScripted<Feature2230AngleSnapping>(0x2230, [&](std::uint8_t fn, const sim::Frame& p) {
        if (fn == 1) state = U(p[0]);
        return sim::Answer::data({state.load()});
    });
    ASSERT_TRUE(f);
    bool on = false;
    ASSERT_TRUE(f->GetAngleSnapping(on));
    EXPECT_TRUE(on);
    state = 2;
    ASSERT_TRUE(f->GetAngleSnapping(on));
    EXPECT_FALSE(on);
    ASSERT_TRUE(f->SetAngleSnapping(true));
    EXPECT_TRUE(lastCallIs(1, bytes({1})));
    ASSERT_TRUE(f->SetAngleSnapping(false));
    EXPECT_TRUE(lastCallIs(1, bytes({0})));
}

class HybridTracking2400Test : public ScriptedFeatureTest {
  protected:
    void SetUp() override {
        ScriptedFeatureTest::SetUp();
        f_ = attachScripted<Feature2400HybridTracking>(0x2400, [this](std::uint8_t fn, const sim::Frame&) {
            return sim::Answer::data({fn == 2 ? mode_.load() : 1u});
        });
        ASSERT_TRUE(f_);
    }
    std::atomic<unsigned> mode_{0xFF};
    std::shared_ptr<Feature2400HybridTracking> f_;
};

TEST_F(HybridTracking2400Test, EngineAndReportingMode) {
    bool on = false;
    ASSERT_TRUE(f_->IsHybridEngineEnabled(on));
    EXPECT_TRUE(on);
    ASSERT_TRUE(f_->EnableHybridEngine(false));
    EXPECT_TRUE(lastCallIs(1, bytes({0})));
    struct Row {
        unsigned byte;
        bool ok;
        HybridReporting::Mode mode;
    } rows[] = {{0xFF, true, -1}, {0x00, true, 0}, {0x01, true, 1}, {0x02, false, 42}, {0x80, false, 42}};
    for (const auto& r : rows) {
        mode_ = r.byte;
        HybridReporting::Mode mode = 42;
        clear_error();
        EXPECT_EQ(f_->GetHybridReportingMode(mode), r.ok) << r.byte;
        EXPECT_EQ(mode, r.mode);
        EXPECT_EQ(errcode, r.ok ? ERR_NONE : ERR_ECHO_MISMATCH);
    }
    for (HybridReporting::Mode mode : {-1, 0, 1}) {
        ASSERT_TRUE(f_->SetHybridReportingMode(mode));
        EXPECT_TRUE(lastCallIs(3, bytes({unsigned(mode) & 0xFF})));
    }
}

TEST_F(HybridTracking2400Test, RawDataAndStateNotifications) {
    struct Sink : Subscriber<IFeature2400HybridTracking::Report> {
        EventLines lines;
        void onHybridRawData(const std::vector<Byte>& raw) override { lines.add("raw", raw); }
        void onHybridStateChange(const HybridReporting::SpeedInfo& i) override {
            lines.add("state", i.byte0, i.value1, i.value2, i.value3, i.value4, i.word9, i.word11, i.word14);
        }
    } sink;
    sink.subscribe(f_, Delivery::Queued);
    const Bytes state = bytes(
        {0x01, 0xFF, 0x38, 0x00, 0x02, 0x80, 0x00, 0x7F, 0xFF, 0x12, 0x34, 0xAB, 0xCD, 0x99, 0x01, 0x02});
    struct Row {
        int event;
        Bytes payload;
        std::vector<std::string> lines, names;
    } rows[] = {
        {1,
         state,
         {"state 1 -200 2 -32768 32767 4660 43981 258"},
         {"Feature2400HybridTracking::Report::onHybridStateChange"}},
        {15, state, {"raw " + toHex(state)}, {"Feature2400HybridTracking::Report::onHybridRawData"}},
        {1, Bytes(state.begin(), state.begin() + 15), {}, {}},
        {2, state, {}, {}},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(deliver(*f_, r.event, r.payload), r.names) << r.event;
        EXPECT_EQ(sink.lines.take(), r.lines) << r.event;
    }
    notifyAndDrain(1, state);
    EXPECT_EQ(sink.lines.take().size(), 1u);
}
