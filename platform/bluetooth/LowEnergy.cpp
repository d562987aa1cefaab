#include "platform/bluetooth/LowEnergy.h"

#include <algorithm>
#include <cctype>

#include "platform/core/RunLoop.h"

namespace platform::bluetooth::le {

namespace {
struct Radio {
    std::mutex mutex;
    ManagerState state = ManagerState::PoweredOn;
    std::vector<std::shared_ptr<VirtualPeripheral>> peripherals;
    std::vector<std::weak_ptr<CentralManager>> centrals;
};
Radio& radio() {
    static Radio* r = new Radio();  // outlives every central, whatever the order of static destruction
    return *r;
}

std::vector<std::shared_ptr<CentralManager>> liveCentrals() {
    auto& r = radio();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::vector<std::shared_ptr<CentralManager>> out;
    r.centrals.erase(std::remove_if(r.centrals.begin(), r.centrals.end(),
                                    [&](const std::weak_ptr<CentralManager>& w) {
                                        auto c = w.lock();
                                        if (c) out.push_back(c);
                                        return !c;
                                    }),
                     r.centrals.end());
    return out;
}

std::vector<std::shared_ptr<VirtualPeripheral>> allPeripherals() {
    auto& r = radio();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.peripherals;
}

bool matches(const std::vector<Uuid>& filter, const Uuid& uuid) {
    return filter.empty() || std::find(filter.begin(), filter.end(), uuid) != filter.end();
}
}  // namespace

// ---- Uuid ---------------------------------------------------------------------------------------

Uuid::Uuid(const char* text) : Uuid(std::string(text ? text : "")) {}

Uuid::Uuid(const std::string& text) {
    text_.reserve(text.size());
    for (char c : text) text_.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
}

// ---- Characteristic, Service ----------------------------------------------------------------------

Bytes Characteristic::value() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
}

bool Characteristic::isNotifying() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return notifying_;
}

std::vector<std::shared_ptr<Characteristic>> Service::characteristics() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return characteristics_;
}

// ---- Peripheral (central side) --------------------------------------------------------------------

std::string Peripheral::name() const {
    auto remote = remote_.lock();
    return remote ? remote->name() : std::string();
}

PeripheralState Peripheral::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

void Peripheral::setDelegate(std::weak_ptr<PeripheralDelegate> delegate) {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<PeripheralDelegate> Peripheral::delegate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delegate_.lock();
}

std::shared_ptr<VirtualPeripheral> Peripheral::connectedRemote() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_ == PeripheralState::Connected ? remote_.lock() : nullptr;
}

PeripheralState Peripheral::setState(PeripheralState state) {
    std::lock_guard<std::mutex> lock(mutex_);
    const PeripheralState old = state_;
    state_ = state;
    if (state != PeripheralState::Connected) {
        for (auto& service : services_) {
            std::lock_guard<std::mutex> serviceLock(service->mutex_);
            for (auto& c : service->characteristics_) {
                std::lock_guard<std::mutex> cLock(c->mutex_);
                c->notifying_ = false;
            }
        }
        services_.clear();
    }
    return old;
}

// Callbacks run later on the main loop, and only while this peripheral and its delegate live.
void Peripheral::post(std::function<void(PeripheralDelegate&, const std::shared_ptr<Peripheral>&)> call) {
    std::weak_ptr<Peripheral> weak = weak_from_this();
    platform::RunLoop::main()->perform([weak, call = std::move(call)] {
        auto self = weak.lock();
        if (!self) return;
        if (auto d = self->delegate()) call(*d, self);
    });
}

std::vector<std::shared_ptr<Service>> Peripheral::services() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return services_;
}

void Peripheral::discoverServices(const std::vector<Uuid>& filter) {
    auto remote = connectedRemote();
    if (!remote) {
        post([](PeripheralDelegate& d, const std::shared_ptr<Peripheral>& p) {
            d.didDiscoverServices(p, kErrorNotConnected);
        });
        return;
    }
    const auto offered = remote->serviceList();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& uuid : offered) {
            if (!matches(filter, uuid)) continue;
            const bool known =
                std::any_of(services_.begin(), services_.end(),
                            [&](const std::shared_ptr<Service>& s) { return s->uuid() == uuid; });
            if (!known) services_.push_back(std::make_shared<Service>(weak_from_this(), uuid));
        }
    }
    post([](PeripheralDelegate& d, const std::shared_ptr<Peripheral>& p) {
        d.didDiscoverServices(p, kErrorNone);
    });
}

void Peripheral::discoverCharacteristics(const std::vector<Uuid>& filter,
                                         const std::shared_ptr<Service>& service) {
    if (!service) return;
    auto remote = connectedRemote();
    if (remote) {
        const auto gatt = remote->characteristicsOf(service->uuid());
        std::lock_guard<std::mutex> lock(service->mutex_);
        for (const auto& g : gatt) {
            if (!matches(filter, g.characteristic)) continue;
            auto& list = service->characteristics_;
            const bool known = std::any_of(
                list.begin(), list.end(),
                [&](const std::shared_ptr<Characteristic>& c) { return c->uuid() == g.characteristic; });
            if (!known)
                list.push_back(std::make_shared<Characteristic>(service, g.characteristic, g.properties));
        }
    }
    const int error = remote ? kErrorNone : kErrorNotConnected;
    post([service, error](PeripheralDelegate& d, const std::shared_ptr<Peripheral>& p) {
        d.didDiscoverCharacteristics(p, service, error);
    });
}

void Peripheral::readValue(const std::shared_ptr<Characteristic>& characteristic) {
    if (!characteristic) return;
    auto remote = connectedRemote();
    int error = kErrorNone;
    Bytes value;
    if (!remote) {
        error = kErrorNotConnected;
    } else if (!(characteristic->properties() & kPropertyRead)) {
        error = kErrorNotPermitted;
    } else {
        value = remote->valueOf(characteristic->uuid());
    }
    post([characteristic, error, value](PeripheralDelegate& d, const std::shared_ptr<Peripheral>& p) {
        if (error == kErrorNone) {
            std::lock_guard<std::mutex> lock(characteristic->mutex_);
            characteristic->value_ = value;
        }
        d.didUpdateValue(p, characteristic, error);
    });
}

void Peripheral::writeValue(const Bytes& value, const std::shared_ptr<Characteristic>& characteristic,
                            WriteType type) {
    if (!characteristic) return;
    auto remote = connectedRemote();
    const unsigned needed = type == WriteType::WithResponse ? kPropertyWrite : kPropertyWriteWithoutResponse;
    int error = kErrorNone;
    if (!remote)
        error = kErrorNotConnected;
    else if (!(characteristic->properties() & needed))
        error = kErrorNotPermitted;
    else
        remote->received(characteristic->uuid(), value, type);
    // A write without response is never confirmed, not even when it failed.
    if (type == WriteType::WithoutResponse) return;
    post([characteristic, error](PeripheralDelegate& d, const std::shared_ptr<Peripheral>& p) {
        d.didWriteValue(p, characteristic, error);
    });
}

void Peripheral::setNotifyValue(bool on, const std::shared_ptr<Characteristic>& characteristic) {
    if (!characteristic) return;
    auto remote = connectedRemote();
    int error = kErrorNone;
    if (!remote) {
        error = kErrorNotConnected;
    } else if (!(characteristic->properties() & kPropertyNotify)) {
        error = kErrorNotPermitted;
    } else {
        // The peripheral sends from now on; the confirmation follows on the main loop.
        std::lock_guard<std::mutex> lock(characteristic->mutex_);
        characteristic->notifying_ = on;
    }
    post([characteristic, error](PeripheralDelegate& d, const std::shared_ptr<Peripheral>& p) {
        d.didUpdateNotificationState(p, characteristic, error);
    });
}

bool Peripheral::notifying(const Uuid& uuid) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != PeripheralState::Connected) return false;
    for (const auto& service : services_)
        for (const auto& c : service->characteristics())
            if (c->uuid() == uuid && c->isNotifying()) return true;
    return false;
}

void Peripheral::valueChanged(const Uuid& uuid, const Bytes& value) {
    post([uuid, value](PeripheralDelegate& d, const std::shared_ptr<Peripheral>& p) {
        // Only while still switched on: a notification that crossed the switch-off is dropped.
        for (const auto& service : p->services())
            for (const auto& c : service->characteristics()) {
                if (c->uuid() != uuid || !c->isNotifying()) continue;
                {
                    std::lock_guard<std::mutex> lock(c->mutex_);
                    c->value_ = value;
                }
                d.didUpdateValue(p, c, kErrorNone);
                return;
            }
    });
}

void Peripheral::linkLost() {
    if (setState(PeripheralState::Disconnected) != PeripheralState::Connected) return;
    if (auto central = central_.lock()) central->connectionEnded(shared_from_this(), kErrorPeripheralGone);
}

// ---- CentralManager -------------------------------------------------------------------------------

std::shared_ptr<CentralManager> CentralManager::create(std::weak_ptr<CentralManagerDelegate> delegate) {
    auto central = std::make_shared<CentralManager>(Key{}, std::move(delegate));
    {
        auto& r = radio();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.centrals.push_back(central);
    }
    central->radioStateChanged(radioState());
    return central;
}

CentralManager::CentralManager(Key, std::weak_ptr<CentralManagerDelegate> delegate)
    : delegate_(std::move(delegate)) {}

CentralManager::~CentralManager() {
    for (auto& [id, p] : peripherals_) {
        if (p->setState(PeripheralState::Disconnected) != PeripheralState::Connected) continue;
        if (auto remote = p->remote_.lock()) remote->detach(p.get());
    }
}

void CentralManager::post(
    std::function<void(CentralManagerDelegate&, const std::shared_ptr<CentralManager>&)> call) {
    std::weak_ptr<CentralManager> weak = weak_from_this();
    platform::RunLoop::main()->perform([weak, call = std::move(call)] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<CentralManagerDelegate> d;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            d = self->delegate_.lock();
        }
        if (d) call(*d, self);
    });
}

ManagerState CentralManager::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

// The new state takes effect when its callback runs, as the system's central reports it.
void CentralManager::radioStateChanged(ManagerState state) {
    post([state](CentralManagerDelegate& d, const std::shared_ptr<CentralManager>& self) {
        std::vector<std::shared_ptr<Peripheral>> dropped;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->state_ = state;
            if (state != ManagerState::PoweredOn) {
                self->scanning_ = false;
                for (auto& [id, p] : self->peripherals_) dropped.push_back(p);
            }
        }
        // Powering off ends every connection without a disconnect callback.
        for (auto& p : dropped) {
            if (p->setState(PeripheralState::Disconnected) == PeripheralState::Disconnected) continue;
            if (auto remote = p->remote_.lock()) remote->detach(p.get());
        }
        d.centralManagerDidUpdateState(self);
    });
}

std::shared_ptr<Peripheral> CentralManager::peripheralFor(const std::shared_ptr<VirtualPeripheral>& remote) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& slot = peripherals_[remote->identifier()];
    if (!slot) slot = std::make_shared<Peripheral>(weak_from_this(), remote, remote->identifier());
    return slot;
}

void CentralManager::scanForPeripherals(const std::vector<Uuid>& services, bool allowDuplicates) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != ManagerState::PoweredOn) return;
        scanning_ = true;
        allowDuplicates_ = allowDuplicates;
        scanFilter_ = services;
        reported_.clear();
    }
    for (auto& remote : allPeripherals())
        if (remote->advertising()) advertised(remote);
}

void CentralManager::stopScan() {
    std::lock_guard<std::mutex> lock(mutex_);
    scanning_ = false;
}

bool CentralManager::isScanning() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return scanning_;
}

void CentralManager::advertised(const std::shared_ptr<VirtualPeripheral>& remote) {
    AdvertisementData data;
    int rssi;
    {
        std::lock_guard<std::mutex> lock(remote->mutex_);
        data = remote->advertisement_;
        rssi = remote->rssi_;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!scanning_ || state_ != ManagerState::PoweredOn) return;
        if (!scanFilter_.empty()) {
            auto offered = data.serviceUuids;
            for (const auto& [uuid, bytes] : data.serviceData) offered.push_back(uuid);
            const bool wanted = std::any_of(offered.begin(), offered.end(),
                                            [&](const Uuid& u) { return matches(scanFilter_, u); });
            if (!wanted) return;
        }
        auto seen = reported_.find(remote->identifier());
        if (seen != reported_.end() && seen->second == data && !allowDuplicates_) return;
        reported_[remote->identifier()] = data;
    }
    auto peripheral = peripheralFor(remote);
    post([peripheral, data, rssi](CentralManagerDelegate& d, const std::shared_ptr<CentralManager>& self) {
        if (self->isScanning()) d.didDiscoverPeripheral(self, peripheral, data, rssi);
    });
}

std::vector<std::shared_ptr<Peripheral>> CentralManager::retrieveConnectedPeripheralsWithServices(
    const std::vector<Uuid>& services) {
    std::vector<std::shared_ptr<Peripheral>> out;
    if (state() != ManagerState::PoweredOn) return out;
    for (auto& remote : allPeripherals())
        if (remote->linkedToSystem() && remote->offersAny(services)) out.push_back(peripheralFor(remote));
    return out;
}

void CentralManager::connectPeripheral(const std::shared_ptr<Peripheral>& peripheral) {
    if (!peripheral) return;
    auto remote = peripheral->remote_.lock();
    const bool present = remote && findPeripheral(remote->identifier()) == remote;
    if (state() != ManagerState::PoweredOn || !present || !remote->reachable()) {
        post([peripheral](CentralManagerDelegate& d, const std::shared_ptr<CentralManager>& self) {
            d.didFailToConnectPeripheral(self, peripheral, kErrorPeripheralGone);
        });
        return;
    }
    if (peripheral->state() == PeripheralState::Connected) return;
    peripheral->setState(PeripheralState::Connected);
    remote->attach(peripheral);
    post([peripheral](CentralManagerDelegate& d, const std::shared_ptr<CentralManager>& self) {
        // Only when the link has not dropped again in between.
        if (peripheral->state() == PeripheralState::Connected) d.didConnectPeripheral(self, peripheral);
    });
}

void CentralManager::cancelPeripheralConnection(const std::shared_ptr<Peripheral>& peripheral) {
    if (!peripheral || peripheral->setState(PeripheralState::Disconnected) != PeripheralState::Connected)
        return;
    if (auto remote = peripheral->remote_.lock()) remote->detach(peripheral.get());
    connectionEnded(peripheral, kErrorNone);
}

void CentralManager::connectionEnded(const std::shared_ptr<Peripheral>& peripheral, int error) {
    post([peripheral, error](CentralManagerDelegate& d, const std::shared_ptr<CentralManager>& self) {
        d.didDisconnectPeripheral(self, peripheral, error);
    });
}

// ---- VirtualPeripheral ----------------------------------------------------------------------------

VirtualPeripheral::VirtualPeripheral(std::string identifier, std::string name)
    : identifier_(std::move(identifier)), name_(std::move(name)) {}

std::string VirtualPeripheral::name() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return name_;
}

void VirtualPeripheral::addService(const Uuid& service) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(services_.begin(), services_.end(), service) == services_.end())
        services_.push_back(service);
}

void VirtualPeripheral::addCharacteristic(const Uuid& service, const Uuid& characteristic,
                                          unsigned properties, Bytes value) {
    addService(service);
    std::lock_guard<std::mutex> lock(mutex_);
    gatt_.push_back(Gatt{service, characteristic, properties, std::move(value)});
}

void VirtualPeripheral::setValue(const Uuid& characteristic, Bytes value) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& g : gatt_)
        if (g.characteristic == characteristic) g.value = value;
}

Bytes VirtualPeripheral::valueOf(const Uuid& characteristic) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Gatt* g = find(characteristic);
    return g ? g->value : Bytes{};
}

const VirtualPeripheral::Gatt* VirtualPeripheral::find(const Uuid& characteristic) const {
    for (const auto& g : gatt_)
        if (g.characteristic == characteristic) return &g;
    return nullptr;
}

void VirtualPeripheral::setWriteHandler(WriteHandler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    writeHandler_ = std::move(handler);
}

std::vector<Uuid> VirtualPeripheral::serviceList() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return services_;
}

std::vector<VirtualPeripheral::Gatt> VirtualPeripheral::characteristicsOf(const Uuid& service) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Gatt> out;
    for (const auto& g : gatt_)
        if (g.service == service) out.push_back(g);
    return out;
}

bool VirtualPeripheral::offersAny(const std::vector<Uuid>& services) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (services.empty()) return true;
    return std::any_of(services_.begin(), services_.end(), [&](const Uuid& u) {
        return std::find(services.begin(), services.end(), u) != services.end();
    });
}

void VirtualPeripheral::received(const Uuid& characteristic, const Bytes& value, WriteType type) {
    WriteHandler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        writes_.emplace_back(characteristic, value);
        handler = writeHandler_;
    }
    if (handler) handler(characteristic, value, type);
}

std::vector<std::pair<Uuid, Bytes>> VirtualPeripheral::writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
}

bool VirtualPeripheral::reachable() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return linked_ || advertising_;
}

void VirtualPeripheral::setLinkedToSystem(bool linked) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        linked_ = linked;
    }
    // The radio link is gone: so is every central's connection over it.
    if (!linked)
        for (auto& p : connections()) {
            detach(p.get());
            p->linkLost();
        }
}

bool VirtualPeripheral::linkedToSystem() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return linked_;
}

void VirtualPeripheral::setAdvertising(bool on, AdvertisementData data, int rssi) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        advertising_ = on;
        if (data.localName.empty()) data.localName = name_;
        advertisement_ = std::move(data);
        rssi_ = rssi;
    }
    if (!on) return;
    auto self = shared_from_this();
    if (findPeripheral(identifier_) != self) return;
    for (auto& central : liveCentrals()) central->advertised(self);
}

bool VirtualPeripheral::advertising() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return advertising_;
}

void VirtualPeripheral::attach(const std::shared_ptr<Peripheral>& peripheral) {
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.push_back(peripheral);
}

void VirtualPeripheral::detach(const Peripheral* peripheral) {
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                      [&](const std::weak_ptr<Peripheral>& w) {
                                          auto p = w.lock();
                                          return !p || p.get() == peripheral;
                                      }),
                       connections_.end());
}

std::vector<std::shared_ptr<Peripheral>> VirtualPeripheral::connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::shared_ptr<Peripheral>> out;
    for (const auto& w : connections_)
        if (auto p = w.lock()) out.push_back(p);
    return out;
}

std::size_t VirtualPeripheral::connectionCount() const {
    return connections().size();
}

bool VirtualPeripheral::hasListener(const Uuid& characteristic) const {
    for (auto& p : connections())
        if (p->notifying(characteristic)) return true;
    return false;
}

bool VirtualPeripheral::notify(const Uuid& characteristic, const Bytes& value) {
    setValue(characteristic, value);
    bool any = false;
    for (auto& p : connections()) {
        if (!p->notifying(characteristic)) continue;
        p->valueChanged(characteristic, value);
        any = true;
    }
    return any;
}

// ---- the radio ------------------------------------------------------------------------------------

void setRadioState(ManagerState state) {
    {
        auto& r = radio();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.state = state;
    }
    for (auto& central : liveCentrals()) central->radioStateChanged(state);
}

bool switchRadioOn() {
    ManagerState state = radioState();
    if (state == ManagerState::PoweredOff) {
        setRadioState(ManagerState::PoweredOn);
        state = ManagerState::PoweredOn;
    }
    return state == ManagerState::PoweredOn;
}

ManagerState radioState() {
    auto& r = radio();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.state;
}

void addPeripheral(const std::shared_ptr<VirtualPeripheral>& peripheral) {
    if (!peripheral) return;
    {
        auto& r = radio();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (std::find(r.peripherals.begin(), r.peripherals.end(), peripheral) != r.peripherals.end()) return;
        r.peripherals.push_back(peripheral);
    }
    if (peripheral->advertising())
        for (auto& central : liveCentrals()) central->advertised(peripheral);
}

void removePeripheral(const std::string& identifier) {
    std::shared_ptr<VirtualPeripheral> gone;
    {
        auto& r = radio();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = std::find_if(
            r.peripherals.begin(), r.peripherals.end(),
            [&](const std::shared_ptr<VirtualPeripheral>& p) { return p->identifier() == identifier; });
        if (it == r.peripherals.end()) return;
        gone = *it;
        r.peripherals.erase(it);
    }
    for (auto& p : gone->connections()) {
        gone->detach(p.get());
        p->linkLost();
    }
}

std::shared_ptr<VirtualPeripheral> findPeripheral(const std::string& identifier) {
    auto& r = radio();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto& p : r.peripherals)
        if (p->identifier() == identifier) return p;
    return nullptr;
}

std::size_t liveCentralCount() {
    return liveCentrals().size();
}

void resetForTesting() {
    auto& r = radio();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.state = ManagerState::PoweredOn;
    r.peripherals.clear();
    r.centrals.clear();
}

}  // namespace platform::bluetooth::le
