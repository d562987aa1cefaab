#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "Events.h"
#include "IHardwareDevice.h"

namespace devio {

class OmniraBus;

// The channel of one paired device behind a receiver: writes leave through the receiver with
// the slot's device index in byte 1; reads, write completions and link changes are handed in by
// the receiver and republished.
class OmniraDevice : public IHardwareDevice,
                     public Producer<IHardwareDevice::Write>,
                     public Producer<IHardwareDevice::Read>,
                     public Producer<IHardwareDevice::Connect>,
                     public std::enable_shared_from_this<OmniraDevice> {
  public:
    OmniraDevice(std::shared_ptr<OmniraBus> receiver, int slot, int pid, bool connected);

    bool connected() override { return connected_.load(); }
    bool open() override { return true; }
    void close() override {}
    bool write(std::vector<Byte> report, bool blocking) override;
    std::weak_ptr<IHardwareBus> bus() override;
    std::string path() override { return path_; }
    std::uint32_t pid() override { return static_cast<std::uint32_t>(pid_); }
    std::string name() override;
    std::uint32_t activity() override { return static_cast<std::uint32_t>(activity_.load()); }
    BusType bus_type() override { return BusType::Receiver; }
    std::uint32_t bus_port() override { return static_cast<std::uint32_t>(slot_ + 1); }
    void* handle() override;
    bool verify_connection_following_timeout() override { return !disconnectedSinceWrite_.load(); }

    using Producer<IHardwareDevice::Read>::on_subscribe;
    using Producer<IHardwareDevice::Connect>::on_subscribe;
    bool on_subscribe(IHardwareDevice::Write* subscriber) override;

    // Called by the receiver object.
    void processRead(std::vector<Byte> report, unsigned int a, unsigned int b);
    void processWrite(std::vector<Byte> report, ErrorCode code, unsigned int systemCode);
    void processConnect();
    void processDisconnect();
    void set_activity(int value) { activity_ = value; }

    // Called by the device object built on this channel.
    bool set_configured();
    bool set_pending();
    bool shutdown();

    int slot() const { return slot_; }

  private:
    std::shared_ptr<OmniraBus> receiverOrError();

    std::string path_;
    std::weak_ptr<OmniraBus> receiver_;
    int slot_;
    int pid_;
    std::atomic<bool> connected_;
    std::atomic<bool> disconnectedSinceWrite_{false};
    std::atomic<int> activity_{0};
    std::mutex nameLock_;
    std::string name_;
    bool nameCached_ = false;
};

}  // namespace devio
