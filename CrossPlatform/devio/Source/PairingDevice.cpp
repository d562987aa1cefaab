#include "PairingDevice.h"

#include "CDevio.h"
#include "IBluetoothBus.h"
#include "PairingBus.h"

namespace devio {

PairingDevice::PairingDevice(std::weak_ptr<PairingBus> bus, std::shared_ptr<IHardwareDevice> channel,
                             std::string path, int pid, std::string name,
                             std::shared_ptr<IBluetoothDevice> bluetooth, std::string radio, BusType bus_type)
    : bus_(std::move(bus)),
      dataConnection_(std::move(channel)),
      path_(std::move(path)),
      name_(std::move(name)),
      pid_(pid),
      busType_(bus_type),
      bluetooth_(std::move(bluetooth)),
      radio_(std::move(radio)) {
    if (!bluetooth_) {
        connected_ = true;
        link_ = true;
        return;
    }
    busType_ = static_cast<BusType>(bluetooth_->kind());
    if (busType_ == BusType::BluetoothLe) leTransport_ = bus_type == BusType::BlekorLe;
    // A missing event is published; the device works without it.
    if (!Subscriber<IBluetoothDevice::BtFastConnect>::subscribe(bluetooth_, Delivery::Immediate))
        cdevio.report_unreported_error("Could not subscribe to BtFastConnect");
    if (!Subscriber<IBluetoothDevice::BtConnect>::subscribe(bluetooth_, Delivery::Queued))
        cdevio.report_unreported_error("Could not subscribe to BtConnect");
    if (!Subscriber<IBluetoothDevice::BtUnpair>::subscribe(bluetooth_, Delivery::Queued))
        cdevio.report_unreported_error("Could not subscribe to BtUnpair");
    if (radio_ == IBluetoothBus::unknown_radio && bluetooth_->is_connected())
        radio_ = bluetooth_->connected_radio(path_, static_cast<int>(busType_));
}

// Leaves every producer before the members and the producer bases go.
PairingDevice::~PairingDevice() {
    devio::unsubscribe_all<IHardwareDevice::Read, IHardwareDevice::Write, IBluetoothDevice::BtConnect,
                    IBluetoothDevice::BtFastConnect, IBluetoothDevice::BtUnpair>(*this);
}

std::weak_ptr<IHardwareBus> PairingDevice::bus() {
    if (auto b = bus_.lock()) return std::static_pointer_cast<IHardwareBus>(b);
    return {};
}

void PairingDevice::produceConnect(bool connected) {
    auto self = weak_from_this().lock();
    if (!self) return;
    std::shared_ptr<IHardwareDevice> channel = self;
    if (connected)
        Producer<IHardwareDevice::Connect>::produce([channel](Connect* s) { s->onConnect(channel); },
                                                    "PairingBus::Connect::onConnect");
    else
        Producer<IHardwareDevice::Connect>::produce([channel](Connect* s) { s->onDisconnect(channel); },
                                                    "PairingBus::Connect::onDisconnect");
}

bool PairingDevice::connected() {
    if (!bluetooth_) return true;
    const bool link = bluetooth_->is_connected();
    link_ = link;
    bool was;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        was = connected_;
    }
    if (link != was) {
        if (link)
            onBtConnect(bluetooth_->connected_radio(path_, static_cast<int>(busType_)));
        else
            onBtDisconnect();
        std::lock_guard<std::mutex> lock(mutex_);
        connected_ = link;
    }
    return link && data_connection() != nullptr;
}

bool PairingDevice::open() {
    std::shared_ptr<IHardwareDevice> data, mon;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!dataConnection_ || !connected_) return true;
        data = dataConnection_;
        mon = monitor_;
    }
    if (!data->open()) return false;
    if (mon) mon->open();
    std::lock_guard<std::mutex> lock(mutex_);
    opened_ = true;
    return true;
}

void PairingDevice::close() {
    std::shared_ptr<IHardwareDevice> data, mon;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        opened_ = false;
        data = dataConnection_;
        mon = monitor_;
    }
    if (data) data->close();
    if (mon) mon->close();
}

bool PairingDevice::write(std::vector<Byte> report, bool flag) {
    std::shared_ptr<IHardwareDevice> data;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if ((!bluetooth_ || link_) && connected_) data = dataConnection_;
    }
    if (!data) {
        set_error(ERR_NOT_CONNECTED, 0, nullptr);
        return false;
    }
    return data->write(std::move(report), flag);
}

std::string PairingDevice::name() {
    bool ask;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ask = !nameFromBluetooth_ && bluetooth_;
    }
    const std::string fromBluetooth = ask ? bluetooth_->device_name() : std::string();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!fromBluetooth.empty() && !nameFromBluetooth_) {
        name_ = fromBluetooth;
        nameFromBluetooth_ = true;
    }
    return name_;
}

std::uint32_t PairingDevice::bus_port() {
    if (busType_ != BusType::BluetoothLe) return 0;
    return leTransport_ ? 2 : 1;
}

bool PairingDevice::verify_connection_following_timeout() {
    auto data = data_connection();
    if (!data || !link_) return false;
    if (data->verify_connection_following_timeout()) {
        if (!bluetooth_ || bluetooth_->verify_connection()) return true;
    } else if (!bluetooth_) {
        return false;
    }
    data_disconnect();
    return false;
}

bool PairingDevice::on_subscribe(IHardwareDevice::Read*) {
    std::shared_ptr<IHardwareDevice> data, mon;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (readsSubscribed_) return true;
        data = dataConnection_;
        mon = monitor_;
    }
    if (data && !Subscriber<IHardwareDevice::Read>::subscribe(data, Delivery::Immediate)) return false;
    if (mon) Subscriber<IHardwareDevice::Read>::subscribe(mon, Delivery::Immediate);
    std::lock_guard<std::mutex> lock(mutex_);
    readsSubscribed_ = true;
    return true;
}

bool PairingDevice::on_subscribe(IHardwareDevice::Write*) {
    std::shared_ptr<IHardwareDevice> data;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        writesSubscribed_ = true;
        data = dataConnection_;
    }
    return !data || Subscriber<IHardwareDevice::Write>::subscribe(data, Delivery::Immediate);
}

bool PairingDevice::on_subscribe(IHardwareDevice::Connect*) {
    if (bluetooth_) connected();
    return true;
}

void PairingDevice::onRead(std::vector<Byte> report, bool forceIndex, unsigned int a, unsigned int b) {
    Producer<IHardwareDevice::Read>::produce(
        [report = std::move(report), forceIndex, a, b](IHardwareDevice::Read* s) {
            s->onRead(report, forceIndex, a, b);
        },
        "PairingDevice::Read::onRead");
}

void PairingDevice::onWrite(std::vector<Byte> report, ErrorCode code, unsigned int systemCode) {
    Producer<IHardwareDevice::Write>::produce(
        [report = std::move(report), code, systemCode](IHardwareDevice::Write* s) {
            s->onWrite(report, code, systemCode);
        },
        "PairingDevice::Write::onWrite");
}

void PairingDevice::onBtFastConnect(std::string) {
    link_ = true;
}

void PairingDevice::onBtFastDisconnect() {
    link_ = false;
}

void PairingDevice::onBtConnect(std::string radio) {
    update_pairing(std::move(radio));
    std::shared_ptr<IHardwareDevice> data, mon;
    bool reads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (connected_) return;
        connected_ = true;
        data = dataConnection_;
        mon = monitor_;
        reads = readsSubscribed_;
    }
    if (data) {
        if (reads) data->open();
        produceConnect(true);
    }
    if (mon && reads) mon->open();
}

void PairingDevice::onBtPairingResolve(std::string radio) {
    if (pairing() == IBluetoothBus::unknown_radio) update_pairing(std::move(radio));
}

void PairingDevice::onBtDisconnect() {
    std::shared_ptr<IHardwareDevice> data, mon;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!connected_) return;
        connected_ = false;
        data = dataConnection_;
        mon = monitor_;
    }
    // One disconnect per channel that goes down.
    if (data) {
        data->close();
        produceConnect(false);
    }
    if (mon) {
        mon->close();
        produceConnect(false);
    }
}

void PairingDevice::onBtUnpair(std::string radio) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (radio_ == radio) radio_.clear();
    }
    auto bus = bus_.lock();
    auto self = weak_from_this().lock();
    if (bus && self) bus->process_unpair(self);
}

std::string PairingDevice::pairing() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return radio_;
}

void PairingDevice::add_name(std::string name) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (name_.empty() && !name.empty()) name_ = std::move(name);
}

bool PairingDevice::visible() {
    if (!bluetooth_) return true;
    const std::string radio = pairing();
    return !radio.empty() && bluetooth_->visible_on(radio);
}

// A device without Bluetooth device counts as unpaired only once its radio is gone.
bool PairingDevice::detect_device_unpaired() const {
    if (bluetooth_) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return radio_.empty();
}

std::shared_ptr<IHardwareDevice> PairingDevice::data_connection() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dataConnection_;
}

std::shared_ptr<IHardwareDevice> PairingDevice::monitor() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return monitor_;
}

void PairingDevice::data_connect(std::shared_ptr<IHardwareDevice> channel) {
    bool reads, writes, connected;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (dataConnection_ || !channel) return;
        dataConnection_ = channel;
        reads = readsSubscribed_;
        writes = writesSubscribed_;
        connected = connected_;
    }
    if (reads)
        Subscriber<IHardwareDevice::Read>::subscribe(channel, Delivery::Immediate, "IHardwareDevice::Read");
    if (connected) produceConnect(true);
    if (writes)
        Subscriber<IHardwareDevice::Write>::subscribe(channel, Delivery::Immediate, "IHardwareDevice::Write");
}

void PairingDevice::data_disconnect() {
    bool connected;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!dataConnection_) return;
        dataConnection_.reset();
        connected = connected_;
    }
    if (connected) produceConnect(false);
}

void PairingDevice::update_pairing(std::string radio) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (radio.empty() || radio == radio_) return;
        radio_ = std::move(radio);
    }
    auto bus = bus_.lock();
    auto self = weak_from_this().lock();
    if (bus && self) bus->expose_device_if_visible(self);
}

void PairingDevice::add_monitor(std::shared_ptr<IHardwareDevice> channel) {
    if (!channel) return;
    bool opened, reads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        monitor_ = channel;
        opened = opened_;
        reads = readsSubscribed_;
    }
    if (opened) channel->open();
    if (reads) Subscriber<IHardwareDevice::Read>::subscribe(channel, Delivery::Immediate);
}

std::shared_ptr<IHardwareDevice> PairingDevice::remove_monitor(std::shared_ptr<IHardwareDevice> channel) {
    std::shared_ptr<IHardwareDevice> removed;
    bool opened;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!monitor_) return nullptr;
        if (channel && monitor_->path() != channel->path()) return nullptr;
        removed.swap(monitor_);
        opened = opened_;
    }
    if (opened) removed->close();
    return removed;
}

}  // namespace devio
