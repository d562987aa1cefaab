#include "Updates/UpdateIPC.h"

#include "platform/ipc/DistributedNotificationCenter.h"

namespace Velmora::VDeviceMgr::VUpdater::UpdateIPC {

namespace {
platform::DistributedNotificationCenter*& replacement() {
    static platform::DistributedNotificationCenter* c = nullptr;
    return c;
}
bool& replacementReachesTool() {
    static bool reaches = true;
    return reaches;
}
}  // namespace

platform::DistributedNotificationCenter& center() {
    return replacement() ? *replacement() : platform::DistributedNotificationCenter::defaultCenter();
}

void setCenterForTesting(platform::DistributedNotificationCenter* c, bool reachesTool) {
    replacement() = c;
    replacementReachesTool() = reachesTool;
}

bool reachesTool() { return replacement() ? replacementReachesTool() : center().isConnectedToBus(); }

void postAbortRequest() { center().post(kUpdaterRequest, std::nullopt, {{"request_type", std::int32_t{0}}}, true); }

}  // namespace Velmora::VDeviceMgr::VUpdater::UpdateIPC

namespace Velmora::VDeviceMgr::VUpdater::UpdateIPC {

std::optional<UpdaterResult> readUpdaterResult(const platform::UserInfo& info) {
    auto number = [&](const char* key, std::int64_t low, std::int64_t high) -> std::optional<std::int64_t> {
        auto it = info.find(key);
        if (it == info.end() || !it->second.isNumber()) return std::nullopt;
        if (it->second.type() == platform::NotificationValue::Type::UInt64 && it->second.unsignedValue() > 0xFFFFFFFFu)
            return std::nullopt;
        const std::int64_t v = it->second.integerValue();
        if (v < low || v > high) return std::nullopt;
        return v;
    };
    const auto message = number("message_id", 0, 0xFFFFFFFFLL);
    const auto context = number("context_id", 0, 0xFFFFFFFFLL);
    const auto result = number("ipc_result", 0, 0xFFFF);
    auto product = info.find("product_name");
    if (!message || !context || !result || product == info.end() || !product->second.isText()) return std::nullopt;
    return UpdaterResult{static_cast<std::uint32_t>(*message), static_cast<std::uint32_t>(*context),
                         static_cast<std::int32_t>(*result), product->second.text()};
}

}  // namespace Velmora::VDeviceMgr::VUpdater::UpdateIPC
