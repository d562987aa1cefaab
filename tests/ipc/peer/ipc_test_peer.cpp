// A second process for the distributed notification tests: announces "<prefix>.ready", answers
// the first "<prefix>.ping" with "<prefix>.pong" carrying the ping's object and user info under
// "echo" plus typed values of its own, then exits (status 0; 2 without a bus; 3 when no ping came).
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/core/RunLoop.h"
#include "platform/ipc/DistributedNotificationCenter.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ipc_test_peer <name prefix>\n");
        return 64;
    }
    const std::string prefix = argv[1];
    auto& center = platform::DistributedNotificationCenter::defaultCenter();
    if (!center.isConnectedToBus()) return 2;

    bool answered = false;
    int owner = 0;
    center.addObserver(
        &owner,
        [&](const platform::DistributedNotification& ping) {
            if (answered) return;
            answered = true;
            platform::UserInfo pong{
                {"echo", ping.userInfo},
                {"object", ping.object.value_or("(none)")},
                {"pid", static_cast<std::int32_t>(::getpid())},
                {"max_u32", std::uint32_t{4294967295u}},
                {"min_i64", std::int64_t{INT64_MIN}},
            };
            center.post(prefix + ".pong", std::nullopt, pong, true);
        },
        prefix + ".ping", std::nullopt,
        platform::DistributedNotificationCenter::SuspensionBehavior::DeliverImmediately);
    center.post(prefix + ".ready", std::nullopt, {}, true);

    auto loop = platform::RunLoop::main();
    return loop->runUntil([&] { return answered; }, std::chrono::seconds(10)) ? 0 : 3;
}
