#pragma once

// Object types behind the HID calls; shared by HID.cpp and VirtualHid.cpp only.

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hid/HID.h"
#include "platform/hid/VirtualHid.h"

namespace platform::hid {

// Holds one reference on an object for as long as it lives (blocks waiting on a loop use it,
// so a dropped block cannot leak a reference).
template <class T>
class Retained {
  public:
    Retained() = default;
    explicit Retained(T* object) : object_(object) {
        if (object_) object_->retain();
    }
    Retained(const Retained& other) : Retained(other.object_) {}
    Retained(Retained&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    Retained& operator=(Retained other) {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Retained() {
        if (object_) object_->release();
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }

  private:
    T* object_ = nullptr;
};

class HIDDeviceImpl : public HIDDevice {
  public:
    HIDDeviceImpl(Value::Dictionary properties, std::string path);
    ~HIDDeviceImpl() override;

    const Value::Dictionary& properties() const { return properties_; }
    const std::string& path() const { return path_; }
    io_service_t service() const { return service_; }
    CFTypeRef property(const std::string& key);

    bool plugged() const;
    void setPlugged(bool plugged);

    IOReturn open();
    IOReturn close();
    IOReturn setReport(const std::uint8_t* report, CFIndex length);
    void schedule(CFRunLoopRef loop);
    void unschedule(CFRunLoopRef loop);
    void registerInput(std::uint8_t* buffer, CFIndex length, IOHIDReportCallback callback, void* context);
    void pushInput(std::vector<std::uint8_t> report);

    void scriptWriteResults(std::vector<IOReturn> codes);
    void setOpenResult(IOReturn code);
    void setBackend(std::weak_ptr<DeviceBackend> backend);
    std::vector<std::vector<std::uint8_t>> outputReports() const;
    std::uint64_t outputReportCount() const;
    int openCount() const;
    std::size_t scheduledLoopCount() const;
    bool hasInputCallback() const;

  private:
    void deliverInput();

    const Value::Dictionary properties_;
    const std::string path_;
    const io_service_t service_;
    mutable std::mutex mutex_;
    std::map<std::string, std::unique_ptr<PropertyObject>> propertyObjects_;
    bool plugged_ = false;
    int openCount_ = 0;
    IOReturn openResult_ = kIOReturnSuccess;
    std::deque<IOReturn> writeResults_;
    std::deque<std::vector<std::uint8_t>> outputReports_;  // the latest kOutputReportWindow
    std::uint64_t outputReportCount_ = 0;
    std::weak_ptr<DeviceBackend> backend_;
    std::vector<std::weak_ptr<platform::RunLoop>> loops_;
    std::shared_ptr<platform::RunLoopSource> source_;
    std::deque<std::vector<std::uint8_t>> pendingInput_;
    std::uint8_t* inputBuffer_ = nullptr;
    CFIndex inputLength_ = 0;
    IOHIDReportCallback inputCallback_ = nullptr;
    void* inputContext_ = nullptr;
};

class HIDSetImpl : public HIDSet {
  public:
    explicit HIDSetImpl(std::vector<Retained<HIDDeviceImpl>> members);
    const std::vector<Retained<HIDDeviceImpl>>& members() const { return members_; }

  private:
    std::vector<Retained<HIDDeviceImpl>> members_;
};

class HIDManagerImpl : public HIDManager {
  public:
    HIDManagerImpl();
    ~HIDManagerImpl() override;

    void setMatching(const Value* matching);
    bool matches(const HIDDeviceImpl& device) const;
    void setMatchingCallback(IOHIDDeviceCallback callback, void* context);
    void setRemovalCallback(IOHIDDeviceCallback callback, void* context);
    void schedule(CFRunLoopRef loop);
    void unschedule(CFRunLoopRef loop);
    void close();

    // Called by the registry: queues the callback on the scheduled loop. The callback is
    // read when the block runs, so a callback cleared in between is not called.
    void deviceArrived(HIDDeviceImpl* device);
    void deviceRemoved(HIDDeviceImpl* device);

  private:
    void post(HIDDeviceImpl* device, bool arrival);

    mutable std::mutex mutex_;
    bool hasMatching_ = false;
    Value matching_;
    IOHIDDeviceCallback matchingCallback_ = nullptr;
    void* matchingContext_ = nullptr;
    IOHIDDeviceCallback removalCallback_ = nullptr;
    void* removalContext_ = nullptr;
    std::weak_ptr<platform::RunLoop> loop_;
    bool closed_ = false;
};

inline HIDDeviceImpl* impl(IOHIDDeviceRef d) {
    return static_cast<HIDDeviceImpl*>(d);
}
inline HIDManagerImpl* impl(IOHIDManagerRef m) {
    return static_cast<HIDManagerImpl*>(m);
}
inline const HIDSetImpl* impl(CFSetRef s) {
    return static_cast<const HIDSetImpl*>(s);
}

// The registry: plugged devices and live managers.
class Registry {
  public:
    static Registry& instance();

    void addManager(HIDManagerImpl* manager);
    void removeManager(HIDManagerImpl* manager);
    std::vector<Retained<HIDDeviceImpl>> devicesMatching(const HIDManagerImpl& manager);
    std::shared_ptr<VirtualHidDevice> plug(Value::Dictionary properties, std::string path,
                                           std::weak_ptr<DeviceBackend> backend);
    void unplug(HIDDeviceImpl* device, bool notify);
    std::vector<std::shared_ptr<VirtualHidDevice>> plugged();
    void reset();

    void addLiveDevice(HIDDeviceImpl* device, io_service_t service);
    void removeLiveDevice(io_service_t service);
    std::string pathOf(io_service_t service, bool& found);
    std::size_t liveManagers();
    std::size_t liveDevices();
    io_service_t nextService();

  private:
    std::mutex mutex_;
    std::vector<HIDManagerImpl*> managers_;
    std::vector<std::shared_ptr<VirtualHidDevice>> plugged_;
    std::map<io_service_t, HIDDeviceImpl*> live_;
    io_service_t nextService_ = 0x1000;
    int nextPathIndex_ = 1;
};

}  // namespace platform::hid
