// Special keys 0x1B03: control list, divert flags kept while away, key changes and other programs'
// diversions.
#include "Features/Feature1B03SpecialKeys.h"
#include "RemoteFeatureTestSupport.h"

using namespace devio;

namespace {
struct KeySink : Subscriber<IFeature1B03SpecialKeys::KeyReport> {
    std::vector<std::vector<unsigned>> changes;
    std::vector<std::tuple<unsigned, unsigned, bool>> diversions;
    void onKeyChange(std::vector<unsigned> ids) override { changes.push_back(ids); }
    void OnKeyDiverted(unsigned swid, unsigned cid, bool diverted) override {
        diversions.emplace_back(swid, cid, diverted);
    }
};
}  // namespace

class SpecialKeys1B03Test : public RemoteFeatureTest {
  protected:
    void SetUp() override {
        RemoteFeatureTest::SetUp();
        model_ = std::make_shared<sim::SpecialKeys1B03Model>(
            std::vector<sim::SpecialKeys1B03Model::Control>{{0x00C4, 0x0041, 0x31}, {0x00D9, 0x00A9, 0x20}});
        keys_ = attach<Feature1B03SpecialKeys>(model_);
        ASSERT_TRUE(keys_);
    }
    std::shared_ptr<sim::SpecialKeys1B03Model> model_;
    std::shared_ptr<Feature1B03SpecialKeys> keys_;
};

TEST_F(SpecialKeys1B03Test, QueriesAndImmediateWrites) {
    unsigned count = 0;
    ASSERT_TRUE(keys_->GetCount(&count));
    EXPECT_EQ(count, 2u);
    struct Row {
        unsigned index, cid, task, flags;
    } rows[] = {{0, 0x00C4, 0x0041, 0x31}, {1, 0x00D9, 0x00A9, 0x20}};
    for (const auto& r : rows) {
        unsigned cid = 0, task = 0;
        Byte flags{};
        ASSERT_TRUE(keys_->GetCtrlIdInfo(r.index, &cid, &task, &flags));
        EXPECT_EQ(cid, r.cid);
        EXPECT_EQ(task, r.task);
        EXPECT_EQ(U(flags), r.flags);
    }
    // Four bytes of control information are too short.
    answerNext(1, bytes({0x00, 0xC4, 0x00, 0x41}), true);
    EXPECT_FALSE(keys_->GetCtrlIdInfo(7, nullptr, nullptr, nullptr));
    EXPECT_EQ(errcode, ERR_SHORT_REPLY);
    ASSERT_TRUE(keys_->SetCtrlIdReportingNow(0x00C4, B(0x01)));
    EXPECT_TRUE(lastCallIs(5, bytes({0x00, 0xC4, 0x01})));
    Byte flags{};
    ASSERT_TRUE(keys_->GetCtrlIdReporting(0x00C4, &flags));
    EXPECT_TRUE(lastCallIs(4, bytes({0x00, 0xC4})));
    EXPECT_EQ(U(flags), 1u);
    EXPECT_TRUE(keys_->configured());
}

TEST_F(SpecialKeys1B03Test, FlagsStoredWhileAwayAreReplayedInOrder) {
    disconnect();
    EXPECT_TRUE(keys_->SetCtrlIdReporting(0x00C4, B(0x01)));
    EXPECT_TRUE(keys_->SetCtrlIdReporting(0x00C4, B(0x00)));
    EXPECT_EQ(errcode, ERR_NONE);
    EXPECT_EQ(keys_->pendingSettings().size(), 2u);
    reconnect();
    EXPECT_TRUE(keys_->process_pending_changes_base(false));
    EXPECT_EQ(model_->writes(), (std::vector<std::pair<unsigned, std::uint8_t>>{{0x00C4, 1}, {0x00C4, 0}}));
    EXPECT_TRUE(keys_->pendingSettings().empty());
}

TEST_F(SpecialKeys1B03Test, KeyChangesAndOtherProgramsDiversions) {
    KeySink sink;
    sink.subscribe(keys_, Delivery::Immediate);
    model_->sendKeys({0x00C4});
    channel_->drain();
    model_->sendKeys({});
    channel_->drain();
    keys_->processFeatureReport(0, bytes({0, 0xC4, 0, 0, 0, 0, 0}));  // 7 bytes: ignored
    EXPECT_EQ(sink.changes, (std::vector<std::vector<unsigned>>{{0xC4, 0, 0, 0}, {0, 0, 0, 0}}));

    struct Row {
        unsigned function;
        Bytes payload;
        bool raised;
        bool diverted;
    } rows[] = {{5, bytes({0x00, 0xC4, 0x01}), true, true},
                {5, bytes({0x00, 0xC4, 0x02}), true, false},
                {4, bytes({0x00, 0xC4, 0x01}), false, false}};
    for (const auto& r : rows) {
        sink.diversions.clear();
        foreignReply(r.function, kForeignSwid, r.payload);
        ASSERT_EQ(sink.diversions.size(), r.raised ? 1u : 0u) << r.function;
        if (r.raised) {
            EXPECT_EQ(sink.diversions[0], std::make_tuple(kForeignSwid, 0xC4u, r.diverted));
        }
    }
}
