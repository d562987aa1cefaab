// Receiver pairing over the whole device layer: presenter receivers on the virtual HID registry, their
// pairing locks and slots as the simulated receivers keep them.
#include <gtest/gtest.h>

#include "CDevio.h"
#include "Devices/PZDeviceIdentification.h"
#include "Devices/PZDevicePairing.h"
#include "Devices/ZRUIDaemonInterface.h"
#include "IDevice.h"
#include "ReceiverPairingSupport.h"
#include "UI/PZUserMenuViewController.h"
#include "UI/PZUserMenuWindowController.h"
#include "platform/ui/Button.h"
#include "platform/ui/StatusItem.h"

namespace products = sim::products;

class DevicePairingTest : public ReceiverPairingTest {
  protected:
    static std::size_t listedReceivers() {
        std::size_t n = 0;
        for (const auto& d : devio::cdevio.devices())
            if (d && PZDeviceIdentification::isPresenterReceiverForPid(static_cast<std::uint32_t>(d->pid())))
                ++n;
        return n;
    }
};

TEST(DeviceIdentificationTest, NamesAndSetsOfTheProductIds) {
    using I = PZDeviceIdentification;
    struct Case {
        std::uint32_t pid;
        bool marvessa, quillon, receiver;
        std::optional<std::string> name, receiverName;
    };
    const Case cases[] = {
        {products::kLumenorWirelessPid, true, false, false, "Lumenor", std::nullopt},
        {products::kLumenorBlePid, true, false, false, "Lumenor", std::nullopt},
        {products::kLumenorModelId, true, false, false, "Lumenor", std::nullopt},
        {products::kCorvexWirelessPid, false, true, false, "Corvex", std::nullopt},
        {products::kCorvexModelId, false, true, false, "Corvex", std::nullopt},
        {products::kLumenorReceiverPid, false, false, true, std::nullopt, "LUMENOR"},
        {products::kCorvexReceiverPid, false, false, true, std::nullopt, "Corvex"},
        {0xC52B, false, false, false, std::nullopt, std::nullopt},
        {0, false, false, false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pid);
        EXPECT_EQ(I::isMarvessaDeviceForPid(c.pid), c.marvessa);
        EXPECT_EQ(I::isQuillonDeviceForPid(c.pid), c.quillon);
        EXPECT_EQ(I::isPresenterDeviceForPid(c.pid), c.marvessa || c.quillon);
        EXPECT_EQ(I::isPresenterReceiverForPid(c.pid), c.receiver);
        EXPECT_EQ(I::deviceNameForPid(c.pid), c.name);
        EXPECT_EQ(I::deviceNameForReceiverPid(c.pid), c.receiverName);
    }
}

TEST_F(DevicePairingTest, WithoutAReceiverEverythingIsEmptyAndNothingIsSent) {
    PZDevicePairing pairing;
    EXPECT_EQ(PZDevicePairing::receiverPid(), 0u);
    EXPECT_EQ(PZDevicePairing::howManyReceiversAvailable(), 0);
    EXPECT_EQ(pairing.pairedReceiverCount(), 0);
    EXPECT_EQ(PZDevicePairing::firstPairedDeviceName(), std::nullopt);
    pairing.setReceiverUnlocked(true);
    pairing.unlockReceiver();
    EXPECT_FALSE(pairing.receiverUnlocked());
    EXPECT_EQ(pairing.receiver(), nullptr);
}

// Without a remote, the menu's first page asks for what is missing: the receiver, or (one plugged in,
// its remote unpaired) the pairing.
TEST_F(DevicePairingTest, TheMenuWithoutARemoteAsksForTheReceiverOnlyWhenNoneIsPluggedIn) {
    const struct {
        bool receiver;
        const char* text;
    } cases[] = {{false, "Plug-in the receiver to get started."},
                 {true, "Pair your remote with the receiver to get started."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.receiver);
        if (c.receiver) {
            plug(products::kLumenorReceiverPid, false);
            ASSERT_TRUE(pumpUntil([] { return listedReceivers() == 1; }));
        }
        PZUserMenuWindowController menu;
        menu.statusItem().button().performClick();
        runFor(0.4);
        ASSERT_TRUE(menu.menuShowing());
        EXPECT_EQ(menu.userMenuController().info1Text().stringValue(), c.text);
    }
}

TEST_F(DevicePairingTest, CountsTwoReceiversAndUnlocksAndLocksOnlyTheOneListedFirst) {
    auto corvexRx = plug(products::kCorvexReceiverPid, true, sim::RemoteKind::Corvex);
    auto lumenorRx = plug(products::kLumenorReceiverPid, false);
    ASSERT_TRUE(pumpUntil([] { return listedReceivers() == 2; }));
    PZDevicePairing pairing;
    // Locking before any unlock sends nothing.
    pairing.setReceiverUnlocked(true);
    pairing.lockReceiver();
    EXPECT_FALSE(pairing.receiverUnlocked());

    EXPECT_EQ(PZDevicePairing::howManyReceiversAvailable(), 2);
    ASSERT_TRUE(pumpUntil([&] { return pairing.pairedReceiverCount() == 1; }));
    const std::uint32_t first = PZDevicePairing::receiverPid();
    EXPECT_TRUE(first == products::kCorvexReceiverPid || first == products::kLumenorReceiverPid);
    EXPECT_EQ(PZDevicePairing::firstPairedDeviceName(), std::optional<std::string>("Corvex"));

    pairing.unlockReceiver();
    EXPECT_TRUE(pairing.receiverUnlocked());
    auto& taken = first == products::kCorvexReceiverPid ? *corvexRx : *lumenorRx;
    auto& other = first == products::kCorvexReceiverPid ? *lumenorRx : *corvexRx;
    EXPECT_EQ(lockWrites(taken), (std::vector<std::string>{"unpair 1", "open"}));
    EXPECT_TRUE(taken.lockOpen());
    pairing.lockReceiver();
    EXPECT_FALSE(pairing.receiverUnlocked());
    EXPECT_FALSE(taken.lockOpen());
    EXPECT_EQ(lockWrites(taken), (std::vector<std::string>{"unpair 1", "open", "close"}));
    EXPECT_TRUE(lockWrites(other).empty());
}

TEST_F(DevicePairingTest, ANewRemotePairsWhileTheLockIsOpenAndIsNamed) {
    auto rx = plug(products::kLumenorReceiverPid, false);
    ASSERT_TRUE(pumpUntil([] { return listedReceivers() == 1; }));
    PZDevicePairing pairing;
    EXPECT_EQ(pairing.pairedReceiverCount(), 0);
    EXPECT_EQ(PZDevicePairing::firstPairedDeviceName(), std::nullopt);
    // Closed lock: the remote is refused.
    EXPECT_EQ(rx->pairThroughLock(sim::PresenterRemote::create(sim::RemoteKind::Lumenor)), -1);

    pairing.unlockReceiver();
    ASSERT_TRUE(rx->lockOpen());
    EXPECT_EQ(rx->pairThroughLock(sim::PresenterRemote::create(sim::RemoteKind::Lumenor)), 0);
    EXPECT_FALSE(rx->lockOpen());
    ASSERT_TRUE(pumpUntil([&] { return pairing.pairedReceiverCount() == 1; }));
    // The registry does not know the remote: its product id names it.
    EXPECT_EQ(PZDevicePairing::firstPairedDeviceName(), std::optional<std::string>("Lumenor"));
    pairing.lockReceiver();
    EXPECT_FALSE(pairing.receiverUnlocked());
}

TEST_F(DevicePairingTest, ConnectedDevicesAreCountedThroughTheDaemonsServerInThisProcess) {
    // Without the server the count is 0 (and the client retries in the background).
    EXPECT_EQ(PZDevicePairing::howManyDevicesAreConnected(), 0);
    ZRDaemonAPI::instance().installServer();
    for (auto [pid, address] : {std::pair{std::uint32_t{products::kLumenorWirelessPid}, "dev-a"},
                                {std::uint32_t{products::kCorvexBlePid}, "dev-b"},
                                {0x1234u, "other-maker-device"}}) {
        auto record = std::make_shared<ZRDeviceInfo>(pid, address, 2);
        record->setName("remote");
        record->setConnState(ZRConnStateConnectedValue);
        ZRDaemonAPI::instance().addDeviceInfoForTesting(record);
    }
    ASSERT_EQ(ZRDaemonAPI::instance().getDeviceInfoList().size(), 3u);
    EXPECT_EQ(PZDevicePairing::howManyDevicesAreConnected(), 2);
}
