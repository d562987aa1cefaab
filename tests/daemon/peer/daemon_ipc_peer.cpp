// A second process calling the daemon API's server over the session bus: every operation of the
// protocol once through the typed client, then calls the server must refuse. Prints one line per
// call; status 0, 2 when no server was found, 4 when the server was (wrongly) found in this process.
#include <dbus/dbus.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "Devices/ZRDaemonAccessProtocol.h"
#include "platform/ipc/SessionBus.h"
#include "platform/ipc/VendedObject.h"

namespace {

// Sends a hand-made call and prints the error name it got ("ok" for an answer).
void raw(DBusConnection* conn, const char* label, const char* member, int type, const void* value,
         const char* interface = platform::kVendedObjectInterface) {
    const std::string bus = platform::busNameForVendedName(kZRDaemonServerName);
    DBusMessage* m =
        dbus_message_new_method_call(bus.c_str(), platform::kVendedObjectPath, interface, member);
    if (type != DBUS_TYPE_INVALID) dbus_message_append_args(m, type, value, DBUS_TYPE_INVALID);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* r = dbus_connection_send_with_reply_and_block(conn, m, 10000, &error);
    dbus_message_unref(m);
    std::printf("malformed %s %s\n", label, r ? "ok" : error.name);
    if (r) dbus_message_unref(r);
    dbus_error_free(&error);
}

}  // namespace

int main() {
    auto vended = platform::VendedProxy::rootProxyForName(kZRDaemonServerName);
    if (!vended) return 2;
    if (vended->isLocal()) return 4;
    std::printf("conforms %d %d\n", vended->conformsToProtocol(kZRDaemonAccessProtocol),
                vended->conformsToProtocol("DaemonAccessProtocolVersion2"));
    ZRDaemonProxy daemon(vended);

    for (const auto& r : daemon.getDeviceInfoList()) {
        const auto& b = r->getBatteryState();
        std::printf("getDeviceInfoList 0x%X %s %s %d %lld\n", r->productId(), r->deviceAddress().c_str(),
                    r->deviceName().c_str(), r->connectionState(),
                    b ? static_cast<long long>(b->chargeAsPercent()) : -2LL);
    }
    std::printf("getYQVDeviceInfoList %zu\n", daemon.getYQVDeviceInfoList().size());
    auto known = daemon.getDeviceInfoByPid(0x6A51);
    auto unknown = daemon.getDeviceInfoByPid(0xFFFFFFFF);
    std::printf("getDeviceInfoByPid %s %s\n", known ? known->deviceName().c_str() : "-",
                unknown ? "found" : "-");
    std::printf("getDaemonVersion %s\n", daemon.getDaemonVersion().value_or("-").c_str());
    daemon.checkVornMgrUpdates();
    std::printf("checkVornMgrUpdates %s\n", daemon.lastError().empty() ? "sent" : daemon.lastError().c_str());
    std::printf("getPackagePathForDeviceId %s\n",
                daemon.getPackagePathForDeviceId(0x4C2E1).value_or("-").c_str());
    daemon.checkPackageUpdateForDeviceId(0x4C2E1);
    std::printf("checkPackageUpdateForDeviceId %s\n", daemon.lastError().empty() ? "sent" : "failed");
    daemon.checkPellmarkPackageUpdate();
    std::printf("checkPellmarkPackageUpdate %s\n", daemon.lastError().empty() ? "sent" : "failed");
    std::printf("isBLESupportedOnHost %d\n", daemon.isBLESupportedOnHost());
    std::printf("isBLEEnabledOnHost %d\n", daemon.isBLEEnabledOnHost());
    daemon.enableBluetooth();
    std::printf("enableBluetooth %d\n", daemon.isBLEEnabledOnHost());
    daemon.startBLEScanning(5);
    std::printf("startBLEScanning %s\n", daemon.lastError().empty() ? "ok" : daemon.lastError().c_str());
    const auto inRange = daemon.bleDevicesInRange();
    std::string first;
    for (const auto& e : inRange) {
        const auto id = e.find("identifier"), serial = e.find("serialNumber"),
                   ad = e.find("advertisementData");
        if (id == e.end() || serial == e.end() || ad == e.end()) continue;
        const auto* name = ad->second.find("kCBAdvDataLocalName");
        std::printf("bleDevicesInRange %s %s %s\n", id->second.string().c_str(),
                    serial->second.string().c_str(), name ? name->string().c_str() : "-");
        if (first.empty()) first = id->second.string();
    }
    std::printf("connectToDevice %d %d\n", daemon.connectToDevice(first),
                daemon.connectToDevice("not-in-range"));
    daemon.stopBLEScanning();
    std::printf("stopBLEScanning %s\n", daemon.lastError().empty() ? "ok" : "failed");
    daemon.makeMarvessaVibrate();
    std::printf("makeMarvessaVibrate %s\n", daemon.lastError().empty() ? "ok" : "failed");
    daemon.onboardingDidClose({{"kOnBoardingClosedKey", platform::Value(2)}});
    std::printf("onboardingDidClose %s\n", daemon.lastError().empty() ? "sent" : "failed");

    int fd = -1;
    std::string why;
    DBusConnection* conn = platform::openUserBusConnection(std::nullopt, &fd, &why);
    if (!conn) return 2;
    const char* text = "27217";
    const double negative = -1, nan = std::numeric_limits<double>::quiet_NaN();
    const std::string longId(1000, 'x');
    const char* longText = longId.c_str();
    const dbus_uint32_t pid = 0x6A51;
    raw(conn, "pid-as-text", "getDeviceInfoByPid", DBUS_TYPE_STRING, &text);
    raw(conn, "no-pid", "getDeviceInfoByPid", DBUS_TYPE_INVALID, nullptr);
    raw(conn, "negative-scan", "startBLEScanning", DBUS_TYPE_DOUBLE, &negative);
    raw(conn, "nan-scan", "startBLEScanning", DBUS_TYPE_DOUBLE, &nan);
    raw(conn, "long-identifier", "connectToDevice", DBUS_TYPE_STRING, &longText);
    raw(conn, "unknown-operation", "formatDisk", DBUS_TYPE_INVALID, nullptr);
    raw(conn, "other-interface", "getDaemonVersion", DBUS_TYPE_INVALID, nullptr, "org.example.Other");
    raw(conn, "right-call", "getDeviceInfoByPid", DBUS_TYPE_UINT32, &pid);
    dbus_connection_close(conn);
    dbus_connection_unref(conn);
    return 0;
}
