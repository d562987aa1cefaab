#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Events.h"
#include "IDevice.h"
#include "IDeviceManager.h"
#include "ITimer.h"
#include "platform/core/Value.h"

class ZROrlentaDevice;

// The one meeting point of the application and the device library: configures it, moves every library
// event onto the main run loop (one queued event per main-loop block), keeps the device objects of the
// remotes the application drives and tells the daemon API and the UI device registry about them.
class ZRDeviceIoManager : public devio::Subscriber<devio::IDeviceManager::ArrivalRemoval>,
                          public devio::Subscriber<devio::IDevice::Report>,
                          public devio::Subscriber<devio::IDevice::Connect>,
                          public devio::Subscriber<devio::IDeviceManager::RunLoopEvent>,
                          public devio::Subscriber<devio::ITimer::TimerEvent> {
  public:
    using DevicePtr = std::shared_ptr<devio::IDevice>;

    ZRDeviceIoManager();
    ~ZRDeviceIoManager() override;
    ZRDeviceIoManager(const ZRDeviceIoManager&) = delete;
    ZRDeviceIoManager& operator=(const ZRDeviceIoManager&) = delete;

    // Hands each arriving device to the user interface's device registry (which installs itself
    // here and makes its device object): false when the device is not shown (then it is neither
    // connected nor announced). Until the registry installs itself every device is shown.
    static std::function<bool(const DevicePtr&)>& uiArrivalHook();

    void filterOutPid(std::uint32_t pid);
    const std::vector<std::uint32_t>& filteredPids() const { return filteredPids_; }
    // The first call wraps the library's devices and connects those already connected.
    std::vector<std::shared_ptr<ZROrlentaDevice>> devices();
    void setActive(bool active);
    void suspendDevioRunloopEvents();
    void resumeDevioRunloopEvents();
    bool suspended() const { return suspended_; }

    virtual bool isKnownDevice(const DevicePtr& device, std::shared_ptr<ZROrlentaDevice>* out = nullptr);

    void readPellmarkFile();
    bool isYQVDevice(const DevicePtr& device) const;
    void addYQVDevice(const DevicePtr& device);
    void removeYQVDevice(const DevicePtr& device);
    std::map<std::uint32_t, std::string> yqvDevicesMap() const { return yqvDevices_; }

    // Library events; each re-posts itself to the main run loop when called elsewhere.
    void onRunLoopEvent() override;
    void onDeviceArrival(DevicePtr device) override;
    void onDeviceRemoval(DevicePtr device) override;
    void onConnect(DevicePtr device, bool reconfigured) override;
    void onDisconnect(DevicePtr device) override;
    void onFirmwareChanged(DevicePtr device) override;

    // The six product ids the application drives: both models behind a receiver and over Bluetooth
    // LE, and the two presenter receivers.
    static bool isSupportedPid(std::uint32_t pid);
    static bool isPresenterReceiverPid(std::uint32_t pid);
    // "~/Library/Application Support/Velmora/Presenter"
    static std::string dataDirectory();
    // The device list file "Pellmark.plist" in the computer-wide device data folder.
    static std::string pellmarkFilePath();

  private:
    std::shared_ptr<ZROrlentaDevice> addDevice(const DevicePtr& device);
    bool isFiltered(const DevicePtr& device) const;
    // Off the main run loop: schedules `call` there and answers true.
    bool repostToMain(std::function<void()> call);

    std::vector<std::shared_ptr<ZROrlentaDevice>> deviceObjects_;
    bool enumerated_ = false;
    bool suspended_ = false;
    std::int32_t suspendedCount_ = 0;
    std::vector<std::uint32_t> filteredPids_;
    std::map<std::uint32_t, std::string> yqvDevices_;
    std::optional<platform::Value> deviceList_;
    // Blocks scheduled on the main loop hold this weakly, so a bridge gone meanwhile is not touched.
    std::shared_ptr<ZRDeviceIoManager*> alive_;
};
