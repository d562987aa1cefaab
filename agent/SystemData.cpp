#include "agent/SystemData.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "CDevio.h"
#include "Features/IFeature0000Root.h"
#include "Features/IFeature0001FeatureSet.h"
#include "Features/IFeature0003FirmwareInfo.h"
#include "Features/IFeature0005DeviceNameType.h"
#include "Features/IFeature0007DeviceFriendlyName.h"
#include "Features/IFeature1000BatteryUnifiedLevelStatus.h"
#include "Features/IFeature1F1FFirmwareProperties.h"
#include "IDevice.h"
#include "RunLoopHost.h"
#include "agent/Agent.h"
#include "agent/DebugLog.h"
#include "agent/OSXData.h"
#include "agent/TimeText.h"
#include "agent/Upload.h"
#include "platform/core/RunLoop.h"

namespace vaclient {

using nlohmann::json;

namespace {

// The library's queued events (arrivals, connections, its timers) run on a loop of the agent's
// own, pumped while a collection holds the device lock; nothing else of the agent needs them.
struct DeviceHost {
    std::shared_ptr<platform::RunLoop> loop = std::make_shared<platform::RunLoop>();
    std::unique_ptr<devio::RunLoopHost> host;
    bool used = false;

    void attach() {
        if (host) return;
        host = std::make_unique<devio::RunLoopHost>(loop);
        host->attach();
        used = true;
    }
    void drain() {
        for (int i = 0; i < 10000 && loop->runOnce(); ++i) {
        }
    }
};

DeviceHost& deviceHost() {
    static DeviceHost h;
    return h;
}

std::string hexId(unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}

}  // namespace

const char* deviceTypeName(unsigned code) {
    static const char* names[] = {"keyboard", "remote", "numpad",   "mouse",   "touch",    "track",
                                  "present",  "receiver", "headset", "webcam",  "steering", "joystick",
                                  "gamepad",  "dock",   "speaker",  "microphone"};
    return code < 16 ? names[code] : "unknown";
}

void getDevioData(json& document) {
    DeviceHost& dh = deviceHost();
    dh.attach();
    devio::g_agent_build = true;
    devio::cdevio.config_set(devio::ConfigItem::BluetoothDevices, true);
    devio::cdevio.config_set(devio::ConfigItem::ReceiverDevices, true);
    devio::cdevio.config_set(devio::ConfigItem::UsbDevices, true);
    json list = json::array();
    document["vorn"] = {{"a", list}};
    auto devices = devio::cdevio.devices();
    dh.drain();
    for (auto& device : devices) {
        json d;
        d["name"] = device->name();
        d["bustype"] = static_cast<int>(device->bus_type());
        d["busport"] = device->bus_port();
        const bool connected = device->connected();
        d["connected"] = connected;
        d["pid1"] = hexId(static_cast<unsigned>(device->pid()));
        if (connected) {
            if (auto names = device->feature<devio::IFeature0005DeviceNameType>()) {
                std::string name;
                names->GetDeviceName(&name);
                devio::Byte type = devio::B(0);
                names->GetDeviceType(&type);
                d["devname"] = name;
                d["devtype"] = deviceTypeName(devio::U(type));
            }
            if (auto battery = device->feature<devio::IFeature1000BatteryUnifiedLevelStatus>()) {
                short level = 0;
                battery->GetBatteryLevelStatus(&level, nullptr, nullptr);
                d["battery"] = level;
            }
            if (auto fw = device->feature<devio::IFeature0003FirmwareInfo>()) {
                unsigned count = 0, unit = 0, transport = 0, m1 = 0, m2 = 0, m3 = 0, ext = 0;
                if (!fw->GetEntityCount(&count, &unit, &transport, &m1, &m2, &m3, &ext, devio::Cached::Yes))
                    count = unit = transport = m1 = m2 = m3 = ext = 0;
                d["transport"] = transport;
                d["pid1"] = hexId(m1);
                d["pid2"] = hexId(m2);
                d["pid3"] = hexId(m3);
                d["extid"] = ext;
                json fws = json::array();
                for (unsigned i = 0; i < count; ++i) {
                    int type = 0;
                    std::string prefix, version, build;
                    unsigned flags = 0;
                    std::vector<devio::Byte> extra;
                    fw->GetFwInfo(static_cast<int>(i), &type, &prefix, &version, &build, &flags, &extra,
                                  devio::Cached::Yes);
                    fws.push_back({{"type", type}, {"prefix", prefix}, {"version", version}, {"build", build},
                                   {"rdnf", flags}});
                }
                d["fws"] = fws;
                // Asked of every device with firmware information, as the library expects.
                std::string formatted;
                unsigned model = 0, extended = 0;
                fw->GetFwFormattedVersion(&formatted);
                fw->GetModelId(&model);
                fw->GetExtendedModelId(&extended, devio::Cached::Yes);
            }
        }
        document["vorn"]["a"].push_back(d);
    }
    dh.drain();
}

void shutdownDeviceData() {
    DeviceHost& dh = deviceHost();
    if (!dh.used) return;
    for (auto& device : devio::cdevio.devices()) device->shutdown();
    devio::cdevio.shutdown();
    dh.drain();
    dh.host.reset();
}

void resetDeviceDataForTesting() {
    DeviceHost& dh = deviceHost();
    dh.drain();
    dh.host.reset();
    devio::cdevio.reopen_for_testing();
    dh.drain();
}

json Upload::CollectSystemData() {
    dbg::debugline("start system data collect");
    {
        std::lock_guard<std::mutex> lock(cacheDataMutex_);
        if (haveCache_ && nowMilliseconds() - cachetime_ <= 60000) {
            dbg::debugline("return system cache");
            return *cachesysdata_;
        }
    }
    std::unique_lock<std::mutex> devio(deviolk_, std::try_to_lock);
    if (!devio.owns_lock()) {
        std::lock_guard<std::mutex> lock(cacheDataMutex_);
        return cachesysdata_ ? *cachesysdata_ : json::object();
    }
    const std::uint64_t started = nowMilliseconds();
    dbg::debugline("bg get devio");
    json doc = json::object();
    try {
        getDevioData(doc);
    } catch (const std::exception& e) {
        dbg::debugstreamline("device list failed: %s", e.what());
        doc["vorn"] = {{"a", json::array()}};
    }
    const std::uint64_t done = nowMilliseconds();
    dbg::debugline("bg got devio");
    devio.unlock();
    OSXData::GetOSData(doc);
    std::string id;
    try {
        id = uploadid();
    } catch (const std::exception& e) {
        dbg::debugstreamline("no upload id: %s", e.what());
    }
    doc["uploadid"] = id;
    {
        std::lock_guard<std::mutex> lock(cacheDataMutex_);
        cachesysdata_ = std::make_unique<json>(doc);
        cachetime_ = done;
        haveCache_ = true;
    }
    dbg::debugstreamline("CollectSystemData took %u ms", static_cast<unsigned>(done - started));
    dbg::debugstreamline("at %llu", static_cast<unsigned long long>(done / 1000));
    return doc;
}

}  // namespace vaclient
