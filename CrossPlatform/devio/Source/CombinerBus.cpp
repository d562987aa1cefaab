#include "CombinerBus.h"

namespace devio {

// ---- combined device --------------------------------------------------------------------------------

CombinerDevice::CombinerDevice(std::weak_ptr<CombinerBus> bus, std::shared_ptr<IHardwareDevice> first)
    : bus_(std::move(bus)),
      path_(first->common_ancestor()),
      pid_(static_cast<int>(first->pid())),
      name_(first->name()),
      expectedMask_(static_cast<int>(first->expected_piece_mask())) {
    pieces_[static_cast<int>(first->this_piece())] = first;
}

// Leaves the pieces' producers before the members and the producer bases go.
CombinerDevice::~CombinerDevice() {
    devio::unsubscribe_all<IHardwareDevice::Read, IHardwareDevice::Write>(*this);
}

std::weak_ptr<IHardwareBus> CombinerDevice::bus() {
    if (auto b = bus_.lock()) return std::static_pointer_cast<IHardwareBus>(b);
    return {};
}

std::map<int, std::shared_ptr<IHardwareDevice>> CombinerDevice::pieces() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pieces_;
}

bool CombinerDevice::open() {
    for (auto& [key, piece] : pieces())
        if (!piece->open()) return false;  // the pieces opened before it stay open
    return true;
}

void CombinerDevice::close() {
    for (auto& [key, piece] : pieces()) piece->close();
}

bool CombinerDevice::write(std::vector<Byte> data, bool flag) {
    if (flag && !open()) return false;
    for (auto& [key, piece] : pieces())
        if (piece->piece_max_write_size() >= data.size()) return piece->write(data, flag);  // never split
    set_error(ERR_NO_PIECE, 0, nullptr);
    return false;
}

bool CombinerDevice::verify_connection_following_timeout() {
    bool all = true;
    for (auto& [key, piece] : pieces()) all = piece->verify_connection_following_timeout() && all;
    return all;
}

bool CombinerDevice::whole() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int bits = 0;
    for (auto& [key, piece] : pieces_) bits |= key;
    return (bits & expectedMask_) == expectedMask_;
}

bool CombinerDevice::add_piece(std::shared_ptr<IHardwareDevice> piece) {
    const int key = static_cast<int>(piece->this_piece());
    bool reading, writing;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pieces_.count(key)) return true;  // the piece present stays
        reading = reading_;
        writing = writing_;
    }
    bool ok = true;
    if (reading)
        ok = Subscriber<IHardwareDevice::Read>::subscribe(piece, Delivery::Immediate,
                                                          "IHardwareDevice::Read") &&
             ok;
    if (writing)
        ok = Subscriber<IHardwareDevice::Write>::subscribe(piece, Delivery::Immediate,
                                                           "IHardwareDevice::Write") &&
             ok;
    std::lock_guard<std::mutex> lock(mutex_);
    pieces_[key] = piece;
    return ok;
}

bool CombinerDevice::remove_piece(std::shared_ptr<IHardwareDevice> piece) {
    std::shared_ptr<IHardwareDevice> removed;
    bool empty;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = pieces_.begin(); it != pieces_.end(); ++it) {
            if (it->second->path() != piece->path()) continue;
            removed = it->second;
            pieces_.erase(it);
            break;
        }
        empty = pieces_.empty();
    }
    if (removed) removed->close();
    return empty;
}

bool CombinerDevice::on_subscribe(IHardwareDevice::Read*) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reading_ = true;
    }
    for (auto& [key, piece] : pieces())
        if (!Subscriber<IHardwareDevice::Read>::subscribe(piece, Delivery::Immediate)) return false;
    return true;
}

void CombinerDevice::on_unsubscribe(IHardwareDevice::Read*) {
    if (Producer<IHardwareDevice::Read>::subscriptions_total() != 0) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reading_ = false;
    }
    for (auto& [key, piece] : pieces()) Subscriber<IHardwareDevice::Read>::unsubscribe(piece);
}

bool CombinerDevice::on_subscribe(IHardwareDevice::Write*) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        writing_ = true;
    }
    for (auto& [key, piece] : pieces())
        if (!Subscriber<IHardwareDevice::Write>::subscribe(piece, Delivery::Immediate)) return false;
    return true;
}

void CombinerDevice::onRead(std::vector<Byte> report, bool forceIndex, unsigned int a, unsigned int b) {
    Producer<IHardwareDevice::Read>::produce(
        [report = std::move(report), forceIndex, a, b](IHardwareDevice::Read* s) {
            s->onRead(report, forceIndex, a, b);
        },
        "CombinerDevice::Read::onRead");
}

void CombinerDevice::onWrite(std::vector<Byte> report, ErrorCode code, unsigned int systemCode) {
    Producer<IHardwareDevice::Write>::produce(
        [report = std::move(report), code, systemCode](IHardwareDevice::Write* s) {
            s->onWrite(report, code, systemCode);
        },
        "CombinerDevice::Write::onWrite");
}

// ---- combiner bus -------------------------------------------------------------------------------------

CombinerBus::CombinerBus(std::shared_ptr<IDeviceManager> manager, std::shared_ptr<IHardwareBus> base)
    : base_(std::move(base)), manager_(manager) {}

CombinerBus::~CombinerBus() {
    Subscriber<IHardwareBus::PlugUnplug>::unsubscribe_all();
}

std::set<std::shared_ptr<CombinerDevice>, CombinerBus::devListCompare> CombinerBus::combined() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return combined_;
}

bool CombinerBus::on_subscribe(IHardwareBus::PlugUnplug*) {
    return Subscriber<IHardwareBus::PlugUnplug>::subscribe(base_, Delivery::Queued);
}

void CombinerBus::producePlug(const std::shared_ptr<IHardwareDevice>& device, bool plugged) {
    if (plugged)
        Producer<IHardwareBus::PlugUnplug>::produce(
            [device](IHardwareBus::PlugUnplug* s) { s->onPlug(device); }, "CombinerBus::PlugUnplug::onPlug");
    else
        Producer<IHardwareBus::PlugUnplug>::produce(
            [device](IHardwareBus::PlugUnplug* s) { s->onUnplug(device); },
            "CombinerBus::PlugUnplug::onUnplug");
}

std::vector<std::shared_ptr<IHardwareDevice>> CombinerBus::devices() {
    if (!Subscriber<IHardwareBus::PlugUnplug>::subscribe(base_, Delivery::Queued)) return {};
    auto list = base_->devices();
    std::vector<std::shared_ptr<IHardwareDevice>> result;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    for (auto& combined : combined_)
        if (combined->whole()) result.push_back(combined);
    if (list.empty() && errcode != ERR_NONE) return {};
    for (auto& d : list) {
        if (d->this_piece() == d->expected_piece_mask()) {
            result.push_back(d);
            continue;
        }
        auto candidate = std::make_shared<CombinerDevice>(weak_from_this(), d);
        std::shared_ptr<CombinerDevice> current;
        bool wasWhole = false;
        auto found = combined_.find(candidate);
        if (found == combined_.end()) {
            combined_.insert(candidate);
            current = candidate;
        } else {
            current = *found;
            wasWhole = current->whole();
            if (!current->add_piece(d)) return {};
        }
        if (!wasWhole && current->whole()) {
            result.push_back(current);
            producePlug(current, true);
        }
    }
    if (result.empty()) clear_error();
    return result;
}

void CombinerBus::onPlug(std::shared_ptr<IHardwareDevice> device) {
    if (!device || !device->open()) return;
    if (device->this_piece() == device->expected_piece_mask()) {
        producePlug(device, true);
        return;
    }
    auto list = devices();
    if (list.empty() && errcode != ERR_NONE)
        if (auto manager = manager_.lock()) manager->report_unreported_error("CombinerBus::onPlug");
}

void CombinerBus::onUnplug(std::shared_ptr<IHardwareDevice> device) {
    if (!device) return;
    producePlug(device, false);
    std::lock_guard<std::recursive_mutex> lock(lock_);
    for (auto it = combined_.begin(); it != combined_.end();) {
        auto combined = *it;
        auto next = std::next(it);
        const bool wasWhole = combined->whole();
        if (combined->remove_piece(device)) combined_.erase(it);
        if (wasWhole && !combined->whole()) producePlug(combined, false);
        it = next;
    }
}

void CombinerBus::onPowerChange(bool sleeping) {
    Producer<IHardwareBus::PlugUnplug>::produce(
        [sleeping](IHardwareBus::PlugUnplug* s) { s->onPowerChange(sleeping); },
        "CombinerBus::PlugUnplug::onPowerChange");
}

}  // namespace devio
