// The Bluetooth LE central against virtual peripherals: state, scanning, connections, GATT, and that
// every callback arrives on the main loop after the call that caused it.
#include <gtest/gtest.h>

#include <thread>

#include "platform/bluetooth/Bluetooth.h"
#include "platform/bluetooth/LowEnergy.h"
#include "platform/core/RunLoop.h"

using namespace platform::bluetooth::le;
using platform::RunLoop;

namespace {

const Uuid kService = "0001AAAA-0000-1000-8000-00805F9B34FB";
const Uuid kReport = "0002aaaa-0000-1000-8000-00805f9b34fb";
const Uuid kInfo = "180A";
const Uuid kSerial = "2a25";

// Every callback as a line of text; checks that it runs on the main thread.
struct Recorder : CentralManagerDelegate, PeripheralDelegate {
    std::vector<std::string> log;
    std::vector<std::shared_ptr<Peripheral>> found;
    std::vector<std::pair<AdvertisementData, int>> adverts;
    void add(std::string line) {
        EXPECT_TRUE(RunLoop::isMainThread());
        log.push_back(std::move(line));
    }
    void centralManagerDidUpdateState(const std::shared_ptr<CentralManager>& c) override {
        add("state " + std::to_string(static_cast<int>(c->state())));
    }
    void didDiscoverPeripheral(const std::shared_ptr<CentralManager>&, const std::shared_ptr<Peripheral>& p,
                               const AdvertisementData& data, int rssi) override {
        add("found " + p->identifier());
        found.push_back(p);
        adverts.emplace_back(data, rssi);
    }
    void didConnectPeripheral(const std::shared_ptr<CentralManager>&,
                              const std::shared_ptr<Peripheral>& p) override {
        add("connected " + p->identifier());
    }
    void didDisconnectPeripheral(const std::shared_ptr<CentralManager>&, const std::shared_ptr<Peripheral>& p,
                                 int error) override {
        add("disconnected " + p->identifier() + " " + std::to_string(error));
    }
    void didFailToConnectPeripheral(const std::shared_ptr<CentralManager>&,
                                    const std::shared_ptr<Peripheral>& p, int) override {
        add("failed " + p->identifier());
    }
    void didDiscoverServices(const std::shared_ptr<Peripheral>& p, int error) override {
        std::string line = "services " + std::to_string(error);
        for (auto& s : p->services()) line += " " + s->uuid().representativeString();
        add(line);
    }
    void didDiscoverCharacteristics(const std::shared_ptr<Peripheral>&, const std::shared_ptr<Service>& s,
                                    int error) override {
        std::string line = "characteristics " + std::to_string(error);
        for (auto& c : s->characteristics()) line += " " + c->uuid().representativeString();
        add(line);
    }
    void didUpdateValue(const std::shared_ptr<Peripheral>&, const std::shared_ptr<Characteristic>& c,
                        int error) override {
        const Bytes v = c->value();
        add("value " + c->uuid().representativeString() + " " + std::to_string(error) + " " +
            std::string(v.begin(), v.end()));
    }
    void didWriteValue(const std::shared_ptr<Peripheral>&, const std::shared_ptr<Characteristic>& c,
                       int error) override {
        add("wrote " + c->uuid().representativeString() + " " + std::to_string(error));
    }
    void didUpdateNotificationState(const std::shared_ptr<Peripheral>&,
                                    const std::shared_ptr<Characteristic>& c, int error) override {
        add(std::string("notify ") + (c->isNotifying() ? "on " : "off ") + std::to_string(error));
    }
};

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

class LowEnergyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RunLoop::main()->resetForTesting();
        platform::bluetooth::resetForTesting();
        recorder_ = std::make_shared<Recorder>();
    }
    void TearDown() override {
        central_.reset();
        platform::bluetooth::resetForTesting();
        RunLoop::main()->resetForTesting();
    }
    void drain() {
        while (RunLoop::main()->runOnce()) {
        }
    }
    std::shared_ptr<VirtualPeripheral> remote(const std::string& id, bool linked = true) {
        auto p = std::make_shared<VirtualPeripheral>(id, "Remote " + id);
        p->addCharacteristic(kInfo, kSerial, kPropertyRead, text("SN-" + id));
        p->addCharacteristic(kService, kReport,
                             kPropertyNotify | kPropertyWriteWithoutResponse | kPropertyWrite);
        p->setLinkedToSystem(linked);
        addPeripheral(p);
        return p;
    }
    std::shared_ptr<CentralManager> central() {
        if (!central_) central_ = CentralManager::create(recorder_);
        return central_;
    }
    // Connects and discovers everything; returns the report characteristic.
    std::shared_ptr<Characteristic> connectAll(const std::shared_ptr<Peripheral>& p) {
        p->setDelegate(recorder_);
        central()->connectPeripheral(p);
        drain();
        p->discoverServices({});
        drain();
        std::shared_ptr<Characteristic> report;
        for (auto& s : p->services()) {
            p->discoverCharacteristics({}, s);
            drain();
            for (auto& c : s->characteristics())
                if (c->uuid() == kReport) report = c;
        }
        recorder_->log.clear();
        return report;
    }
    std::shared_ptr<Recorder> recorder_;
    std::shared_ptr<CentralManager> central_;
};

}  // namespace

TEST_F(LowEnergyTest, UuidsCompareAsLowerCaseText) {
    EXPECT_EQ(Uuid("180A"), Uuid("180a"));
    EXPECT_EQ(kService.representativeString(), "0001aaaa-0000-1000-8000-00805f9b34fb");
    EXPECT_NE(kService, kReport);
}

TEST_F(LowEnergyTest, StateIsUnknownUntilTheMainLoopDeliversTheRadioState) {
    auto c = central();
    EXPECT_EQ(c->state(), ManagerState::Unknown);
    EXPECT_TRUE(c->retrieveConnectedPeripheralsWithServices({}).empty());  // not powered on yet
    drain();
    EXPECT_EQ(c->state(), ManagerState::PoweredOn);
    setRadioState(ManagerState::PoweredOff);
    EXPECT_EQ(c->state(), ManagerState::PoweredOn);  // not inside the call
    drain();
    EXPECT_EQ(recorder_->log, (std::vector<std::string>{"state 5", "state 4"}));
}

TEST_F(LowEnergyTest, ScanReportsAdvertisersOnceWithNameServiceDataAndSignal) {
    auto a = remote("A", false);
    auto b = remote("B", false);
    AdvertisementData data;
    data.localName = "Lumenor";
    data.serviceData[kService] = Bytes{1, 2, 3};
    a->setAdvertising(true, data, -42);
    b->setAdvertising(true, AdvertisementData{{}, {kInfo}, {}}, -70);  // another service only
    auto c = central();
    drain();
    c->scanForPeripherals({kService});
    c->scanForPeripherals({kService});  // a new scan reports again, but once
    drain();
    ASSERT_EQ(recorder_->found.size(), 2u);
    EXPECT_EQ(recorder_->found[0]->identifier(), "A");
    EXPECT_EQ(recorder_->found[0], recorder_->found[1]);  // one object per peripheral
    EXPECT_EQ(recorder_->adverts[0].first.localName, "Lumenor");
    EXPECT_EQ(recorder_->adverts[0].first.serviceData.at(kService), (Bytes{1, 2, 3}));
    EXPECT_EQ(recorder_->adverts[0].second, -42);
    // A peripheral that starts advertising during the scan is reported; none after the scan stopped.
    auto d = remote("D", false);
    d->setAdvertising(true, AdvertisementData{"", {kService}, {}});
    drain();
    EXPECT_EQ(recorder_->found.back()->identifier(), "D");
    EXPECT_EQ(recorder_->adverts.back().first.localName, "Remote D");  // the name when none is advertised
    c->stopScan();
    auto e = remote("E", false);
    e->setAdvertising(true, AdvertisementData{"", {kService}, {}});
    drain();
    EXPECT_EQ(recorder_->found.size(), 3u);
}

TEST_F(LowEnergyTest, AnAdvertiserIsReportedAgainOnlyWhenItsDataChanges) {
    auto a = remote("A", false);
    AdvertisementData data;
    data.localName = "Lumenor";
    a->setAdvertising(true, data);
    auto c = central();
    drain();
    c->scanForPeripherals({});
    a->setAdvertising(true, data);  // the same advertisement again
    drain();
    EXPECT_EQ(recorder_->found.size(), 1u);
    data.serviceData[kService] = Bytes{1, 8};  // a scan response with service data
    a->setAdvertising(true, data);
    drain();
    ASSERT_EQ(recorder_->found.size(), 2u);
    EXPECT_EQ(recorder_->adverts.back().first.serviceData.at(kService), (Bytes{1, 8}));
}

TEST_F(LowEnergyTest, SwitchingTheRadioOnTurnsOnlyAnOffRadioOn) {
    const std::pair<ManagerState, ManagerState> cases[] = {
        {ManagerState::PoweredOff, ManagerState::PoweredOn},       {ManagerState::PoweredOn, ManagerState::PoweredOn},
        {ManagerState::Unsupported, ManagerState::Unsupported},    {ManagerState::Unauthorized, ManagerState::Unauthorized},
        {ManagerState::Resetting, ManagerState::Resetting},
    };
    auto c = central();
    for (const auto& [before, after] : cases) {
        setRadioState(before);
        EXPECT_EQ(switchRadioOn(), after == ManagerState::PoweredOn);
        drain();
        EXPECT_EQ(c->state(), after);
    }
}

TEST_F(LowEnergyTest, ConnectedPeripheralsAreRetrievedByServiceAndConnectFailsWhenUnreachable) {
    remote("A");
    auto far = remote("F", false);
    auto c = central();
    drain();
    auto list = c->retrieveConnectedPeripheralsWithServices({kService});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->identifier(), "A");
    EXPECT_EQ(list[0]->name(), "Remote A");
    EXPECT_TRUE(c->retrieveConnectedPeripheralsWithServices({"fff0"}).empty());
    c->scanForPeripherals({});
    far->setAdvertising(true);
    drain();
    auto farPeripheral = recorder_->found.at(0);
    far->setAdvertising(false);
    c->connectPeripheral(list[0]);
    c->connectPeripheral(farPeripheral);
    EXPECT_EQ(list[0]->state(), PeripheralState::Connected);
    drain();
    EXPECT_EQ(recorder_->log, (std::vector<std::string>{"state 5", "found F", "connected A", "failed F"}));
}

TEST_F(LowEnergyTest, GattDiscoveryReadsWritesAndNotifications) {
    auto vp = remote("A");
    std::vector<std::tuple<std::string, Bytes, WriteType, bool>> got;
    vp->setWriteHandler([&](const Uuid& uuid, const Bytes& value, WriteType type) {
        got.emplace_back(uuid.representativeString(), value, type, RunLoop::isMainThread());
    });
    auto c = central();
    drain();
    auto p = c->retrieveConnectedPeripheralsWithServices({kService}).at(0);
    p->setDelegate(recorder_);
    c->connectPeripheral(p);
    drain();
    p->discoverServices({kInfo, kService});
    drain();
    ASSERT_EQ(p->services().size(), 2u);
    for (auto& s : p->services()) p->discoverCharacteristics({}, s);
    drain();
    auto serial = p->services()[0]->characteristics().at(0);
    auto report = p->services()[1]->characteristics().at(0);
    p->readValue(serial);
    EXPECT_TRUE(serial->value().empty());  // filled when the callback runs
    drain();
    EXPECT_EQ(recorder_->log,
              (std::vector<std::string>{
                  "state 5", "connected A", "services 0 180a " + kService.representativeString(),
                  "characteristics 0 2a25", "characteristics 0 " + kReport.representativeString(),
                  "value 2a25 0 SN-A"}));
    recorder_->log.clear();

    // Notifications reach the central only while switched on.
    EXPECT_FALSE(vp->notify(kReport, text("x")));
    p->setNotifyValue(true, report);
    EXPECT_TRUE(vp->hasListener(kReport));
    EXPECT_TRUE(vp->notify(kReport, text("hello")));
    p->readValue(report);  // not readable
    std::thread other([&] {
        p->writeValue(text("w1"), report, WriteType::WithoutResponse);
        p->writeValue(text("w2"), report, WriteType::WithResponse);
    });
    other.join();
    drain();
    EXPECT_EQ(recorder_->log,
              (std::vector<std::string>{"notify on 0", "value " + kReport.representativeString() + " 0 hello",
                                        "value " + kReport.representativeString() + " 2 hello",
                                        "wrote " + kReport.representativeString() + " 0"}));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(std::get<1>(got[0]), text("w1"));
    EXPECT_EQ(std::get<2>(got[0]), WriteType::WithoutResponse);
    EXPECT_FALSE(std::get<3>(got[0]));  // the peripheral gets writes on the writer's thread
    EXPECT_EQ(std::get<2>(got[1]), WriteType::WithResponse);
    EXPECT_EQ(vp->writes().size(), 2u);
    // A serial characteristic takes no writes.
    p->writeValue(text("no"), serial, WriteType::WithResponse);
    drain();
    EXPECT_EQ(recorder_->log.back(), "wrote 2a25 2");
    EXPECT_EQ(vp->writes().size(), 2u);
}

TEST_F(LowEnergyTest, LinkLossAndCancelEndConnectionsOnce) {
    auto vp = remote("A");
    auto c = central();
    drain();
    auto p = c->retrieveConnectedPeripheralsWithServices({}).at(0);
    auto report = connectAll(p);
    ASSERT_TRUE(report);
    p->setNotifyValue(true, report);
    drain();
    recorder_->log.clear();
    EXPECT_EQ(vp->connectionCount(), 1u);
    vp->setLinkedToSystem(false);
    vp->setLinkedToSystem(false);
    EXPECT_EQ(p->state(), PeripheralState::Disconnected);
    EXPECT_FALSE(vp->notify(kReport, text("lost")));
    drain();
    EXPECT_EQ(recorder_->log, (std::vector<std::string>{"disconnected A 3"}));
    EXPECT_TRUE(p->services().empty());
    // Operations on a disconnected peripheral fail in their callbacks; writes without response vanish.
    p->discoverServices({});
    p->writeValue(text("w"), report, WriteType::WithoutResponse);
    drain();
    EXPECT_EQ(recorder_->log.back(), "services 1");
    EXPECT_TRUE(vp->writes().empty());
    // Back again: the same object connects; a cancel disconnects without an error.
    vp->setLinkedToSystem(true);
    recorder_->log.clear();
    connectAll(p);
    c->cancelPeripheralConnection(p);
    c->cancelPeripheralConnection(p);
    drain();
    EXPECT_EQ(recorder_->log, (std::vector<std::string>{"disconnected A 0"}));
    EXPECT_EQ(vp->connectionCount(), 0u);
}

TEST_F(LowEnergyTest, RadioOffDropsConnectionsAndRemovedPeripheralsDisconnect) {
    auto vp = remote("A");
    auto vq = remote("B");
    auto c = central();
    drain();
    auto list = c->retrieveConnectedPeripheralsWithServices({});
    ASSERT_EQ(list.size(), 2u);
    for (auto& p : list) connectAll(p);
    removePeripheral("B");
    drain();
    EXPECT_EQ(recorder_->log, (std::vector<std::string>{"disconnected B 3"}));
    setRadioState(ManagerState::PoweredOff);
    drain();
    EXPECT_EQ(list[0]->state(), PeripheralState::Disconnected);
    EXPECT_EQ(vp->connectionCount(), 0u);
    EXPECT_EQ(recorder_->log.back(), "state 4");
    EXPECT_TRUE(c->retrieveConnectedPeripheralsWithServices({}).empty());
    c.reset();
    central_.reset();
    EXPECT_EQ(liveCentralCount(), 0u);
}

TEST_F(LowEnergyTest, CallbacksAfterTheCentralIsGoneAreDropped) {
    remote("A");
    auto c = central();
    drain();
    auto p = c->retrieveConnectedPeripheralsWithServices({}).at(0);
    c->connectPeripheral(p);
    central_.reset();
    c.reset();
    drain();
    EXPECT_EQ(recorder_->log, (std::vector<std::string>{"state 5"}));
}
