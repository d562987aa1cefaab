#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Events.h"
#include "IHardwareDevice.h"
#include "simulator/DeviceModel.h"

namespace sim {

// A hardware channel with a device model behind it, for tests that plug a model straight under a device
// object. It behaves like the HID channel: reports are framed into 7/20/64 bytes, answers arrive on the
// channel's own reader thread (never inside write()), blocking writes are refused on the reader thread
// (26) and without one (27), and the first Read subscription opens the channel, every unsubscription
// closes it.
class SimChannel : public devio::IHardwareDevice,
                   public devio::Producer<devio::IHardwareDevice::Read>,
                   public devio::Producer<devio::IHardwareDevice::Write>,
                   public devio::Producer<devio::IHardwareDevice::Connect>,
                   public std::enable_shared_from_this<SimChannel> {
  public:
    struct Options {
        std::string path = "sim:remote";
        std::uint32_t pid = 0;
        std::string name;
        devio::BusType busType = devio::BusType::Usb;
        bool shortSupported = true;
        bool longSupported = true;
        bool veryLongSupported = false;
        // Time from a write (or a spontaneous frame) to its delivery; scaled by devio::timing.
        std::chrono::milliseconds latency{0};
    };

    // The model may be empty (a channel nobody answers on).
    static std::shared_ptr<SimChannel> create(std::shared_ptr<DeviceModel> model, Options options);
    static std::shared_ptr<SimChannel> create(std::shared_ptr<DeviceModel> model);
    ~SimChannel() override;

    // IHardwareDevice
    bool connected() override;
    bool open() override;
    void close() override;
    bool write(std::vector<devio::Byte> report, bool wantReply) override;
    std::weak_ptr<devio::IHardwareBus> bus() override;
    std::string path() override;
    std::uint32_t pid() override;
    std::string name() override;
    std::uint32_t activity() override { return 0; }
    devio::BusType bus_type() override;
    std::uint32_t bus_port() override { return 0; }
    bool verify_connection_following_timeout() override;

    // Read subscription hooks: the first subscription opens, every unsubscription closes.
    using devio::Producer<devio::IHardwareDevice::Write>::on_subscribe;
    using devio::Producer<devio::IHardwareDevice::Write>::on_unsubscribe;
    using devio::Producer<devio::IHardwareDevice::Connect>::on_subscribe;
    using devio::Producer<devio::IHardwareDevice::Connect>::on_unsubscribe;
    bool on_subscribe(devio::IHardwareDevice::Read* subscriber) override;
    void on_unsubscribe(devio::IHardwareDevice::Read* subscriber) override;

    // Test controls.
    std::shared_ptr<DeviceModel> model() const { return model_; }
    void setBus(std::weak_ptr<devio::IHardwareBus> bus);
    void setLatency(std::chrono::milliseconds latency);
    void setSupportedKinds(bool shortReports, bool longReports, bool veryLongReports);
    // Changes the connection state; a change produces onConnect/onDisconnect with this channel on the
    // calling thread. A disconnected channel refuses writes (5) and delivers nothing.
    void setConnected(bool connected);
    // The next write fails with this library error (40, 61 or 5) and system code; onWrite reports it.
    void failNextWrite(devio::ErrorCode code, std::uint32_t systemCode = 0, int writes = 1);
    // Delivers a report as input on the reader thread, bypassing the model. Reports of other ids than
    // 0x10-0x12 are dropped like on the HID route unless unfiltered.
    // False when the channel is not open (nobody reads, the report is lost).
    bool injectRaw(devio::Bytes report, bool unfiltered = false);
    // Every write() call, whatever became of it.
    std::size_t writeCount() const;
    // The framed reports that went out, in order.
    std::vector<Frame> sent() const;
    bool isOpen() const;
    // True on the channel's reader thread.
    bool onReaderThread() const;
    // Waits (real time, bounded) until every queued input has been delivered.
    bool drain(std::chrono::milliseconds guard = std::chrono::seconds(5));

  private:
    struct Key {
        explicit Key() = default;
    };

  public:
    SimChannel(Key, std::shared_ptr<DeviceModel> model, Options options);

  private:
    struct Pending {
        std::chrono::steady_clock::time_point due;
        Frame frame;
        bool filtered;
    };
    // State of one reader thread, shared with the thread: a reader stopped from its own thread (close() in
    // a Read handler) still finds its queue after the channel let go of it.
    struct Reader {
        std::mutex lock;
        std::condition_variable signal;
        std::deque<Pending> input;
        bool started = false;
        bool stop = false;
        bool delivering = false;
    };

    static void readerLoop(std::shared_ptr<Reader> reader, SimChannel* channel);
    void deliver(const Pending& pending);
    std::shared_ptr<Reader> currentReader() const;
    void stopReader();
    bool queue(Frame frame, std::chrono::milliseconds extra, bool filtered);
    bool frameReport(devio::Bytes& report);
    void produceWrite(const devio::Bytes& report, devio::ErrorCode code, std::uint32_t systemCode);

    std::shared_ptr<DeviceModel> model_;
    mutable std::mutex stateLock_;
    Options options_;
    std::weak_ptr<devio::IHardwareBus> bus_;
    std::atomic<bool> connected_{true};
    devio::ErrorCode failCode_ = devio::ERR_NONE;
    std::uint32_t failSystemCode_ = 0;
    int failWrites_ = 0;
    std::size_t writeCount_ = 0;
    std::vector<Frame> sent_;

    std::mutex openLock_;             // serialises open() and close()
    std::shared_ptr<Reader> reader_;  // guarded by stateLock_; null while closed
    std::thread readerThread_;        // guarded by openLock_
    std::atomic<std::thread::id> readerThreadId_{};
};

}  // namespace sim
