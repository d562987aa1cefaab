// Generic test 0x1800: a command byte with data and its echo; every notification handed on unchanged.
#include "Features/Feature1800GenericTest.h"
#include "ScriptedFeatureTestSupport.h"

using namespace devio;

class GenericTest1800Test : public ScriptedFeatureTest {
  protected:
    void SetUp() override {
        ScriptedFeatureTest::SetUp();
        // The device echoes the command byte and answers 1, 2.
        f_ = attachScripted<Feature1800GenericTest>(0x1800, [](std::uint8_t, const sim::Frame& p) {
            return sim::Answer::data({U(p[0]), 0x01, 0x02});
        });
        ASSERT_TRUE(f_);
    }
    std::shared_ptr<Feature1800GenericTest> f_;
};

TEST_F(GenericTest1800Test, CommandsAndTheirEcho) {
    Bytes r;
    ASSERT_TRUE(f_->sendCommand(B(0x05), bytes({0xAA, 0xBB}), &r));
    EXPECT_TRUE(lastCallIs(0, bytes({0x05, 0xAA, 0xBB})));
    EXPECT_EQ(r, bytes({0x05, 0x01, 0x02}));
    ASSERT_TRUE(f_->sendCommand(B(0x07), {}, nullptr));
    EXPECT_TRUE(lastCallIs(0, bytes({0x07})));
    // Long data makes a long report.
    ASSERT_TRUE(f_->sendCommand(B(0x08), Bytes(10, B(0x33)), &r));
    EXPECT_EQ(U(reportsToFeature().back()[0]), 0x11u);

    answerNext(0, bytes({0x06, 0x01, 0x02}));
    r = bytes({9});
    EXPECT_FALSE(f_->sendCommand(B(0x05), bytes({0xAA, 0xBB}), &r));
    EXPECT_EQ(errcode, ERR_ECHO_MISMATCH);
    EXPECT_EQ(r, bytes({9}));
}

TEST_F(GenericTest1800Test, EveryNotificationIsHandedOnWhole) {
    struct Sink : Subscriber<IFeature1800GenericTest::GenericResponse> {
        EventLines lines;
        void onTestResponse(int event, const std::vector<Byte>& payload) override {
            lines.add(event, payload);
        }
    } sink;
    sink.subscribe(f_, Delivery::Queued);
    for (int event : {0, 3, 15}) {
        const Bytes payload = bytes({unsigned(event), 1, 2, 3});
        EXPECT_EQ(deliver(*f_, event, payload),
                  std::vector<std::string>{"Feature1800GenericTest::GenericResponse::onTestResponse"});
        EXPECT_EQ(sink.lines.take(), std::vector<std::string>{std::to_string(event) + " " + toHex(payload)});
    }
    deliver(*f_, 2, {});
    EXPECT_EQ(sink.lines.take(), std::vector<std::string>{"2 "});
}
