#include "platform/bluetooth/Bluetooth.h"

#include <algorithm>

#include "platform/bluetooth/LowEnergy.h"
#include "platform/core/RunLoop.h"

namespace platform::bluetooth {

namespace {
struct State {
    std::mutex mutex;
    std::vector<std::shared_ptr<Device>> devices;
    std::vector<std::weak_ptr<UserNotification>> connectNotifications;
};
State& state() {
    static State* s = new State();
    return *s;
}

void post(const std::vector<std::shared_ptr<UserNotification>>& notifications,
          const std::shared_ptr<Device>& device) {
    for (const auto& n : notifications)
        platform::RunLoop::main()->perform([n, device] { n->fire(device.get()); });
}

std::vector<std::shared_ptr<UserNotification>> live(std::vector<std::weak_ptr<UserNotification>>& list) {
    std::vector<std::shared_ptr<UserNotification>> out;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const std::weak_ptr<UserNotification>& w) {
                                  auto n = w.lock();
                                  if (n && n->registered()) out.push_back(n);
                                  return !n || !n->registered();
                              }),
               list.end());
    return out;
}
}  // namespace

void UserNotification::unregister() {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = nullptr;
}

bool UserNotification::registered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<bool>(callback_);
}

void UserNotification::fire(Device* device) {
    Callback cb;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cb = callback_;
    }
    if (cb) cb(this, device);
}

std::string Device::addressString() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return address_;
}

std::string Device::name() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return name_;
}

bool Device::isConnected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_;
}

bool Device::isPaired() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return paired_;
}

std::optional<ServiceRecord> Device::getServiceRecordForUUID(std::uint16_t uuid16) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = records_.find(uuid16);
    if (it == records_.end()) return std::nullopt;
    return it->second;
}

std::shared_ptr<UserNotification> Device::registerForDisconnectNotification(
    UserNotification::Callback callback) {
    auto n = std::make_shared<UserNotification>(std::move(callback));
    std::lock_guard<std::mutex> lock(mutex_);
    disconnectNotifications_.push_back(n);
    return n;
}

void Device::setServiceRecord(std::uint16_t uuid16, ServiceRecord record) {
    std::lock_guard<std::mutex> lock(mutex_);
    records_[uuid16] = std::move(record);
}

void Device::setName(std::string name) {
    std::lock_guard<std::mutex> lock(mutex_);
    name_ = std::move(name);
}

std::vector<std::shared_ptr<Device>> pairedDevices() {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<std::shared_ptr<Device>> out;
    for (auto& d : s.devices)
        if (d->isPaired()) out.push_back(d);
    return out;
}

// As the system does, a new registration also hears of every paired device already connected.
std::shared_ptr<UserNotification> registerForConnectNotifications(UserNotification::Callback callback) {
    auto n = std::make_shared<UserNotification>(std::move(callback));
    std::vector<std::shared_ptr<Device>> connected;
    {
        auto& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.connectNotifications.push_back(n);
        for (auto& d : s.devices)
            if (d->isPaired() && d->isConnected()) connected.push_back(d);
    }
    for (auto& d : connected) post({n}, d);
    return n;
}

std::shared_ptr<Device> findDevice(const std::string& address) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto& d : s.devices)
        if (d->addressString() == address) return d;
    return nullptr;
}

std::shared_ptr<Device> addPairedDevice(const std::string& address, const std::string& name, bool connected,
                                        std::optional<std::int64_t> pnpVendorId, std::int64_t pnpProductId) {
    std::shared_ptr<Device> device = findDevice(address);
    if (!device) {
        device = std::make_shared<Device>(address, name);
        auto& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.devices.push_back(device);
    }
    if (pnpVendorId) {
        ServiceRecord r;
        r.attributes[kPnPVendorIdAttribute] = *pnpVendorId;
        r.attributes[kPnPProductIdAttribute] = pnpProductId;
        device->setServiceRecord(kPnPInformationUUID, r);
    }
    setPaired(address, true);
    setConnected(address, connected);
    return device;
}

void setConnected(const std::string& address, bool connected) {
    auto device = findDevice(address);
    if (!device) return;
    std::vector<std::shared_ptr<UserNotification>> targets;
    {
        std::lock_guard<std::mutex> lock(device->mutex_);
        if (device->connected_ == connected) return;
        device->connected_ = connected;
        if (!connected) targets = live(device->disconnectNotifications_);
    }
    if (connected) {
        auto& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        targets = live(s.connectNotifications);
    }
    post(targets, device);
}

void setPaired(const std::string& address, bool paired) {
    auto device = findDevice(address);
    if (!device) return;
    {
        std::lock_guard<std::mutex> lock(device->mutex_);
        device->paired_ = paired;
    }
    if (!paired) setConnected(address, false);
}

void resetForTesting() {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.devices.clear();
    s.connectNotifications.clear();
    le::resetForTesting();
}

}  // namespace platform::bluetooth
