#include "PairingBus.h"

#include <cerrno>
#include <cstdlib>
#include <iterator>

#include "IBluetoothDevice.h"
#include "PairingDevice.h"
#include "RapidXml.h"
#include "XmlFile.h"
#include "platform/core/Log.h"
#include "platform/core/Paths.h"

namespace devio {

namespace {
// Far above any list of paired devices; a larger file is not read.
constexpr std::uintmax_t kMaxPairedFile = 1 << 20;
constexpr int kMaxPairingXmlDepth = 8;

// The thread's error record, kept across calls that would overwrite it.
struct SavedError {
    ErrorCode code = ERR_NONE;
    std::uint64_t sys = 0;
    const char* text = nullptr;
    static SavedError now() { return SavedError{errcode, errcode_sys, errcode_str}; }
    void restore() const {
        if (code == ERR_NONE)
            clear_error();
        else
            set_error(code, sys, text);
    }
};

// A product id written by to_hex: hexadecimal digits only, 32 bits at most.
bool parsePid(const char* text, int& pid) {
    if (!text || !*text) return false;
    for (const char* p = text; *p; ++p)
        if (hexValue(static_cast<unsigned char>(*p)) < 0) return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 16);
    if (errno == ERANGE || *end || value > 0xFFFFFFFFull) return false;
    pid = static_cast<int>(static_cast<unsigned>(value));
    return true;
}

std::string attribute(const rapidxml::xml_node<>* node, const char* name, bool& present) {
    const auto* a = node->first_attribute(name);
    if (!a) {
        present = false;
        return {};
    }
    return std::string(a->value(), a->value_size());
}
}  // namespace

PairingBus::PairingBus(std::shared_ptr<IDeviceManager> manager, std::shared_ptr<IHardwareBus> base)
    : base_(std::move(base)), manager_(manager) {
    if (manager) {
        manager->config_get(ConfigItem::BleAttach, &item2_);
        manager->config_get(ConfigItem::BleWrite, &item3_);
    }
}

// Leaves the producers first, so no event reaches this bus while its members go.
PairingBus::~PairingBus() {
    devio::unsubscribe_all<IHardwareBus::PlugUnplug, IBluetoothBus::RadioArrivalRemovalExternal>(*this);
}

// ---- subscriptions and listing ----------------------------------------------------------------------

bool PairingBus::on_subscribe(IHardwareBus::PlugUnplug*) {
    bool ok = Subscriber<IHardwareBus::PlugUnplug>::subscribe(base_, Delivery::Queued);
    if (item2_ || item3_) {
        for (auto& secondary : base_->secondary_busses()) {
            try {
                if (Subscriber<IHardwareBus::PlugUnplug>::subscribe(secondary, Delivery::Queued)) ok = true;
            } catch (...) {  // that bus is passed over
            }
        }
    }
    if (!ok) return false;
    for (auto& radio : base_->hides_pairing())
        if (!Subscriber<IBluetoothBus::RadioArrivalRemovalExternal>::subscribe(radio, Delivery::Immediate))
            return false;
    return true;
}

std::vector<std::shared_ptr<IHardwareDevice>> PairingBus::devices() {
    if (!Subscriber<IHardwareBus::PlugUnplug>::subscribe(base_, Delivery::Queued)) return {};
    const bool secondaries = item2_ || item3_;
    std::vector<std::shared_ptr<IHardwareBus>> others;
    if (secondaries) {
        others = base_->secondary_busses();
        for (auto& secondary : others) {
            try {
                if (!Subscriber<IHardwareBus::PlugUnplug>::subscribe(secondary, Delivery::Queued)) return {};
            } catch (...) {  // counts as not failed
            }
        }
    }
    clear_error();
    SavedError remembered;
    bool haveRemembered = false;
    auto list = [&](const std::shared_ptr<IHardwareBus>& bus,
                    std::vector<std::shared_ptr<IHardwareDevice>>& out) {
        std::vector<std::shared_ptr<IHardwareDevice>> got;
        try {
            got = bus->devices();
        } catch (...) {
            got.clear();
        }
        if (got.empty() && errcode != ERR_NONE && !haveRemembered) {
            remembered = SavedError::now();
            haveRemembered = true;
        }
        out.insert(out.end(), got.begin(), got.end());
    };
    std::vector<std::shared_ptr<IHardwareDevice>> channels;
    list(base_, channels);
    for (auto& secondary : others) list(secondary, channels);

    bool made = false;
    for (auto& channel : channels) {
        if (!channel || find(channel->path())) continue;
        auto bluetooth = bluetooth_device_paired_on_path(channel->path());
        if (detect_and_attach_monitor(bluetooth, channel)) continue;
        auto device = makeDevice(channel, bluetooth);
        {
            std::lock_guard<std::recursive_mutex> lock(mapsLock_);
            paired_[channel->path()] = device;
        }
        attach_loose_monitor(device);
        expose_device_if_visible(device);
        made = true;
    }
    std::vector<std::shared_ptr<IHardwareDevice>> result;
    for (auto& [path, device] : paired())
        if (device->visible()) result.push_back(device);
    if (made) write_data();
    remembered.restore();
    return result;
}

std::shared_ptr<PairingDevice> PairingBus::makeDevice(const std::shared_ptr<IHardwareDevice>& channel,
                                                      const std::shared_ptr<IBluetoothDevice>& bluetooth) {
    return std::make_shared<PairingDevice>(weak_from_this(), channel, channel->path(),
                                           static_cast<int>(channel->pid()), channel->name(), bluetooth,
                                           IBluetoothBus::unknown_radio, channel->bus_type());
}

std::shared_ptr<PairingDevice> PairingBus::find(const std::string& path) const {
    std::lock_guard<std::recursive_mutex> lock(mapsLock_);
    auto it = paired_.find(path);
    return it == paired_.end() ? nullptr : it->second;
}

void PairingBus::erase(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(mapsLock_);
    paired_.erase(path);
}

std::map<std::string, std::shared_ptr<PairingDevice>> PairingBus::paired() const {
    std::lock_guard<std::recursive_mutex> lock(mapsLock_);
    return paired_;
}

std::map<std::string, std::shared_ptr<IHardwareDevice>> PairingBus::loose_monitors() const {
    std::lock_guard<std::recursive_mutex> lock(mapsLock_);
    return looseMonitors_;
}

std::string PairingBus::file_path() const {
    std::lock_guard<std::recursive_mutex> lock(mapsLock_);
    return filePath_;
}

void PairingBus::producePlug(const std::shared_ptr<PairingDevice>& device, bool plugged) {
    std::shared_ptr<IHardwareDevice> channel = device;
    if (plugged)
        Producer<IHardwareBus::PlugUnplug>::produce(
            [channel](IHardwareBus::PlugUnplug* s) { s->onPlug(channel); }, "PairingBus::PlugUnplug::onPlug");
    else
        Producer<IHardwareBus::PlugUnplug>::produce(
            [channel](IHardwareBus::PlugUnplug* s) { s->onUnplug(channel); },
            "PairingBus::PlugUnplug::onUnplug");
}

// ---- radios and monitors -------------------------------------------------------------------------------

std::shared_ptr<IBluetoothDevice> PairingBus::bluetooth_device_paired_on_path(std::string path) {
    for (auto& radio : base_->hides_pairing())
        if (radio)
            if (auto device = radio->paired_device(path)) return device;
    return nullptr;
}

bool PairingBus::detect_and_attach_monitor(std::shared_ptr<IBluetoothDevice> bluetooth,
                                           std::shared_ptr<IHardwareDevice> channel) {
    if (!bluetooth || !channel || bluetooth->kind() != static_cast<int>(BusType::BluetoothLe)) return false;
    if (item3_ == (channel->bus_type() == BusType::BlekorLe)) return false;
    const std::string identity = bluetooth->identity();
    if (item2_) {
        for (auto& [path, device] : paired()) {
            auto other = device->is_bluetooth();
            if (other && other->identity() == identity) {
                device->add_monitor(channel);
                return true;
            }
        }
    }
    std::lock_guard<std::recursive_mutex> lock(mapsLock_);
    looseMonitors_[identity] = channel;
    return true;
}

void PairingBus::attach_loose_monitor(std::shared_ptr<PairingDevice> device) {
    auto bluetooth = device ? device->is_bluetooth() : nullptr;
    if (!item2_ || !bluetooth || bluetooth->kind() != static_cast<int>(BusType::BluetoothLe)) return;
    std::shared_ptr<IHardwareDevice> monitor;
    {
        std::lock_guard<std::recursive_mutex> lock(mapsLock_);
        auto it = looseMonitors_.find(bluetooth->identity());
        if (it == looseMonitors_.end()) return;
        monitor = it->second;
        looseMonitors_.erase(it);
    }
    device->add_monitor(monitor);
}

void PairingBus::detach_monitor(std::shared_ptr<PairingDevice> device) {
    auto bluetooth = device ? device->is_bluetooth() : nullptr;
    if (!bluetooth) return;
    if (auto removed = device->remove_monitor(nullptr)) {
        std::lock_guard<std::recursive_mutex> lock(mapsLock_);
        looseMonitors_[bluetooth->identity()] = removed;
    }
}

void PairingBus::destroy_monitor(std::shared_ptr<IHardwareDevice> channel) {
    if (!item2_ || !channel) return;
    {
        std::lock_guard<std::recursive_mutex> lock(mapsLock_);
        for (auto it = looseMonitors_.begin(); it != looseMonitors_.end();)
            it = it->second == channel ? looseMonitors_.erase(it) : std::next(it);
    }
    for (auto& [path, device] : paired()) device->remove_monitor(channel);
}

void PairingBus::expose_device_if_visible(std::shared_ptr<PairingDevice> device) {
    if (device && device->visible()) producePlug(device, true);
}

void PairingBus::process_unpair(std::shared_ptr<PairingDevice> device) {
    if (!device || !device->is_bluetooth()) return;
    if (device->visible()) {
        write_data();
        return;
    }
    producePlug(device, false);
    if (device->pairing().empty()) {
        detach_monitor(device);
        erase(device->path());
    }
    write_data();
}

// ---- base bus and radio events
// -----------------------------------------------------------------------------

void PairingBus::onPlug(std::shared_ptr<IHardwareDevice> channel) {
    if (!channel || !channel->open()) return;
    const std::string path = channel->path();
    if (!find(path)) {
        auto bluetooth = bluetooth_device_paired_on_path(path);
        if (detect_and_attach_monitor(bluetooth, channel)) return;
        auto device = makeDevice(channel, bluetooth);
        {
            std::lock_guard<std::recursive_mutex> lock(mapsLock_);
            paired_[path] = device;
        }
        attach_loose_monitor(device);
        expose_device_if_visible(device);
    }
    auto device = find(path);
    if (device && device->is_bluetooth()) device->data_connect(channel);
    write_data();
}

void PairingBus::onUnplug(std::shared_ptr<IHardwareDevice> channel) {
    if (!channel) return;
    if (auto device = find(channel->path())) {
        if (!device->is_bluetooth()) {
            producePlug(device, false);
            erase(device->path());
        } else if (device->visible()) {
            device->data_disconnect();
        } else {
            if (!device->pairing().empty()) {
                device->data_disconnect();
            } else {
                detach_monitor(device);
                erase(device->path());
            }
            producePlug(device, false);
        }
    }
    destroy_monitor(channel);
    write_data();
}

void PairingBus::onPowerChange(bool sleeping) {
    Producer<IHardwareBus::PlugUnplug>::produce(
        [sleeping](IHardwareBus::PlugUnplug* s) { s->onPowerChange(sleeping); },
        "PairingBus::PlugUnplug::onPowerChange");
}

void PairingBus::onRadioArrival(std::string radio) {
    for (auto& [path, device] : paired())
        if (device->is_bluetooth() && device->pairing() == radio) producePlug(device, true);
}

void PairingBus::onRadioRemoval(std::string radio) {
    for (auto& [path, device] : paired())
        if (device->is_bluetooth() && device->pairing() == radio && !device->visible())
            producePlug(device, false);
}

void PairingBus::refresh() {
    std::vector<std::shared_ptr<PairingDevice>> gone;
    for (auto& [path, device] : paired()) {
        if (!device->is_bluetooth() || bluetooth_device_paired_on_path(path)) continue;
        producePlug(device, false);
        gone.push_back(device);
    }
    for (auto& device : gone) {
        detach_monitor(device);
        erase(device->path());
    }
    if (!gone.empty()) write_data();
}

// ---- "paired.xml"
// ------------------------------------------------------------------------------------------

void PairingBus::persistent_data_directory(std::string dir) {
    {
        std::lock_guard<std::recursive_mutex> lock(mapsLock_);
        filePath_ = dir.empty() ? std::string() : dir + kPairedFile;
    }
    if (dir.empty()) return;
    readFile();
    write_data();
}

// A file that is not this library's XML is ignored as a whole (and replaced at the next write); an entry
// whose product id is not a number is skipped. Either is reported, and neither stops the bus.
void PairingBus::readFile() {
    std::vector<char> text;
    const std::string file = file_path();
    const XmlRead read = readXmlText(platform::hostPath(file), kMaxPairedFile, kMaxPairingXmlDepth, text);
    if (read == XmlRead::Missing) return;
    auto report = [&](const char* what) {
        platform::logf(platform::LogLevel::Warning, "%s: %s", file.c_str(), what);
        set_error(ERR_GENERAL, 0, what);
        if (auto manager = manager_.lock())
            manager->report_unreported_error("PairingBus::persistent_data_directory");
    };
    if (read == XmlRead::Refused) {
        report("paired.xml is too large, nested too deep or not XML; ignored");
        return;
    }
    rapidxml::xml_document<> doc;
    try {
        doc.parse<0>(text.data());
    } catch (const rapidxml::parse_error&) {
        report("paired.xml is not well-formed XML; ignored");
        return;
    }
    const auto* devicesNode = doc.first_node("devices");
    const auto* first = devicesNode ? devicesNode->first_node("device") : nullptr;
    for (const auto* node = first; node; node = node->next_sibling()) {
        bool present = true;
        const std::string path = attribute(node, "path", present);
        const std::string pidText = attribute(node, "pid", present);
        const std::string name = attribute(node, "name", present);
        const std::string radio = attribute(node, "radio", present);
        const std::string interface = attribute(node, "interface", present);
        if (!present) continue;
        // "&#0;" reads as a zero byte, which no XML file can hold: kept, the entry would be written
        // back into a file that the next read refuses whole, losing every paired device with it.
        if ((path + pidText + name + radio + interface).find('\0') != std::string::npos) {
            report("paired.xml has an entry holding a zero character; entry skipped");
            continue;
        }
        int pid = 0;
        if (!parsePid(pidText.c_str(), pid)) {
            report("paired.xml has an entry whose product id is not hexadecimal; entry skipped");
            continue;
        }
        const bool blekor = interface == "blekor";
        if (auto existing = find(path)) {
            existing->add_name(name);
            continue;
        }
        auto bluetooth = bluetooth_device_paired_on_path(path);
        if (!bluetooth) continue;
        if (bluetooth->kind() == static_cast<int>(BusType::BluetoothLe) && item3_ != blekor) continue;
        auto device = std::make_shared<PairingDevice>(weak_from_this(), nullptr, path, pid, name, bluetooth,
                                                      radio, blekor ? BusType::BlekorLe : BusType::Usb);
        {
            std::lock_guard<std::recursive_mutex> lock(mapsLock_);
            paired_[path] = device;
        }
        expose_device_if_visible(device);
    }
}

void PairingBus::write_data() {
    const std::string file = file_path();
    if (file.empty()) return;
    rapidxml::xml_document<> doc;
    auto* decl = doc.allocate_node(rapidxml::node_declaration);
    decl->append_attribute(doc.allocate_attribute("version", "1.0"));
    decl->append_attribute(doc.allocate_attribute("encoding", "utf-8"));
    doc.append_node(decl);
    auto* list = doc.allocate_node(rapidxml::node_element, "devices");
    doc.append_node(list);
    for (auto& [path, device] : paired()) {
        const std::string radio = device->pairing();
        if (!device->is_bluetooth() || radio.empty()) continue;
        const char* interface = "bluetooth";
        if (device->bus_type() == BusType::BluetoothLe)
            interface = device->le_transport() ? "blekor" : "blekorrin";
        auto* node = doc.allocate_node(rapidxml::node_element, "device");
        auto add = [&](const char* key, const std::string& value) {
            node->append_attribute(doc.allocate_attribute(
                key, doc.allocate_string(value.c_str(), value.size() + 1), 0, value.size()));
        };
        add("path", path);
        add("pid", to_hex(device->pid()));
        add("name", device->name());
        add("radio", radio);
        add("interface", interface);
        list->append_node(node);
    }
    std::string text;
    rapidxml::print(std::back_inserter(text), doc);
    // Replaced in one step: a crash mid-write keeps the paired devices of the last write.
    writeTextAtomically(platform::hostPath(file), text);
}

void PairingBus::pairing_changed() {
    write_data();
}

}  // namespace devio
