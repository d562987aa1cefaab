#pragma once

// Bluetooth Low Energy central: the radio's state, scanning for advertising peripherals, connecting,
// GATT services and characteristics, reads, writes and notifications. Every delegate callback arrives
// on the main run loop (the main queue), never inside the call that caused it. The peripherals are
// virtual: tests and scenarios add them, link them to the system, make them advertise, and answer
// writes and send notifications from the peripheral side.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::bluetooth::le {

using Bytes = std::vector<std::uint8_t>;

// A GATT UUID: 16-bit ("180a") or 128-bit ("00010000-...") in lower-case text. Equal texts, equal UUIDs.
class Uuid {
  public:
    Uuid() = default;
    Uuid(const char* text);         // NOLINT: UUIDs are written as text everywhere
    Uuid(const std::string& text);  // NOLINT
    // Lower-case hexadecimal with "-" after the 4th, 6th, 8th and 10th byte; 4 digits for a 16-bit UUID.
    const std::string& representativeString() const { return text_; }
    bool operator==(const Uuid& other) const { return text_ == other.text_; }
    bool operator!=(const Uuid& other) const { return text_ != other.text_; }
    bool operator<(const Uuid& other) const { return text_ < other.text_; }

  private:
    std::string text_;
};

enum class ManagerState {
    Unknown = 0,
    Resetting = 1,
    Unsupported = 2,
    Unauthorized = 3,
    PoweredOff = 4,
    PoweredOn = 5
};
enum class WriteType { WithResponse = 0, WithoutResponse = 1 };
enum class PeripheralState { Disconnected = 0, Connecting = 1, Connected = 2 };

// Characteristic properties (bit mask).
inline constexpr unsigned kPropertyRead = 0x02;
inline constexpr unsigned kPropertyWriteWithoutResponse = 0x04;
inline constexpr unsigned kPropertyWrite = 0x08;
inline constexpr unsigned kPropertyNotify = 0x10;

// Errors passed to callbacks (0: none).
inline constexpr int kErrorNone = 0;
inline constexpr int kErrorNotConnected = 1;
inline constexpr int kErrorNotPermitted = 2;
inline constexpr int kErrorPeripheralGone = 3;

class Peripheral;
class Service;
class VirtualPeripheral;
void addPeripheral(const std::shared_ptr<VirtualPeripheral>& peripheral);
void removePeripheral(const std::string& identifier);
class CentralManager;
class VirtualPeripheral;

class Characteristic {
  public:
    Characteristic(std::weak_ptr<Service> service, Uuid uuid, unsigned properties)
        : service_(std::move(service)), uuid_(std::move(uuid)), properties_(properties) {}
    const Uuid& uuid() const { return uuid_; }
    unsigned properties() const { return properties_; }
    std::shared_ptr<Service> service() const { return service_.lock(); }
    // The last value read or notified.
    Bytes value() const;
    bool isNotifying() const;

  private:
    friend class Peripheral;
    mutable std::mutex mutex_;
    std::weak_ptr<Service> service_;
    Uuid uuid_;
    unsigned properties_;
    Bytes value_;
    bool notifying_ = false;
};

class Service {
  public:
    Service(std::weak_ptr<Peripheral> peripheral, Uuid uuid)
        : peripheral_(std::move(peripheral)), uuid_(std::move(uuid)) {}
    const Uuid& uuid() const { return uuid_; }
    std::shared_ptr<Peripheral> peripheral() const { return peripheral_.lock(); }
    // The characteristics discovered so far.
    std::vector<std::shared_ptr<Characteristic>> characteristics() const;

  private:
    friend class Peripheral;
    mutable std::mutex mutex_;
    std::weak_ptr<Peripheral> peripheral_;
    Uuid uuid_;
    std::vector<std::shared_ptr<Characteristic>> characteristics_;
};

// Callbacks of one peripheral (main run loop).
class PeripheralDelegate {
  public:
    virtual ~PeripheralDelegate() = default;
    virtual void didDiscoverServices(const std::shared_ptr<Peripheral>&, int /*error*/) {}
    virtual void didDiscoverCharacteristics(const std::shared_ptr<Peripheral>&,
                                            const std::shared_ptr<Service>&, int /*error*/) {}
    virtual void didUpdateValue(const std::shared_ptr<Peripheral>&, const std::shared_ptr<Characteristic>&,
                                int /*error*/) {}
    virtual void didWriteValue(const std::shared_ptr<Peripheral>&, const std::shared_ptr<Characteristic>&,
                               int /*error*/) {}
    virtual void didUpdateNotificationState(const std::shared_ptr<Peripheral>&,
                                            const std::shared_ptr<Characteristic>&, int /*error*/) {}
};

// A remote peripheral as one central sees it: one object per central and peripheral identifier.
class Peripheral : public std::enable_shared_from_this<Peripheral> {
  public:
    Peripheral(std::weak_ptr<CentralManager> central, std::weak_ptr<VirtualPeripheral> remote,
               std::string identifier)
        : central_(std::move(central)), remote_(std::move(remote)), identifier_(std::move(identifier)) {}

    const std::string& identifier() const { return identifier_; }
    std::string name() const;
    PeripheralState state() const;
    void setDelegate(std::weak_ptr<PeripheralDelegate> delegate);

    // Empty filters: everything.
    void discoverServices(const std::vector<Uuid>& services);
    void discoverCharacteristics(const std::vector<Uuid>& characteristics,
                                 const std::shared_ptr<Service>& service);
    void readValue(const std::shared_ptr<Characteristic>& characteristic);
    void writeValue(const Bytes& value, const std::shared_ptr<Characteristic>& characteristic,
                    WriteType type);
    void setNotifyValue(bool on, const std::shared_ptr<Characteristic>& characteristic);
    std::vector<std::shared_ptr<Service>> services() const;

  private:
    friend class CentralManager;
    friend class VirtualPeripheral;
    friend void addPeripheral(const std::shared_ptr<VirtualPeripheral>&);
    friend void removePeripheral(const std::string&);
    std::shared_ptr<PeripheralDelegate> delegate() const;
    std::shared_ptr<VirtualPeripheral> connectedRemote() const;
    void post(std::function<void(PeripheralDelegate&, const std::shared_ptr<Peripheral>&)> call);
    // Answers the state before.
    PeripheralState setState(PeripheralState state);
    // From the peripheral side.
    void valueChanged(const Uuid& characteristic, const Bytes& value);
    void linkLost();
    bool notifying(const Uuid& characteristic) const;

    mutable std::mutex mutex_;
    std::weak_ptr<CentralManager> central_;
    std::weak_ptr<VirtualPeripheral> remote_;
    std::string identifier_;
    std::weak_ptr<PeripheralDelegate> delegate_;
    PeripheralState state_ = PeripheralState::Disconnected;
    std::vector<std::shared_ptr<Service>> services_;
};

// What an advertising peripheral announces.
struct AdvertisementData {
    std::string localName;
    std::vector<Uuid> serviceUuids;
    std::map<Uuid, Bytes> serviceData;
    bool operator==(const AdvertisementData&) const = default;
};

// Callbacks of the central (main run loop).
class CentralManagerDelegate {
  public:
    virtual ~CentralManagerDelegate() = default;
    virtual void centralManagerDidUpdateState(const std::shared_ptr<CentralManager>&) {}
    virtual void didDiscoverPeripheral(const std::shared_ptr<CentralManager>&,
                                       const std::shared_ptr<Peripheral>&, const AdvertisementData&,
                                       int /*rssi*/) {}
    virtual void didConnectPeripheral(const std::shared_ptr<CentralManager>&,
                                      const std::shared_ptr<Peripheral>&) {}
    virtual void didDisconnectPeripheral(const std::shared_ptr<CentralManager>&,
                                         const std::shared_ptr<Peripheral>&, int /*error*/) {}
    virtual void didFailToConnectPeripheral(const std::shared_ptr<CentralManager>&,
                                            const std::shared_ptr<Peripheral>&, int /*error*/) {}
};

// The central. Its state starts Unknown; the radio's state follows at once on the main loop.
class CentralManager : public std::enable_shared_from_this<CentralManager> {
  public:
    static std::shared_ptr<CentralManager> create(std::weak_ptr<CentralManagerDelegate> delegate);
    ~CentralManager();

    ManagerState state() const;
    // Reports advertising peripherals (offering one of the services; all with an empty filter), each
    // once per scan unless duplicates are allowed or it advertises other data (a scan response, a
    // changed advertisement), then every new advertisement while scanning.
    void scanForPeripherals(const std::vector<Uuid>& services, bool allowDuplicates = false);
    void stopScan();
    bool isScanning() const;
    // Peripherals linked to the system that offer one of the services.
    std::vector<std::shared_ptr<Peripheral>> retrieveConnectedPeripheralsWithServices(
        const std::vector<Uuid>& services);
    // Connects a peripheral that is linked to the system or advertising; fails otherwise.
    void connectPeripheral(const std::shared_ptr<Peripheral>& peripheral);
    void cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral);

    struct Key {
        explicit Key() = default;
    };
    CentralManager(Key, std::weak_ptr<CentralManagerDelegate> delegate);

  private:
    friend class Peripheral;
    friend class VirtualPeripheral;
    friend void setRadioState(ManagerState);
    friend void addPeripheral(const std::shared_ptr<VirtualPeripheral>&);
    friend void removePeripheral(const std::string&);
    std::shared_ptr<Peripheral> peripheralFor(const std::shared_ptr<VirtualPeripheral>& remote);
    void post(std::function<void(CentralManagerDelegate&, const std::shared_ptr<CentralManager>&)> call);
    void radioStateChanged(ManagerState state);
    void advertised(const std::shared_ptr<VirtualPeripheral>& remote);
    void connectionEnded(const std::shared_ptr<Peripheral>& peripheral, int error);

    mutable std::mutex mutex_;
    std::weak_ptr<CentralManagerDelegate> delegate_;
    ManagerState state_ = ManagerState::Unknown;
    bool scanning_ = false;
    bool allowDuplicates_ = false;
    std::vector<Uuid> scanFilter_;
    std::map<std::string, AdvertisementData> reported_;               // reported during this scan, by identifier
    std::map<std::string, std::shared_ptr<Peripheral>> peripherals_;  // by identifier
};

// ---- the peripheral side (tests, scenarios, the simulator) ----------------------------------------

// A peripheral device: its GATT database, advertisement and links. Thread-safe.
class VirtualPeripheral : public std::enable_shared_from_this<VirtualPeripheral> {
  public:
    // Called on the writing thread for every write that reaches the peripheral.
    using WriteHandler = std::function<void(const Uuid& characteristic, const Bytes& value, WriteType type)>;

    VirtualPeripheral(std::string identifier, std::string name);

    const std::string& identifier() const { return identifier_; }
    std::string name() const;
    void addService(const Uuid& service);
    void addCharacteristic(const Uuid& service, const Uuid& characteristic, unsigned properties,
                           Bytes value = {});
    void setValue(const Uuid& characteristic, Bytes value);
    Bytes valueOf(const Uuid& characteristic) const;
    void setWriteHandler(WriteHandler handler);

    // The system holds a link to it (a bonded device); connected centrals lose theirs when it drops.
    void setLinkedToSystem(bool linked);
    bool linkedToSystem() const;
    void setAdvertising(bool on, AdvertisementData data = {}, int rssi = -60);
    bool advertising() const;

    // Sends a notification of the characteristic to every connected central that switched it on;
    // false when none listens.
    bool notify(const Uuid& characteristic, const Bytes& value);
    // Whether any connected central has switched notifications of the characteristic on.
    bool hasListener(const Uuid& characteristic) const;
    // Writes received, in order.
    std::vector<std::pair<Uuid, Bytes>> writes() const;
    std::size_t connectionCount() const;

  private:
    friend class Peripheral;
    friend class CentralManager;
    friend void addPeripheral(const std::shared_ptr<VirtualPeripheral>&);
    friend void removePeripheral(const std::string&);
    struct Gatt {
        Uuid service;
        Uuid characteristic;
        unsigned properties;
        Bytes value;
    };
    bool reachable() const;
    bool offersAny(const std::vector<Uuid>& services) const;
    std::vector<Uuid> serviceList() const;
    std::vector<Gatt> characteristicsOf(const Uuid& service) const;
    const Gatt* find(const Uuid& characteristic) const;
    void received(const Uuid& characteristic, const Bytes& value, WriteType type);
    void attach(const std::shared_ptr<Peripheral>& peripheral);
    void detach(const Peripheral* peripheral);
    std::vector<std::shared_ptr<Peripheral>> connections() const;

    mutable std::mutex mutex_;
    std::string identifier_;
    std::string name_;
    std::vector<Uuid> services_;
    std::vector<Gatt> gatt_;
    WriteHandler writeHandler_;
    bool linked_ = false;
    bool advertising_ = false;
    AdvertisementData advertisement_;
    int rssi_ = -60;
    std::vector<std::pair<Uuid, Bytes>> writes_;
    std::vector<std::weak_ptr<Peripheral>> connections_;
};

// The system's Bluetooth power switch, as a program may use it: a radio that is off is switched on
// (the new state reaches every central); a radio that is missing, not allowed to this program or
// resetting stays as it is. Answers whether the radio is on afterwards.
bool switchRadioOn();

// The radio: its state reaches every central; peripherals come and go.
void setRadioState(ManagerState state);
ManagerState radioState();
void addPeripheral(const std::shared_ptr<VirtualPeripheral>& peripheral);
void removePeripheral(const std::string& identifier);
std::shared_ptr<VirtualPeripheral> findPeripheral(const std::string& identifier);
// Number of live centrals (leak checks in tests).
std::size_t liveCentralCount();
// Forgets every peripheral and central and powers the radio on (tests).
void resetForTesting();

}  // namespace platform::bluetooth::le
