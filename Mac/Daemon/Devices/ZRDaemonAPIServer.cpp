// The daemon API as other processes of the user see it: its named connection and the Bluetooth LE
// discovery and pairing the onboarding program drives through it.
#include <cmath>

#include "Devices/PZDevice.h"
#include "Devices/PZDeviceUIRep.h"
#include "Devices/ZRDaemonAPI.h"
#include "Devices/ZRDaemonAccessProtocol.h"
#include "Devices/ZRDaemonNotification.h"
#include "platform/bluetooth/LowEnergy.h"
#include "platform/core/Log.h"
#include "platform/core/Timer.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "platform/ipc/VendedObject.h"

namespace le = platform::bluetooth::le;
using platform::Value;
using platform::VendedArgumentKind;
using platform::VendedReply;

namespace {

// Names a presenter advertises under.
bool isAcceptedBleName(const std::string& name) {
    return name == "Lumenor" || name == "Marvessa" || name == "LUMENOR";
}

// Texts from the air go on to other processes: only well-formed UTF-8 without NUL bytes travels.
bool isCleanText(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (c == 0 || n == 0 || i + n > s.size() || (n == 2 && c < 0xC2) || (n == 4 && c > 0xF4))
            return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
        if (n == 3) {
            const auto c1 = static_cast<unsigned char>(s[i + 1]);
            if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)) return false;
        }
        if (n == 4) {
            const auto c1 = static_cast<unsigned char>(s[i + 1]);
            if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90)) return false;
        }
        i += n;
    }
    return true;
}

// Scans end by themselves; a day is longer than any onboarding.
constexpr double kMaxScanSeconds = 24 * 3600;
constexpr std::size_t kMaxIdentifierLength = 256;

std::optional<std::string>& serverBusAddress() {
    static std::optional<std::string> address;
    return address;
}

}  // namespace

void ZRDaemonAPI::setServerBusAddressForTesting(std::optional<std::string> address) {
    serverBusAddress() = std::move(address);
}

std::optional<std::string> ZRDaemonAPI::serverBusAddressInUse() {
    return serverBusAddress();
}

// Forwards the central's callbacks (main run loop) to the daemon API while it lives.
class ZRBleCentralDelegate : public le::CentralManagerDelegate {
  public:
    explicit ZRBleCentralDelegate(ZRDaemonAPI& api) : api_(api) {}
    void centralManagerDidUpdateState(const std::shared_ptr<le::CentralManager>&) override {
        api_.resumeScan();
    }
    void didDiscoverPeripheral(const std::shared_ptr<le::CentralManager>&,
                               const std::shared_ptr<le::Peripheral>& p, const le::AdvertisementData& a,
                               int rssi) override {
        Value::Dictionary advertisement;
        std::map<std::string, std::vector<std::uint8_t>> serviceData;
        if (!a.localName.empty() && isCleanText(a.localName))
            advertisement["kCBAdvDataLocalName"] = Value(a.localName);
        if (!a.serviceUuids.empty()) {
            Value::Array uuids;
            for (const auto& u : a.serviceUuids) uuids.emplace_back(u.representativeString());
            advertisement["kCBAdvDataServiceUUIDs"] = Value(std::move(uuids));
        }
        if (!a.serviceData.empty()) {
            Value::Dictionary data;
            for (const auto& [uuid, bytes] : a.serviceData) {
                data[uuid.representativeString()] = Value(bytes);
                serviceData[uuid.representativeString()] = bytes;
            }
            advertisement["kCBAdvDataServiceData"] = Value(std::move(data));
        }
        api_.didDiscoverPeripheral(p, advertisement, serviceData, rssi);
    }
    void didConnectPeripheral(const std::shared_ptr<le::CentralManager>&,
                              const std::shared_ptr<le::Peripheral>& p) override {
        api_.didConnect(p, true);
    }
    void didFailToConnectPeripheral(const std::shared_ptr<le::CentralManager>&,
                                    const std::shared_ptr<le::Peripheral>& p, int) override {
        api_.didConnect(p, false);
    }

  private:
    ZRDaemonAPI& api_;
};

void ZRDaemonAPI::installServer() {
    if (!connection_) connection_ = std::make_unique<platform::NamedConnection>(serverBusAddress());
    connection_->setRootObject(vendedObject());
    // Served here even when another copy holds the bus name; the log says why.
    connection_->registerName(kZRDaemonServerName);
    // The central learns the radio's state a moment after it is made: made now, it knows the state by
    // the time a client first asks whether Bluetooth is there.
    ensureCentralManager();
}

platform::VendedObject ZRDaemonAPI::vendedObject() {
    using A = VendedArgumentKind;
    auto nothing = [] { return VendedReply{}; };
    auto answer = [](Value v) { return VendedReply{std::move(v), std::nullopt}; };
    platform::VendedObject o;
    o.protocols = {kZRDaemonAccessProtocol};
    o.operations = {
        {"getDeviceInfoList",
         {},
         false,
         [this, answer](const std::vector<Value>&) {
             Value::Array list;
             for (const auto& r : getDeviceInfoList()) list.push_back(ZRDeviceInfoToValue(*r));
             return answer(Value(std::move(list)));
         }},
        {"getYQVDeviceInfoList",
         {},
         false,
         [this, answer](const std::vector<Value>&) {
             // Keys travel as text: the decimal device id.
             Value::Dictionary map;
             for (const auto& [id, name] : getYQVDeviceInfoList()) map[std::to_string(id)] = Value(name);
             return answer(Value(std::move(map)));
         }},
        {"getDeviceInfoByPid",
         {A::UInt32},
         false,
         [this, answer](const std::vector<Value>& a) {
             auto record = getDeviceInfoByPid(static_cast<std::uint32_t>(a[0].integer()));
             return record ? answer(ZRDeviceInfoToValue(*record)) : VendedReply{};
         }},
        {"getDaemonVersion",
         {},
         false,
         [this, answer](const std::vector<Value>&) { return answer(getDaemonVersion()); }},
        {"checkVornMgrUpdates",
         {},
         true,
         [this, nothing](const std::vector<Value>&) {
             checkVornMgrUpdates();
             return nothing();
         }},
        {"getPackagePathForDeviceId",
         {A::UInt32},
         false,
         [answer](const std::vector<Value>& a) {
             return answer(getPackagePathForDeviceId(static_cast<std::uint32_t>(a[0].integer())));
         }},
        {"checkPackageUpdateForDeviceId",
         {A::UInt32},
         true,
         [this, nothing](const std::vector<Value>& a) {
             checkPackageUpdateForDeviceId(static_cast<std::uint32_t>(a[0].integer()));
             return nothing();
         }},
        {"checkPellmarkPackageUpdate",
         {},
         true,
         [this, nothing](const std::vector<Value>&) {
             checkPellmarkPackageUpdate();
             return nothing();
         }},
        {"isBLESupportedOnHost",
         {},
         false,
         [this, answer](const std::vector<Value>&) { return answer(isBLESupportedOnHost()); }},
        {"isBLEEnabledOnHost",
         {},
         false,
         [this, answer](const std::vector<Value>&) { return answer(isBLEEnabledOnHost()); }},
        {"enableBluetooth",
         {},
         false,
         [this, nothing](const std::vector<Value>&) {
             enableBluetooth();
             return nothing();
         }},
        {"startBLEScanning",
         {A::Double},
         false,
         [this, nothing](const std::vector<Value>& a) {
             const double seconds = a[0].real();
             if (!std::isfinite(seconds) || seconds <= 0 || seconds > kMaxScanSeconds)
                 return VendedReply::failure(
                     "startBLEScanning: the scan time must be above 0 and at most 86400 s");
             startBLEScanning(seconds);
             return nothing();
         }},
        {"stopBLEScanning",
         {},
         false,
         [this, nothing](const std::vector<Value>&) {
             stopBLEScanning();
             return nothing();
         }},
        {"bleDevicesInRange",
         {},
         false,
         [this, answer](const std::vector<Value>&) {
             // Copies: the peripheral object itself stays in this process.
             Value::Array list;
             for (const auto& e : inRange_)
                 list.emplace_back(Value::Dictionary{{"identifier", Value(e.identifier)},
                                                     {"advertisementData", Value(e.advertisementData)},
                                                     {"rssi", Value(static_cast<long long>(e.rssi))},
                                                     {"serialNumber", Value(e.serialNumber)}});
             return answer(Value(std::move(list)));
         }},
        {"connectToDevice",
         {A::Text},
         false,
         [this, answer](const std::vector<Value>& a) {
             if (a[0].string().size() > kMaxIdentifierLength)
                 return VendedReply::failure("connectToDevice: the identifier is too long");
             return answer(connectToDevice(a[0].string()));
         }},
        {"onboardingDidClose",
         {A::Dictionary},
         true,
         [this, nothing](const std::vector<Value>& a) {
             onboardingDidClose(a[0].dictionary());
             return nothing();
         }},
        {"makeMarvessaVibrate",
         {},
         false,
         [this, nothing](const std::vector<Value>&) {
             makeMarvessaVibrate();
             return nothing();
         }},
    };
    return o;
}

// ---- Bluetooth LE ---------------------------------------------------------------------------------

void ZRDaemonAPI::ensureCentralManager() {
    if (central_) return;
    centralDelegate_ = std::make_shared<ZRBleCentralDelegate>(*this);
    central_ = le::CentralManager::create(centralDelegate_);
}

bool ZRDaemonAPI::isBLESupportedOnHost() {
    ensureCentralManager();
    const auto s = central_->state();
    return s != le::ManagerState::Unknown && s != le::ManagerState::Unsupported;
}

bool ZRDaemonAPI::isBLEEnabledOnHost() {
    ensureCentralManager();
    return central_->state() == le::ManagerState::PoweredOn;
}

void ZRDaemonAPI::enableBluetooth() {
    if (!le::switchRadioOn())
        platform::log(platform::LogLevel::Warning, "Bluetooth could not be switched on");
}

void ZRDaemonAPI::startBLEScanning(double seconds) {
    ensureCentralManager();
    central_->stopScan();
    central_->scanForPeripherals({});
    inRange_.clear();
    // An earlier scan's timer would end this scan early.
    if (scanTimer_) scanTimer_->invalidate();
    scanTimer_ = platform::Timer::scheduledOn(
        platform::RunLoop::main(),
        std::chrono::duration_cast<platform::Clock::duration>(std::chrono::duration<double>(seconds)), false,
        [this](platform::Timer&) { endScan(); });
}

void ZRDaemonAPI::resumeScan() {
    // A scan asked for before the radio was known to be on (a fresh central learns the radio's state
    // a moment later, or Bluetooth was just switched on) starts once it is, for the time it has left.
    if (central_ && scanTimer_ && scanTimer_->isValid() && central_->state() == le::ManagerState::PoweredOn &&
        !central_->isScanning())
        central_->scanForPeripherals({});
}

void ZRDaemonAPI::stopBLEScanning() {
    if (central_) central_->stopScan();
}

void ZRDaemonAPI::endScan() {
    if (central_) central_->stopScan();
    if (scanTimer_) scanTimer_->invalidate();
    scanTimer_.reset();
}

std::string ZRDaemonAPI::serialFromServiceData(const std::vector<std::uint8_t>& data) {
    if (data.size() < 3 || data[0] != 0x01 || data[1] != 0x08) return "";
    std::string serial(data.begin() + 2, data.end());
    return isCleanText(serial) ? serial : "";
}

void ZRDaemonAPI::didDiscoverPeripheral(const std::shared_ptr<le::Peripheral>& peripheral,
                                        const Value::Dictionary& advertisement,
                                        const std::map<std::string, std::vector<std::uint8_t>>& serviceData,
                                        int rssi) {
    if (!peripheral || !isAcceptedBleName(peripheral->name())) return;
    std::string serial;
    if (auto it = serviceData.find(kPresenterServiceUuid); it != serviceData.end())
        serial = serialFromServiceData(it->second);
    for (auto& e : inRange_) {
        if (e.identifier != peripheral->identifier()) continue;
        if (!serial.empty()) e.serialNumber = serial;
        return;
    }
    inRange_.push_back(BleEntry{peripheral, peripheral->identifier(), advertisement, rssi, serial});
    postDaemonNotification(ZRDaemonNotifBLEDeviceDiscovered, 0, peripheral->identifier());
}

bool ZRDaemonAPI::connectToDevice(const std::string& identifier) {
    endScan();
    for (const auto& e : inRange_) {
        if (e.identifier != identifier) continue;
        chosenPeripheral_ = e.peripheral;
        central_->connectPeripheral(e.peripheral);
    }
    return true;
}

bool ZRDaemonAPI::connectToLastDiscoveredDevice() {
    if (!chosenPeripheral_ || !central_) return false;
    central_->connectPeripheral(chosenPeripheral_);
    return true;
}

void ZRDaemonAPI::didConnect(const std::shared_ptr<le::Peripheral>& peripheral, bool connected) {
    if (!peripheral || peripheral != chosenPeripheral_) return;
    postDaemonNotification(connected ? ZRDaemonNotifBLEDevicePaired : ZRDaemonNotifBLEDeviceFailedToPair, 0,
                           peripheral->identifier());
}

void ZRDaemonAPI::onboardingDidClose(const Value::Dictionary& result) {
    platform::UserInfo info;
    for (const auto& [key, value] : result) {
        auto converted = platform::NotificationValue::fromValue(value);
        if (!converted) {
            platform::logf(platform::LogLevel::Warning,
                           "onboarding result dropped: \"%s\" cannot be passed on", key.c_str());
            return;
        }
        info[key] = std::move(*converted);
    }
    notificationCenter().post(kAZOnboardingDoneNotification, std::nullopt, std::move(info), true);
}

void ZRDaemonAPI::makeMarvessaVibrate() {
    if (auto device = PZDeviceUIRep::sharedInstance().currentDevice2())
        device->vibrateWithIntensity(128, 1000);
}
