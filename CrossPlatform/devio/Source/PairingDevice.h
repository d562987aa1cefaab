#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Events.h"
#include "IBluetoothDevice.h"
#include "IHardwareDevice.h"

namespace devio {

class PairingBus;

// The hardware channel the pairing bus offers for one device path: a stable identity (path, product
// id, name, bus type, radio) over the live channel of the moment (the data connection), an optional
// second channel of the same device (the monitor) whose reads are passed on as well, and, for a
// Bluetooth device, Connect events that follow its link.
//
// The data connection and the monitor are replaced on the run-loop thread while writers and reader
// threads use them: they are guarded, and each use works on its own reference.
class PairingDevice : public IHardwareDevice,
                      public Subscriber<IHardwareDevice::Read>,
                      public Subscriber<IHardwareDevice::Write>,
                      public Subscriber<IBluetoothDevice::BtConnect>,
                      public Subscriber<IBluetoothDevice::BtFastConnect>,
                      public Subscriber<IBluetoothDevice::BtUnpair>,
                      public Producer<IHardwareDevice::Read>,
                      public Producer<IHardwareDevice::Write>,
                      public Producer<IHardwareDevice::Connect>,
                      public std::enable_shared_from_this<PairingDevice> {
  public:
    PairingDevice(std::weak_ptr<PairingBus> bus, std::shared_ptr<IHardwareDevice> channel, std::string path,
                  int pid, std::string name, std::shared_ptr<IBluetoothDevice> bluetooth, std::string radio,
                  BusType bus_type);
    ~PairingDevice() override;

    // IHardwareDevice
    bool connected() override;
    bool open() override;
    void close() override;
    bool write(std::vector<Byte> report, bool flag) override;
    std::weak_ptr<IHardwareBus> bus() override;
    std::string path() override { return path_; }
    std::uint32_t pid() override { return static_cast<std::uint32_t>(pid_); }
    std::string name() override;
    std::uint32_t activity() override { return 0; }
    BusType bus_type() override { return busType_; }
    std::uint32_t bus_port() override;
    bool verify_connection_following_timeout() override;

    using Producer<IHardwareDevice::Read>::on_unsubscribe;
    using Producer<IHardwareDevice::Write>::on_unsubscribe;
    using Producer<IHardwareDevice::Connect>::on_unsubscribe;
    bool on_subscribe(IHardwareDevice::Read* subscriber) override;
    bool on_subscribe(IHardwareDevice::Write* subscriber) override;
    bool on_subscribe(IHardwareDevice::Connect* subscriber) override;

    void onRead(std::vector<Byte> report, bool forceIndex, unsigned int a, unsigned int b) override;
    void onWrite(std::vector<Byte> report, ErrorCode code, unsigned int systemCode) override;
    void onBtFastConnect(std::string radio) override;
    void onBtFastDisconnect() override;
    void onBtConnect(std::string radio) override;
    void onBtPairingResolve(std::string radio) override;
    void onBtDisconnect() override;
    void onBtUnpair(std::string radio) override;

    // Used by the pairing bus.
    std::string pairing() const;
    void add_name(std::string name);
    std::shared_ptr<IBluetoothDevice> is_bluetooth() const { return bluetooth_; }
    bool visible();
    bool detect_device_unpaired() const;
    void data_connect(std::shared_ptr<IHardwareDevice> channel);
    void data_disconnect();
    void update_pairing(std::string radio);
    void add_monitor(std::shared_ptr<IHardwareDevice> channel);
    std::shared_ptr<IHardwareDevice> remove_monitor(std::shared_ptr<IHardwareDevice> channel);

    // Inspection.
    bool le_transport() const { return leTransport_; }
    std::shared_ptr<IHardwareDevice> data_connection() const;
    std::shared_ptr<IHardwareDevice> monitor() const;

  private:
    void produceConnect(bool connected);

    std::weak_ptr<PairingBus> bus_;
    mutable std::mutex mutex_;  // the channels, flags, name and radio
    std::shared_ptr<IHardwareDevice> dataConnection_;
    std::shared_ptr<IHardwareDevice> monitor_;
    bool leTransport_ = false;
    bool opened_ = false;
    bool connected_ = false;
    bool readsSubscribed_ = false;
    bool writesSubscribed_ = false;
    const std::string path_;
    std::string name_;
    bool nameFromBluetooth_ = false;
    const int pid_;
    BusType busType_;
    const std::shared_ptr<IBluetoothDevice> bluetooth_;
    std::string radio_;
    std::atomic<bool> link_{false};
};

}  // namespace devio
