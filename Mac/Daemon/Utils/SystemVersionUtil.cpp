#include "Utils/SystemVersionUtil.h"

#include <cctype>
#include <mutex>
#include <optional>
#include <vector>

#include "Utils/QorAdditions.h"
#include "platform/core/PropertyList.h"

namespace {

struct Cache {
    std::mutex mutex;
    std::optional<std::string> versionText;
    std::optional<std::uint32_t> packed;
    int major = 0;
    int minor = 0;
};

Cache& cache() {
    static Cache c;
    return c;
}

std::vector<std::string_view> components(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        parts.push_back(
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

bool nonEmptyDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// A version text worth packing: a positive decimal major version and, when present, a decimal minor.
bool isWellFormed(std::string_view text) {
    auto parts = components(text);
    if (!nonEmptyDigits(parts[0]) || intValue(parts[0]) <= 0) return false;
    return parts.size() < 2 || nonEmptyDigits(parts[1]);
}

const std::string& versionTextLocked(Cache& c) {
    if (!c.versionText) c.versionText = platform::systemProductVersion();
    return *c.versionText;
}

std::uint32_t packedLocked(Cache& c) {
    if (c.packed) return *c.packed;
    const std::string& text = versionTextLocked(c);
    int major = 0;
    int minor = 0;
    if (isWellFormed(text) && parseMajorVersion(text, &major, &minor, nullptr) && major > 0 && major < 100 &&
        minor >= 0 && minor < 100) {
        c.major = major;
        c.minor = minor;
        c.packed = static_cast<std::uint32_t>((major / 10) << 20 | (major % 10) << 16 | (minor / 10) << 12 |
                                              (minor % 10) << 8);
    } else {
        c.major = 10;
        c.minor = 8;
        c.packed = SystemVersionUtil::kFallbackPackedVersion;
    }
    return *c.packed;
}

}  // namespace

bool parseMajorVersion(std::string_view text, int* major, int* minor, int* patch) {
    auto parts = components(text);
    if (parts.empty()) return false;
    for (int* out : {major, minor, patch})
        if (out) *out = 0;
    if (major) *major = intValue(parts[0]);
    if (minor && parts.size() >= 2) *minor = intValue(parts[1]);
    if (patch && parts.size() >= 3) *patch = intValue(parts[2]);
    return true;
}

std::string SystemVersionUtil::OSVersionString() {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    return versionTextLocked(c);
}

std::uint32_t SystemVersionUtil::packedOSVersion() {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    return packedLocked(c);
}

std::string SystemVersionUtil::getOSVersionStringLEGACY() {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    // Packing always leaves a major version (the fallback's 10 at worst), so this never spins.
    packedLocked(c);
    return std::to_string(c.major * 10 + c.minor);
}

void SystemVersionUtil::resetForTesting() {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    c.versionText.reset();
    c.packed.reset();
    c.major = c.minor = 0;
}
