#include "agent/AgentConfig.h"

#include <cstdlib>

namespace vaclient {

AgentConfig AgentConfig::fromEnvironment() {
    AgentConfig c;
    if (const char* v = std::getenv("VACLIENT_SERVER"); v && *v) c.serverBase = v;
    if (const char* v = std::getenv("VACLIENT_CA_BUNDLE"); v && *v) c.caBundle = v;
    if (const char* v = std::getenv("VACLIENT_SALT"); v && *v) c.salt = v;
    if (const char* v = std::getenv("VACLIENT_TIME_SCALE"); v && *v) {
        char* end = nullptr;
        double s = std::strtod(v, &end);
        if (end != v && s > 0 && s <= 1) c.timeScale = s;
    }
    while (!c.serverBase.empty() && c.serverBase.back() == '/') c.serverBase.pop_back();
    return c;
}

std::chrono::milliseconds AgentConfig::scaled(std::chrono::milliseconds d) const {
    auto ms = static_cast<long long>(static_cast<double>(d.count()) * timeScale);
    return std::chrono::milliseconds(ms < 1 ? 1 : ms);
}

}  // namespace vaclient
