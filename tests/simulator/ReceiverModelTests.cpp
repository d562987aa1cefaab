#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>

#include "Events.h"
#include "SimTestSupport.h"
#include "simulator/Products.h"
#include "simulator/ReceiverModel.h"
#include "simulator/SimChannel.h"

using sim::Frame;
using sim::ReceiverModel;
using sim::RemoteModel;

namespace {

using Frames = std::vector<std::string>;

class ReceiverModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        rx->setSink([this](Frame f) {
            std::lock_guard<std::mutex> guard(sinkLock);
            spontaneous.push_back(H(f));
        });
    }
    Frames answer(const std::string& command) {
        Frames out;
        for (const auto& f : rx->receive(Cmd(command))) out.push_back(H(f));
        return out;
    }
    Frames heard() {
        std::lock_guard<std::mutex> guard(sinkLock);
        Frames out;
        out.swap(spontaneous);
        return out;
    }
    // Lumenor-like remote in slot 0, a long-named one in slot 2 with its link down.
    void pairTwo() {
        ASSERT_EQ(rx->pair(a, 0, false), 0);
        ASSERT_EQ(rx->pair(b, 2, false), 2);
        rx->setLinkUp(2, false, false);
    }

    std::shared_ptr<ReceiverModel> rx = std::make_shared<ReceiverModel>(sim::products::kSixSlotReceiver.pid);
    std::shared_ptr<RemoteModel> a = std::make_shared<RemoteModel>(RemoteModel::kDirect, 0xB012, "Lumenor");
    std::shared_ptr<RemoteModel> b =
        std::make_shared<RemoteModel>(RemoteModel::kDirect, 0xB013, "A Very Long Remote Name");
    std::mutex sinkLock;
    Frames spontaneous;
};

const std::string kLongZeros = " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

TEST_F(ReceiverModelTest, TakesProtocolAndSlotsFromTheReceiverTable) {
    EXPECT_EQ(rx->protocol(), 4);
    EXPECT_EQ(rx->slotCount(), 6u);
    ReceiverModel two(sim::products::kTwoSlotReceiver.pid);
    EXPECT_EQ(two.slotCount(), 2u);
    ReceiverModel custom(0xC5FE, 12, 7);
    EXPECT_EQ(custom.protocol(), 12);
    EXPECT_EQ(custom.slotCount(), 7u);
}

TEST_F(ReceiverModelTest, ShortRegistersAndProtocolErrors) {
    const struct {
        const char* what;
        std::string command;
        Frames reply;
    } cases[] = {
        {"flags start clear", "10 FF 81 00 00 00 00", {"10 FF 81 00 00 00 00"}},
        {"flags write is acknowledged", "10 FF 80 00 00 09 00", {"10 FF 80 00 00 00 00"}},
        {"flags keep what was written", "10 FF 81 00 00 00 00", {"10 FF 81 00 00 09 00"}},
        {"config pending write", "10 FF 80 03 05 00 00", {"10 FF 80 03 00 00 00"}},
        {"config pending read", "10 FF 81 03 00 00 00", {"10 FF 81 03 05 00 00"}},
        {"connection count without remotes", "10 FF 81 02 00 00 00", {"10 FF 81 02 00 00 00"}},
        {"unknown short register", "10 FF 81 07 00 00 00", {"10 FF 8F 81 07 02 00"}},
        {"unknown long register", "10 FF 83 B9 00 00 00", {"10 FF 8F 83 B9 02 00"}},
        {"feature command: protocol 1.0 only", "10 FF 00 1E 00 00 00", {"10 FF 8F 00 1E 01 00"}},
        {"bad lock operation", "10 FF 80 B2 07 00 00", {"10 FF 8F 80 B2 03 00"}},
        {"unpair of an empty slot", "10 FF 80 B2 03 04 00", {"10 FF 8F 80 B2 08 00"}},
        {"name of an empty slot", "10 FF 83 B5 43 00 00", {"10 FF 8F 83 B5 08 00"}},
        {"other pairing information", "10 FF 83 B5 30 00 00", {"10 FF 8F 83 B5 02 00"}},
        {"index 0 is nobody", "10 00 81 00 00 00 00", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(answer(c.command), c.reply) << c.what;
    EXPECT_EQ(rx->registerValue(ReceiverModel::kRegFlags), (std::array<std::uint8_t, 3>{0, 9, 0}));
    EXPECT_EQ(rx->commands().size(), 13u);
}

TEST_F(ReceiverModelTest, ConnectionCountFollowsModeAndOverride) {
    pairTwo();
    rx->setConnectionSecondValue(0x5A);
    // By default the register counts the slots whose link is up, as "connected" says.
    EXPECT_EQ(answer("10 FF 81 02 00 00 00"), Frames{"10 FF 81 02 00 01 5A"});
    rx->setCountMode(ReceiverModel::CountMode::Paired);
    EXPECT_EQ(answer("10 FF 81 02 00 00 00"), Frames{"10 FF 81 02 00 02 5A"});
    rx->setCountMode(ReceiverModel::CountMode::LinkUp);
    EXPECT_EQ(answer("10 FF 81 02 00 00 00"), Frames{"10 FF 81 02 00 01 5A"});
    rx->overrideConnectedCount(3);
    EXPECT_EQ(answer("10 FF 81 02 00 00 00"), Frames{"10 FF 81 02 00 03 5A"});
}

TEST_F(ReceiverModelTest, AnnounceAllSendsOneArrivalPerPairedSlotBeforeTheReply) {
    pairTwo();
    EXPECT_EQ(answer("10 FF 80 02 02 00 00"),
              (Frames{"10 01 41 04 00 12 B0", "10 03 41 04 40 13 B0", "10 FF 80 02 00 00 00"}));
    EXPECT_EQ(answer("10 FF 80 02 00 00 00"), Frames{"10 FF 80 02 00 00 00"});
    rx->setArrivalsAfterReply(true);
    EXPECT_EQ(answer("10 FF 80 02 02 00 00"),
              (Frames{"10 FF 80 02 00 00 00", "10 01 41 04 00 12 B0", "10 03 41 04 40 13 B0"}));
    EXPECT_TRUE(heard().empty());
}

TEST_F(ReceiverModelTest, PairingLockAndUnpairAnswerThenNotify) {
    pairTwo();
    EXPECT_EQ(answer("10 FF 80 B2 01 00 00"), (Frames{"10 FF 80 B2 00 00 00", "10 FF 4A 01 00 00 00"}));
    EXPECT_TRUE(rx->lockOpen());
    EXPECT_EQ(answer("10 FF 80 B2 02 00 00"), (Frames{"10 FF 80 B2 00 00 00", "10 FF 4A 00 00 00 00"}));
    EXPECT_FALSE(rx->lockOpen());
    EXPECT_EQ(answer("10 FF 80 B2 03 01 00"), (Frames{"10 FF 80 B2 00 00 00", "10 01 40 02 00 00 00"}));
    EXPECT_EQ(rx->remote(0), nullptr);
    EXPECT_EQ(rx->pairedCount(), 1u);
    a->notify(2, 0, devio::bytes({1}));  // an unpaired remote no longer reaches the host
    EXPECT_TRUE(heard().empty());
}

TEST_F(ReceiverModelTest, ActivityAndNamesAreLongReads) {
    pairTwo();
    rx->setActivity(0, 0x11);
    rx->setActivity(5, 0x66);
    EXPECT_EQ(answer("10 FF 83 B3 00 00 00"),
              Frames{"11 FF 83 B3 11 00 00 00 00 66" + kLongZeros.substr(0, 10 * 3)});
    // "Lumenor" = 4C 75 6D 65 6E 6F 72
    EXPECT_EQ(answer("10 FF 83 B5 40 00 00"),
              Frames{"11 FF 83 B5 40 07 4C 75 6D 65 6E 6F 72" + kLongZeros.substr(0, 7 * 3)});
    auto longName = answer("10 FF 83 B5 42 00 00");
    ASSERT_EQ(longName.size(), 1u);
    EXPECT_EQ(longName[0].substr(0, 17), "11 FF 83 B5 42 0E");  // cut to the 14 bytes a reply holds

    ReceiverModel one(sim::products::kOneSlotReceiver.pid);
    one.setActivity(0, 0x21);
    one.setActivity(1, 0x22);  // no such slot
    auto replies = one.receive(Cmd("10 FF 83 B3 00 00 00"));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(H(replies[0]), "11 FF 83 B3 21" + kLongZeros.substr(0, 15 * 3));
}

TEST_F(ReceiverModelTest, SlotTrafficIsRoutedByDeviceIndex) {
    pairTwo();
    EXPECT_EQ(answer("10 01 00 1A 00 00 33"), Frames{"10 01 00 1A 04 00 33"});
    EXPECT_EQ(a->commandCount(), 1u);
    EXPECT_TRUE(answer("10 03 00 1A 00 00 33").empty());  // link down: nobody answers
    EXPECT_EQ(b->commandCount(), 0u);
    EXPECT_TRUE(answer("10 05 00 1A 00 00 33").empty());  // empty slot
    EXPECT_TRUE(answer("10 07 00 1A 00 00 33").empty());  // beyond the slots
    rx->setUnreachableError(sim::krn10::kErrResource);
    EXPECT_EQ(answer("10 03 00 1A 00 00 33"), Frames{"10 03 8F 00 1A 09 00"});
    EXPECT_EQ(answer("10 05 00 1A 00 00 33"), Frames{"10 05 8F 00 1A 09 00"});
    EXPECT_TRUE(rx->commands().empty());  // slot traffic is not the receiver's
}

TEST_F(ReceiverModelTest, RemoteNotificationsPassOnlyWhileLinked) {
    pairTwo();
    a->notify(2, 0, devio::bytes({7}));
    b->notify(2, 0, devio::bytes({8}));  // link down
    EXPECT_EQ(heard(), Frames{"10 01 02 00 07 00 00"});
    rx->setLinkUp(2, true, false);
    b->notify(2, 0, devio::bytes({8}));
    EXPECT_EQ(heard(), Frames{"10 03 02 00 08 00 00"});
}

TEST_F(ReceiverModelTest, UserActionsAreAnnounced) {
    EXPECT_EQ(rx->pair(a), 0);
    EXPECT_EQ(rx->pair(b), 1);
    EXPECT_TRUE(rx->setLinkUp(1, false));
    EXPECT_TRUE(rx->setLinkUp(1, true));
    EXPECT_TRUE(rx->unpair(0));
    EXPECT_FALSE(rx->unpair(0));
    EXPECT_FALSE(rx->setLinkUp(4, true));
    EXPECT_EQ(heard(), (Frames{"10 01 41 04 00 12 B0", "10 02 41 04 00 13 B0", "10 02 41 04 40 13 B0",
                               "10 02 41 04 00 13 B0", "10 01 40 02 00 00 00"}));

    rx->writeFlagsAsOtherProgram({0, 0x02, 0});
    rx->sendLockNotice(1, 3);
    EXPECT_EQ(heard(), (Frames{"10 FF 80 00 00 00 00", "10 FF 4A 01 03 00 00"}));
    EXPECT_EQ(rx->registerValue(ReceiverModel::kRegFlags), (std::array<std::uint8_t, 3>{0, 2, 0}));
}

TEST_F(ReceiverModelTest, PairingIntoAnOccupiedSlotReplacesTheRemote) {
    auto one = std::make_shared<ReceiverModel>(sim::products::kOneSlotReceiver.pid);
    EXPECT_EQ(one->pair(a, -1, false), 0);
    EXPECT_EQ(one->pair(b, -1, false), -1);  // full
    EXPECT_EQ(one->pair(b, 0, false), 0);
    EXPECT_EQ(one->remote(0), b);
    Frames got;
    one->setSink([&](Frame f) { got.push_back(H(f)); });
    a->notify(2, 0, devio::bytes({1}));
    b->notify(2, 0, devio::bytes({2}));
    EXPECT_EQ(got, Frames{"10 01 02 00 02 00 00"});
}

TEST_F(ReceiverModelTest, ScriptedRegisterFaults) {
    rx->silenceNext(1);
    EXPECT_TRUE(answer("10 FF 81 02 00 00 00").empty());
    rx->errorNext(sim::krn10::kErrBusy);
    EXPECT_EQ(answer("10 FF 81 02 00 00 00"), Frames{"10 FF 8F 81 02 07 00"});
    EXPECT_EQ(answer("10 FF 81 02 00 00 00"), Frames{"10 FF 81 02 00 00 00"});
}

// Behind a channel, the announcements of an enumeration reach the host while its write still waits.
struct Reads : devio::Subscriber<devio::IHardwareDevice::Read> {
    std::mutex lock;
    Frames frames;
    void onRead(std::vector<devio::Byte> report, bool, unsigned int, unsigned int) override {
        std::lock_guard<std::mutex> guard(lock);
        frames.push_back(H(report));
    }
};

TEST_F(ReceiverModelTest, OnAChannelArrivalsPrecedeTheReplyAndSlotsTalk) {
    pairTwo();
    rx->setSink({});
    sim::SimChannel::Options options;
    options.pid = rx->productId();
    auto channel = sim::SimChannel::create(rx, options);
    Reads reads;
    ASSERT_TRUE(reads.subscribe(channel, devio::Delivery::Immediate));
    ASSERT_TRUE(channel->write(F("10 FF 80 02 02 00 00"), true));
    a->notify(2, 0, devio::bytes({9}));
    ASSERT_TRUE(channel->write(F("10 01 00 1A 00 00 44"), true));
    ASSERT_TRUE(channel->drain());
    std::lock_guard<std::mutex> guard(reads.lock);
    EXPECT_EQ(reads.frames, (Frames{"10 01 41 04 00 12 B0", "10 03 41 04 40 13 B0", "10 FF 80 02 00 00 00",
                                    "10 01 02 00 09 00 00", "10 01 00 1A 04 00 44"}));
}

}  // namespace
