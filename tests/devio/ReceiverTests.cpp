#include <algorithm>
#include <map>
#include <mutex>

#include "CDevio.h"
#include "KRN10Command.h"
#include "MacOSTestSupport.h"
#include "OmniraBus.h"
#include "OmniraDevice.h"
#include "simulator/HidAttachment.h"
#include "simulator/ReceiverModel.h"
#include "simulator/RemoteModel.h"

using namespace devio;
using sim::ReceiverModel;
using sim::RemoteModel;

namespace {

constexpr const char* kReceiverPath =
    "IOService:/AppleACPI/XHC1@14/USB Receiver@14100000/IOUSBHostInterface@2/Rx";

std::string hex(const std::vector<Byte>& b) {
    return toHex(b);
}

struct HostSink : Subscriber<IDeviceManager::ArrivalRemoval>,
                  Subscriber<IDeviceManager::UnreportedError>,
                  Subscriber<IReceiver::LockingChange> {
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<int> errors;
    void onDeviceArrival(std::shared_ptr<IDevice> d) override { add("+" + d->path()); }
    void onDeviceRemoval(std::shared_ptr<IDevice> d) override { add("-" + d->path()); }
    void onUnreportedError(const char* loc, ErrorCode code, const char*, unsigned long) override {
        std::lock_guard<std::mutex> lock(mutex);
        errors.push_back(code);
        events.push_back(std::string("error ") + loc);
    }
    void onLockingChange(std::shared_ptr<IDevice>, IReceiver::LockingChange::State s,
                         IReceiver::LockingChange::ErrorType e) override {
        add("lock " + std::to_string(s) + " " + std::to_string(e));
    }
    void add(std::string s) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(s));
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        events.clear();
        errors.clear();
    }
};

// Records what a device reports to the host (queued, so on the main loop).
struct ReportSink : Subscriber<IDevice::Report> {
    std::vector<std::pair<std::string, int>> reports;
    void onReport(const std::vector<Byte>& r, unsigned int, unsigned int, IDevice::ReportType type) override {
        if (type == IDevice::Notification)
            reports.emplace_back(hex(std::vector<Byte>(r.begin() + 2, r.end())), type);
    }
};

}  // namespace

class ReceiverTest : public macos_test::MacOSTest {
  protected:
    void SetUp() override {
        MacOSTest::SetUp();
        timing::set_scale(0.05);  // time-outs of silent slots: 150 ms instead of 3 s
    }
    void TearDown() override {
        sink_.reset();
        cdevio.reopen_for_testing();
        attachments_.clear();
        MacOSTest::TearDown();
    }

    std::shared_ptr<ReceiverModel> plugReceiver(std::uint32_t pid = 0xC510) {
        auto rx = std::make_shared<ReceiverModel>(pid);
        sim::HidAttachment::Options o;
        o.productId = pid;
        o.product = "USB Receiver";
        o.transport = "USB";
        o.registryPath = kReceiverPath;
        attachments_.push_back(sim::HidAttachment::plug(rx, o));
        return rx;
    }
    std::shared_ptr<RemoteModel> remote(std::uint32_t pid, const std::string& name = "Remote") {
        auto r = std::make_shared<RemoteModel>(0xFF, pid, name);
        notifyIndex_ = static_cast<std::uint8_t>(
            r->addFeature(0x1B04, [](std::uint8_t, const sim::Frame&, std::uint8_t) {
                return sim::Answer::data({0, 0, 0});
            }));
        return r;
    }
    // The host's start sequence: switches, pump, arrivals subscription, initial listing.
    std::vector<std::shared_ptr<IDevice>> startHost(bool usbDevices = false) {
        cdevio.config_set(ConfigItem::UsbDevices, usbDevices);
        cdevio.config_set(ConfigItem::ReceiverDevices, true);
        cdevio.config_set(ConfigItem::BluetoothDevices, true);
        cdevio.config_set(ConfigItem::BluetoothLeDevices, true);
        host();
        sink_ = std::make_unique<HostSink>();
        std::shared_ptr<IDeviceManager> m = cdevio;
        sink_->Subscriber<IDeviceManager::UnreportedError>::subscribe(m, Delivery::Immediate);
        EXPECT_TRUE(sink_->Subscriber<IDeviceManager::ArrivalRemoval>::subscribe(m, Delivery::Queued));
        return cdevio.devices();
    }
    std::shared_ptr<OmniraBus> receiverObject() {
        for (auto& d : cdevio.devices())
            if (auto r = std::dynamic_pointer_cast<OmniraBus>(d)) return r;
        return nullptr;
    }
    std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (auto& d : cdevio.devices()) out.push_back(d->path());
        return out;
    }
    std::shared_ptr<IDevice> deviceAt(const std::string& path) {
        for (auto& d : cdevio.devices())
            if (d->path() == path) return d;
        return nullptr;
    }
    // Register commands the receiver received, as hex, from index `from` on.
    std::vector<std::string> registerTraffic(const std::shared_ptr<ReceiverModel>& rx, std::size_t from = 0) {
        std::vector<std::string> out;
        auto cmds = rx->commands();
        for (std::size_t i = from; i < cmds.size(); ++i)
            out.push_back(hex(std::vector<Byte>(cmds[i].begin(), cmds[i].begin() + 7)));
        return out;
    }
    void settle() {
        for (auto& a : attachments_) a->drain();
        drainMain();
    }

    std::vector<std::shared_ptr<sim::HidAttachment>> attachments_;
    std::unique_ptr<HostSink> sink_;
    std::uint8_t notifyIndex_ = 0;
};

TEST_F(ReceiverTest, StartupEnumeratesPairedRemotesAndAnnouncesThemThroughTheManager) {
    auto rx = plugReceiver();
    rx->pair(remote(0xB012), 0, false);
    rx->pair(remote(0xB013), 2, false);
    startHost();
    ASSERT_TRUE(receiverObject());
    const std::string rxPath = receiverObject()->path();
    EXPECT_EQ(paths(), (std::vector<std::string>{rxPath, rxPath + ":0", rxPath + ":2"}));
    auto slot = deviceAt(rxPath + ":2");
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->bus_type(), BusType::Receiver);
    EXPECT_EQ(slot->bus_port(), 3);
    EXPECT_EQ(slot->pid(), 0xB013);
    // Notification bit set once, connection read, announce-all; no mismatch.
    auto traffic = registerTraffic(rx);
    ASSERT_GE(traffic.size(), 4u);
    EXPECT_EQ(traffic[0], "10FF8100000000");
    EXPECT_EQ(traffic[1], "10FF8000000100");
    EXPECT_EQ(traffic[2], "10FF8102000000");
    EXPECT_EQ(traffic[3], "10FF8002020000");
    settle();
    for (auto e : sink_->errors) EXPECT_NE(e, 65);
}

TEST_F(ReceiverTest, RuntimePairingUnpairingAndLinkChanges) {
    auto rx = plugReceiver();
    rx->pair(remote(0xB012), 0, false);
    startHost();
    const std::string rxPath = receiverObject()->path();
    rx->pair(remote(0xB014), 3);  // announced at run time
    ASSERT_TRUE(pumpUntil([&] { return sink_->all().size() >= 1; }));
    settle();
    EXPECT_EQ(sink_->all(), (std::vector<std::string>{"+" + rxPath + ":3"}));
    auto slotChannel = receiverObject()->slot_device(3);
    ASSERT_TRUE(slotChannel);
    // The link notices reach the slot on the receiver channel's reader thread.
    rx->setLinkUp(3, false);  // switched off: the slot device stays, link down
    EXPECT_TRUE(pumpUntil([&] { return !slotChannel->connected(); }));
    rx->setLinkUp(3, true);
    EXPECT_TRUE(pumpUntil([&] { return slotChannel->connected(); }));
    settle();
    EXPECT_EQ(receiverObject()->slot_device(3), slotChannel);  // same object, no new arrival
    rx->unpair(3);
    ASSERT_TRUE(pumpUntil([&] { return sink_->all().size() >= 2; }));
    settle();
    EXPECT_EQ(sink_->all(), (std::vector<std::string>{"+" + rxPath + ":3", "-" + rxPath + ":3"}));
    EXPECT_EQ(paths(), (std::vector<std::string>{rxPath, rxPath + ":0"}));
}

TEST_F(ReceiverTest, CountMismatchGivesThreeAttemptsWithCode65Each) {
    auto rx = plugReceiver();
    rx->pair(remote(0xB012), 0, false);
    rx->pair(remote(0xB013), 1, false);
    rx->overrideConnectedCount(3);  // says 3, announces 2
    startHost();
    settle();
    EXPECT_EQ(std::count(sink_->errors.begin(), sink_->errors.end(), 65), 3);
    EXPECT_EQ(paths().size(), 3u);  // the two devices found are kept, with the receiver
}

TEST_F(ReceiverTest, SwitchedOffRemoteIsAnnouncedButNotCountedSoEnumerationMatches) {
    auto rx = plugReceiver();
    rx->pair(remote(0xB012), 0, false);
    rx->pair(remote(0xB013), 1, false);
    rx->setLinkUp(1, false, false);
    startHost();
    settle();
    EXPECT_EQ(std::count(sink_->errors.begin(), sink_->errors.end(), 65), 0);
    EXPECT_EQ(paths().size(), 3u);
    EXPECT_FALSE(receiverObject()->slot_device(1)->connected());
}

TEST_F(ReceiverTest, EmptyReceiverEnumeratesWithoutError) {
    plugReceiver();
    auto list = startHost();
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(errcode, ERR_NONE);
}

TEST_F(ReceiverTest, ReactivationWithUnchangedPairingsKeepsObjectsAndRaisesNothing) {
    auto rx = plugReceiver();
    rx->pair(remote(0xB012), 0, false);
    startHost();
    settle();
    auto before = receiverObject()->slot_device(0);
    sink_->clear();
    cdevio.set_active(false);
    settle();
    cdevio.set_active(true);
    settle();
    EXPECT_EQ(receiverObject()->slot_device(0), before);
    EXPECT_TRUE(sink_->all().empty());
    // Paired anew while the host was away: every old device leaves, every current one arrives.
    cdevio.set_active(false);
    settle();
    rx->unpair(0, false);
    rx->pair(remote(0xB099), 0, false);
    cdevio.set_active(true);
    settle();
    const std::string rxPath = receiverObject()->path();
    EXPECT_EQ(sink_->all(), (std::vector<std::string>{"-" + rxPath + ":0", "+" + rxPath + ":0"}));
    EXPECT_EQ(deviceAt(rxPath + ":0")->pid(), 0xB099);
}

TEST_F(ReceiverTest, RegisterOperations) {
    auto rx = plugReceiver(0xC511);  // two slots
    rx->pair(remote(0xB012), 0, false);
    startHost();
    auto bus = receiverObject();
    ASSERT_TRUE(bus);
    EXPECT_TRUE(bus->pairing_method());
    rx->setActivity(0, 0x2A);
    EXPECT_TRUE(bus->get_activity());
    EXPECT_EQ(bus->slot_device(0)->activity(), 0x2Au);
    EXPECT_EQ(bus->devname(0), "Remote");

    struct Case {
        const char* what;
        std::function<bool()> op;
        std::vector<std::string> sent;
    } cases[] = {
        {"bits already set: one read, no write",
         [&] { return bus->short_register_bit_operation(B(0), B(0), B(0x01), B(0), B(0), B(0), B(0)); },
         {"10FF8100000000"}},
        {"software present set",
         [&] { return bus->set_software_present(); },
         {"10FF8100000000", "10FF8000000900"}},
        {"software present again: nothing", [&] { return bus->set_software_present(); }, {}},
        {"shutdown clears it", [&] { return bus->shutdown(); }, {"10FF8100000000", "10FF8000000100"}},
        {"shutdown without presence: nothing", [&] { return bus->shutdown(); }, {}},
        {"open lock", [&] { return bus->open_lock(); }, {"10FF80B2010000"}},
        {"close lock", [&] { return bus->close_lock(); }, {"10FF80B2020000"}},
        {"unpair index 1", [&] { return bus->unpair(1); }, {"10FF80B2030100"}},
        {"config pending slot 1",
         [&] { return bus->set_config_pending(1); },
         {"10FF8103000000", "10FF8003020000"}},
        {"config pending slot 1 again still writes",
         [&] { return bus->set_config_pending(1); },
         {"10FF8103000000", "10FF8003020000"}},
        {"activity", [&] { return bus->get_activity(); }, {"10FF83B3000000"}},
    };
    for (auto& c : cases) {
        const auto from = rx->commands().size();
        EXPECT_TRUE(c.op()) << c.what;
        EXPECT_EQ(registerTraffic(rx, from), c.sent) << c.what;
    }

    KRN10Command krn;
    int count = -1, second = -1;
    EXPECT_FALSE(krn.read_receiver_connection_state(nullptr, &count, &second));
    EXPECT_EQ(errcode, 19);
    EXPECT_STREQ(errcode_str, "null device pointer passed to read_receiver_connection_state!");
    EXPECT_EQ(count, -1);
    EXPECT_TRUE(krn.read_receiver_connection_state(bus.get(), &count, &second));
    EXPECT_EQ(count, 0);  // the one remote was unpaired above
}

TEST_F(ReceiverTest, ForeignRegisterZeroWriteIsReassertedOnceOnTheMainLoop) {
    auto rx = plugReceiver();
    rx->pair(remote(0xB012), 0, false);
    startHost();
    auto bus = receiverObject();
    ASSERT_TRUE(bus->set_software_present());
    settle();
    const auto from = rx->commands().size();
    rx->writeFlagsAsOtherProgram({0x00, 0x06, 0x00});  // another program drops our bits
    ASSERT_TRUE(pumpUntil([&] { return rx->registerValue(0x00)[1] == 0x0F; }));
    settle();
    EXPECT_EQ(registerTraffic(rx, from),
              (std::vector<std::string>{"10FF8100000000", "10FF8000000F00",
                                        // our own write's echo: one read, nothing more
                                        "10FF8100000000"}));
}

TEST_F(ReceiverTest, LockNoticeRaisesLockingChange) {
    auto rx = plugReceiver();
    startHost();
    auto bus = receiverObject();
    std::shared_ptr<IReceiver> receiver = bus;
    sink_->Subscriber<IReceiver::LockingChange>::subscribe(receiver, Delivery::Queued);
    rx->sendLockNotice(1, 0);
    ASSERT_TRUE(pumpUntil([&] { return !sink_->all().empty(); }));
    EXPECT_EQ(sink_->all(), (std::vector<std::string>{"lock 1 0"}));
}

TEST_F(ReceiverTest, SlotCommandsCarryTheSlotIndexAndRepliesAreRoutedBack) {
    auto rx = plugReceiver();
    auto r = remote(0xB012);
    rx->pair(r, 2, false);
    startHost();
    auto slot = deviceAt(receiverObject()->path() + ":2");
    ASSERT_TRUE(slot);
    r->clearCommands();
    auto feature = slot->feature_by_id(0x1B04);  // a Root lookup through the receiver
    ASSERT_TRUE(feature);
    EXPECT_EQ(feature->feature_index(), notifyIndex_);
    auto cmds = r->commands();
    ASSERT_FALSE(cmds.empty());
    for (auto& c : cmds) EXPECT_EQ(U(c[1]), 3u);  // slot 2 is device index 3 on the wire
}

TEST_F(ReceiverTest, SameButtonPressGivesTheSameEventsBehindAReceiverAndDirectly) {
    auto rx = plugReceiver();
    auto behind = remote(0xB012);
    rx->pair(behind, 0, false);
    auto direct = remote(0xB012);
    sim::HidAttachment::Options o;
    o.productId = 0xB012;
    o.transport = "USB";  // the same remote on a cable
    attachments_.push_back(sim::HidAttachment::plug(direct, o));
    startHost(true);
    auto slotDevice = deviceAt(receiverObject()->path() + ":0");
    std::shared_ptr<IDevice> directDevice;
    for (auto& d : cdevio.devices())
        if (d->bus_type() == BusType::Usb && d->pid() == 0xB012) directDevice = d;
    ASSERT_TRUE(slotDevice);
    ASSERT_TRUE(directDevice);
    ReportSink viaReceiver, viaDirect;
    viaReceiver.subscribe(slotDevice, Delivery::Queued);
    viaDirect.subscribe(directDevice, Delivery::Queued);
    // Both devices have their feature table loaded before the press.
    ASSERT_TRUE(slotDevice->feature_by_id(0x1B04));
    ASSERT_TRUE(directDevice->feature_by_id(0x1B04));
    for (auto& model : {behind, direct})
        model->notifyFeature(0x1B04, 0, devio::bytes({0x00, 0xD9, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(pumpUntil([&] { return viaReceiver.reports.size() == 1 && viaDirect.reports.size() == 1; }));
    EXPECT_EQ(viaReceiver.reports, viaDirect.reports);
}
