#include "Mac/VornMgrUpdater/UpdaterSettings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/core/Paths.h"

namespace demalu {

namespace {

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

// "host:port" or "host".
void parseHostPort(const std::string& text, std::string& host, int& port) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        host = text;
        return;
    }
    host = text.substr(0, colon);
    const int p = std::atoi(text.c_str() + colon + 1);
    if (p > 0 && p < 65536) port = p;
}

// "a:b" of the variable as two numbers; nothing without the colon, or where either is not a number
// of at most 1e12 (they become byte counts and seconds).
std::optional<std::pair<double, double>> numberPair(const char* name) {
    const auto v = env(name);
    const auto colon = v ? v->find(':') : std::string::npos;
    if (colon == std::string::npos) return std::nullopt;
    const double a = std::atof(v->c_str()), b = std::atof(v->c_str() + colon + 1);
    const auto sane = [](double x) { return std::isfinite(x) && std::fabs(x) <= 1e12; };
    if (!sane(a) || !sane(b)) return std::nullopt;
    return std::pair(a, b);
}

std::mutex gMutex;
std::optional<Settings> gSettings;

}  // namespace

Settings Settings::fromEnvironment() {
    Settings s;
    if (auto v = env("VORN_UPDATER_HOST")) s.serverHost = *v;
    if (auto v = env("VORN_UPDATER_PORT")) {
        const int p = std::atoi(v->c_str());
        if (p > 0 && p < 65536) s.serverPort = p;
    }
    if (auto v = env("VORN_UPDATER_PROBE")) parseHostPort(*v, s.probeHost, s.probePort);
    if (auto v = env("VORN_UPDATER_VOLUMES")) s.volumesRoot = *v;
    if (auto v = env("VORN_UPDATER_TIME_SCALE")) {
        const double f = std::atof(v->c_str());
        if (f >= 0) s.timeScale = f;
    }
    if (auto v = env("VORN_UPDATER_RECEIVE_TIMEOUT")) {
        const double f = std::atof(v->c_str());
        if (f > 0) s.receiveTimeoutSeconds = f;
    }
    if (const auto pair = numberPair("VORN_UPDATER_LOW_SPEED");
        pair && pair->first >= 0 && pair->second > 0) {
        s.lowSpeedBytes = static_cast<long long>(pair->first);
        s.lowSpeedSeconds = pair->second;
    }
    if (const auto pair = numberPair("VORN_UPDATER_DOWNLOAD_TIME");
        pair && pair->first > 0 && pair->second >= 1) {
        s.downloadGraceSeconds = pair->first;
        s.downloadFloorBytesPerSecond = static_cast<long long>(pair->second);
    }
    return s;
}

std::string Settings::volumes() const { return volumesRoot.empty() ? platform::hostPath("/Volumes") : volumesRoot; }

double Settings::downloadSeconds(long long bytes) const {
    return downloadGraceSeconds + static_cast<double>(bytes) / static_cast<double>(std::max<long long>(
                                                                   downloadFloorBytesPerSecond, 1));
}

void Settings::pause(std::chrono::milliseconds d) const {
    const auto scaled = std::chrono::duration<double, std::milli>(d.count() * timeScale);
    if (scaled.count() > 0) std::this_thread::sleep_for(scaled);
}

Settings settings() {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gSettings) gSettings = Settings::fromEnvironment();
    return *gSettings;
}

void setSettings(std::optional<Settings> replacement) {
    std::lock_guard<std::mutex> lock(gMutex);
    gSettings = std::move(replacement);
}

}  // namespace demalu
