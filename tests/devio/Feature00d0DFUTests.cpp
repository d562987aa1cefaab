// Firmware transfer 0x00D0: the header, the packet function rotation, status events from answers and
// notifications, and the restart.
#include "Features/Feature00d0DFU.h"
#include "RemoteFeatureTestSupport.h"

using namespace devio;

namespace {
struct StatusSink : Subscriber<IFeature00d0DFU::Report> {
    std::vector<std::pair<unsigned, Bytes>> events;
    void onDfuStatus(unsigned packet, std::vector<Byte> status) override {
        events.emplace_back(packet, status);
    }
};
}  // namespace

class DFUTransfer00d0Test : public RemoteFeatureTest {
  protected:
    void SetUp() override {
        RemoteFeatureTest::SetUp();
        remote_->addFeature(0x00D0, [](std::uint8_t, const sim::Frame& params, std::uint8_t) {
            // Every answer: status 1 at byte 4, the parameters' first byte at byte 5.
            return sim::Answer::longData(bytes({0, 0, 0, 0, 1, params.empty() ? 0u : U(params[0])}));
        });
        index_ = remote_->featureIndex(0x00D0);
        make(BusType::Usb, true);
        dfu_ = std::dynamic_pointer_cast<Feature00d0DFU>(device_->feature_by_id(0x00D0));
        ASSERT_TRUE(dfu_);
        markCalls();
    }
    std::shared_ptr<Feature00d0DFU> dfu_;
};

TEST_F(DFUTransfer00d0Test, PacketsRotateTheirFunctionAndAnswersBecomeStatusEvents) {
    host();
    StatusSink sink;
    sink.subscribe(dfu_, Delivery::Queued);
    struct Row {
        unsigned packet, function;
    } rows[] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 1}, {7, 0}, {0x1FF, 0}};
    for (const auto& r : rows) {
        const Bytes data(16, B(r.packet));
        ASSERT_TRUE(dfu_->DFUSendPacket(r.packet, data)) << r.packet;
        EXPECT_TRUE(lastCallIs(r.function, data));
        EXPECT_EQ(queuedEventNames(), std::vector<std::string>{"IFeature00d0DFU::Report::onDfuStatus"});
        pump();
        ASSERT_EQ(sink.events.size(), 1u);
        EXPECT_EQ(sink.events[0].first, r.packet + 1);
        EXPECT_EQ(U(sink.events[0].second[4]), 1u);
        sink.events.clear();
    }
    // A packet that fails produces nothing.
    remote_->errorNext(sim::krn20::kErrHardware);
    EXPECT_FALSE(dfu_->DFUSendPacket(5, Bytes(16, B(0))));
    EXPECT_EQ(errcode, ERR_KRN20_BASE + 4);
    pump();
    EXPECT_TRUE(sink.events.empty());
}

TEST_F(DFUTransfer00d0Test, HeaderDataFunctionsAndRestart) {
    IFeature00d0DFU& transfer = *dfu_;  // the interface's own slots
    DfuStatus status = 0;
    Bytes reply;
    const Bytes header = bytes({0, 0, 0, 48, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    ASSERT_TRUE(transfer.DfuStart(header, status, &reply));
    EXPECT_TRUE(lastCallIs(4, header));
    EXPECT_EQ(status, 1u);
    EXPECT_EQ(reply.size(), 16u);
    EXPECT_TRUE(transfer.DfuStart(header, status, nullptr));

    answerNext(4, bytes({0, 0, 0, 0, 3}), true);
    ASSERT_TRUE(transfer.DfuStart(header, status, &reply));
    EXPECT_EQ(status, 3u);
    EXPECT_EQ(reply, bytes({0, 0, 0, 0, 3}));
    struct Short {
        Bytes payload;
    } shorts[] = {{bytes({0, 0, 3})}, {bytes({0, 0, 0, 3})}};
    for (const auto& s : shorts) {
        answerNext(4, s.payload, true);
        status = 77;
        EXPECT_FALSE(transfer.DfuStart(header, status, &reply));
        EXPECT_EQ(errcode, ERR_SHORT_REPLY);
        EXPECT_EQ(status, 77u);
    }

    using Data = bool (Feature00d0DFU::*)(std::vector<Byte>, DfuStatus&, std::vector<Byte>*);
    const Data data[] = {&Feature00d0DFU::DfuCmdData0, &Feature00d0DFU::DfuCmdData1,
                         &Feature00d0DFU::DfuCmdData2, &Feature00d0DFU::DfuCmdData3};
    for (unsigned fn = 0; fn < 4; ++fn) {
        ASSERT_TRUE(((*dfu_).*data[fn])(bytes({fn + 10}), status, nullptr));
        EXPECT_TRUE(lastCallIs(fn, bytes({fn + 10})));
        EXPECT_EQ(status, 1u);
    }

    struct Restart {
        int mode;
        unsigned byte;
    } restarts[] = {{1, 0x01}, {0x101, 0x01}, {0, 0x00}};
    for (const auto& r : restarts) {
        ASSERT_TRUE(transfer.Restart(r.mode));
        EXPECT_TRUE(lastCallIs(5, bytes({r.byte})));
    }
}

TEST_F(DFUTransfer00d0Test, EveryNotificationIsAStatusReport) {
    StatusSink sink;
    sink.subscribe(dfu_, Delivery::Immediate);
    struct Row {
        int event;
        Bytes payload;
        bool direct;
        int packet;  // -1: no event
    } rows[] = {{0, bytes({0, 0, 0, 7, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), false, 7},
                {3, bytes({0, 0, 0x01, 0x02, 2}), false, 0x102},
                {0, bytes({0, 0, 7}), true, -1},
                {0, bytes({0, 0, 0, 7}), true, 7}};
    for (const auto& r : rows) {
        clear_error();
        if (r.direct) {
            dfu_->processFeatureReport(r.event, r.payload);
        } else {
            notify(r.event, r.payload);
        }
        if (r.packet < 0) {
            EXPECT_TRUE(sink.events.empty());
            EXPECT_EQ(errcode, ERR_SHORT_REPLY);
            continue;
        }
        ASSERT_EQ(sink.events.size(), 1u);
        EXPECT_EQ(sink.events[0].first, unsigned(r.packet));
        // The whole payload, as the channel delivered it.
        EXPECT_TRUE(std::equal(r.payload.begin(), r.payload.end(), sink.events[0].second.begin()));
        sink.events.clear();
    }
}
