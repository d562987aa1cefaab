#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Events.h"
#include "IBluetoothBus.h"
#include "IDeviceManager.h"
#include "IHardwareBus.h"

namespace devio {

class IBluetoothDevice;
class PairingDevice;

// A bus over a transport that hides pairing: one stable PairingDevice per device path instead of the
// raw channels, the live channel attached as its data connection while present, paired Bluetooth
// devices remembered across runs in "paired.xml", radios and unpairing followed. Built by the device
// manager only over a bus whose hides_pairing() lists radios.
class PairingBus : public IHardwareBus,
                   public Producer<IHardwareBus::PlugUnplug>,
                   public Subscriber<IHardwareBus::PlugUnplug>,
                   public Subscriber<IBluetoothBus::RadioArrivalRemovalExternal>,
                   public std::enable_shared_from_this<PairingBus> {
  public:
    static constexpr const char* kPairedFile = "paired.xml";

    PairingBus(std::shared_ptr<IDeviceManager> manager, std::shared_ptr<IHardwareBus> base);
    ~PairingBus() override;

    // IHardwareBus
    std::vector<std::shared_ptr<IHardwareDevice>> devices() override;
    void persistent_data_directory(std::string dir) override;
    bool reports_pieces() override { return false; }
    void refresh() override;

    void onPlug(std::shared_ptr<IHardwareDevice> channel) override;
    void onUnplug(std::shared_ptr<IHardwareDevice> channel) override;
    void onPowerChange(bool sleeping) override;
    void onRadioArrival(std::string radio) override;
    void onRadioRemoval(std::string radio) override;
    bool on_subscribe(IHardwareBus::PlugUnplug* subscriber) override;

    // Called by the paired devices.
    void expose_device_if_visible(std::shared_ptr<PairingDevice> device);
    void process_unpair(std::shared_ptr<PairingDevice> device);

    std::shared_ptr<IBluetoothDevice> bluetooth_device_paired_on_path(std::string path);
    bool detect_and_attach_monitor(std::shared_ptr<IBluetoothDevice> bluetooth,
                                   std::shared_ptr<IHardwareDevice> channel);
    void attach_loose_monitor(std::shared_ptr<PairingDevice> device);
    void detach_monitor(std::shared_ptr<PairingDevice> device);
    void destroy_monitor(std::shared_ptr<IHardwareDevice> channel);
    void write_data();
    void pairing_changed();

    // Inspection.
    std::map<std::string, std::shared_ptr<PairingDevice>> paired() const;
    std::map<std::string, std::shared_ptr<IHardwareDevice>> loose_monitors() const;
    std::string file_path() const;

  private:
    std::shared_ptr<PairingDevice> makeDevice(const std::shared_ptr<IHardwareDevice>& channel,
                                              const std::shared_ptr<IBluetoothDevice>& bluetooth);
    std::shared_ptr<PairingDevice> find(const std::string& path) const;
    void erase(const std::string& path);
    void producePlug(const std::shared_ptr<PairingDevice>& device, bool plugged);
    bool subscribeBases(bool stopAtFirstFailure);
    void readFile();

    std::shared_ptr<IHardwareBus> base_;
    std::weak_ptr<IDeviceManager> manager_;
    // The maps are changed on the run-loop thread and by the manager's calls, and read by radio events
    // from their producing threads.
    mutable std::recursive_mutex mapsLock_;
    std::map<std::string, std::shared_ptr<PairingDevice>> paired_;
    std::map<std::string, std::shared_ptr<IHardwareDevice>> looseMonitors_;
    std::string filePath_;
    bool item2_ = false;
    bool item3_ = false;
};

}  // namespace devio
