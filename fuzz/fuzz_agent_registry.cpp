// The agent's "registry.json", as any program of the user (or a damaged disk) may have left it: every
// read must cope, and once the limits are loaded each of them is stored as a number within its range.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "FuzzAgent.h"
#include "agent/EventQueue.h"
#include "agent/Registry.h"
#include "agent/Upload.h"

namespace {
vaclient::Agent* g_agent = nullptr;

bool storedWithin(const char* key, std::uint64_t lowest, std::uint64_t highest) {
    const std::string text = g_agent->upload().RegistryValue(key, false, nullptr);
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long long v = std::stoull(text);
    return v >= lowest && v <= highest;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_agent = &useFuzzAgent("registry");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::ofstream(vaclient::registryFilePath(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // The user's own file whatever the umask: one others may write would be kept aside, not read.
    ::chmod(vaclient::registryFilePath().c_str(), 0600);
    auto& upload = g_agent->upload();
    upload.RegistryValue("ClientId", false, nullptr);
    upload.RegistryValueNum("PauseCount", false, nullptr);
    upload.getTags();
    upload.refresh();
    upload.LoadRegistryParameters();
    const vaclient::Limits l = upload.limits();
    if (l.maxLineBuf < 2 || l.maxLastUploadSeconds == 0 || l.minUploadSize == 0) std::abort();
    const std::uint64_t thirtyDays = 30ULL * 24 * 3600;
    if (!storedWithin("MaxLineBuf", 1, 100000) || !storedWithin("MaxLastUploadSeconds", 301, thirtyDays) ||
        !storedWithin("MinUploadSize", 1001, 1ULL << 30) || !storedWithin("PhoneHomeSeconds", 1, thirtyDays))
        std::abort();
    // The registry's own events go to the event file; it is not what is tested here.
    g_agent->queue().checkQueue(1);
    ::unlink(g_agent->filename.c_str());
    return 0;
}
