// The combiner layer: pieces of one device joined into a combined device and split again.
#include "CombinerBus.h"
#include "DeviceManager.h"
#include "DevioTestSupport.h"
#include "PairingDevice.h"
#include "TransportFakes.h"

using namespace transport_test;

namespace {

class CombinerBusTest : public DevioTest {
  protected:
    void SetUp() override {
        DevioTest::SetUp();
        base_ = std::make_shared<ScriptedBus>();
        bus_ = std::make_shared<CombinerBus>(nullptr, base_);
        ASSERT_TRUE(events_.Subscriber<IHardwareBus::PlugUnplug>::subscribe(bus_, Delivery::Immediate));
    }
    void TearDown() override {
        events_.Subscriber<IHardwareBus::PlugUnplug>::unsubscribe(bus_);
        bus_.reset();
        DevioTest::TearDown();
    }
    std::vector<std::string> paths(const std::vector<std::shared_ptr<IHardwareDevice>>& list) {
        std::vector<std::string> out;
        for (auto& d : list) out.push_back(d->path());
        return out;
    }
    std::shared_ptr<ScriptedBus> base_;
    std::shared_ptr<CombinerBus> bus_;
    BusEvents events_;
};

}  // namespace

TEST_F(CombinerBusTest, WholeDevicesPassThroughInBaseOrder) {
    base_->channels = {std::make_shared<PieceChannel>("/b"), std::make_shared<PieceChannel>("/a")};
    EXPECT_EQ(bus_->devices(), base_->channels);
    EXPECT_TRUE(bus_->combined().empty());
    EXPECT_TRUE(events_.take().empty());
}

TEST_F(CombinerBusTest, PiecesJoinOnceWholeAndAreAnnouncedOnce) {
    auto p1 = PieceChannel::piece("/dev/p1", "/dev", 1, 3);
    auto p2 = PieceChannel::piece("/dev/p2", "/dev", 2, 3);
    base_->channels = {p1};
    EXPECT_TRUE(bus_->devices().empty());  // not whole yet: nothing, and no error
    EXPECT_EQ(errcode, ERR_NONE);
    ASSERT_EQ(bus_->combined().size(), 1u);

    base_->channels = {p1, p2};
    bus_->onPlug(p2);  // the arrival of the missing piece announces the device
    EXPECT_EQ(p2->opens.load(), 1);
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"plug /dev"}));
    auto list = bus_->devices();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->path(), "/dev");
    EXPECT_EQ(list[0]->pid(), p1->pid());
    EXPECT_EQ(list[0]->this_piece(), list[0]->expected_piece_mask());  // whole for any layer above
    EXPECT_TRUE(events_.take().empty());                               // listing again announces nothing new
    EXPECT_EQ(p1->opens.load(), 0);                                    // enumeration opens nothing

    // Piece 2 goes: it and the combined device leave; piece 1 goes: no second combined removal.
    bus_->onUnplug(p2);
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"unplug /dev/p2", "unplug /dev"}));
    EXPECT_EQ(p2->closes.load(), 1);
    bus_->onUnplug(p1);
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"unplug /dev/p1"}));
    EXPECT_TRUE(bus_->combined().empty());
}

TEST_F(CombinerBusTest, BothPiecesListedAtOnceGiveOneDevice) {
    base_->channels = {PieceChannel::piece("/d/1", "/d", 1, 3), PieceChannel::piece("/d/2", "/d", 2, 3),
                       std::make_shared<PieceChannel>("/whole")};
    EXPECT_EQ(paths(bus_->devices()), (std::vector<std::string>{"/d", "/whole"}));
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"plug /d"}));
    EXPECT_EQ(paths(bus_->devices()), (std::vector<std::string>{"/d", "/whole"}));
    EXPECT_TRUE(events_.take().empty());
}

TEST_F(CombinerBusTest, APieceCarryingMoreThanExpectedIsWholeAtOnce) {
    base_->channels = {PieceChannel::piece("/x/1", "/x", 3, 1)};
    EXPECT_EQ(paths(bus_->devices()), (std::vector<std::string>{"/x"}));
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"plug /x"}));
}

TEST_F(CombinerBusTest, ASecondPieceWithAKeyAlreadyPresentIsIgnored) {
    auto first = PieceChannel::piece("/d/1", "/d", 1, 3);
    CombinerDevice device({}, first);
    EXPECT_TRUE(device.add_piece(PieceChannel::piece("/d/1bis", "/d", 1, 3)));
    ASSERT_EQ(device.pieces().size(), 1u);
    EXPECT_EQ(device.pieces().at(1), first);
    EXPECT_FALSE(device.whole());
}

TEST_F(CombinerBusTest, WritesGoWholeToTheFirstPieceThatCanCarryThem) {
    auto shortPiece = PieceChannel::piece("/d/1", "/d", 1, 3, 7);
    auto longPiece = PieceChannel::piece("/d/2", "/d", 2, 3, 20);
    auto device = std::make_shared<CombinerDevice>(std::weak_ptr<CombinerBus>(), shortPiece);
    device->add_piece(longPiece);
    struct Row {
        std::size_t size;
        bool ok;
        std::size_t toShort, toLong;
    } rows[] = {{20, true, 0, 1}, {7, true, 1, 1}, {64, false, 1, 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.size);
        clear_error();
        EXPECT_EQ(device->write(std::vector<Byte>(r.size, B(0x10)), false), r.ok);
        EXPECT_EQ(errcode, r.ok ? ERR_NONE : ERR_NO_PIECE);
        EXPECT_EQ(shortPiece->written.size(), r.toShort);
        EXPECT_EQ(longPiece->written.size(), r.toLong);
    }
    // A blocking write opens first; a piece that will not open stops it without an error of its own.
    shortPiece->openResult = false;
    clear_error();
    EXPECT_FALSE(device->write(std::vector<Byte>(7, B(0x10)), true));
    EXPECT_EQ(errcode, ERR_NONE);
    EXPECT_EQ(shortPiece->written.size(), 1u);
    EXPECT_EQ(longPiece->opens.load(), 0);
}

TEST_F(CombinerBusTest, ReadsOfEveryPieceAreMergedWhileSomeoneListens) {
    auto p1 = PieceChannel::piece("/d/1", "/d", 1, 3);
    auto p2 = PieceChannel::piece("/d/2", "/d", 2, 3);
    auto device = std::make_shared<CombinerDevice>(std::weak_ptr<CombinerBus>(), p1);
    Reads reads;
    ASSERT_TRUE(reads.subscribe(device, Delivery::Immediate));
    device->add_piece(p2);  // a piece joining while reading is listened to as well
    p1->read({B(1)});
    p2->read({B(2)});
    EXPECT_EQ(reads.got, (std::vector<std::vector<Byte>>{{B(1)}, {B(2)}}));
    reads.unsubscribe(device);
    EXPECT_EQ(p1->readers(), 0u);
    EXPECT_EQ(p2->readers(), 0u);
}

TEST_F(CombinerBusTest, PowerChangesAndVerificationPassThrough) {
    bus_->onPowerChange(true);
    bus_->onPowerChange(false);
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"sleep", "wake"}));
    auto p1 = PieceChannel::piece("/d/1", "/d", 1, 3);
    auto p2 = PieceChannel::piece("/d/2", "/d", 2, 3);
    CombinerDevice device({}, p1);
    device.add_piece(p2);
    p1->verifyResult = false;
    EXPECT_FALSE(device.verify_connection_following_timeout());
    EXPECT_TRUE(device.connected());
}

// The manager wraps a bus that reports pieces in the combiner, one that hides pairing in the pairing
// bus, and leaves the system's kind of bus as it is.
TEST_F(CombinerBusTest, TheManagerWrapsOnlyBusesThatAskForIt) {
    struct Row {
        std::string what;
        bool pieces, radios;
        std::string channel;  // the path the manager is offered
    } rows[] = {
        {"plain", false, false, "/d/1"}, {"pieces", true, false, "/d"}, {"pairing", false, true, "/d/1"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        cdevio.reopen_for_testing();
        auto base = std::make_shared<ScriptedBus>();
        base->pieces = r.pieces;
        base->channels = {r.pieces ? PieceChannel::piece("/d/1", "/d", 3, 1)
                                   : std::make_shared<PieceChannel>("/d/1")};
        auto radio = std::make_shared<FakeRadio>();
        if (r.radios) base->radios = {radio};
        std::vector<std::shared_ptr<IHardwareDevice>> offered;
        DeviceManager::set_bus_factory([base](std::shared_ptr<DeviceManager>) { return base; });
        DeviceManager::set_device_factory_for_testing([&](std::shared_ptr<DeviceManager>,
                                                          std::shared_ptr<IHardwareDevice> c,
                                                          const ReceiverInfo*) -> std::shared_ptr<IDevice> {
            offered.push_back(c);
            return nullptr;
        });
        EXPECT_TRUE(cdevio.config_set(ConfigItem::UsbDevices, true));
        cdevio.devices();
        ASSERT_EQ(offered.size(), 1u);
        EXPECT_EQ(offered[0]->path(), r.channel);
        EXPECT_EQ(std::dynamic_pointer_cast<CombinerDevice>(offered[0]) != nullptr, r.pieces);
        EXPECT_EQ(std::dynamic_pointer_cast<PairingDevice>(offered[0]) != nullptr, r.radios);
        cdevio.reopen_for_testing();
        DeviceManager::set_bus_factory(nullptr);
        DeviceManager::set_device_factory_for_testing(nullptr);
    }
}
