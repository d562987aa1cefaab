// The fields of the updater tool's result notification, built from any bytes: each entry is a key
// byte (one of the notification's keys or another), a kind byte and the value's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Updates/UpdateIPC.h"

namespace UpdateIPC = Velmora::VDeviceMgr::VUpdater::UpdateIPC;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char* const kKeys[] = {"message_id", "context_id", "ipc_result", "product_name", "exit_code", "x"};
    platform::UserInfo info;
    std::size_t i = 0;
    while (i + 2 <= size) {
        const std::string key = kKeys[data[i] % 6];
        const std::uint8_t kind = data[i + 1] % 7;
        i += 2;
        std::uint64_t raw = 0;
        const std::size_t n = std::min<std::size_t>(8, size - i);
        std::memcpy(&raw, data + i, n);
        switch (kind) {
            case 0: info[key] = static_cast<std::uint32_t>(raw); break;
            case 1: info[key] = static_cast<std::int32_t>(raw); break;
            case 2: info[key] = raw; break;
            case 3: info[key] = static_cast<std::int64_t>(raw); break;
            case 4: info[key] = (raw & 1) != 0; break;
            case 5: info[key] = std::string(reinterpret_cast<const char*>(data + i), n); break;
            default: info[key] = platform::UserInfo{{"inner", static_cast<std::int32_t>(raw)}}; break;
        }
        i += n;
    }
    if (auto r = UpdateIPC::readUpdaterResult(info)) {
        if (r->result < 0 || r->result > 0xFFFF) std::abort();
    }
    return 0;
}
