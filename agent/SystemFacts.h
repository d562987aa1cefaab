#pragma once

#include <cstdint>
#include <string>

// Readers of the kernel's text files behind the operating-system document.
namespace vaclient {

struct OsVersion {
    unsigned major = 0, minor = 0, patch = 0;
};
// "10.13.6" → 10, 13, 6; missing parts are 0.
OsVersion parseProductVersion(const std::string& text);

struct CpuFacts {
    std::string name;
    std::string vendor;
    std::uint64_t cores = 0;
    std::uint64_t family = 0;
    std::uint64_t currentMHz = 0;
    std::uint64_t maxMHz = 0;
};
// /proc/cpuinfo: model name, vendor, cores of the first processor (else the processor count),
// family and current clock.
CpuFacts parseCpuInfo(const std::string& text);
// /proc/meminfo "MemTotal" in KiB.
std::uint64_t parseMemTotalKiB(const std::string& text);
// /proc/stat "btime".
std::uint64_t parseBootTime(const std::string& text);
// /proc/loadavg: one-minute load, truncated.
std::uint64_t parseLoadAverage(const std::string& text);
// The locale identifier (en_US) from the environment; "en_US_POSIX" for the C locale.
std::string localeIdentifier();

}  // namespace vaclient
