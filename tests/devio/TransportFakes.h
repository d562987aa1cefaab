#pragma once

// Hardware channels, buses, radios and Bluetooth devices for the combiner and pairing layers, which no
// transport of this program feeds: every answer is scripted, every call recorded.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Events.h"
#include "IBluetoothBus.h"
#include "IBluetoothDevice.h"
#include "IHardwareBus.h"
#include "IHardwareDevice.h"

namespace transport_test {

using namespace devio;

// A channel that may be one piece of a device.
class PieceChannel : public IHardwareDevice,
                     public Producer<IHardwareDevice::Read>,
                     public Producer<IHardwareDevice::Write>,
                     public Producer<IHardwareDevice::Connect> {
  public:
    std::string path_, ancestor_, name_ = "piece";
    unsigned pid_ = 0x4001, piece_ = 2, mask_ = 2, maxWrite_ = 20;
    BusType type_ = BusType::Usb;
    bool openResult = true, verifyResult = true;
    std::atomic<int> opens{0}, closes{0};
    std::vector<std::vector<Byte>> written;

    explicit PieceChannel(std::string path) : path_(std::move(path)), ancestor_(path_) {}
    static std::shared_ptr<PieceChannel> piece(const std::string& path, const std::string& ancestor,
                                               unsigned piece, unsigned mask, unsigned maxWrite = 20) {
        auto c = std::make_shared<PieceChannel>(path);
        c->ancestor_ = ancestor;
        c->piece_ = piece;
        c->mask_ = mask;
        c->maxWrite_ = maxWrite;
        return c;
    }
    bool connected() override { return true; }
    bool open() override {
        ++opens;
        return openResult;
    }
    void close() override { ++closes; }
    bool write(std::vector<Byte> r, bool) override {
        written.push_back(std::move(r));
        return true;
    }
    std::weak_ptr<IHardwareBus> bus() override { return {}; }
    std::string path() override { return path_; }
    std::uint32_t pid() override { return pid_; }
    std::string name() override { return name_; }
    std::uint32_t activity() override { return 0; }
    BusType bus_type() override { return type_; }
    std::uint32_t bus_port() override { return 0; }
    bool verify_connection_following_timeout() override { return verifyResult; }
    std::string common_ancestor() override { return ancestor_; }
    std::uint32_t this_piece() override { return piece_; }
    std::uint32_t expected_piece_mask() override { return mask_; }
    std::uint32_t piece_max_write_size() override { return maxWrite_; }
    void read(std::vector<Byte> r) {
        Producer<IHardwareDevice::Read>::produce([r](IHardwareDevice::Read* s) { s->onRead(r, false, 0, 0); },
                                                 "");
    }
    std::size_t readers() {
        return static_cast<std::size_t>(Producer<IHardwareDevice::Read>::subscriptions_total());
    }
};

class FakeRadio;

// A paired Bluetooth device; link and visibility are set by the test.
class FakeBtDevice : public IBluetoothDevice,
                     public Producer<IBluetoothDevice::BtConnect>,
                     public Producer<IBluetoothDevice::BtFastConnect>,
                     public Producer<IBluetoothDevice::BtUnpair> {
  public:
    std::string identity_, name_, radio_ = "radio-A";
    int kind_ = static_cast<int>(BusType::Bluetooth);
    bool linked = false, verifyResult = true;
    std::map<std::string, bool> visibleOn;  // radio -> visible (default: visible on its radio)

    explicit FakeBtDevice(std::string identity) : identity_(std::move(identity)) {}
    std::string address() override { return identity_; }
    bool is_paired() override { return true; }
    bool is_connected() override { return linked; }
    std::string connected_radio(const std::string&, int) override { return radio_; }
    std::string paired_radio() override { return radio_; }
    bool visible_on(const std::string& radio) override {
        auto it = visibleOn.find(radio);
        return it != visibleOn.end() ? it->second : radio == radio_;
    }
    int kind() override { return kind_; }
    std::string device_name() override { return name_; }
    bool verify_connection() override { return verifyResult; }
    bool unpair() override { return true; }
    std::string identity() override { return identity_; }
};

// A radio that knows devices by channel path.
class FakeRadio : public IBluetoothBus, public Producer<IBluetoothBus::RadioArrivalRemovalExternal> {
  public:
    std::map<std::string, std::shared_ptr<FakeBtDevice>> byPath;
    std::shared_ptr<IBluetoothDevice> paired_device(std::string path) override {
        auto it = byPath.find(path);
        return it == byPath.end() ? nullptr : it->second;
    }
    void arrive(const std::string& radio) {
        produce([radio](RadioArrivalRemovalExternal* s) { s->onRadioArrival(radio); }, "");
    }
    void leave(const std::string& radio) {
        produce([radio](RadioArrivalRemovalExternal* s) { s->onRadioRemoval(radio); }, "");
    }
};

// A base bus with scripted channels, radios and piece reporting.
class ScriptedBus : public IHardwareBus, public Producer<IHardwareBus::PlugUnplug> {
  public:
    std::vector<std::shared_ptr<IHardwareDevice>> channels;
    std::vector<std::shared_ptr<IBluetoothBus>> radios;
    bool pieces = false;
    std::vector<std::shared_ptr<IHardwareDevice>> devices() override { return channels; }
    std::vector<std::shared_ptr<IBluetoothBus>> hides_pairing() override { return radios; }
    bool reports_pieces() override { return pieces; }
    void plug(std::shared_ptr<IHardwareDevice> c) {
        produce([c](PlugUnplug* s) { s->onPlug(c); }, "ScriptedBus::PlugUnplug::onPlug");
    }
};

// Plug, unplug and power events of a bus as text, and the devices announced.
struct BusEvents : Subscriber<IHardwareBus::PlugUnplug>, Subscriber<IHardwareDevice::Connect> {
    ~BusEvents() override {
        devio::unsubscribe_all<IHardwareBus::PlugUnplug, IHardwareDevice::Connect>(*this);
        std::lock_guard<std::mutex> guard(mutex);  // orders a bus thread's last write before the members go
    }
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<std::shared_ptr<IHardwareDevice>> plugged;
    void add(std::string line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(std::move(line));
    }
    void onPlug(std::shared_ptr<IHardwareDevice> d) override {
        add("plug " + d->path());
        std::lock_guard<std::mutex> lock(mutex);
        plugged.push_back(d);
    }
    void onUnplug(std::shared_ptr<IHardwareDevice> d) override { add("unplug " + d->path()); }
    void onPowerChange(bool sleeping) override { add(sleeping ? "sleep" : "wake"); }
    void onConnect(std::shared_ptr<IHardwareDevice> d) override { add("connect " + d->path()); }
    void onDisconnect(std::shared_ptr<IHardwareDevice> d) override { add("disconnect " + d->path()); }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex);
        auto out = lines;
        lines.clear();
        return out;
    }
};

struct Reads : Subscriber<IHardwareDevice::Read> {
    ~Reads() override { unsubscribe_all(); }
    std::vector<std::vector<Byte>> got;
    void onRead(std::vector<Byte> r, bool, unsigned int, unsigned int) override {
        got.push_back(std::move(r));
    }
};

}  // namespace transport_test
