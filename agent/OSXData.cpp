#include "agent/OSXData.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/statvfs.h>
#include <unistd.h>

#include "agent/SystemFacts.h"
#include "platform/core/Paths.h"
#include "platform/desktop/Desktop.h"
#include "platform/core/Process.h"
#include "platform/core/PropertyList.h"
#include "platform/hid/HID.h"
#include "platform/hid/VirtualHid.h"

namespace vaclient {

using nlohmann::json;

namespace {

std::string readText(const char* path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

void OSXData::GetOSVersionOnly(json& doc) {
    OsVersion v = parseProductVersion(platform::systemProductVersion());
    doc["osmajor"] = v.major;
    doc["osminor"] = v.minor;
    doc["osbuild"] = v.patch;
}

void OSXData::GetVIDPIDS(json& doc) {
    json list = json::array();
    for (const auto& device : platform::hid::pluggedDevices()) {
        const platform::Value* transport =
            platform::hid::valueOf(platform::hid::IOHIDDeviceGetProperty(device->ref(), "Transport"));
        if (!transport || !transport->isString() || transport->string() != "USB") continue;
        long long vid = 0, pid = 0;
        if (!platform::hid::CFNumberGetValue(platform::hid::IOHIDDeviceGetProperty(device->ref(), "VendorID"),
                                             platform::hid::kCFNumberSInt64Type, &vid) ||
            !platform::hid::CFNumberGetValue(platform::hid::IOHIDDeviceGetProperty(device->ref(), "ProductID"),
                                             platform::hid::kCFNumberSInt64Type, &pid))
            continue;
        char text[40];
        std::snprintf(text, sizeof text, "VID_%04llX&PID_%04llX", vid, pid);
        list.push_back(text);
    }
    doc["usb"] = {{"a", list}};
}

std::string OSXData::FileVaultStatus() {
    const std::string path = platform::hostPath("/usr/bin/fdesetup");
    // Most systems have no such tool: that is an answer, not a failure worth a warning.
    if (::access(path.c_str(), X_OK) != 0) return "none";
    platform::Process tool(path, {"status"});
    tool.setStandardInput(platform::Process::Stream::Null);
    tool.setStandardOutput(platform::Process::Stream::Pipe);
    tool.setStandardError(platform::Process::Stream::Null);
    if (!tool.launch()) return "none";
    std::string text;
    tool.readToEnd(&text);
    platform::ProcessTermination end = tool.waitUntilExit();
    if (end.reason != platform::ProcessTermination::Reason::Exit || end.status != 0) return "none";
    return text.find("FileVault is On.") != std::string::npos ? "true" : "false";
}

int OSXData::GetDiskFree(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    struct statvfs st {};
    if (::statvfs(dir.c_str(), &st) != 0 || st.f_blocks == 0) return 100;
    return static_cast<int>(static_cast<unsigned long long>(st.f_bavail) * 100 / st.f_blocks);
}

void OSXData::GetOSData(json& doc) {
    doc["ostype"] = "mac";
    GetOSVersionOnly(doc);

    CpuFacts cpu = parseCpuInfo(readText("/proc/cpuinfo"));
    cpu.maxMHz = std::strtoull(readText("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq").c_str(), nullptr, 10) / 1000;
    if (cpu.currentMHz == 0)
        cpu.currentMHz =
            std::strtoull(readText("/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq").c_str(), nullptr, 10) / 1000;
    json c = {{"name", cpu.name},
              {"manufacturer", cpu.vendor},
              {"numberofcores", cpu.cores},
              {"family", cpu.family},
              {"currentclockspeed", cpu.currentMHz},
              {"maxclockspeed", cpu.maxMHz},
              {"loadpercentage", parseLoadAverage(readText("/proc/loadavg"))}};
    doc["cpu"] = {{"a", json::array({c})}};
    doc["physmem"] = std::to_string(parseMemTotalKiB(readText("/proc/meminfo")) >> 10);

    time_t boot = static_cast<time_t>(parseBootTime(readText("/proc/stat")));
    struct tm tm {};
    ::localtime_r(&boot, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
    doc["boottime"] = when;

    doc["lang"] = localeIdentifier();
    std::string model = readText("/sys/devices/virtual/dmi/id/product_name");
    while (!model.empty() && (model.back() == '\n' || model.back() == ' ')) model.pop_back();
    doc["model"] = model.substr(0, 129);
    doc["manufacturer"] = "Apple";

    time_t now = std::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    doc["tzoffset"] = static_cast<long>(local.tm_gmtoff / 60);

    // The desktop's screens are drawn at 32 bits per pixel; it has no other depth.
    json monitors = json::array();
    for (const auto& screen : platform::desktop::screens())
        monitors.push_back({{"vidhorz", screen.frame.width}, {"vidvert", screen.frame.height}, {"vidref", 0}, {"vidbits", 32}});
    doc["monitors"] = {{"a", monitors}};
    GetVIDPIDS(doc);
    doc["filevaulton"] = FileVaultStatus();
}

}  // namespace vaclient
