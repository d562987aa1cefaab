// Surface tuning 0x2240: calibration data and steps, and the calibration-done notifications.
#include "Features/Feature2240SurfaceTuning.h"
#include "ScriptedFeatureTestSupport.h"

using namespace devio;

class SurfaceTuning2240Test : public ScriptedFeatureTest {
  protected:
    void SetUp() override {
        ScriptedFeatureTest::SetUp();
        f_ = attachScripted<Feature2240SurfaceTuning>(0x2240, [](std::uint8_t fn, const sim::Frame&) {
            return fn == 0 ? longAnswer(bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})) : sim::Answer::data({});
        });
        ASSERT_TRUE(f_);
    }
    std::shared_ptr<Feature2240SurfaceTuning> f_;
};

TEST_F(SurfaceTuning2240Test, CalibrationDataAndSteps) {
    IFeature2240SurfaceTuning::CalibrationData data{};
    ASSERT_TRUE(f_->GetCalibrationData(&data));
    EXPECT_TRUE(lastCallIs(0, {}));
    for (unsigned i = 0; i < 9; ++i) EXPECT_EQ(U(data.bytes[i]), i + 1);
    data.bytes = {B(0x11), B(0x22), B(0x33), B(0x44), B(0x55), B(0x66), B(0x77), B(0x88), B(0x99)};
    ASSERT_TRUE(f_->SetCalibrationData(&data));
    EXPECT_TRUE(lastCallIs(1, bytes({0x11, 0x22, 0x33, 0x01})));

    struct Row {
        bool (IFeature2240SurfaceTuning::*step)();
        unsigned function;
    } rows[] = {{&IFeature2240SurfaceTuning::InitializeCalibration, 2},
                {&IFeature2240SurfaceTuning::CalibrateShutter, 3},
                {&IFeature2240SurfaceTuning::CalibrateSqual, 4},
                {&IFeature2240SurfaceTuning::StopCalibration, 5},
                {&IFeature2240SurfaceTuning::ExitCalibrationMode, 6}};
    IFeature2240SurfaceTuning& tuning = *f_;
    for (const auto& r : rows) {
        ASSERT_TRUE((tuning.*r.step)()) << r.function;
        EXPECT_TRUE(lastCallIs(r.function, {}));
        remote_->errorNext(sim::krn20::kErrHardware);
        EXPECT_FALSE((tuning.*r.step)());
        EXPECT_EQ(errcode, ERR_KRN20_BASE + sim::krn20::kErrHardware);
    }
    EXPECT_FALSE(f_->configured());

    // A short report holds no calibration data; null blocks are refused before anything is sent.
    answerNext(0, bytes({7, 7, 7}));
    EXPECT_FALSE(f_->GetCalibrationData(&data));
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);
    EXPECT_EQ(U(data.bytes[0]), 0x11u);
    markCalls();
    EXPECT_FALSE(f_->GetCalibrationData(nullptr));
    EXPECT_EQ(errcode, ERR_INVALID_ARGUMENT);
    EXPECT_FALSE(f_->SetCalibrationData(nullptr));
    EXPECT_TRUE(calls().empty());
}

TEST_F(SurfaceTuning2240Test, CalibrationDoneNotifications) {
    struct Sink : Subscriber<IFeature2240SurfaceTuning::Report> {
        EventLines lines;
        void onShutterCalibrationDone(bool ok, Byte b) override { lines.add("shutter", ok, b); }
        void onSqualCalibrationDone(bool ok, Byte a, Byte b) override { lines.add("squal", ok, a, b); }
    } sink;
    sink.subscribe(f_, Delivery::Queued);
    struct Row {
        int event;
        Bytes payload;
        std::vector<std::string> lines, names;
    } rows[] = {
        {0,
         bytes({0x00, 0x2A, 0x00}),
         {"shutter true 42"},
         {"Feature2240SurfaceTuning::Report::onShutterCalibrationDone"}},
        {0,
         bytes({0x01, 0x2A, 0x00}),
         {"shutter false 42"},
         {"Feature2240SurfaceTuning::Report::onShutterCalibrationDone"}},
        {1,
         bytes({0x00, 0x10, 0x20}),
         {"squal true 16 32"},
         {"Feature2240SurfaceTuning::Report::onSqualCalibrationDone"}},
        {1,
         bytes({0xFF, 0x10, 0x20}),
         {"squal false 16 32"},
         {"Feature2240SurfaceTuning::Report::onSqualCalibrationDone"}},
        {2, bytes({0x00, 0x10, 0x20}), {}, {}},
        {0, bytes({0x00, 0x2A}), {}, {}},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(deliver(*f_, r.event, r.payload), r.names);
        EXPECT_EQ(sink.lines.take(), r.lines);
    }
    notifyAndDrain(1, bytes({0x00, 0x01, 0x02}));
    EXPECT_EQ(sink.lines.take(), std::vector<std::string>{"squal true 1 2"});
}
