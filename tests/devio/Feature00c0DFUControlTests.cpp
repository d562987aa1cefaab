// Firmware-update control 0x00C0, 0x00C1 and 0x00C2: the guarded enter commands, the status, and
// 0x00C0's report of other programs' changes.
#include "Features/DFUControlGuard.h"
#include "Features/Feature00c0DFUControl.h"
#include "Features/Feature00c1DFUControl.h"
#include "Features/Feature00c2DFUControl.h"
#include "RemoteFeatureTestSupport.h"

using namespace devio;

namespace {
Bytes guarded(Bytes params) {
    appendDFUControlGuard(params);
    return params;
}
struct ConfigSink : Subscriber<IFeature00c0DFUControl::ConfigReport> {
    std::vector<std::pair<unsigned, unsigned short>> events;
    void onConfigReport(unsigned swid, unsigned short value) override { events.emplace_back(swid, value); }
};
}  // namespace

class DFUControlTest : public RemoteFeatureTest {
  protected:
    template <class T>
    std::shared_ptr<T> attachControl(std::uint16_t id) {
        model_ = std::make_shared<sim::DfuControlModel>(id);
        return attach<T>(model_);
    }
    std::shared_ptr<sim::DfuControlModel> model_;
};

TEST_F(DFUControlTest, Control00c2StatusAndEnter) {
    auto control = attachControl<Feature00c2DFUControl>(0x00C2);
    ASSERT_TRUE(control);
    struct Read {
        Bytes payload;
        bool ok;
        bool status;
    } reads[] = {{bytes({0x00, 0x00, 0x01}), true, true},
                 {bytes({0x00, 0x00, 0xFE}), true, false},
                 {bytes({0x00, 0x00, 0xFF}), true, true}};
    for (const auto& r : reads) {
        answerNext(0, r.payload);
        bool status = !r.status;
        EXPECT_EQ(control->getDFUStatus(status), r.ok);
        EXPECT_EQ(status, r.status);
    }
    struct Enter {
        bool enter;
        unsigned value;
        Bytes params;
        int accepted;
    } enters[] = {{false, 0x1FF, guarded(bytes({0x00, 0xFF, 0x00, 0x00})), 0},
                  {true, 0, guarded(bytes({0x01, 0x00, 0x00, 0x00})), 1}};
    for (const auto& e : enters) {
        const auto before = remote_->commandCount();
        ASSERT_TRUE(control->startDFU(e.enter, e.value));
        // Written without waiting for an answer (the remote gives none).
        EXPECT_TRUE(lastCallIs(1, e.params));
        EXPECT_EQ(U(reportsToFeature().back()[0]), 0x11u);
        ASSERT_TRUE(pumpUntil([&] { return remote_->commandCount() == before + 1; }));
        EXPECT_EQ(model_->accepted(), e.accepted);
    }
    EXPECT_EQ(model_->refused(), 0);
    bool status = false;
    ASSERT_TRUE(control->getDFUStatus(status));
    EXPECT_TRUE(status);
}

TEST_F(DFUControlTest, Control00c2CommandFailuresAreGeneralFailures) {
    auto control = attachControl<Feature00c2DFUControl>(0x00C2);
    ASSERT_TRUE(control);
    // A remote that does not answer: errcode 1, not the time-out code.
    timing::set_scale(0.0005);
    remote_->silenceNext(sim::RemoteModel::kForever);
    bool status = true;
    EXPECT_FALSE(control->getDFUStatus(status));
    EXPECT_EQ(errcode, ERR_GENERAL);
    EXPECT_EQ(errcode_sys, 0u);
    EXPECT_TRUE(errcode_str == nullptr || *errcode_str == '\0');
    EXPECT_TRUE(status);  // untouched
    remote_->clearFaults();
    // Out of reach: neither command goes out, both report 1.
    disconnect();
    EXPECT_FALSE(control->getDFUStatus(status));
    EXPECT_EQ(errcode, ERR_GENERAL);
    EXPECT_FALSE(control->startDFU(true, 0));
    EXPECT_EQ(errcode, ERR_GENERAL);
}

TEST_F(DFUControlTest, Control00c1ReadAndEnter) {
    auto control = attachControl<Feature00c1DFUControl>(0x00C1);
    ASSERT_TRUE(control);
    answerNext(0, bytes({0x00, 0x05, 0x00}));
    unsigned value = 0;
    ASSERT_TRUE(control->GetDFUControl(&value));
    EXPECT_EQ(value, 5u);
    ASSERT_TRUE(control->SetDFUControl(true, 2, 3, 0x104));
    EXPECT_TRUE(lastCallIs(1, guarded(bytes({0x01, 0x02, 0x03, 0x04}))));
    EXPECT_EQ(model_->accepted(), 1);
    // Other programs' replies change nothing here.
    control->processUnexpectedResponse(1, kForeignSwid, bytes({0x12, 0x34}));
}

TEST_F(DFUControlTest, Control00c0EnterAndOtherProgramsChanges) {
    auto control = attachControl<Feature00c0DFUControl>(0x00C0);
    ASSERT_TRUE(control);
    ASSERT_TRUE(control->SetDFUMode());
    EXPECT_TRUE(lastCallIs(0, guarded({})));
    EXPECT_EQ(model_->accepted(), 1);

    host();
    ConfigSink immediate, queued;
    immediate.subscribe(control, Delivery::Immediate);
    queued.subscribe(control, Delivery::Queued);
    struct Row {
        unsigned function;
        Bytes payload;
        std::vector<std::pair<unsigned, unsigned short>> expected;
    } rows[] = {{1, bytes({0x12, 0x34}), {{kForeignSwid, 0x1234}}}, {0, bytes({0x12, 0x34}), {}}};
    for (const auto& r : rows) {
        foreignReply(r.function, kForeignSwid, r.payload);
        EXPECT_EQ(queuedEventNames(), std::vector<std::string>{});
        pump();
        EXPECT_EQ(immediate.events, r.expected) << r.function;
        EXPECT_TRUE(queued.events.empty());
        immediate.events.clear();
    }
}
