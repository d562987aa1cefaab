#include "Devices/ZRDaemonAccessProtocol.h"

#include <limits>

#include "platform/ipc/VendedObject.h"

using platform::Value;
using platform::VendedArgument;
using platform::VendedArgumentKind;

namespace {

std::int64_t integerAt(const Value::Dictionary& d, const char* key, std::int64_t fallback = 0) {
    auto it = d.find(key);
    return it != d.end() && it->second.isInteger() ? it->second.integer() : fallback;
}

bool fitsUInt32(std::int64_t v) {
    return v >= 0 && v <= std::numeric_limits<std::uint32_t>::max();
}
bool fitsInt32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

Value ZRDeviceInfoToValue(const ZRDeviceInfo& info) {
    Value::Dictionary d{
        {"productId", Value(static_cast<long long>(info.productId()))},
        {"deviceType", Value(static_cast<long long>(info.deviceType()))},
        {"deviceName", Value(info.deviceName())},
        {"deviceAddress", Value(info.deviceAddress())},
        {"connectionState", Value(static_cast<long long>(info.connectionState()))},
        {"actionTime", Value(info.actionTime())},
        {"busType", Value(static_cast<long long>(info.busType()))},
        {"deviceCapabilities", Value(static_cast<long long>(info.deviceCapabilities()))},
        {"serialNumber", Value(static_cast<long long>(info.serialNumber()))},
        {"color", Value(static_cast<long long>(info.color()))},
    };
    if (info.versionString()) d["versionString"] = Value(*info.versionString());
    if (const auto& b = info.getBatteryState()) {
        d["batteryState"] = Value(Value::Dictionary{
            {"minLevel", Value(static_cast<long long>(b->minLevel()))},
            {"maxLevel", Value(static_cast<long long>(b->maxLevel()))},
            {"chargeAsLevel", Value(static_cast<long long>(b->chargeAsLevel()))},
            {"chargeAsPercent", Value(static_cast<long long>(b->chargeAsPercent()))},
            {"isCharging", Value(b->isCharging())},
        });
    }
    return Value(std::move(d));
}

std::shared_ptr<ZRDeviceInfo> ZRDeviceInfoFromValue(const Value& value) {
    if (!value.isDictionary()) return nullptr;
    const auto& d = value.dictionary();
    const std::int64_t pid = integerAt(d, "productId", -1);
    const std::int64_t bus = integerAt(d, "busType");
    const Value* address = value.find("deviceAddress");
    if (!fitsUInt32(pid) || !fitsInt32(bus) || !address || !address->isString()) return nullptr;
    auto info = std::make_shared<ZRDeviceInfo>(static_cast<std::uint32_t>(pid), address->string(),
                                               static_cast<std::int32_t>(bus));
    const std::int64_t type = integerAt(d, "deviceType", ZRDeviceTypeUnknownValue);
    const std::int64_t state = integerAt(d, "connectionState");
    info->setDeviceType(fitsInt32(type) ? static_cast<std::int32_t>(type) : ZRDeviceTypeUnknownValue);
    info->setConnectionState(fitsInt32(state) ? static_cast<std::int32_t>(state) : ZRConnStateUnknownValue);
    if (const Value* name = value.find("deviceName"); name && name->isString())
        info->setDeviceName(name->string());
    if (const Value* v = value.find("versionString"); v && v->isString()) info->setVersionString(v->string());
    if (const Value* t = value.find("actionTime"); t && t->isReal()) info->setActionTime(t->real());
    info->setDeviceCapabilities(static_cast<std::uint64_t>(integerAt(d, "deviceCapabilities")));
    const std::int64_t serial = integerAt(d, "serialNumber"), color = integerAt(d, "color");
    info->setSerialNumber(fitsUInt32(serial) ? static_cast<std::uint32_t>(serial) : 0);
    info->setColor(fitsUInt32(color) ? static_cast<std::uint32_t>(color) : 0);
    if (const Value* b = value.find("batteryState"); b && b->isDictionary()) {
        const auto& bd = b->dictionary();
        auto battery = std::make_shared<ZRBatteryState>();
        battery->setMinLevel(integerAt(bd, "minLevel"));
        battery->setMaxLevel(integerAt(bd, "maxLevel"));
        battery->setChargeAsLevel(integerAt(bd, "chargeAsLevel"));
        battery->setChargeAsPercent(integerAt(bd, "chargeAsPercent", -1));
        const Value* charging = b->find("isCharging");
        battery->setIsCharging(charging && charging->boolValue());
        info->setBatteryState(std::move(battery));
    }
    return info;
}

ZRDaemonProxy::ZRDaemonProxy(std::shared_ptr<platform::VendedProxy> proxy) : proxy_(std::move(proxy)) {}

Value ZRDaemonProxy::call(const char* operation, std::vector<VendedArgument> arguments) {
    auto reply = proxy_->call(operation, arguments);
    lastError_ = reply.error.value_or("");
    return reply.ok() ? reply.value : Value();
}

void ZRDaemonProxy::oneWay(const char* operation, std::vector<VendedArgument> arguments) {
    lastError_ = proxy_->callOneWay(operation, arguments) ? "" : "not sent";
}

std::vector<std::shared_ptr<ZRDeviceInfo>> ZRDaemonProxy::getDeviceInfoList() {
    std::vector<std::shared_ptr<ZRDeviceInfo>> out;
    const Value list = call("getDeviceInfoList");
    if (list.isArray())
        for (const auto& v : list.array())
            if (auto info = ZRDeviceInfoFromValue(v)) out.push_back(std::move(info));
    return out;
}

std::map<std::uint32_t, std::string> ZRDaemonProxy::getYQVDeviceInfoList() {
    std::map<std::uint32_t, std::string> out;
    const Value map = call("getYQVDeviceInfoList");
    if (map.isDictionary())
        for (const auto& [key, name] : map.dictionary()) {
            // Dictionary keys travel as text: the decimal device id.
            char* end = nullptr;
            const unsigned long long id = std::strtoull(key.c_str(), &end, 10);
            if (!key.empty() && *end == '\0' && fitsUInt32(static_cast<std::int64_t>(id)) && name.isString())
                out[static_cast<std::uint32_t>(id)] = name.string();
        }
    return out;
}

std::shared_ptr<ZRDeviceInfo> ZRDaemonProxy::getDeviceInfoByPid(std::uint32_t productId) {
    return ZRDeviceInfoFromValue(
        call("getDeviceInfoByPid", {{VendedArgumentKind::UInt32, Value(productId)}}));
}

std::optional<std::string> ZRDaemonProxy::getDaemonVersion() {
    const Value v = call("getDaemonVersion");
    return v.isString() ? std::optional<std::string>(v.string()) : std::nullopt;
}

void ZRDaemonProxy::checkVornMgrUpdates() {
    oneWay("checkVornMgrUpdates");
}

std::optional<std::string> ZRDaemonProxy::getPackagePathForDeviceId(std::uint32_t deviceId) {
    const Value v = call("getPackagePathForDeviceId", {{VendedArgumentKind::UInt32, Value(deviceId)}});
    return v.isString() ? std::optional<std::string>(v.string()) : std::nullopt;
}

void ZRDaemonProxy::checkPackageUpdateForDeviceId(std::uint32_t deviceId) {
    oneWay("checkPackageUpdateForDeviceId", {{VendedArgumentKind::UInt32, Value(deviceId)}});
}

void ZRDaemonProxy::checkPellmarkPackageUpdate() {
    oneWay("checkPellmarkPackageUpdate");
}

bool ZRDaemonProxy::isBLESupportedOnHost() {
    return call("isBLESupportedOnHost").boolValue();
}
bool ZRDaemonProxy::isBLEEnabledOnHost() {
    return call("isBLEEnabledOnHost").boolValue();
}
void ZRDaemonProxy::enableBluetooth() {
    call("enableBluetooth");
}

void ZRDaemonProxy::startBLEScanning(double seconds) {
    call("startBLEScanning", {{VendedArgumentKind::Double, Value(seconds)}});
}

void ZRDaemonProxy::stopBLEScanning() {
    call("stopBLEScanning");
}

std::vector<Value::Dictionary> ZRDaemonProxy::bleDevicesInRange() {
    std::vector<Value::Dictionary> out;
    const Value list = call("bleDevicesInRange");
    if (list.isArray())
        for (const auto& v : list.array())
            if (v.isDictionary()) out.push_back(v.dictionary());
    return out;
}

bool ZRDaemonProxy::connectToDevice(const std::string& identifier) {
    return call("connectToDevice", {{VendedArgumentKind::Text, Value(identifier)}}).boolValue();
}

void ZRDaemonProxy::onboardingDidClose(const Value::Dictionary& result) {
    oneWay("onboardingDidClose", {{VendedArgumentKind::Dictionary, Value(result)}});
}

void ZRDaemonProxy::makeMarvessaVibrate() {
    call("makeMarvessaVibrate");
}
