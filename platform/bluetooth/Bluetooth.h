#pragma once

// Classic Bluetooth: the computer's paired devices, their SDP records, and connect and disconnect
// notifications delivered on the main run loop. The devices are virtual; tests pair, connect,
// disconnect and unpair them.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::bluetooth {

inline constexpr std::uint16_t kPnPInformationUUID = 0x1200;
inline constexpr std::uint16_t kPnPVendorIdAttribute = 0x0201;
inline constexpr std::uint16_t kPnPProductIdAttribute = 0x0202;

struct ServiceRecord {
    std::map<std::uint16_t, std::int64_t> attributes;
    std::optional<std::int64_t> attribute(std::uint16_t id) const {
        auto it = attributes.find(id);
        if (it == attributes.end()) return std::nullopt;
        return it->second;
    }
};

class Device;

// A registration for notifications; unregister() stops it (notifications already on their way
// to the main loop are dropped too).
class UserNotification {
  public:
    using Callback = std::function<void(UserNotification*, Device*)>;
    explicit UserNotification(Callback cb) : callback_(std::move(cb)) {}
    void unregister();
    bool registered() const;
    // Runs the callback when still registered (called on the main loop).
    void fire(Device* device);

  private:
    mutable std::mutex mutex_;
    Callback callback_;
};

class Device : public std::enable_shared_from_this<Device> {
  public:
    Device(std::string address, std::string name) : address_(std::move(address)), name_(std::move(name)) {}

    std::string addressString() const;
    std::string name() const;
    bool isConnected() const;
    bool isPaired() const;
    // The record of the service with this 16-bit UUID, when the device has one.
    std::optional<ServiceRecord> getServiceRecordForUUID(std::uint16_t uuid16) const;
    std::shared_ptr<UserNotification> registerForDisconnectNotification(UserNotification::Callback callback);

    // Test side.
    void setServiceRecord(std::uint16_t uuid16, ServiceRecord record);
    void setName(std::string name);

  private:
    friend void setConnected(const std::string&, bool);
    friend void setPaired(const std::string&, bool);
    mutable std::mutex mutex_;
    std::string address_;
    std::string name_;
    bool connected_ = false;
    bool paired_ = true;
    std::map<std::uint16_t, ServiceRecord> records_;
    std::vector<std::weak_ptr<UserNotification>> disconnectNotifications_;
};

// The paired devices, in pairing order.
std::vector<std::shared_ptr<Device>> pairedDevices();
// Connect notifications of every device; the devices connected already are notified at once (on the
// main run loop, like every notification).
std::shared_ptr<UserNotification> registerForConnectNotifications(UserNotification::Callback callback);

// Test side. Adds (or returns) the device with this address, paired; with a PnP record when the
// vendor id is given.
std::shared_ptr<Device> addPairedDevice(const std::string& address, const std::string& name, bool connected,
                                        std::optional<std::int64_t> pnpVendorId = std::nullopt,
                                        std::int64_t pnpProductId = 0);
// Changes the link; the matching notifications are posted to the main run loop.
void setConnected(const std::string& address, bool connected);
// Pairs or unpairs (an unpaired device also drops its link).
void setPaired(const std::string& address, bool paired);
std::shared_ptr<Device> findDevice(const std::string& address);
// Forgets every device, notification and LE peripheral and central.
void resetForTesting();

}  // namespace platform::bluetooth
