#include "MacOSBlekor.h"

#include <algorithm>

#include "MacOSBus.h"
#include "MacOSDevice.h"

namespace devio {

namespace {
const ble::Uuid kInfoService(MacOSBlekor::kDeviceInformationService);
const ble::Uuid kSerial(MacOSBlekor::kSerialNumberCharacteristic);
const ble::Uuid kPnpId(MacOSBlekor::kPnpIdCharacteristic);
const ble::Uuid kService(MacOSBlekor::kReportService);
const ble::Uuid kCharacteristic(MacOSBlekor::kReportCharacteristic);

// Strict UTF-8: no overlong forms, surrogates or code points beyond U+10FFFF.
bool validUtf8(const ble::Bytes& b) {
    for (std::size_t i = 0; i < b.size();) {
        const unsigned c = b[i];
        std::size_t n;
        unsigned min;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, min = 0x10000;
        } else {
            return false;
        }
        if (i + n >= b.size()) return false;  // cut short
        unsigned cp = c & (0x3F >> n);
        for (std::size_t k = 1; k <= n; ++k) {
            if ((b[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b[i + k] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}
}  // namespace

// ---- delegate -----------------------------------------------------------------------------------

void BlekorDelegate::setNotificationSink(std::weak_ptr<IBlekorNotifications> sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    notifications_ = std::move(sink);
}

std::shared_ptr<IBlekorNotifications> BlekorDelegate::sink() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return notifications_.lock();
}

void BlekorDelegate::retainDevice(const std::shared_ptr<ble::Peripheral>& peripheral) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++retainedDevices_[peripheral];
}

void BlekorDelegate::releaseDevice(const std::shared_ptr<ble::Peripheral>& peripheral) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = retainedDevices_.find(peripheral);
    if (it != retainedDevices_.end() && --it->second <= 0) retainedDevices_.erase(it);
}

void BlekorDelegate::releaseDeviceAllOccurrences(const std::shared_ptr<ble::Peripheral>& peripheral) {
    std::lock_guard<std::mutex> lock(mutex_);
    retainedDevices_.erase(peripheral);
}

int BlekorDelegate::retainCount(const std::shared_ptr<ble::Peripheral>& peripheral) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = retainedDevices_.find(peripheral);
    return it == retainedDevices_.end() ? 0 : it->second;
}

void BlekorDelegate::centralManagerDidUpdateState(const std::shared_ptr<ble::CentralManager>&) {
    if (auto s = sink()) s->onState();
}

void BlekorDelegate::didConnectPeripheral(const std::shared_ptr<ble::CentralManager>&,
                                          const std::shared_ptr<ble::Peripheral>& peripheral) {
    if (!sink()) return;
    peripheral->setDelegate(weak_from_this());
    peripheral->discoverServices({kInfoService, kService});
}

void BlekorDelegate::didDisconnectPeripheral(const std::shared_ptr<ble::CentralManager>&,
                                             const std::shared_ptr<ble::Peripheral>& peripheral, int) {
    if (sink()) releaseDeviceAllOccurrences(peripheral);
}

void BlekorDelegate::didFailToConnectPeripheral(const std::shared_ptr<ble::CentralManager>&,
                                                const std::shared_ptr<ble::Peripheral>& peripheral, int) {
    if (sink()) releaseDevice(peripheral);
}

void BlekorDelegate::didDiscoverServices(const std::shared_ptr<ble::Peripheral>& peripheral, int) {
    if (!sink()) return;
    for (const auto& service : peripheral->services()) {
        if (service->uuid() == kInfoService)
            peripheral->discoverCharacteristics({kSerial, kPnpId}, service);
        else if (service->uuid() == kService)
            peripheral->discoverCharacteristics({kCharacteristic}, service);
    }
}

void BlekorDelegate::didDiscoverCharacteristics(const std::shared_ptr<ble::Peripheral>& peripheral,
                                                const std::shared_ptr<ble::Service>& service, int) {
    auto s = sink();
    if (!s || !service) return;
    for (const auto& c : service->characteristics()) {
        if (c->uuid() == kSerial || c->uuid() == kPnpId)
            peripheral->readValue(c);
        else if (c->uuid() == kCharacteristic)
            s->onDeviceBlekor(peripheral, c);
    }
}

void BlekorDelegate::didUpdateValue(const std::shared_ptr<ble::Peripheral>& peripheral,
                                    const std::shared_ptr<ble::Characteristic>& characteristic, int) {
    auto s = sink();
    if (!s || !characteristic) return;
    const auto value = characteristic->value();
    if (characteristic->uuid() == kSerial) {
        // A serial that is not text matches no device: the peripheral stays unpaired.
        if (validUtf8(value)) s->onDeviceSerial(peripheral, std::string(value.begin(), value.end()));
    } else if (characteristic->uuid() == kPnpId) {
        s->onDevicePnpId(peripheral, value);
    } else if (characteristic->uuid() == kCharacteristic) {
        s->onReport(peripheral, value);
    }
}

void BlekorDelegate::didUpdateNotificationState(const std::shared_ptr<ble::Peripheral>& peripheral,
                                                const std::shared_ptr<ble::Characteristic>&, int) {
    if (auto s = sink()) s->onSwitched(peripheral);
}

// ---- transport ----------------------------------------------------------------------------------

MacOSBlekor::MacOSBlekor(bool bleWrite, bool bleAttach) : attach_(bleAttach), writeOverGatt_(bleWrite) {}

MacOSBlekor::~MacOSBlekor() {
    std::shared_ptr<BlekorDelegate> delegate;
    std::shared_ptr<ble::CentralManager> central;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        delegate.swap(delegate_);
        central.swap(central_);
        peripheralByDevice_.clear();
        characteristicByDevice_.clear();
        deviceByPeripheral_.clear();
    }
    if (delegate) delegate->setNotificationSink({});
}

void MacOSBlekor::addDevice(std::shared_ptr<MacOSDevice> device) {
    if (!device || (!writeOverGatt_ && !attach_)) return;
    std::shared_ptr<ble::CentralManager> created;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!central_) {
            delegate_ = std::make_shared<BlekorDelegate>();
            delegate_->setNotificationSink(weak_from_this());
            central_ = ble::CentralManager::create(delegate_);
        }
        // Handed over again after a reconnection: its old GATT route went with the old link.
        forgetDevice(device.get());
        pendingDevices_.push_back(Route{device.get(), device});
        scanPending_ = true;
    }
    onState();
}

void MacOSBlekor::forgetDevice(const MacOSDevice* device) {
    pendingDevices_.erase(std::remove_if(pendingDevices_.begin(), pendingDevices_.end(),
                                         [&](const Route& r) { return r.key == device; }),
                          pendingDevices_.end());
    for (auto it = deviceByPeripheral_.begin(); it != deviceByPeripheral_.end();) {
        if (it->second.key == device) {
            awaitingSwitch_.erase(it->first);
            it = deviceByPeripheral_.erase(it);
        } else {
            ++it;
        }
    }
    peripheralByDevice_.erase(device);
    characteristicByDevice_.erase(device);
}

void MacOSBlekor::removeDevice(MacOSDevice* device) {
    std::lock_guard<std::mutex> lock(mutex_);
    forgetDevice(device);
}

bool MacOSBlekor::dowrite(MacOSDevice* device, const std::vector<Byte>& report) {
    PeripheralRef peripheral;
    std::shared_ptr<ble::Characteristic> characteristic;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!writeOverGatt_ || report.size() < 3) return false;
        auto p = peripheralByDevice_.find(device);
        auto c = characteristicByDevice_.find(device);
        if (p == peripheralByDevice_.end() || c == characteristicByDevice_.end()) return false;
        peripheral = p->second;
        characteristic = c->second;
    }
    // A write without response to a peripheral whose link is gone would vanish: let HID carry it.
    if (peripheral->state() != ble::PeripheralState::Connected) return false;
    ble::Bytes value;
    value.reserve(report.size() - 2);
    for (std::size_t i = 2; i < report.size(); ++i) value.push_back(static_cast<std::uint8_t>(U(report[i])));
    peripheral->writeValue(value, characteristic, ble::WriteType::WithoutResponse);
    return true;
}

void MacOSBlekor::onState() {
    std::shared_ptr<ble::CentralManager> central;
    std::shared_ptr<BlekorDelegate> delegate;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!central_ || !scanPending_ || central_->state() != ble::ManagerState::PoweredOn) return;
        scanPending_ = false;
        central = central_;
        delegate = delegate_;
    }
    // Only peripherals the system already holds a link to; the transport never scans adverts.
    for (const auto& peripheral : central->retrieveConnectedPeripheralsWithServices({kService})) {
        delegate->retainDevice(peripheral);
        central->connectPeripheral(peripheral);
    }
}

void MacOSBlekor::onDeviceSerial(const std::shared_ptr<ble::Peripheral>& peripheral,
                                 const std::string& serial) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        serialByPeripheral_[peripheral] = serial;
    }
    processDev(peripheral);
}

void MacOSBlekor::onDevicePnpId(const std::shared_ptr<ble::Peripheral>& peripheral, const ble::Bytes& value) {
    if (value.size() > 4) {
        const int vid = value[1] | (value[2] << 8);
        const int pid = value[3] | (value[4] << 8);
        if (vid == MacOSBus::kMakerVendorId && pid != 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            pidByPeripheral_[peripheral] = pid;
        }
    }
    processDev(peripheral);
}

void MacOSBlekor::onDeviceBlekor(const std::shared_ptr<ble::Peripheral>& peripheral,
                                 const std::shared_ptr<ble::Characteristic>& characteristic) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        characteristicByPeripheral_[peripheral] = characteristic;
    }
    processDev(peripheral);
}

void MacOSBlekor::processDev(const std::shared_ptr<ble::Peripheral>& peripheral) {
    std::shared_ptr<ble::Characteristic> characteristic;
    std::shared_ptr<BlekorDelegate> delegate;
    bool paired = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto serial = serialByPeripheral_.find(peripheral);
        auto pid = pidByPeripheral_.find(peripheral);
        auto chr = characteristicByPeripheral_.find(peripheral);
        if (serial == serialByPeripheral_.end() || pid == pidByPeripheral_.end() ||
            chr == characteristicByPeripheral_.end())
            return;
        characteristic = chr->second;
        for (auto it = pendingDevices_.begin(); it != pendingDevices_.end(); ++it) {
            auto device = it->device.lock();
            if (!device || device->serialNumber() != serial->second ||
                device->pid() != static_cast<std::uint32_t>(pid->second))
                continue;
            const Route route = *it;
            pendingDevices_.erase(it);
            deviceByPeripheral_[peripheral] = route;
            peripheralByDevice_[route.key] = peripheral;
            characteristicByDevice_[route.key] = characteristic;
            awaitingSwitch_.insert(peripheral);
            paired = true;
            break;
        }
        serialByPeripheral_.erase(serial);
        pidByPeripheral_.erase(pid);
        characteristicByPeripheral_.erase(chr);
        delegate = delegate_;
    }
    if (paired) peripheral->setNotifyValue(true, characteristic);
    if (delegate) delegate->releaseDevice(peripheral);
}

std::shared_ptr<MacOSDevice> MacOSBlekor::routedDevice(const PeripheralRef& peripheral) const {
    auto it = deviceByPeripheral_.find(peripheral);
    return it == deviceByPeripheral_.end() ? nullptr : it->second.device.lock();
}

void MacOSBlekor::onReport(const std::shared_ptr<ble::Peripheral>& peripheral, const ble::Bytes& value) {
    std::shared_ptr<MacOSDevice> device;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        device = routedDevice(peripheral);
    }
    if (device) device->onBlekorReport(value.data(), static_cast<int>(value.size()));
}

void MacOSBlekor::onSwitched(const std::shared_ptr<ble::Peripheral>& peripheral) {
    std::shared_ptr<MacOSDevice> device;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!awaitingSwitch_.erase(peripheral)) return;
        device = routedDevice(peripheral);
    }
    if (device) device->write(bytes({0x10, 0xFF, 0x1F}), false);
}

bool MacOSBlekor::hasCentral() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return central_ != nullptr;
}

bool MacOSBlekor::scanPending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return scanPending_;
}

std::size_t MacOSBlekor::pendingCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pendingDevices_.size();
}

std::shared_ptr<ble::Peripheral> MacOSBlekor::peripheralOf(const MacOSDevice* device) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = peripheralByDevice_.find(device);
    return it == peripheralByDevice_.end() ? nullptr : it->second;
}

std::shared_ptr<BlekorDelegate> MacOSBlekor::delegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_;
}

}  // namespace devio
