// A second process observing the daemon's device notifications: announces "<prefix>.ready", then
// prints one line per notification it accepts (code, product id, address, bus type and the type of
// every user-info key) and counts those it ignores; ends at "<prefix>.done" (status 0; 2 without a
// bus; 3 when "done" never came).
#include <cstdio>
#include <string>

#include "Devices/ZRDaemonNotification.h"
#include "platform/core/RunLoop.h"
#include "platform/ipc/DistributedNotificationCenter.h"

namespace {

const char* typeName(platform::NotificationValue::Type t) {
    using T = platform::NotificationValue::Type;
    switch (t) {
        case T::UInt32:
            return "u32";
        case T::Int32:
            return "i32";
        case T::UInt64:
            return "u64";
        case T::Int64:
            return "i64";
        case T::Bool:
            return "bool";
        case T::Text:
            return "text";
        case T::Dictionary:
            return "dict";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: device_notification_peer <name prefix>\n");
        return 64;
    }
    const std::string prefix = argv[1];
    auto& center = platform::DistributedNotificationCenter::defaultCenter();
    if (!center.isConnectedToBus()) return 2;
    using Behavior = platform::DistributedNotificationCenter::SuspensionBehavior;

    int ignored = 0;
    bool done = false;
    int owner = 0;
    center.addObserver(
        &owner,
        [&](const platform::DistributedNotification& n) {
            auto note = ZRParseDaemonDeviceNotification(n);
            if (!note) {
                ++ignored;
                return;
            }
            std::string keys;
            for (const auto& [key, value] : n.userInfo)
                keys += (keys.empty() ? "" : ",") + key + ":" + typeName(value.type());
            std::printf("%d %u \"%s\" %s %s\n", note->notificationType, note->productId,
                        note->deviceAddress.c_str(),
                        note->busType ? std::to_string(*note->busType).c_str() : "-", keys.c_str());
            std::fflush(stdout);
        },
        kZRDaemonDeviceNotification, std::nullopt, Behavior::DeliverImmediately);
    center.addObserver(
        &owner, [&](const platform::DistributedNotification&) { done = true; }, prefix + ".done",
        std::nullopt, Behavior::DeliverImmediately);
    center.post(prefix + ".ready", std::nullopt, {}, true);

    const bool ended = platform::RunLoop::main()->runUntil([&] { return done; }, std::chrono::seconds(20));
    std::printf("ignored %d\n", ignored);
    return ended ? 0 : 3;
}
