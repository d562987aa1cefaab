#include "Mac/VornMgrUpdater/UpdaterSettings.h"

#include <cstdlib>
#include <mutex>
#include <thread>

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
    if (auto v = env("VORN_UPDATER_LOW_SPEED")) {
        const auto colon = v->find(':');
        if (colon != std::string::npos) {
            const long long bytes = std::atoll(v->c_str());
            const double seconds = std::atof(v->c_str() + colon + 1);
            if (bytes >= 0 && seconds > 0) {
                s.lowSpeedBytes = bytes;
                s.lowSpeedSeconds = seconds;
            }
        }
    }
    return s;
}

std::string Settings::volumes() const { return volumesRoot.empty() ? platform::hostPath("/Volumes") : volumesRoot; }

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
