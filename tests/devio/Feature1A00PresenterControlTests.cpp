// Presenter control 0x1A00: vibration and the presenter settings block on the wire.
#include "Features/Feature1A00PresenterControl.h"
#include "RemoteFeatureTestSupport.h"

using namespace devio;

class PresenterControl1A00Test : public RemoteFeatureTest {
  protected:
    void SetUp() override {
        RemoteFeatureTest::SetUp();
        model_ = std::make_shared<sim::PresenterControlModel>(0x0102);
        presenter_ = attach<Feature1A00PresenterControl>(model_);
        ASSERT_TRUE(presenter_);
    }
    std::shared_ptr<sim::PresenterControlModel> model_;
    std::shared_ptr<Feature1A00PresenterControl> presenter_;
};

TEST_F(PresenterControl1A00Test, CommandsOnTheWire) {
    struct Row {
        std::string what;
        std::function<bool()> call;
        unsigned function;
        Bytes params;
        unsigned reportId;
    } rows[] = {
        {"vibrate", [&] { return presenter_->Vibrate(0x01F4, B(0x64)); }, 1, bytes({0x01, 0xF4, 0x64}), 0x10},
        {"keep-alive every hour",
         [&] {
             return presenter_->SetPresenterSettings(B(3), B(1), 0x0E10, B(1), 143, B(0), B(0), B(1), B(0));
         },
         2, bytes({0x03, 0x01, 0x0E, 0x10, 0x01, 0x00, 0x8F, 0x00, 0x00, 0x01, 0x00}), 0x11},
        {"end keep-alive",
         [&] { return presenter_->SetPresenterSettings(B(2), B(0), 0, B(0), 0, B(0), B(0), B(1), B(0)); }, 2,
         bytes({0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0}), 0x11},
        {"intensity",
         [&] { return presenter_->SetPresenterSettings(B(4), B(0), 0, B(0), 0, B(0), B(0x32), B(0), B(0)); },
         2, bytes({0x04, 0, 0, 0, 0, 0, 0, 0, 0x32, 0, 0}), 0x11},
        {"vibration flags",
         [&] { return presenter_->SetPresenterSettings(B(8), B(0), 0, B(0), 0, B(0), B(0), B(5), B(0)); }, 2,
         bytes({0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0x05, 0}), 0x11},
        {"negative duration", [&] { return presenter_->Vibrate(-2, B(0x80)); }, 1, bytes({0xFF, 0xFE, 0x80}),
         0x10},
    };
    for (const auto& r : rows) {
        ASSERT_TRUE(r.call()) << r.what;
        EXPECT_TRUE(lastCallIs(r.function, r.params)) << r.what;
        EXPECT_EQ(U(reportsToFeature().back()[0]), r.reportId) << r.what;
    }
    ASSERT_EQ(model_->vibrations().size(), 2u);
    EXPECT_EQ(model_->vibrations()[0].duration, 500);
    EXPECT_EQ(model_->vibrations()[0].intensity, 100);
    EXPECT_EQ(model_->settingsWrites().size(), 4u);
    // Commands, not stored settings: no configuration claim.
    EXPECT_FALSE(presenter_->configured());
}

TEST_F(PresenterControl1A00Test, ReadsAndFailures) {
    short info = 0;
    ASSERT_TRUE(presenter_->GetFeatureInfo(&info));
    EXPECT_EQ(info, 0x0102);
    EXPECT_TRUE(lastCallIs(0, bytes({0x00})));

    Byte b0{}, b3{}, b6{}, b7{}, b8{}, b9 = B(0xEE);
    short v1 = 0, v4 = 0;
    struct Row {
        Bytes payload;
        bool ok;
        unsigned last;
    } rows[] = {
        {bytes({1, 0x0E, 0x10, 1, 0, 0x8F, 0, 0, 1}), true, 0xEE},     // nine bytes: the eighth untouched
        {bytes({1, 0x0E, 0x10, 1, 0, 0x8F, 0, 0, 1, 7}), true, 0x07},  // ten bytes
        {bytes({1, 2, 3, 4, 5, 6, 7, 8}), false, 0x07}};               // too short
    for (const auto& r : rows) {
        answerNext(3, r.payload, true);
        EXPECT_EQ(presenter_->GetPresenterSettings(&b0, &v1, &b3, &v4, &b6, &b7, &b8, &b9), r.ok);
        EXPECT_EQ(U(b9), r.last);
    }
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);
    EXPECT_TRUE(lastCallIs(3, bytes({0x00})));
    EXPECT_EQ(U(b0), 1u);
    EXPECT_EQ(v1, 0x0E10);
    EXPECT_EQ(v4, 0x008F);
    EXPECT_EQ(U(b8), 1u);

    // Out of reach: the command fails and nothing is kept for later.
    disconnect();
    EXPECT_FALSE(presenter_->Vibrate(1000, B(128)));
    EXPECT_EQ(errcode, ERR_NOT_CONNECTED);
    EXPECT_FALSE(presenter_->pending());
    reconnect();
    EXPECT_EQ(model_->vibrations().size(), 0u);
}
