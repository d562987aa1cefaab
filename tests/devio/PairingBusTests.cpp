// The pairing layer: paired devices over changing channels, "paired.xml", radios, monitors, unpairing.
#include <filesystem>
#include <fstream>

#include "DevioTestSupport.h"
#include "PairingBus.h"
#include "PairingDevice.h"
#include "TransportFakes.h"
#include "platform/core/Paths.h"

using namespace transport_test;

namespace {

const std::string kDir = "~/Library/Application Support/Velmora/";

std::string readText(const std::string& file) {
    std::ifstream in(platform::hostPath(file));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeText(const std::string& file, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(platform::hostPath(file)).parent_path());
    std::ofstream(platform::hostPath(file)) << text;
}

class PairingBusTest : public DevioTest {
  protected:
    void SetUp() override {
        DevioTest::SetUp();
        manager_ = cdevio.getimpl();
        base_ = std::make_shared<ScriptedBus>();
        radio_ = std::make_shared<FakeRadio>();
        base_->radios = {radio_};
        std::filesystem::create_directories(platform::hostPath(kDir));  // the host makes its data folder
    }
    void TearDown() override {
        if (bus_) events_.Subscriber<IHardwareBus::PlugUnplug>::unsubscribe(bus_);
        bus_.reset();
        manager_.reset();
        DevioTest::TearDown();
    }
    std::shared_ptr<PairingBus> start(bool item2 = true, bool item3 = false) {
        manager_->config_set(ConfigItem::BleAttach, item2);
        manager_->config_set(ConfigItem::BleWrite, item3);
        if (bus_) events_.Subscriber<IHardwareBus::PlugUnplug>::unsubscribe(bus_);
        bus_ = std::make_shared<PairingBus>(manager_, base_);
        EXPECT_TRUE(events_.Subscriber<IHardwareBus::PlugUnplug>::subscribe(bus_, Delivery::Immediate));
        return bus_;
    }
    // A channel whose device the radio knows.
    std::shared_ptr<PieceChannel> paired(const std::string& path, const std::string& id, unsigned pid,
                                         const std::string& name, BusType type = BusType::Bluetooth,
                                         int kind = static_cast<int>(BusType::Bluetooth)) {
        auto c = std::make_shared<PieceChannel>(path);
        c->pid_ = pid;
        c->name_ = name;
        c->type_ = type;
        auto bt = std::make_shared<FakeBtDevice>(id);
        bt->kind_ = kind;
        bt->linked = true;
        radio_->byPath[path] = bt;
        bt_[path] = bt;
        return c;
    }
    std::string file() const { return kDir + PairingBus::kPairedFile; }
    std::shared_ptr<devio::DeviceManager> manager_;
    std::shared_ptr<ScriptedBus> base_;
    std::shared_ptr<FakeRadio> radio_;
    std::map<std::string, std::shared_ptr<FakeBtDevice>> bt_;
    std::shared_ptr<PairingBus> bus_;
    BusEvents events_;
};

}  // namespace

TEST_F(PairingBusTest, PairedXmlRoundTrip) {
    auto a = paired("/Bluetooth/b", "B", 0xB015, "Remote <B> & \"co\"");
    auto le = paired("/Bluetooth/a", "A", 0xB3A1, "Lumenor", BusType::BlekorLe,
                     static_cast<int>(BusType::BluetoothLe));
    auto usb = std::make_shared<PieceChannel>("/usb/c");  // no Bluetooth device: never written
    base_->channels = {a, le, usb};
    start(true, true);
    EXPECT_EQ(bus_->devices().size(), 3u);
    bus_->persistent_data_directory(kDir);
    EXPECT_EQ(
        readText(file()),
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<devices>\n"
        "\t<device path=\"/Bluetooth/a\" pid=\"B3A1\" name=\"Lumenor\" radio=\"radio-A\" "
        "interface=\"blekor\"/>\n"
        "\t<device path=\"/Bluetooth/b\" pid=\"B015\" name='Remote &lt;B&gt; &amp; \"co\"' radio=\"radio-A\" "
        "interface=\"bluetooth\"/>\n"
        "</devices>\n\n");
    // Written whole in one step: nothing else is left in the folder.
    std::size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(platform::hostPath(kDir)))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1u);

    // The next run: the remotes are away, the radio still knows them; the file brings them back.
    events_.take();
    base_->channels.clear();
    start(true, true);
    bus_->devices();
    bus_->persistent_data_directory(kDir);
    auto devices = bus_->paired();
    ASSERT_EQ(devices.size(), 2u);
    auto b = devices.at("/Bluetooth/b");
    EXPECT_EQ(b->pid(), 0xB015u);
    EXPECT_EQ(b->pairing(), "radio-A");
    EXPECT_EQ(b->name(), "Remote <B> & \"co\"");
    EXPECT_FALSE(b->data_connection());
    EXPECT_EQ(devices.at("/Bluetooth/a")->bus_port(), 2u);  // LE through the protocol's own transport
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"plug /Bluetooth/a", "plug /Bluetooth/b"}));
}

TEST_F(PairingBusTest, DamagedFilesAreIgnoredWithAnErrorAndRewritten) {
    struct Row {
        std::string what, text;
        std::size_t restored;
        bool error;
    } rows[] = {
        {"not XML", "<devices><device path=", 0, true},
        {"product id not hexadecimal",
         "<devices><device path=\"/p\" pid=\"XYZ\" name=\"n\" radio=\"r\" interface=\"bluetooth\"/>"
         "<device path=\"/q\" pid=\"B016\" name=\"n\" radio=\"r\" interface=\"bluetooth\"/></devices>",
         1, true},
        {"a zero character in a value",
         "<devices><device path=\"/p\" pid=\"B015\" name=\"n&#0;x\" radio=\"r\" interface=\"bluetooth\"/>"
         "<device path=\"/q\" pid=\"B016\" name=\"n\" radio=\"r\" interface=\"bluetooth\"/></devices>",
         1, true},
        {"an attribute missing",
         "<devices><device path=\"/p\" pid=\"B015\" name=\"n\" radio=\"r\"/></devices>", 0, false},
        {"a sibling of another name",
         "<devices><device path=\"/p\" pid=\"B015\" name=\"n\" radio=\"r\" "
         "interface=\"bluetooth\"/><other path=\"/q\" pid=\"1\" name=\"m\" radio=\"r\" "
         "interface=\"bluetooth\"/></devices>",
         2, false},
        {"unknown to every radio",
         "<devices><device path=\"/gone\" pid=\"1\" name=\"n\" radio=\"r\" "
         "interface=\"bluetooth\"/></devices>",
         0, false},
        {"nested too deep",
         [] {
             std::string t;
             for (int i = 0; i < 20; ++i) t += "<devices>";
             for (int i = 0; i < 20; ++i) t += "</devices>";
             return t;
         }(),
         0, true},
    };
    paired("/p", "P", 1, "p");
    paired("/q", "Q", 2, "q");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        writeText(file(), r.text);
        start();
        clear_error();
        bus_->persistent_data_directory(kDir);
        EXPECT_EQ(bus_->paired().size(), r.restored);
        EXPECT_EQ(errcode != ERR_NONE, r.error);
        // Rewritten from what was understood: the next read is clean.
        start();
        clear_error();
        bus_->persistent_data_directory(kDir);
        EXPECT_EQ(errcode, ERR_NONE);
        EXPECT_EQ(bus_->paired().size(), r.restored);
    }
}

TEST_F(PairingBusTest, LeEntriesMustMatchTheWriteSwitch) {
    paired("/le", "L", 0xB3A1, "le", BusType::BluetoothLe, static_cast<int>(BusType::BluetoothLe));
    for (auto [item3, interface, kept] :
         {std::tuple{false, "blekor", false}, std::tuple{false, "blekorrin", true},
          std::tuple{true, "blekor", true}, std::tuple{true, "bluetooth", false}}) {
        SCOPED_TRACE(std::string(interface) + (item3 ? " item 3" : ""));
        writeText(
            file(),
            std::string("<devices><device path=\"/le\" pid=\"B3A1\" name=\"le\" radio=\"r\" interface=\"") +
                interface + "\"/></devices>");
        start(true, item3);
        bus_->persistent_data_directory(kDir);
        EXPECT_EQ(bus_->paired().size(), kept ? 1u : 0u);
        EXPECT_EQ(readText(file()).find("/le") != std::string::npos,
                  kept);  // a dropped entry leaves the file
    }
}

TEST_F(PairingBusTest, EmptyListAndNoDirectory) {
    start();
    bus_->persistent_data_directory("");
    bus_->write_data();
    EXPECT_FALSE(std::filesystem::exists(platform::hostPath(file())));
    bus_->persistent_data_directory(kDir);
    EXPECT_EQ(readText(file()), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<devices/>\n\n");
}

TEST_F(PairingBusTest, ChannelsComeAndGo) {
    auto bt = paired("/Bluetooth/r", "R", 0xB015, "R");
    auto usb = std::make_shared<PieceChannel>("/usb/x");
    start();
    bus_->persistent_data_directory(kDir);
    // A device without Bluetooth device: announced, erased on removal, never in the file.
    bus_->onPlug(usb);
    bus_->onPlug(bt);
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"plug /usb/x", "plug /Bluetooth/r"}));
    EXPECT_EQ(usb->opens.load(), 1);
    bus_->onUnplug(usb);
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"unplug /usb/x"}));
    EXPECT_EQ(bus_->paired().count("/usb/x"), 0u);
    EXPECT_EQ(readText(file()).find("/usb/x"), std::string::npos);
    // A Bluetooth device whose channel leaves while still visible stays, without data connection.
    bus_->onUnplug(bt);
    EXPECT_TRUE(events_.take().empty());
    auto device = bus_->paired().at("/Bluetooth/r");
    EXPECT_FALSE(device->data_connection());
    EXPECT_EQ(bus_->devices().size(), 1u);
    EXPECT_NE(readText(file()).find("/Bluetooth/r"), std::string::npos);
    bus_->onPlug(bt);  // back: the same paired device takes the channel
    EXPECT_EQ(bus_->paired().at("/Bluetooth/r"), device);
    EXPECT_EQ(device->data_connection(), bt);
    // A channel that will not open is ignored.
    auto broken = std::make_shared<PieceChannel>("/usb/broken");
    broken->openResult = false;
    bus_->onPlug(broken);
    EXPECT_EQ(bus_->paired().count("/usb/broken"), 0u);
}

TEST_F(PairingBusTest, RadiosRefreshAndUnpairing) {
    auto r1 = paired("/Bluetooth/1", "1", 1, "one");
    auto r2 = paired("/Bluetooth/2", "2", 2, "two");
    base_->channels = {r1, r2};
    start();
    bus_->devices();
    bus_->persistent_data_directory(kDir);
    events_.take();
    radio_->arrive("radio-A");  // every paired device of that radio, visible or not
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"plug /Bluetooth/1", "plug /Bluetooth/2"}));
    bt_["/Bluetooth/2"]->visibleOn["radio-A"] = false;
    radio_->leave("radio-A");
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"unplug /Bluetooth/2"}));
    EXPECT_EQ(bus_->devices().size(), 1u);

    // Unpaired from its radio while not visible: announced gone and forgotten.
    auto two = bus_->paired().at("/Bluetooth/2");
    two->onBtUnpair("radio-A");
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"unplug /Bluetooth/2"}));
    EXPECT_EQ(bus_->paired().count("/Bluetooth/2"), 0u);
    EXPECT_EQ(readText(file()).find("/Bluetooth/2"), std::string::npos);
    // A radio that no longer knows a path: removed at the refresh.
    radio_->byPath.erase("/Bluetooth/1");
    bus_->refresh();
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"unplug /Bluetooth/1"}));
    EXPECT_TRUE(bus_->paired().empty());
    bus_->onPowerChange(true);
    EXPECT_EQ(events_.take(), (std::vector<std::string>{"sleep"}));
}

TEST_F(PairingBusTest, TheSecondChannelOfAnLeDeviceBecomesItsMonitor) {
    const int le = static_cast<int>(BusType::BluetoothLe);
    for (bool monitorFirst : {false, true}) {
        SCOPED_TRACE(monitorFirst ? "monitor first" : "data first");
        radio_->byPath.clear();
        auto data = paired("/le/data", "SAME", 0xB3A1, "le", BusType::BlekorLe, le);
        auto second = paired("/le/hid", "SAME", 0xB3A1, "le", BusType::Bluetooth, le);
        start(/*item2=*/true, /*item3=*/true);
        if (monitorFirst) {
            bus_->onPlug(second);
            EXPECT_EQ(bus_->loose_monitors().size(), 1u);
        }
        bus_->onPlug(data);
        if (!monitorFirst) bus_->onPlug(second);
        EXPECT_EQ(events_.take(), (std::vector<std::string>{"plug /le/data"}));  // the monitor never shows
        ASSERT_EQ(bus_->paired().size(), 1u);
        auto device = bus_->paired().at("/le/data");
        EXPECT_EQ(device->monitor(), second);
        EXPECT_TRUE(bus_->loose_monitors().empty());
        Reads reads;
        ASSERT_TRUE(reads.subscribe(std::static_pointer_cast<IHardwareDevice>(device), Delivery::Immediate));
        data->read({B(1)});
        second->read({B(2)});
        EXPECT_EQ(reads.got.size(), 2u);
        bus_->onUnplug(second);
        EXPECT_FALSE(device->monitor());
    }
}

TEST_F(PairingBusTest, WithoutItem2AMonitorStaysParked) {
    const int le = static_cast<int>(BusType::BluetoothLe);
    auto data = paired("/le/data", "SAME", 0xB3A1, "le", BusType::BlekorLe, le);
    auto second = paired("/le/hid", "SAME", 0xB3A1, "le", BusType::Bluetooth, le);
    start(/*item2=*/false, /*item3=*/true);
    bus_->onPlug(second);
    bus_->onPlug(data);
    EXPECT_FALSE(bus_->paired().at("/le/data")->monitor());
    EXPECT_EQ(bus_->loose_monitors().size(), 1u);
    bus_->onUnplug(second);
    EXPECT_EQ(bus_->loose_monitors().size(), 1u);  // not removed when it leaves
}

TEST_F(PairingBusTest, PairedDeviceFollowsItsLink) {
    auto data = paired("/Bluetooth/d", "D", 0xB015, "");
    auto mon = std::make_shared<PieceChannel>("/Bluetooth/d-mon");
    auto bt = bt_["/Bluetooth/d"];
    bt->linked = false;
    bt->name_ = "From radio";
    auto device = std::make_shared<PairingDevice>(std::weak_ptr<PairingBus>(), data, "/Bluetooth/d", 0xB015,
                                                  "", bt, IBluetoothBus::unknown_radio, BusType::Bluetooth);
    EXPECT_EQ(device->pairing(), "unknown");  // link down: not learnt yet
    BusEvents links;
    ASSERT_TRUE(links.Subscriber<IHardwareDevice::Connect>::subscribe(
        std::static_pointer_cast<IHardwareDevice>(device), Delivery::Immediate));
    Reads reads;
    ASSERT_TRUE(reads.subscribe(std::static_pointer_cast<IHardwareDevice>(device), Delivery::Immediate));
    device->add_monitor(mon);
    clear_error();
    EXPECT_FALSE(device->write({B(0x10)}, false));  // not connected
    EXPECT_EQ(errcode, ERR_NOT_CONNECTED);

    device->onBtFastConnect("radio-A");
    device->onBtConnect("radio-A");
    device->onBtConnect("radio-A");  // the second changes nothing
    EXPECT_EQ(links.take(), (std::vector<std::string>{"connect /Bluetooth/d"}));
    EXPECT_EQ(device->pairing(), "radio-A");
    EXPECT_EQ(data->opens.load(), 1);
    EXPECT_EQ(mon->opens.load(), 1);
    EXPECT_TRUE(device->write({B(0x10)}, false));
    EXPECT_EQ(data->written.size(), 1u);
    device->data_connect(std::make_shared<PieceChannel>("/other"));  // a present connection stays
    EXPECT_EQ(device->data_connection(), data);
    EXPECT_EQ(device->name(), "From radio");
    bt->name_ = "Renamed";
    EXPECT_EQ(device->name(), "From radio");  // taken once
    device->add_name("ignored");
    EXPECT_EQ(device->name(), "From radio");

    // Link down with both channels: both closed, one disconnect each.
    device->onBtFastDisconnect();
    EXPECT_FALSE(device->write({B(0x10)}, false));
    device->onBtDisconnect();
    EXPECT_EQ(links.take(), (std::vector<std::string>{"disconnect /Bluetooth/d", "disconnect /Bluetooth/d"}));
    EXPECT_EQ(data->closes.load(), 1);
    EXPECT_EQ(mon->closes.load(), 1);

    // Monitors are removed only by their own path, or by anyone without one.
    EXPECT_FALSE(device->remove_monitor(std::make_shared<PieceChannel>("/elsewhere")));
    EXPECT_EQ(device->remove_monitor(nullptr), mon);
    // Unpaired from another radio: the radio stays.
    device->onBtUnpair("radio-B");
    EXPECT_EQ(device->pairing(), "radio-A");
    reads.unsubscribe(std::static_pointer_cast<IHardwareDevice>(device));
}

TEST_F(PairingBusTest, PairedDevicePortsAndDevicesWithoutBluetooth) {
    auto le = [&](BusType arg) {
        auto bt = std::make_shared<FakeBtDevice>("L");
        bt->kind_ = static_cast<int>(BusType::BluetoothLe);
        return std::make_shared<PairingDevice>(std::weak_ptr<PairingBus>(), nullptr, "/l", 1, "l", bt, "r",
                                               arg);
    };
    EXPECT_EQ(le(BusType::BlekorLe)->bus_port(), 2u);
    EXPECT_EQ(le(BusType::Bluetooth)->bus_port(), 1u);
    auto plain = std::make_shared<PairingDevice>(std::weak_ptr<PairingBus>(), nullptr, "/u", 1, "u", nullptr,
                                                 IBluetoothBus::unknown_radio, BusType::Usb);
    EXPECT_EQ(plain->bus_port(), 0u);
    EXPECT_TRUE(plain->connected());  // connected even without a data connection
    EXPECT_TRUE(plain->visible());
    clear_error();
    EXPECT_FALSE(plain->write({B(0x10)}, false));
    EXPECT_EQ(errcode, ERR_NOT_CONNECTED);
    auto channel = std::make_shared<PieceChannel>("/u");
    plain->data_connect(channel);
    EXPECT_TRUE(plain->write({B(0x10)}, false));
    EXPECT_EQ(channel->written.size(), 1u);
}
