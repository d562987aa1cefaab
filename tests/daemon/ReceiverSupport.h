#pragma once

#include <memory>

#include "simulator/HidAttachment.h"
#include "simulator/ReceiverModel.h"
#include "simulator/Remotes.h"

// A receiver of the product id plugged into the virtual HID registry, with the remote paired in its
// first slot; the receiver model is kept in `receiver`.
inline std::shared_ptr<sim::HidAttachment> plugReceiverWithRemote(std::uint32_t receiverPid,
                                                                  const std::shared_ptr<sim::PresenterRemote>& remote,
                                                                  std::shared_ptr<sim::ReceiverModel>& receiver) {
    receiver = std::make_shared<sim::ReceiverModel>(receiverPid);
    receiver->pair(remote, 0, true);
    sim::HidAttachment::Options o;
    o.productId = receiverPid;
    o.product = "USB Receiver";
    o.transport = "USB";
    o.serialNumber = "RX-1";
    o.registryPath = "IOService:/XHC1@14/USB Receiver@14100001/IOUSBHostInterface@2/Rx";
    return sim::HidAttachment::plug(receiver, o);
}
