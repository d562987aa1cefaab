#include "Devices/PZDevicePairing.h"

#include <vector>

#include "CDevio.h"
#include "Devices/PZDevice.h"
#include "Devices/PZDeviceIdentification.h"
#include "Devices/PZDeviceUIRep.h"
#include "Devices/ZRAllFeatureInclusions.h"
#include "Devices/ZRUIDaemonInterface.h"
#include "IDevice.h"
#include "IReceiver.h"

namespace {

// The listed devices that are presenter receivers, in list order.
std::vector<std::shared_ptr<devio::IReceiver>> presenterReceivers() {
    std::vector<std::shared_ptr<devio::IReceiver>> out;
    for (const auto& d : devio::cdevio.devices()) {
        if (!d || !PZDeviceIdentification::isPresenterReceiverForPid(static_cast<std::uint32_t>(d->pid())))
            continue;
        if (auto r = std::dynamic_pointer_cast<devio::IReceiver>(d)) out.push_back(std::move(r));
    }
    return out;
}

}  // namespace

std::uint32_t PZDevicePairing::receiverPid() {
    for (const auto& d : devio::cdevio.devices()) {
        const auto pid = d ? static_cast<std::uint32_t>(d->pid()) : 0u;
        if (PZDeviceIdentification::isPresenterReceiverForPid(pid)) return pid;
    }
    return 0;
}

int PZDevicePairing::howManyReceiversAvailable() {
    return static_cast<int>(presenterReceivers().size());
}

int PZDevicePairing::pairedReceiverCount() const {
    int n = 0;
    for (const auto& r : presenterReceivers())
        if (!r->paired_devices().empty()) ++n;
    return n;
}

int PZDevicePairing::howManyDevicesAreConnected() {
    auto proxy = ZRUIDaemonInterface::sharedInstance().daemonProxy();
    if (!proxy) return 0;
    int n = 0;
    for (const auto& info : proxy->getDeviceInfoList())
        if (PZDeviceIdentification::isPresenterDeviceForPid(info->productId())) ++n;
    return n;
}

std::optional<std::string> PZDevicePairing::firstPairedDeviceName() {
    for (const auto& r : presenterReceivers()) {
        const auto paired = r->paired_devices();
        if (paired.empty() || !paired.front()) continue;
        if (auto device = PZDeviceUIRep::sharedInstance().deviceForIDevice(paired.front()))
            return device->deviceName();
        return PZDeviceIdentification::deviceNameForPid(static_cast<std::uint32_t>(paired.front()->pid()));
    }
    return std::nullopt;
}

void PZDevicePairing::unlockReceiver() {
    const auto receivers = presenterReceivers();
    if (receivers.empty()) {
        receiverUnlocked_ = false;
        return;
    }
    receiver_ = receivers.front();
    // The presenter receivers have one slot and refuse a pairing while it is taken: the slot is
    // emptied first, so an abandoned pairing leaves the receiver without its remote.
    receiver_->unpair(1);
    receiver_->open_lock();
    receiverUnlocked_ = true;
}

void PZDevicePairing::lockReceiver() {
    for (const auto& d : devio::cdevio.devices())
        if (auto r = std::dynamic_pointer_cast<devio::IReceiver>(d); r && r == receiver_) r->close_lock();
    receiverUnlocked_ = false;
}
