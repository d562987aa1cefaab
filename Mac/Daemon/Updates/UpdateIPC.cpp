#include "Updates/UpdateIPC.h"

#include "platform/ipc/DistributedNotificationCenter.h"

namespace Velmora::VDeviceMgr::VUpdater::UpdateIPC {

namespace {
platform::DistributedNotificationCenter*& replacement() {
    static platform::DistributedNotificationCenter* c = nullptr;
    return c;
}
}  // namespace

platform::DistributedNotificationCenter& center() {
    return replacement() ? *replacement() : platform::DistributedNotificationCenter::defaultCenter();
}

void setCenterForTesting(platform::DistributedNotificationCenter* c) { replacement() = c; }

void postAbortRequest() { center().post(kUpdaterRequest, std::nullopt, {{"request_type", std::int32_t{0}}}, true); }

}  // namespace Velmora::VDeviceMgr::VUpdater::UpdateIPC
