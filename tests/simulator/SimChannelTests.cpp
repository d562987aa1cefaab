#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "Events.h"
#include "SimTestSupport.h"
#include "TimeHook.h"
#include "simulator/RemoteModel.h"
#include "simulator/SimChannel.h"

using devio::IHardwareDevice;
using sim::Frame;
using sim::RemoteModel;
using sim::SimChannel;

namespace {

struct ReadLog : devio::Subscriber<IHardwareDevice::Read> {
    // Leaves the channel before the members go: a report delivered in between would write to them.
    // A channel that already ended on its reader thread is skipped there, so the log's own lock
    // orders that thread's last write before the members go.
    ~ReadLog() override {
        unsubscribe_all();
        std::lock_guard<std::mutex> guard(lock);
    }
    std::mutex lock;
    std::vector<std::string> frames;
    std::vector<unsigned> lengths;
    std::vector<std::thread::id> threads;
    std::function<void(const Frame&)> hook;
    void onRead(std::vector<devio::Byte> report, bool forceIndex, unsigned int zero,
                unsigned int length) override {
        EXPECT_FALSE(forceIndex);
        EXPECT_EQ(zero, 0u);
        if (hook) hook(report);
        std::lock_guard<std::mutex> guard(lock);
        frames.push_back(H(report));
        lengths.push_back(length);
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<std::string> got() {
        std::lock_guard<std::mutex> guard(lock);
        return frames;
    }
};

struct WriteLog : devio::Subscriber<IHardwareDevice::Write> {
    // Leaves the channel before the members go: a report delivered in between would write to them.
    ~WriteLog() override { unsubscribe_all(); }
    std::vector<std::string> frames;
    std::vector<devio::ErrorCode> codes;
    std::vector<unsigned> systemCodes;
    std::vector<std::thread::id> threads;
    void onWrite(std::vector<devio::Byte> report, devio::ErrorCode code, unsigned int sys) override {
        frames.push_back(H(report));
        codes.push_back(code);
        systemCodes.push_back(sys);
        threads.push_back(std::this_thread::get_id());
    }
};

struct ConnectLog : devio::Subscriber<IHardwareDevice::Connect> {
    // Leaves the channel before the members go: a report delivered in between would write to them.
    ~ConnectLog() override { unsubscribe_all(); }
    std::vector<std::string> events;
    std::shared_ptr<IHardwareDevice> last;
    void onConnect(std::shared_ptr<IHardwareDevice> d) override {
        events.push_back("connect");
        last = d;
    }
    void onDisconnect(std::shared_ptr<IHardwareDevice> d) override {
        events.push_back("disconnect");
        last = d;
    }
};

bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds guard = std::chrono::seconds(5)) {
    auto end = std::chrono::steady_clock::now() + guard;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

class SimChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        model = std::make_shared<RemoteModel>(RemoteModel::kDirect, 0xB012, "Test Remote");
        options.pid = 0xB012;
        options.name = "Test Remote";
        options.path = "sim:test";
        devio::clear_error();
    }
    void TearDown() override { devio::timing::set_scale(1.0); }
    std::shared_ptr<SimChannel> make() {
        auto c = SimChannel::create(model, options);
        EXPECT_TRUE(reads.subscribe(c, devio::Delivery::Immediate));
        EXPECT_TRUE(writes.subscribe(c, devio::Delivery::Immediate));
        EXPECT_TRUE(connects.subscribe(c, devio::Delivery::Immediate));
        return c;
    }

    std::shared_ptr<RemoteModel> model;
    SimChannel::Options options;
    ReadLog reads;
    WriteLog writes;
    ConnectLog connects;
};

TEST_F(SimChannelTest, FramesReportsByLengthAndSupportedKinds) {
    struct Case {
        const char* what;
        bool s, l, v;
        std::string report;
        std::string sent;  // empty: refused with errcode 1 and no Write event
    } cases[] = {
        {"3 bytes go short", true, true, false, "00 FF 00", "10 FF 00 00 00 00 00"},
        {"10 bytes go long whatever the first byte", true, true, false, "99 FF 00 1A 01 02 03 04 05 06",
         "11 FF 00 1A 01 02 03 04 05 06 00 00 00 00 00 00 00 00 00 00"},
        {"21 bytes without very long support", true, true, false,
         "10 FF 00 1A 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", ""},
        {"21 bytes go very long", true, true, true,
         "10 FF 00 1A 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01",
         "12 FF 00 1A 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01" + std::string(43 * 3, ' ')},
        {"long-only device sends 3 bytes long", false, true, true, "10 FF 00",
         "11 FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
    };
    for (auto& c : cases) {
        // Turn the padding placeholder into zero bytes.
        for (std::size_t at = c.sent.find("  "); at != std::string::npos; at = c.sent.find("  "))
            c.sent.replace(at, 3, " 00");
        auto channel = SimChannel::create(nullptr, options);
        WriteLog log;
        ASSERT_TRUE(log.subscribe(channel, devio::Delivery::Immediate));
        channel->setSupportedKinds(c.s, c.l, c.v);
        ASSERT_TRUE(channel->open());
        bool ok = channel->write(F(c.report), false);
        if (c.sent.empty()) {
            EXPECT_FALSE(ok) << c.what;
            EXPECT_EQ(devio::errcode, devio::ERR_GENERAL) << c.what;
            EXPECT_TRUE(log.frames.empty()) << c.what;
        } else {
            EXPECT_TRUE(ok) << c.what;
            ASSERT_EQ(log.frames.size(), 1u) << c.what;
            EXPECT_EQ(log.frames[0], c.sent) << c.what;
            EXPECT_EQ(log.codes[0], devio::ERR_NONE);
            EXPECT_EQ(log.threads[0], std::this_thread::get_id());
        }
    }
}

TEST_F(SimChannelTest, FirstReadSubscriptionOpensAndUnsubscribeCloses) {
    auto channel = SimChannel::create(model, options);
    EXPECT_FALSE(channel->isOpen());
    ASSERT_TRUE(reads.subscribe(channel, devio::Delivery::Immediate));
    EXPECT_TRUE(channel->isOpen());
    EXPECT_TRUE(channel->open());  // already open: no second reader

    ReadLog second;
    ASSERT_TRUE(second.subscribe(channel, devio::Delivery::Immediate));
    second.unsubscribe(channel);  // any unsubscription closes
    EXPECT_FALSE(channel->isOpen());

    EXPECT_TRUE(channel->open());  // a closed channel opens again with a new reader
    ASSERT_TRUE(channel->write(F("10 FF 00 1A 00 00 21"), true));
    ASSERT_TRUE(channel->drain());
    EXPECT_EQ(reads.got(), (std::vector<std::string>{"10 FF 00 1A 04 00 21"}));
}

TEST_F(SimChannelTest, AnswersArriveOnTheReaderThreadNeverInsideWrite) {
    auto channel = make();
    // Like the command engine: the writer holds a lock across write() that the reader needs to accept the
    // reply. An answer given inside write() would deadlock on it.
    std::mutex commandLock;
    bool onReader = false;
    reads.hook = [&](const Frame&) {
        std::lock_guard<std::mutex> guard(commandLock);
        onReader = channel->onReaderThread();
    };
    {
        std::lock_guard<std::mutex> guard(commandLock);
        ASSERT_TRUE(channel->write(F("10 FF 00 1A 00 00 42"), true));
    }
    ASSERT_TRUE(channel->drain());
    ASSERT_EQ(reads.got(), (std::vector<std::string>{"10 FF 00 1A 04 00 42"}));
    EXPECT_NE(reads.threads[0], std::this_thread::get_id());
    EXPECT_TRUE(onReader);
    EXPECT_EQ(reads.lengths[0], 7u);
    EXPECT_FALSE(channel->onReaderThread());
}

TEST_F(SimChannelTest, BlockingWritesNeedAReaderAndMustNotComeFromIt) {
    auto channel = SimChannel::create(model, options);
    EXPECT_FALSE(channel->write(F("10 FF 00 1A 00 00 00"), true));
    EXPECT_EQ(devio::errcode, devio::ERR_NO_READER);
    EXPECT_FALSE(channel->write(F("10 FF 00 1A 00 00 00"), false));
    EXPECT_EQ(devio::errcode, devio::ERR_GENERAL);
    EXPECT_FALSE(channel->write({}, false));
    EXPECT_EQ(devio::errcode, devio::ERR_GENERAL);

    ASSERT_TRUE(reads.subscribe(channel, devio::Delivery::Immediate));
    std::atomic<int> blocking{-1}, nonBlocking{-1};
    reads.hook = [&](const Frame& f) {
        if (devio::U(f[6]) != 0x01) return;
        blocking = channel->write(F("10 FF 00 1A 00 00 02"), true) ? 0 : static_cast<int>(devio::errcode);
        nonBlocking = channel->write(F("10 FF 00 1A 00 00 03"), false) ? 0 : static_cast<int>(devio::errcode);
    };
    ASSERT_TRUE(channel->write(F("10 FF 00 1A 00 00 01"), true));
    ASSERT_TRUE(waitFor([&] { return reads.got().size() == 2; }));
    EXPECT_EQ(blocking, devio::ERR_WRITE_ON_READER);
    EXPECT_EQ(nonBlocking, 0);
    EXPECT_EQ(reads.got()[1], "10 FF 00 1A 04 00 03");
    EXPECT_EQ(channel->writeCount(), 6u);
    EXPECT_EQ(channel->sent().size(), 2u);
    EXPECT_EQ(model->commandCount(), 2u);
}

TEST_F(SimChannelTest, ScriptedWriteFailuresAreReportedAndNotSent) {
    auto channel = make();
    const struct {
        devio::ErrorCode code;
        std::uint32_t sys;
    } cases[] = {{devio::ERR_HID_WRITE, 0xE00002C0},
                 {devio::ERR_HID_ABORTED, 0xE00002EB},
                 {devio::ERR_NOT_CONNECTED, 0}};
    for (const auto& c : cases) {
        channel->failNextWrite(c.code, c.sys);
        EXPECT_FALSE(channel->write(F("10 FF 00 1A 00 00 00"), true));
        EXPECT_EQ(devio::errcode, c.code);
        EXPECT_EQ(devio::errcode_sys, c.sys);
        EXPECT_EQ(writes.codes.back(), c.code);
        EXPECT_EQ(writes.systemCodes.back(), c.sys);
        EXPECT_EQ(writes.frames.back(), "10 FF 00 1A 00 00 00");
    }
    EXPECT_EQ(model->commandCount(), 0u);
    EXPECT_TRUE(channel->write(F("10 FF 00 1A 00 00 00"), true));
    EXPECT_EQ(writes.codes.back(), devio::ERR_NONE);
    EXPECT_EQ(model->commandCount(), 1u);
}

TEST_F(SimChannelTest, ConnectionChangesProduceEventsAndStopTraffic) {
    auto channel = make();
    EXPECT_TRUE(channel->connected());
    channel->setConnected(false);
    channel->setConnected(false);
    EXPECT_EQ(connects.events, (std::vector<std::string>{"disconnect"}));
    EXPECT_EQ(connects.last, channel);
    EXPECT_FALSE(channel->verify_connection_following_timeout());

    EXPECT_FALSE(channel->write(F("10 FF 00 1A 00 00 00"), true));
    EXPECT_EQ(devio::errcode, devio::ERR_NOT_CONNECTED);
    EXPECT_TRUE(model->notify(2, 0, devio::bytes({1})).size());  // the remote talks, nobody hears it
    ASSERT_TRUE(channel->drain());
    EXPECT_TRUE(reads.got().empty());

    channel->setConnected(true);
    EXPECT_EQ(connects.events, (std::vector<std::string>{"disconnect", "connect"}));
    model->notify(2, 0, devio::bytes({1}));
    ASSERT_TRUE(channel->drain());
    EXPECT_EQ(reads.got(), (std::vector<std::string>{"10 FF 02 00 01 00 00"}));
}

TEST_F(SimChannelTest, RawInputIsFilteredByReportIdUnlessAskedNot) {
    auto channel = make();
    EXPECT_TRUE(channel->injectRaw(F("10 FF 02 00 01 02")));        // 6 bytes: delivered as is
    EXPECT_TRUE(channel->injectRaw(F("20 FF 02 00 01 02 03")));     // other report id: dropped
    EXPECT_TRUE(channel->injectRaw(F("02 01 02"), true));           // unfiltered on request
    EXPECT_TRUE(channel->injectRaw(F("12 FF 02 00 01 02 03 04")));  // delivered whole
    ASSERT_TRUE(channel->drain());
    EXPECT_EQ(reads.got(),
              (std::vector<std::string>{"10 FF 02 00 01 02", "02 01 02", "12 FF 02 00 01 02 03 04"}));
    EXPECT_EQ(reads.lengths, (std::vector<unsigned>{6, 3, 8}));

    channel->close();
    EXPECT_FALSE(channel->injectRaw(F("10 FF 02 00 01 02 03")));  // nobody reads
}

TEST_F(SimChannelTest, LatencyAndReplyDelayFollowTheTimeScale) {
    devio::timing::set_scale(0.001);
    options.latency = std::chrono::milliseconds(2000);  // 2 ms
    auto channel = make();
    model->setReplyDelay(std::chrono::milliseconds(150000));  // 150 ms
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(channel->write(F("10 FF 00 1A 00 00 05"), true));
    model->notify(2, 0, devio::bytes({7}));
    // The notification, sent later, overtakes the delayed reply.
    ASSERT_TRUE(waitFor([&] { return reads.got().size() == 1; }));
    EXPECT_EQ(reads.got()[0], "10 FF 02 00 07 00 00");
    ASSERT_TRUE(waitFor([&] { return reads.got().size() == 2; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    EXPECT_EQ(reads.got()[1], "10 FF 00 1A 04 00 05");
}

TEST_F(SimChannelTest, ChannelPropertiesComeFromTheOptions) {
    options.busType = devio::BusType::Bluetooth;
    auto channel = SimChannel::create(model, options);
    EXPECT_EQ(channel->pid(), 0xB012u);
    EXPECT_EQ(channel->name(), "Test Remote");
    EXPECT_EQ(channel->path(), "sim:test");
    EXPECT_EQ(channel->bus_type(), devio::BusType::Bluetooth);
    EXPECT_TRUE(channel->bus().expired());
}

TEST_F(SimChannelTest, ConcurrentWritersAndNotificationsAllArrive) {
    auto channel = make();
    constexpr int kThreads = 4, kEach = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                if (t == 0) {
                    model->notify(2, 1, devio::bytes({static_cast<unsigned>(i)}));
                } else {
                    EXPECT_TRUE(channel->write(F("10 FF 00 1A 00 00 10"), true));
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    ASSERT_TRUE(channel->drain());
    EXPECT_EQ(reads.got().size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(model->commandCount(), static_cast<std::size_t>((kThreads - 1) * kEach));
}

TEST_F(SimChannelTest, OpenAndCloseFromManyThreadsNeverHang) {
    auto channel = make();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                if (t % 2) {
                    channel->open();
                    channel->write(F("10 FF 00 1A 00 00 01"), false);
                } else {
                    channel->close();
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_TRUE(channel->open());
    ASSERT_TRUE(channel->write(F("10 FF 00 1A 00 00 02"), true));
    ASSERT_TRUE(channel->drain());
    EXPECT_EQ(reads.got().back(), "10 FF 00 1A 04 00 02");
}

TEST_F(SimChannelTest, DestructionWaitsForTheDeliveryInProgress) {
    auto channel = make();
    std::atomic<bool> inside{false}, release{false}, finished{false};
    reads.hook = [&](const Frame&) {
        inside = true;
        while (!release) std::this_thread::yield();
        finished = true;
    };
    model->notify(2, 0, devio::bytes({1}));
    ASSERT_TRUE(waitFor([&] { return inside.load(); }));
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        release = true;
    });
    std::weak_ptr<sim::SimChannel> weak = channel;
    channel.reset();  // the delivery in progress keeps the channel until it is through
    ASSERT_TRUE(waitFor([&] { return weak.expired(); }));
    EXPECT_TRUE(finished);  // no event reaches a subscriber after the channel is gone
    releaser.join();
}

}  // namespace
