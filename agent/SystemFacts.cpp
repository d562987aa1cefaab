#include "agent/SystemFacts.h"

#include <cstdlib>
#include <sstream>

namespace vaclient {

namespace {
std::string valueOf(const std::string& line) {
    auto colon = line.find(':');
    if (colon == std::string::npos) return {};
    std::string v = line.substr(colon + 1);
    auto b = v.find_first_not_of(" \t");
    auto e = v.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : v.substr(b, e - b + 1);
}
bool keyIs(const std::string& line, const char* key) {
    std::string k = line.substr(0, line.find(':'));
    while (!k.empty() && (k.back() == ' ' || k.back() == '\t')) k.pop_back();
    return k == key;
}
}  // namespace

OsVersion parseProductVersion(const std::string& text) {
    OsVersion v;
    unsigned* parts[] = {&v.major, &v.minor, &v.patch};
    std::size_t pos = 0;
    for (unsigned* p : parts) {
        if (pos >= text.size()) break;
        char* end = nullptr;
        *p = static_cast<unsigned>(std::strtoul(text.c_str() + pos, &end, 10));
        pos = static_cast<std::size_t>(end - text.c_str());
        if (pos >= text.size() || text[pos] != '.') break;
        ++pos;
    }
    return v;
}

CpuFacts parseCpuInfo(const std::string& text) {
    CpuFacts c;
    std::istringstream in(text);
    std::string line;
    std::uint64_t processors = 0;
    bool first = true;
    while (std::getline(in, line)) {
        if (keyIs(line, "processor")) {
            if (++processors > 1) first = false;
            continue;
        }
        if (!first) continue;
        if (keyIs(line, "model name")) c.name = valueOf(line);
        else if (keyIs(line, "vendor_id")) c.vendor = valueOf(line);
        else if (keyIs(line, "cpu cores")) c.cores = std::strtoull(valueOf(line).c_str(), nullptr, 10);
        else if (keyIs(line, "cpu family")) c.family = std::strtoull(valueOf(line).c_str(), nullptr, 10);
        else if (keyIs(line, "cpu MHz")) c.currentMHz = static_cast<std::uint64_t>(std::strtod(valueOf(line).c_str(), nullptr));
    }
    if (c.cores == 0) c.cores = processors;
    return c;
}

std::uint64_t parseMemTotalKiB(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (keyIs(line, "MemTotal")) return std::strtoull(valueOf(line).c_str(), nullptr, 10);
    return 0;
}

std::uint64_t parseBootTime(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("btime ", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
    return 0;
}

std::uint64_t parseLoadAverage(const std::string& text) {
    double v = std::strtod(text.c_str(), nullptr);
    return v > 0 ? static_cast<std::uint64_t>(v) : 0;
}

std::string localeIdentifier() {
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::string id;
    for (const char* n : names)
        if (const char* v = std::getenv(n); v && *v) {
            id = v;
            break;
        }
    id = id.substr(0, id.find_first_of(".@"));
    if (id.empty() || id == "C" || id == "POSIX") return "en_US_POSIX";
    return id;
}

}  // namespace vaclient
