// The command engine against the simulated remote: framing, reply matching, error replies, retries,
// verification, silent devices, software-id changes, the stale-reply guard, abandon and concurrency.
#include <thread>

#include "DeviceTestSupport.h"

using namespace devio;

namespace {

// Software-id nibble of a report on the wire.
unsigned swid_of(const sim::Frame& f) {
    return U(f[3]) & 0x0F;
}
bool is_ping(const sim::Frame& f) {
    return U(f[2]) == 0 && (U(f[3]) >> 4) == 1 && U(f[6]) >= 16;
}

}  // namespace

class DeviceEngineTest : public DeviceFixture {
  protected:
    // A remote with one feature at index 2 that answers function f with payload [f, calls].
    int addEcho(std::uint16_t id = 0x1B04) {
        return remote_->addFeature(id, [this](std::uint8_t fn, const sim::Frame&, std::uint8_t) {
            return sim::Answer::data({fn, unsigned(++calls_)});
        });
    }
    // Loads the root so that the engine verifies and stamps software ids; clears the wire.
    void loadRoot() {
        ASSERT_TRUE(device_->feature_by_id(0));
        settle();
    }
    // Sends a first command so that the verification ping after the root load is out of the way.
    void settle() {
        Bytes reply;
        ASSERT_TRUE(device_->sendSynchronousCommand(cmd(0, 0), reply, Cached::No, {}));
        remote_->clearCommands();
        calls_ = 0;
    }
    Bytes cmd(unsigned index, unsigned function, std::initializer_list<unsigned> params = {}) {
        Bytes c = bytes({0x10, 0xFF, index, (function << 4) | unsigned(device_->swid())});
        for (unsigned p : params) c.push_back(B(p));
        return c;
    }
    std::atomic<int> calls_{0};
};

TEST_F(DeviceEngineTest, ReportIdFollowsTheLength) {
    const int index = addEcho();
    make();
    loadRoot();
    struct Case {
        std::size_t params;
        unsigned id;
        std::size_t length;
    } cases[] = {{3, 0x10, 7}, {4, 0x11, 20}, {16, 0x11, 20}, {17, 0x12, 64}};
    for (const auto& c : cases) {
        Bytes command = cmd(unsigned(index), 1);
        command.resize(4 + c.params, B(0xAB));
        if (command.size() > 7) command[0] = B(0x11);
        Bytes reply;
        ASSERT_TRUE(device_->sendSynchronousCommand(command, reply, Cached::No, {})) << c.params;
        const auto sent = remote_->commands().back();
        EXPECT_EQ(U(sent[0]), c.id) << c.params;
        EXPECT_EQ(sent.size(), c.length) << c.params;
        EXPECT_EQ(U(reply[4]), 1u);
    }
}

TEST_F(DeviceEngineTest, ReplyWithAnotherSoftwareIdIsNotTakenAndGoesToTheFeature) {
    const int index = addEcho();
    make();
    auto feature = std::dynamic_pointer_cast<Feature>(device_->feature_by_id(0x1B04));
    ASSERT_TRUE(feature);
    settle();
    struct Sink : Subscriber<IFeature::FeatureReport> {
        std::vector<std::pair<unsigned, unsigned>> seen;
        void onUnexpectedResponse(unsigned fn, unsigned swid, const Bytes&) override {
            seen.emplace_back(fn, swid);
        }
    } sink;
    sink.subscribe(feature, Delivery::Immediate);
    const unsigned other = device_->swid() == 3 ? 4 : 3;
    // Same index and function as our command, another program's software id.
    remote_->unsolicitedBeforeNextReply(std::uint8_t(index), 1, std::uint8_t(other),
                                        bytes({0xEE, 0xEE, 0xEE}));
    Bytes reply;
    ASSERT_TRUE(device_->sendSynchronousCommand(cmd(unsigned(index), 1), reply, Cached::No, {}));
    EXPECT_EQ(U(reply[4]), 1u);
    EXPECT_EQ(U(reply[5]), 1u);
    ASSERT_EQ(sink.seen.size(), 1u);
    EXPECT_EQ(sink.seen[0], (std::pair<unsigned, unsigned>{1, other}));
}

TEST_F(DeviceEngineTest, FirstTimeOutDoublesTheTimeOutOnce) {
    const int index = addEcho();
    make();
    loadRoot();
    EXPECT_EQ(device_->timeout_ms(), 3000);
    remote_->silenceNext(1);
    Bytes reply;
    ASSERT_TRUE(device_->sendSynchronousCommand(cmd(unsigned(index), 2), reply, Cached::No, {}));
    EXPECT_EQ(device_->timeout_ms(), 6000);
    // Command, verification ping, command again.
    auto sent = remote_->commands();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(is_ping(sent[1]));
    remote_->silenceNext(1);
    ASSERT_TRUE(device_->sendSynchronousCommand(cmd(unsigned(index), 2), reply, Cached::No, {}));
    EXPECT_EQ(device_->timeout_ms(), 6000);
}

TEST_F(DeviceEngineTest, ErrorRepliesBecomeErrorCodes) {
    const int index = addEcho();
    make();
    loadRoot();
    auto& ev = events();
    struct Case {
        bool krn10;
        std::uint8_t e;
        unsigned code;
    } cases[] = {{false, 0, 44}, {false, 1, 45}, {false, 9, 53}, {false, 10, 54}, {false, 200, 54},
                 {true, 1, 9},   {true, 12, 20}, {true, 13, 21}, {true, 255, 21}};
    for (const auto& c : cases) {
        if (c.krn10)
            remote_->errorNext10(c.e);
        else
            remote_->errorNext(c.e);
        Bytes reply;
        clear_error();
        EXPECT_FALSE(device_->sendSynchronousCommand(cmd(unsigned(index), 1), reply, Cached::No, {}));
        EXPECT_EQ(errcode, c.code) << int(c.e);
        EXPECT_EQ(errcode_sys, std::uint64_t(c.e));
        EXPECT_EQ(ev.writeCodes().back(), c.code);
    }
}

TEST_F(DeviceEngineTest, RetriedErrorsVerifyTheConnectionFirst) {
    const int index = addEcho();
    make();
    loadRoot();
    struct Case {
        bool krn10;
        std::uint8_t e;
        int errors;  // answered with the error, the command first, then the pings
    } cases[] = {{false, 8, 1}, {true, 7, 1}, {true, 9, 1}, {false, 8, 3}};
    for (const auto& c : cases) {
        if (c.krn10)
            remote_->errorNext10(c.e, c.errors);
        else
            remote_->errorNext(c.e, c.errors);
        remote_->clearCommands();
        Bytes reply;
        ASSERT_TRUE(device_->sendSynchronousCommand(cmd(unsigned(index), 3), reply, Cached::No, {}))
            << int(c.e);
        auto sent = remote_->commands();
        // The failed command, one ping per error (the last one answered), and the command again.
        ASSERT_EQ(sent.size(), std::size_t(c.errors) + 2);
        for (std::size_t i = 1; i + 1 < sent.size(); ++i) EXPECT_TRUE(is_ping(sent[i])) << i;
        EXPECT_EQ(U(sent.back()[2]), unsigned(index));
    }
}

TEST_F(DeviceEngineTest, SilentWirelessDeviceIsGoneAfterFiveExchanges) {
    addEcho();
    make(BusType::Bluetooth);
    loadRoot();
    timing::set_scale(0.001);
    auto& ev = events();
    ASSERT_TRUE(device_->connected());
    remote_->silenceNext(sim::RemoteModel::kForever);
    Bytes reply;
    EXPECT_FALSE(device_->sendSynchronousCommand(cmd(2, 1), reply, Cached::No, {}));
    EXPECT_EQ(errcode, ERR_NOT_CONNECTED);
    EXPECT_EQ(remote_->commandCount(), 5u);
    EXPECT_EQ(ev.disconnects, 1);
    EXPECT_TRUE(device_->gone());
    // Gone: later commands fail at once.
    EXPECT_FALSE(device_->sendSynchronousCommand(cmd(2, 1), reply, Cached::No, {}));
    EXPECT_EQ(errcode, ERR_NOT_CONNECTED);
    EXPECT_EQ(remote_->commandCount(), 5u);
}

TEST_F(DeviceEngineTest, SilentUsbDeviceUsesAllElevenAttempts) {
    addEcho();
    make(BusType::Usb);
    loadRoot();
    timing::set_scale(0.001);
    auto& ev = events();
    remote_->silenceNext(sim::RemoteModel::kForever);
    Bytes reply;
    EXPECT_FALSE(device_->sendSynchronousCommand(cmd(2, 1), reply, Cached::No, {}));
    EXPECT_EQ(errcode, ERR_TIMEOUT);
    EXPECT_EQ(remote_->commandCount(), 11u);
    EXPECT_EQ(ev.disconnects, 0);
    EXPECT_FALSE(device_->gone());
}

TEST_F(DeviceEngineTest, DisconnectedChannelAfterTimeOutIsCode5) {
    // The remote takes the command and goes: the channel is gone before the command's time-out ends,
    // however late the machine runs the wait.
    remote_->addFeature(0x1B04, [this](std::uint8_t, const sim::Frame&, std::uint8_t) {
        channel_->setConnected(false);
        return sim::Answer::none();
    });
    make();
    loadRoot();
    Bytes reply;
    EXPECT_FALSE(device_->sendSynchronousCommand(cmd(2, 1), reply, Cached::No, {}));
    EXPECT_EQ(errcode, ERR_NOT_CONNECTED);
    // The time-out did not grow: the channel was gone, not slow.
    EXPECT_EQ(device_->timeout_ms(), 3000);
}

TEST_F(DeviceEngineTest, OurSoftwareIdOnAStrayReplyChangesTheIdAtTheNextCommand) {
    const int index = addEcho();
    make();
    loadRoot();
    const unsigned ours = unsigned(device_->swid());
    // A reply with our id that answers nothing pending (another index than the command's).
    remote_->unsolicitedBeforeNextReply(0x01, 2, std::uint8_t(ours), bytes({1, 2, 3}));
    Bytes reply;
    ASSERT_TRUE(device_->sendSynchronousCommand(cmd(unsigned(index), 1), reply, Cached::No, {}));
    remote_->clearCommands();
    ASSERT_TRUE(device_->sendSynchronousCommand(cmd(unsigned(index), 1), reply, Cached::No, {}));
    auto sent = remote_->commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(is_ping(sent[0]));
    // Only our id has a stamp, so the oldest is 15 (14 if we were 15).
    const unsigned expected = ours == 15 ? 14 : 15;
    EXPECT_EQ(swid_of(sent[0]), expected);
    EXPECT_EQ(swid_of(sent[1]), expected);
    EXPECT_EQ(unsigned(device_->swid()), expected);
    EXPECT_EQ(swid_of(reply), expected);
}

TEST_F(DeviceEngineTest, StaleSoftwareIdRefusesAnExchangeWith68) {
    addEcho();
    make();
    loadRoot();
    auto& ev = events();
    const unsigned ours = unsigned(device_->swid());
    EXPECT_EQ(device_->onReadHandler(bytes({0x10, 0xFF, 0x01, 0x20 | ours, 0, 0, 0}), false),
              IDevice::Unexpected);
    Bytes reply;
    EXPECT_FALSE(device_->sendSynchronousCommandWithoutRetry(cmd(2, 1), reply, {}, true));
    EXPECT_EQ(errcode, ERR_STALE_SWID);
    ASSERT_FALSE(ev.writeReports.empty());
    EXPECT_EQ(ev.writeReports.back(), (std::pair<ErrorCode, unsigned>{ERR_STALE_SWID, ours}));
    EXPECT_EQ(remote_->commandCount(), 0u);
    // The full engine verifies under a new id and then succeeds.
    EXPECT_TRUE(device_->sendSynchronousCommand(cmd(2, 1), reply, Cached::No, {}));
}

TEST_F(DeviceEngineTest, ALateReplyIsNotTakenByTheNextExchange) {
    const int index = addEcho();
    make(BusType::Usb, true);
    loadRoot();
    // The first command is answered only after its time-out, together with the next request.
    sim::Frame late;
    bool held = false, released = false;
    script_->setScript(
        [&](const sim::Frame& f, sim::RemoteModel& inner) -> std::optional<std::vector<sim::Frame>> {
            if (U(f[2]) == unsigned(index) && !held) {
                held = true;
                late = inner.receive(f).at(0);
                return std::vector<sim::Frame>{};
            }
            if (held && !released && is_ping(f)) {
                released = true;
                auto answers = inner.receive(f);
                answers.insert(answers.begin(), late);
                return answers;
            }
            return std::nullopt;
        });
    Bytes reply;
    ASSERT_TRUE(device_->sendSynchronousCommand(cmd(unsigned(index), 1), reply, Cached::No, {}));
    // The late answer carried call number 1; the reply taken is the second call's.
    EXPECT_EQ(U(reply[5]), 2u);
    EXPECT_NE(swid_of(reply), swid_of(remote_->commands().front()));
}

TEST_F(DeviceEngineTest, StaleReplyGuardFailsTheExchangeAndFlushesAfterwards) {
    addEcho(0x1B04);
    addEcho(0x2121);
    make(BusType::Receiver);
    loadRoot();
    Bytes reply;
    ASSERT_TRUE(device_->sendSynchronousCommand(cmd(2, 1), reply, Cached::No, {}));
    // The remote repeats its answer to the command above before answering the next one.
    remote_->staleBeforeNextReply();
    remote_->clearCommands();
    channel_->drain();
    const std::size_t before = sentCount();
    ASSERT_TRUE(device_->sendSynchronousCommand(cmd(3, 1), reply, Cached::No, {}));
    EXPECT_EQ(U(reply[2]), 3u);
    auto sent = wire();
    sent.erase(sent.begin(), sent.begin() + long(before));
    auto isFlush = [](const sim::Frame& f) {
        return U(f[1]) == 0 && U(f[2]) == 0 && (U(f[3]) >> 4) == 1 && U(f[6]) == 0;
    };
    // The command failed by the stale answer, then verification and the command again, each exchange
    // now followed by a flush report.
    ASSERT_GE(sent.size(), 5u);
    EXPECT_EQ(U(sent[0][2]), 3u);
    EXPECT_FALSE(isFlush(sent[1]));
    EXPECT_TRUE(is_ping(sent[1]));
    for (std::size_t i = 1; i < sent.size(); i += 2) {
        EXPECT_FALSE(isFlush(sent[i])) << i;
        ASSERT_LT(i + 1, sent.size());
        EXPECT_TRUE(isFlush(sent[i + 1])) << i;
    }
    EXPECT_EQ(U(sent[sent.size() - 2][2]), 3u);
}

TEST_F(DeviceEngineTest, AbandonReleasesTheWaiterAndRefusesLaterCommands) {
    addEcho();
    make();
    loadRoot();
    remote_->silenceNext(sim::RemoteModel::kForever);
    timing::set_scale(1.0);  // a real 3 s wait that abandon must cut short
    timing::set_reply_timeout_scale(0);  // so the silence is waited for, not taken as a time-out at once
    std::atomic<bool> done{false};
    ErrorCode code = ERR_NONE;
    std::thread waiter([&] {
        Bytes reply;
        EXPECT_FALSE(device_->sendSynchronousCommandWithoutRetry(cmd(2, 1), reply, {}, true));
        code = errcode;
        done = true;
    });
    while (remote_->commandCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto start = std::chrono::steady_clock::now();
    device_->abandon();
    waiter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_EQ(code, ERR_ABANDONED);
    const auto written = channel_->writeCount();
    Bytes reply;
    EXPECT_FALSE(device_->sendSynchronousCommand(cmd(2, 1), reply, Cached::No, {}));
    EXPECT_EQ(errcode, ERR_ABANDONED);
    EXPECT_FALSE(device_->sendCommand(cmd(2, 1), false));
    EXPECT_EQ(errcode, ERR_ABANDONED);
    EXPECT_EQ(channel_->writeCount(), written);
}

TEST_F(DeviceEngineTest, TwoThreadsEachGetTheirOwnReplies) {
    const int a = addEcho(0x1B04);
    const int b = addEcho(0x2121);
    make();
    loadRoot();
    channel_->setLatency(std::chrono::milliseconds(50));  // 0.5 ms scaled: replies overlap the next write
    auto run = [&](int index, unsigned fn, int* bad) {
        for (int i = 0; i < 40; ++i) {
            Bytes reply;
            if (!device_->sendSynchronousCommand(cmd(unsigned(index), fn), reply, Cached::No, {}) ||
                U(reply[2]) != unsigned(index) || U(reply[4]) != fn)
                ++*bad;
        }
    };
    int badA = 0, badB = 0;
    std::thread ta(run, a, 1u, &badA), tb(run, b, 2u, &badB);
    ta.join();
    tb.join();
    EXPECT_EQ(badA, 0);
    EXPECT_EQ(badB, 0);
}

TEST_F(DeviceEngineTest, ClassifiesInputReports) {
    const int index = addEcho();
    make();
    auto feature = std::dynamic_pointer_cast<Feature>(device_->feature_by_id(0x1B04));
    ASSERT_TRUE(feature);
    struct Sink : Subscriber<IFeature::FeatureReport> {
        int notifications = 0, unexpected = 0;
        void onFeatureReport(int, const Bytes&) override { ++notifications; }
        void onUnexpectedResponse(unsigned, unsigned, const Bytes&) override { ++unexpected; }
    } sink;
    sink.subscribe(feature, Delivery::Immediate);
    const unsigned i = unsigned(index);
    struct Case {
        const char* what;
        Bytes report;
        bool force;
        IDevice::ReportType type;
        int notifications, unexpected;
    } cases[] = {
        {"six bytes", bytes({0x10, 0xFF, i, 0x00, 1, 2}), false, IDevice::Ignored, 0, 0},
        {"arrival notice", bytes({0x10, 0x01, 0x41, 0x04, 0, 0, 0}), false, IDevice::Notification, 0, 0},
        {"removal notice", bytes({0x10, 0x02, 0x40, 0x02, 0, 0, 0}), false, IDevice::Notification, 0, 0},
        {"other device index", bytes({0x10, 0x03, i, 0x00, 1, 2, 3}), false, IDevice::Ignored, 0, 0},
        {"forced to our index", bytes({0x10, 0x03, i, 0x00, 1, 2, 3}), true, IDevice::Notification, 1, 0},
        {"notification", bytes({0x10, 0xFF, i, 0x30, 1, 2, 3}), false, IDevice::Notification, 2, 0},
        {"notification, index 0x00", bytes({0x10, 0x00, i, 0x30, 1, 2, 3}), false, IDevice::Notification, 3,
         0},
        {"notification of an unloaded index", bytes({0x10, 0xFF, 0x09, 0x30, 1, 2, 3}), false,
         IDevice::Unexpected, 3, 0},
        {"another program's reply", bytes({0x10, 0xFF, i, 0x23, 1, 2, 3}), false, IDevice::Unexpected, 3, 1},
        {"flush answer", bytes({0x10, 0xFF, 0x00, 0x1A, 0, 0, 0}), false, IDevice::Unexpected, 3, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(device_->onReadHandler(c.report, c.force), c.type) << c.what;
        EXPECT_EQ(sink.notifications, c.notifications) << c.what;
        EXPECT_EQ(sink.unexpected, c.unexpected) << c.what;
    }
}

TEST_F(DeviceEngineTest, MatchHelpers) {
    EXPECT_TRUE(Device::matchCmdHeader(bytes({0x10, 1, 2, 3}), bytes({0x11, 1, 2, 3, 9})));
    EXPECT_FALSE(Device::matchCmdHeader(bytes({0x10, 1, 2, 3}), bytes({0x10, 1, 2, 4})));
    EXPECT_FALSE(Device::matchCmdHeader({}, bytes({0x10, 1, 2, 3})));
    EXPECT_TRUE(Device::matchCmdHeader(bytes({0x10, 1}), bytes({0x10, 1, 0, 0})));  // missing bytes read as 0
    EXPECT_TRUE(Device::matchCmdPayload(bytes({0, 0, 0, 0, 5}), bytes({0, 0, 0, 0, 6}), {}));
    EXPECT_FALSE(Device::matchCmdPayload(bytes({0, 0, 0, 0, 0, 0, 7}), bytes({0, 0, 0, 0, 0, 0, 8}), {2}));
    EXPECT_TRUE(Device::matchCmdPayload(bytes({0, 0, 0, 0, 0, 0, 7}), bytes({0, 0, 0, 0, 1, 1, 7}), {2}));
    EXPECT_TRUE(Device::matchCmdPayload(bytes({0, 0, 0, 0}), bytes({0, 0, 0, 0, 0, 0, 0}), {2}));
}
