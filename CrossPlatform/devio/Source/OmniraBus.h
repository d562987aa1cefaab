#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Device.h"
#include "Events.h"
#include "IHardwareBus.h"
#include "IReceiver.h"

namespace devio {

class OmniraDevice;

// A multi-device receiver: a device on its own USB channel, a bus whose channels are its
// occupied slots, and the receiver interface the host pairs and unpairs through.
class OmniraBus : public Device,
                  public IHardwareBus,
                  public IReceiver,
                  public Producer<IHardwareBus::PlugUnplug>,
                  public Producer<IReceiver::LockingChange>,
                  public Producer<IReceiver::RegisterZeroOverwritten>,
                  public Subscriber<IReceiver::RegisterZeroOverwritten> {
  public:
    OmniraBus(std::shared_ptr<IDeviceManager> manager, std::shared_ptr<IHardwareDevice> channel, int protocol,
              int slotCount);
    ~OmniraBus() override;

    static std::shared_ptr<OmniraBus> CreateOmniraBus(std::shared_ptr<IDeviceManager> manager,
                                                      std::shared_ptr<IHardwareDevice> channel, int protocol,
                                                      int slotCount);

    bool shutdown() override;
    void onActiveChanged(bool active) override;
    void onRead(std::vector<Byte> report, bool forceIndex, unsigned int a, unsigned int b) override;
    void onWrite(std::vector<Byte> report, ErrorCode code, unsigned int systemCode) override;

    void onRegisterZeroOverwritten() override;
    std::vector<std::shared_ptr<IDevice>> paired_devices() override;
    bool get_activity() override;
    bool open_lock() override;
    bool close_lock() override;
    bool unpair(int index) override;
    using Device::on_subscribe;
    using Producer<IReceiver::LockingChange>::on_subscribe;
    using Producer<IReceiver::RegisterZeroOverwritten>::on_subscribe;
    using Producer<IDevice::Report>::on_unsubscribe;
    using Producer<IDevice::WriteReport>::on_unsubscribe;
    using Producer<IDevice::Connect>::on_unsubscribe;
    using Producer<IDevice::ConfigChange>::on_unsubscribe;
    using Producer<IReceiver::LockingChange>::on_unsubscribe;
    using Producer<IReceiver::RegisterZeroOverwritten>::on_unsubscribe;
    bool on_subscribe(IHardwareBus::PlugUnplug* subscriber) override;
    void on_unsubscribe(IHardwareBus::PlugUnplug*) override {}
    std::vector<std::shared_ptr<IHardwareDevice>> devices() override;
    bool reports_pieces() override { return false; }
    bool pairing_method() override;
    virtual std::vector<std::shared_ptr<IHardwareDevice>> internal_devices();

    // Register operations.
    bool short_register_bit_operation(Byte reg, Byte set0, Byte set1, Byte set2, Byte clear0, Byte clear1,
                                      Byte clear2);
    void enable_register_zero_monitoring();
    bool enable_receiver_notifications();
    bool set_software_present();
    bool set_config_pending(unsigned slot);
    std::string devname(int slot);
    bool want_writes();

    std::vector<std::shared_ptr<OmniraDevice>> internal_paired_devices();
    static bool pairedDevicePredicate(const std::shared_ptr<OmniraDevice>& a,
                                      const std::shared_ptr<OmniraDevice>& b);
    void perform_arrival(std::shared_ptr<OmniraBus> self, int slot, int pid, bool connected, bool counting);
    void perform_removal(std::shared_ptr<OmniraBus> self, int slot);
    void perform_connect(int slot);
    void perform_disconnect(int slot);

    int slot_count() const { return static_cast<int>(slotCount_); }
    bool software_present() const { return softwarePresent_.load(); }
    std::shared_ptr<OmniraDevice> slot_device(int slot);

  private:
    std::shared_ptr<OmniraBus> self();
    bool registerExchange(const std::vector<Byte>& command, std::vector<Byte>& reply);
    bool simpleRegisterWrite(std::vector<Byte> command);

    std::mutex slotLock_;
    std::vector<std::shared_ptr<OmniraDevice>> slots_;
    std::atomic<bool> notificationsEnabled_{false};
    std::atomic<bool> enumerating_{false};
    std::vector<Byte> activity_;
    std::atomic<bool> softwarePresent_{false};
    std::atomic<bool> registerZeroWatch_{false};
    int expectedCount_ = 0;
    std::map<int, int> arrivalCounts_;
    std::mutex arrivalLock_;
    unsigned slotCount_;
    int protocol_;
};

}  // namespace devio
