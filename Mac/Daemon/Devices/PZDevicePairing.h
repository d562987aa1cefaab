#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace devio {
class IReceiver;
}

// Counts the presenter receivers and devices the device library knows, opens a receiver's pairing
// lock for a new remote and closes it again, and names the remote paired to a receiver. Main thread:
// the receiver commands block until the receiver answers or the command times out.
class PZDevicePairing {
  public:
    // The product id of the first listed device with a presenter receiver's product id; 0 when none.
    static std::uint32_t receiverPid();
    static int howManyReceiversAvailable();
    // Presenter entries of the daemon's device list, asked through its client interface (0 without one).
    static int howManyDevicesAreConnected();
    static std::optional<std::string> firstPairedDeviceName();

    int pairedReceiverCount() const;
    // Forgets the remote in slot 1 of the first presenter receiver and opens its pairing lock.
    void unlockReceiver();
    // Closes the lock of the receiver the last unlock took, when it is still listed.
    void lockReceiver();
    bool receiverUnlocked() const { return receiverUnlocked_; }
    void setReceiverUnlocked(bool unlocked) { receiverUnlocked_ = unlocked; }
    // The receiver the last unlock took.
    const std::shared_ptr<devio::IReceiver>& receiver() const { return receiver_; }

  private:
    std::shared_ptr<devio::IReceiver> receiver_;
    bool receiverUnlocked_ = false;
};
