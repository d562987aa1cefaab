#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ReceiverTable.h"

// The product values of the two presenter models and their receivers, kept here for the whole
// application (and read by the simulator): each model's channel behind a receiver, its Bluetooth LE
// channel and its model id, all compared as unsigned 32-bit numbers. This is the one mapping from a
// product id to its model.
class PZDeviceIdentification {
  public:
    // Model ids as the firmware information composes them: transport id << 16 | first product id.
    static constexpr std::uint32_t kMarvessaModelId = 0x4C2E1;
    static constexpr std::uint32_t kQuillonModelId = 0x4C2E3;
    static constexpr std::uint32_t kMarvessaWirelessPid = 0x6A51;
    static constexpr std::uint32_t kMarvessaBlePid = 0xB3A1;
    static constexpr std::uint32_t kQuillonWirelessPid = 0x6A53;
    static constexpr std::uint32_t kQuillonBlePid = 0xB3A3;
    // The presenter receivers: the two one-slot receivers of the device library's receiver table.
    static constexpr std::uint32_t kMarvessaReceiverPid = devio::kReceiverTable[8].pid;
    static constexpr std::uint32_t kQuillonReceiverPid = devio::kReceiverTable[9].pid;
    static_assert(devio::kReceiverTable[8].slots == 1 && devio::kReceiverTable[9].slots == 1,
                  "a presenter receiver pairs one remote");

    static bool isMarvessaDeviceForPid(std::uint32_t pid) {
        return pid == kMarvessaWirelessPid || pid == kMarvessaBlePid || pid == kMarvessaModelId;
    }
    static bool isQuillonDeviceForPid(std::uint32_t pid) {
        return pid == kQuillonWirelessPid || pid == kQuillonBlePid || pid == kQuillonModelId;
    }
    static bool isPresenterDeviceForPid(std::uint32_t pid) {
        return isMarvessaDeviceForPid(pid) || isQuillonDeviceForPid(pid);
    }
    static bool isPresenterReceiverForPid(std::uint32_t pid) {
        return pid == kMarvessaReceiverPid || pid == kQuillonReceiverPid;
    }
    // The model name of a product id or model id of either set; nothing for anything else.
    static std::optional<std::string> deviceNameForPid(std::uint32_t pid) {
        if (isMarvessaDeviceForPid(pid)) return std::string("Lumenor");
        if (isQuillonDeviceForPid(pid)) return std::string("Corvex");
        return std::nullopt;
    }
    static std::optional<std::string> deviceNameForReceiverPid(std::uint32_t pid) {
        if (pid == kQuillonReceiverPid) return std::string("Corvex");
        if (pid == kMarvessaReceiverPid) return std::string("LUMENOR");
        return std::nullopt;
    }
    // The model id of a product id of either set; 0 for anything else.
    static std::uint32_t modelIdForPid(std::uint32_t pid) {
        if (isMarvessaDeviceForPid(pid)) return kMarvessaModelId;
        if (isQuillonDeviceForPid(pid)) return kQuillonModelId;
        return 0;
    }
};
