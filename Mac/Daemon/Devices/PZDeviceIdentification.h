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
    static constexpr std::uint32_t kLumenorModelId = devio::presenter::kLumenorModelId;
    static constexpr std::uint32_t kCorvexModelId = devio::presenter::kCorvexModelId;
    static constexpr std::uint32_t kLumenorWirelessPid = devio::presenter::kLumenorWirelessPid;
    static constexpr std::uint32_t kLumenorBlePid = devio::presenter::kLumenorBlePid;
    static constexpr std::uint32_t kCorvexWirelessPid = devio::presenter::kCorvexWirelessPid;
    static constexpr std::uint32_t kCorvexBlePid = devio::presenter::kCorvexBlePid;
    static constexpr std::uint32_t kLumenorReceiverPid = devio::presenter::kLumenorReceiverPid;
    static constexpr std::uint32_t kCorvexReceiverPid = devio::presenter::kCorvexReceiverPid;

    static bool isMarvessaDeviceForPid(std::uint32_t pid) {
        return pid == kLumenorWirelessPid || pid == kLumenorBlePid || pid == kLumenorModelId;
    }
    static bool isQuillonDeviceForPid(std::uint32_t pid) {
        return pid == kCorvexWirelessPid || pid == kCorvexBlePid || pid == kCorvexModelId;
    }
    static bool isPresenterDeviceForPid(std::uint32_t pid) {
        return isMarvessaDeviceForPid(pid) || isQuillonDeviceForPid(pid);
    }
    static bool isPresenterReceiverForPid(std::uint32_t pid) {
        return pid == kLumenorReceiverPid || pid == kCorvexReceiverPid;
    }
    // The model name of a product id or model id of either set; nothing for anything else.
    static std::optional<std::string> deviceNameForPid(std::uint32_t pid) {
        if (isMarvessaDeviceForPid(pid)) return std::string("Lumenor");
        if (isQuillonDeviceForPid(pid)) return std::string("Corvex");
        return std::nullopt;
    }
    static std::optional<std::string> deviceNameForReceiverPid(std::uint32_t pid) {
        if (pid == kCorvexReceiverPid) return std::string("Corvex");
        if (pid == kLumenorReceiverPid) return std::string("LUMENOR");
        return std::nullopt;
    }
    // The model id of a product id of either set; 0 for anything else.
    static std::uint32_t modelIdForPid(std::uint32_t pid) {
        if (isMarvessaDeviceForPid(pid)) return kLumenorModelId;
        if (isQuillonDeviceForPid(pid)) return kCorvexModelId;
        return 0;
    }
};
