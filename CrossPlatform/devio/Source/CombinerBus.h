#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Events.h"
#include "IDeviceManager.h"
#include "IHardwareBus.h"
#include "IHardwareDevice.h"

namespace devio {

class CombinerBus;

// One device that the hardware presents as several pieces (hardware devices sharing a common ancestor
// path): opens and closes them together, merges their reads and sends each write to the first piece
// that can carry it.
class CombinerDevice : public IHardwareDevice,
                       public Subscriber<IHardwareDevice::Read>,
                       public Subscriber<IHardwareDevice::Write>,
                       public Producer<IHardwareDevice::Connect>,
                       public Producer<IHardwareDevice::Read>,
                       public Producer<IHardwareDevice::Write>,
                       public std::enable_shared_from_this<CombinerDevice> {
  public:
    CombinerDevice(std::weak_ptr<CombinerBus> bus, std::shared_ptr<IHardwareDevice> first);
    ~CombinerDevice() override;

    bool connected() override { return true; }
    bool open() override;
    void close() override;
    bool write(std::vector<Byte> data, bool flag) override;
    std::weak_ptr<IHardwareBus> bus() override;
    std::string path() override { return path_; }
    std::uint32_t pid() override { return static_cast<std::uint32_t>(pid_); }
    std::string name() override { return name_; }
    std::uint32_t activity() override { return 0; }
    BusType bus_type() override { return BusType::Usb; }
    std::uint32_t bus_port() override { return 0; }
    std::uint32_t lastResponseTimeMs() override { return 0; }
    void* handle() override { return nullptr; }
    bool verify_connection_following_timeout() override;

    using Producer<IHardwareDevice::Connect>::on_subscribe;
    using Producer<IHardwareDevice::Connect>::on_unsubscribe;
    using Producer<IHardwareDevice::Write>::on_unsubscribe;
    bool on_subscribe(IHardwareDevice::Read* subscriber) override;
    void on_unsubscribe(IHardwareDevice::Read* subscriber) override;
    bool on_subscribe(IHardwareDevice::Write* subscriber) override;
    void onRead(std::vector<Byte> report, bool forceIndex, unsigned int a, unsigned int b) override;
    void onWrite(std::vector<Byte> report, ErrorCode code, unsigned int systemCode) override;

    bool whole() const;
    bool add_piece(std::shared_ptr<IHardwareDevice> piece);
    // True when no piece is left.
    bool remove_piece(std::shared_ptr<IHardwareDevice> piece);
    std::map<int, std::shared_ptr<IHardwareDevice>> pieces() const;

  private:
    std::weak_ptr<CombinerBus> bus_;
    mutable std::mutex mutex_;  // pieces and flags: writes read them on their own threads
    std::map<int, std::shared_ptr<IHardwareDevice>> pieces_;
    bool reading_ = false;
    bool writing_ = false;
    const std::string path_;
    const int pid_;
    const std::string name_;
    const int expectedMask_;
};

// Wraps a bus that reports pieces: passes whole devices through and announces one CombinerDevice per
// common ancestor once all its pieces are present.
class CombinerBus : public IHardwareBus,
                    public Producer<IHardwareBus::PlugUnplug>,
                    public Subscriber<IHardwareBus::PlugUnplug>,
                    public std::enable_shared_from_this<CombinerBus> {
  public:
    struct devListCompare {
        bool operator()(const std::shared_ptr<CombinerDevice>& a,
                        const std::shared_ptr<CombinerDevice>& b) const {
            return a->path() < b->path();
        }
    };

    CombinerBus(std::shared_ptr<IDeviceManager> manager, std::shared_ptr<IHardwareBus> base);
    ~CombinerBus() override;

    std::vector<std::shared_ptr<IHardwareDevice>> devices() override;
    void* handle() override { return nullptr; }
    std::vector<std::shared_ptr<IBluetoothBus>> hides_pairing() override { return base_->hides_pairing(); }
    bool reports_pieces() override { return false; }
    std::vector<std::shared_ptr<IHardwareBus>> secondary_busses() override {
        return base_->secondary_busses();
    }

    void onPlug(std::shared_ptr<IHardwareDevice> device) override;
    void onUnplug(std::shared_ptr<IHardwareDevice> device) override;
    void onPowerChange(bool sleeping) override;
    bool on_subscribe(IHardwareBus::PlugUnplug* subscriber) override;

    std::set<std::shared_ptr<CombinerDevice>, devListCompare> combined() const;

  private:
    void producePlug(const std::shared_ptr<IHardwareDevice>& device, bool plugged);

    std::shared_ptr<IHardwareBus> base_;
    std::weak_ptr<IDeviceManager> manager_;
    mutable std::recursive_mutex lock_;
    std::set<std::shared_ptr<CombinerDevice>, devListCompare> combined_;
};

}  // namespace devio
