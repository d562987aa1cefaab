#pragma once

#include <memory>
#include <string>

#include "simulator/HidAttachment.h"
#include "simulator/ReceiverModel.h"
#include "simulator/Remotes.h"

// An empty receiver of the product id plugged into the virtual HID registry; `port` tells several
// receivers apart. The receiver model is kept in `receiver`.
inline std::shared_ptr<sim::HidAttachment> plugReceiver(std::uint32_t receiverPid,
                                                        std::shared_ptr<sim::ReceiverModel>& receiver,
                                                        int port = 1) {
    if (!receiver) receiver = std::make_shared<sim::ReceiverModel>(receiverPid);
    sim::HidAttachment::Options o;
    o.productId = receiverPid;
    o.product = "USB Receiver";
    o.transport = "USB";
    o.serialNumber = "RX-" + std::to_string(port);
    o.registryPath =
        "IOService:/XHC1@14/USB Receiver@1410000" + std::to_string(port) + "/IOUSBHostInterface@2/Rx";
    return sim::HidAttachment::plug(receiver, o);
}

// The same with the remote paired in its first slot.
inline std::shared_ptr<sim::HidAttachment> plugReceiverWithRemote(
    std::uint32_t receiverPid, const std::shared_ptr<sim::PresenterRemote>& remote,
    std::shared_ptr<sim::ReceiverModel>& receiver, int port = 1) {
    receiver = std::make_shared<sim::ReceiverModel>(receiverPid);
    receiver->pair(remote, 0, true);
    return plugReceiver(receiverPid, receiver, port);
}
