// Button swap cancel 0x2005: reads, the storing setter and its replay, other programs' changes.
#include "Features/Feature2005ButtonSwapCancel.h"
#include "RemoteFeatureTestSupport.h"

using namespace devio;

namespace {
struct SwapSink : Subscriber<IFeature2005ButtonSwapCancel::SettingChange> {
    std::vector<std::pair<unsigned, bool>> events;
    void onSettingChange(unsigned swid, bool mode) override { events.emplace_back(swid, mode); }
};
}  // namespace

class ButtonSwap2005Test : public RemoteFeatureTest {
  protected:
    void SetUp() override {
        RemoteFeatureTest::SetUp();
        model_ = std::make_shared<sim::ButtonSwapModel>();
        swap_ = attach<Feature2005ButtonSwapCancel>(model_);
        ASSERT_TRUE(swap_);
    }
    std::shared_ptr<sim::ButtonSwapModel> model_;
    std::shared_ptr<Feature2005ButtonSwapCancel> swap_;
};

TEST_F(ButtonSwap2005Test, ReadsAndImmediateWrites) {
    struct Row {
        unsigned replyByte;
        bool expected;
    } reads[] = {{0x00, false}, {0x01, true}, {0x02, true}};
    for (const auto& r : reads) {
        answerNext(0, bytes({r.replyByte}));
        bool mode = !r.expected;
        ASSERT_TRUE(swap_->GetSwapMode(&mode));
        EXPECT_EQ(mode, r.expected) << r.replyByte;
    }
    EXPECT_TRUE(swap_->GetSwapMode(nullptr));
    for (bool mode : {true, false}) {
        ASSERT_TRUE(swap_->SetSwapMode(mode));
        EXPECT_TRUE(lastCallIs(1, bytes({mode ? 1u : 0u})));
        EXPECT_EQ(model_->mode(), mode);
    }
    EXPECT_TRUE(swap_->configured());
    EXPECT_TRUE(swap_->pendingModes().empty());
}

TEST_F(ButtonSwap2005Test, ModesStoredWhileAwayAreReplayedInOrder) {
    disconnect();
    EXPECT_FALSE(swap_->SetSwapModeNow(true));
    EXPECT_EQ(errcode, ERR_NOT_CONNECTED);
    EXPECT_TRUE(swap_->SetSwapMode(true));
    EXPECT_TRUE(swap_->SetSwapMode(false));
    EXPECT_EQ(errcode, ERR_NONE);
    EXPECT_EQ(swap_->pendingModes(), (std::vector<std::uint8_t>{1, 0}));
    EXPECT_TRUE(model_->writes().empty());
    reconnect();
    EXPECT_TRUE(swap_->process_pending_changes_base(false));
    EXPECT_EQ(model_->writes(), (std::vector<std::uint8_t>{1, 0}));
    EXPECT_TRUE(swap_->pendingModes().empty());
    EXPECT_FALSE(swap_->pending());
    // Any other failure stores nothing.
    remote_->errorNext(sim::krn20::kErrHardware);
    EXPECT_FALSE(swap_->SetSwapMode(true));
    EXPECT_EQ(errcode, ERR_KRN20_BASE + 4);
    EXPECT_TRUE(swap_->pendingModes().empty());
}

TEST_F(ButtonSwap2005Test, AnotherProgramsSwapChangeIsRaised) {
    host();
    SwapSink sink;
    sink.subscribe(swap_, Delivery::Queued);
    struct Row {
        unsigned function;
        Bytes payload;
        std::vector<std::pair<unsigned, bool>> expected;
    } rows[] = {{1, bytes({0x00}), {{kForeignSwid, false}}},
                {1, bytes({0x01}), {{kForeignSwid, true}}},
                {0, bytes({0x01}), {}}};
    for (const auto& r : rows) {
        foreignReply(r.function, kForeignSwid, r.payload);
        const auto names = queuedEventNames();
        pump();
        EXPECT_EQ(sink.events, r.expected) << r.function;
        EXPECT_EQ(names.size(), r.expected.size());
        if (!names.empty()) {
            EXPECT_EQ(names[0], "Feature2005ButtonSwapCancel::SettingChange::onSettingChange");
        }
        sink.events.clear();
    }
    // An empty payload (possible only on a channel that does not pad) is ignored.
    swap_->processUnexpectedResponse(1, kForeignSwid, {});
    pump();
    EXPECT_TRUE(sink.events.empty());
}
