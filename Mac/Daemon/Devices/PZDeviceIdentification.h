#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "PresenterProducts.h"

// The application's mapping from a product id of the two presenter models and their receivers to its
// model, all compared as unsigned 32-bit numbers.
class PZDeviceIdentification {
  public:
    // The first model is the Lumenor, the second the Corvex (devio::presenter holds the values).
    static constexpr std::uint32_t kMarvessaModelId = devio::presenter::kLumenorModelId;
    static constexpr std::uint32_t kQuillonModelId = devio::presenter::kCorvexModelId;
    static constexpr std::uint32_t kMarvessaWirelessPid = devio::presenter::kLumenorWirelessPid;
    static constexpr std::uint32_t kMarvessaBlePid = devio::presenter::kLumenorBlePid;
    static constexpr std::uint32_t kQuillonWirelessPid = devio::presenter::kCorvexWirelessPid;
    static constexpr std::uint32_t kQuillonBlePid = devio::presenter::kCorvexBlePid;
    static constexpr std::uint32_t kMarvessaReceiverPid = devio::presenter::kLumenorReceiverPid;
    static constexpr std::uint32_t kQuillonReceiverPid = devio::presenter::kCorvexReceiverPid;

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
