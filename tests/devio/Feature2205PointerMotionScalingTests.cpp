// Pointer motion scaling 0x2205: the 16-bit speed value, read and written; nothing is kept for later.
#include "Features/Feature2205PointerMotionScaling.h"
#include "RemoteFeatureTestSupport.h"

using namespace devio;

class PointerScaling2205Test : public RemoteFeatureTest {
  protected:
    void SetUp() override {
        RemoteFeatureTest::SetUp();
        model_ = std::make_shared<sim::PointerScalingModel>(0x0100);
        scaling_ = attach<Feature2205PointerMotionScaling>(model_);
        ASSERT_TRUE(scaling_);
    }
    std::shared_ptr<sim::PointerScalingModel> model_;
    std::shared_ptr<Feature2205PointerMotionScaling> scaling_;
};

TEST_F(PointerScaling2205Test, ValuesOnTheWire) {
    struct Row {
        int value;
        Bytes params;
        int readBack;
    } rows[] = {{1280, bytes({0x05, 0x00}), 1280},
                {70000, bytes({0x11, 0x70}), 0x1170},
                {0xFFFF, bytes({0xFF, 0xFF}), 65535},
                {0, bytes({0x00, 0x00}), 0}};
    for (const auto& r : rows) {
        ASSERT_TRUE(scaling_->SetPointerScalingValue(r.value)) << r.value;
        EXPECT_TRUE(lastCallIs(1, r.params));
        int value = -1;
        ASSERT_TRUE(scaling_->GetPointerScalingValue(&value));
        EXPECT_EQ(value, r.readBack);
    }
    EXPECT_TRUE(scaling_->configured());
}

TEST_F(PointerScaling2205Test, AValueSetWhileAwayIsNotKept) {
    disconnect();
    EXPECT_FALSE(scaling_->SetPointerScalingValue(512));
    EXPECT_EQ(errcode, ERR_NOT_CONNECTED);
    reconnect();
    EXPECT_TRUE(scaling_->process_pending_changes_base(false));
    EXPECT_TRUE(model_->writes().empty());
    EXPECT_FALSE(scaling_->pending());
}
