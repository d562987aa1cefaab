#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Events.h"
#include "IHardwareDevice.h"
#include "ITimer.h"
#include "MacOSAbstractionLayer.h"
#include "platform/bluetooth/Bluetooth.h"
#include "platform/core/RunLoop.h"

namespace devio {

class MacOSBus;
class MacOSBlekor;
class Timer;

// Sink of classic Bluetooth notifications and of the pairing poll.
class IBluetoothNotifications {
  public:
    virtual void onBTConnected(platform::bluetooth::UserNotification* notification,
                               platform::bluetooth::Device* device) = 0;
    virtual void onBTDisconnected(platform::bluetooth::UserNotification* notification,
                                  platform::bluetooth::Device* device) = 0;
    virtual void onPolltimer(platform::RunLoop::TimerId timer) = 0;

  protected:
    ~IBluetoothNotifications() = default;
};

// Hands Bluetooth notifications and poll ticks to its sink. The sink is held weakly, so a
// notification that arrives after the device is gone does nothing.
class BluetoothNotificationForwarder {
  public:
    void setNotificationSink(std::weak_ptr<IBluetoothNotifications> sink);
    void onBTConnected(platform::bluetooth::UserNotification* notification,
                       platform::bluetooth::Device* device);
    void onBTDisconnected(platform::bluetooth::UserNotification* notification,
                          platform::bluetooth::Device* device);
    void onPollTimer(platform::RunLoop::TimerId timer);

  private:
    std::shared_ptr<IBluetoothNotifications> sink();
    std::mutex mutex_;
    std::weak_ptr<IBluetoothNotifications> notifications_;
};

// One HID channel to one of the maker's devices: properties, a reader thread with its own run
// loop that delivers input reports, framed output reports, and the Bluetooth connection state.
class MacOSDevice : public IHardwareDevice,
                    public Producer<IHardwareDevice::Read>,
                    public Producer<IHardwareDevice::Write>,
                    public std::enable_shared_from_this<MacOSDevice>,
                    public MacOSAbstractionLayer,
                    public Producer<IHardwareDevice::Connect>,
                    public IBluetoothNotifications,
                    public Subscriber<ITimer::TimerEvent> {
  public:
    static constexpr int kInitialCommandTimeoutMs = 3000;
    static constexpr int kRecoveryProbeIntervalMs = 1000;
    // Largest input report size taken from the registry as it stands.
    static constexpr long kMaxInputReportSize = 4096;
    static constexpr const char* kDriverName = "Velmora Bluetooth HID Driver";

    MacOSDevice(std::shared_ptr<MacOSBus> bus, hid::IOHIDDeviceRef handle,
                std::shared_ptr<MacOSBlekor> transport);
    ~MacOSDevice() override;

    // IHardwareDevice
    bool connected() override;
    bool open() override;
    void close() override;
    bool write(std::vector<Byte> report, bool blocking) override;
    std::weak_ptr<IHardwareBus> bus() override;
    std::string path() override;
    std::uint32_t pid() override;
    std::string name() override;
    std::uint32_t activity() override { return 0; }
    BusType bus_type() override;
    std::uint32_t bus_port() override { return 0; }
    void storeCommandTime() override;
    std::uint32_t commandTimeoutInMs() override;
    std::uint32_t lastResponseTimeMs() override;
    void setActualResponseTimeMs(int ms) override;
    void* handle() override;
    bool verify_connection_following_timeout() override;
    // The agent's bus calls this once a Bluetooth remote that no system driver holds has connected
    // again: the failed check after a time-out is forgotten and subscribers hear of the connection.
    void reportConnect(const std::string& traceName);
    bool connectionCheckFailed() const;

    // Read subscription hooks: the first subscription opens, every unsubscription closes.
    using Producer<IHardwareDevice::Write>::on_subscribe;
    using Producer<IHardwareDevice::Write>::on_unsubscribe;
    using Producer<IHardwareDevice::Connect>::on_subscribe;
    using Producer<IHardwareDevice::Connect>::on_unsubscribe;
    bool on_subscribe(IHardwareDevice::Read* subscriber) override;
    void on_unsubscribe(IHardwareDevice::Read* subscriber) override;

    // IBluetoothNotifications
    void onBTConnected(platform::bluetooth::UserNotification*, platform::bluetooth::Device*) override;
    void onBTDisconnected(platform::bluetooth::UserNotification*, platform::bluetooth::Device*) override;
    void onPolltimer(platform::RunLoop::TimerId timer) override;
    // Recovery probe ticks (timer id 0).
    void onTimerEvent(int id) override;

    // Called by the bus around system sleep; nothing to do for a HID channel.
    void onPowerChange(bool) {}

    // Handle changes (main thread).
    void setHandle(hid::IOHIDDeviceRef handle);
    void invalidateHandle();
    bool isRef(hid::IOHIDDeviceRef handle) const;
    void getHidProperties();
    void sizeInputBuffer();
    void storeServicePath();

    // Input path; also used by the Bluetooth LE route.
    void onInputReport(const unsigned char* report, long length);
    // A notification of the LE report characteristic: the long report without id and device index.
    void onBlekorReport(const unsigned char* value, int length);
    static void deviceReportCallback(void* context, hid::IOReturn result, void* sender,
                                     hid::IOHIDReportType type, std::uint32_t reportID, std::uint8_t* report,
                                     hid::CFIndex length);

    // Typed property readers of the handle (0 / null without a handle).
    long getLongProperty(const char* key, long defaultValue);
    std::optional<std::string> getStringProperty(const char* key);
    const platform::Value* getArrayProperty(const char* key);

    // Bluetooth identity and state.
    bool isBluetoothDevice();
    static std::string staticGetDeviceAddressProperty(hid::IOHIDDeviceRef handle);
    static std::shared_ptr<platform::bluetooth::Device> staticBluetoothDeviceFromHidRef(
        hid::IOHIDDeviceRef handle);
    void setBluetoothDeviceObject(std::shared_ptr<platform::bluetooth::Device> device, int pid);
    void setupBTNotifications();
    std::string getBTAddress();
    bool isPairedBluetoothDevice();
    bool isDriverSupportedBTDevice();
    bool checkDriverSupportedBTDevice();
    void checkConnection(bool quiet);
    bool connected_hw();
    void refreshBTState();
    void setupPollTimer() { refreshBTState(); }
    void closePollTimer();
    void startBTExclusiveAccessRecoveryMode();
    void stopBTExclusiveAccessRecoveryMode();

    // Inspection for tests and diagnostics.
    bool isOpened() const { return opened_.load(); }
    bool hasReaderThread() const;
    platform::RunLoop* readerLoop() const;
    bool inRecovery() const;
    std::size_t inputBufferSize() const { return inputBuffer_.size(); }
    bool supportsShort() const { return shortSupported_; }
    bool supportsLong() const { return longSupported_; }
    bool supportsVeryLong() const { return veryLongSupported_; }
    std::string serialNumber() const { return serial_; }
    bool pollPending() const { return pollTimer_.has_value(); }

  private:
    struct ReaderState;
    void onDeviceThread(hid::IOHIDDeviceRef handle, const std::shared_ptr<ReaderState>& state);
    bool transportIsBluetooth(bool& known);
    bool computeHardwareConnected();
    void endRecovery();
    void produceWrite(const std::vector<Byte>& report, ErrorCode code, unsigned int systemCode);

    std::vector<std::uint8_t> inputBuffer_;
    std::vector<std::uint8_t> shortBuffer_ = std::vector<std::uint8_t>(7);
    std::vector<std::uint8_t> longBuffer_ = std::vector<std::uint8_t>(20);
    std::vector<std::uint8_t> veryLongBuffer_ = std::vector<std::uint8_t>(64);
    std::string path_;
    std::atomic<int> pid_{0};
    bool connected_ = false;
    bool connectionCheckFailed_ = false;  // the last check after a command time-out found no connection
    bool hardwareConnected_ = false;
    bool shortSupported_ = false;
    bool longSupported_ = false;
    bool veryLongSupported_ = false;
    std::unique_ptr<std::thread> readerThread_;
    std::shared_ptr<platform::RunLoop> readerLoop_;
    std::condition_variable openCondition_;
    mutable std::mutex openLock_;
    std::atomic<hid::IOHIDDeviceRef> handle_{nullptr};
    std::weak_ptr<MacOSBus> bus_;
    std::atomic<bool> opened_{false};
    std::shared_ptr<platform::bluetooth::Device> btDevice_;
    std::shared_ptr<BluetoothNotificationForwarder> forwarder_;
    std::shared_ptr<platform::bluetooth::UserNotification> connectNotification_;
    std::shared_ptr<platform::bluetooth::UserNotification> disconnectNotification_;
    std::optional<platform::RunLoop::TimerId> pollTimer_;
    std::shared_ptr<Timer> recoveryTimer_;
    std::string btAddress_;
    std::string btName_;
    bool driverSupported_ = false;
    bool recovery_ = false;
    std::atomic<std::uint64_t> commandTime_{0};
    std::atomic<std::uint64_t> responseTime_{0};
    std::atomic<int> actualResponseTime_{0};
    std::atomic<int> commandTimeout_{kInitialCommandTimeoutMs};
    std::atomic<bool> bleDecided_{false};
    std::shared_ptr<MacOSBlekor> transport_;
    std::string serial_;

    // What the reader thread shares with the device. The thread touches nothing else once its
    // loop has returned, so it may outlive a device closed from its own Read handler.
    struct ReaderState {
        std::atomic<bool> running{true};
        std::thread::id id;
    };
    std::shared_ptr<ReaderState> currentReader() const;

    // Open and close may come from different threads; this keeps them apart.
    std::mutex lifecycleLock_;
    std::shared_ptr<ReaderState> reader_;  // guarded by openLock_
    // Writes are serialised per channel: they share the output buffers.
    std::mutex writeLock_;
    // Connection and recovery flags change on the main thread and on writing threads.
    mutable std::mutex stateLock_;
    // The Bluetooth identity and the path: set on the main loop and by open() on commanding threads.
    mutable std::mutex btLock_;
    std::shared_ptr<platform::bluetooth::Device> btDevice() const;
};

}  // namespace devio
