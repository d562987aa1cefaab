#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/hid/VirtualHid.h"
#include "simulator/DeviceModel.h"

namespace sim {

// Plugs a device model into the virtual HID registry as one HID device with the maker's
// properties. What the host sends with SetReport goes to the model on the attachment's own
// thread; the model's answers and spontaneous frames come back as input reports, which the
// registry delivers on the device's reader loop.
class HidAttachment : public platform::hid::DeviceBackend,
                      public std::enable_shared_from_this<HidAttachment> {
  public:
    // Where a frame for the host comes from: an answer to a HID write, an answer to a command that
    // reached the device another way (sideWrite), or a frame the model sent on its own.
    enum class Origin { HidWrite, SideWrite, Spontaneous };

    struct Options {
        std::int64_t vendorId;  // default: the maker's vendor id
        std::int64_t productId = 0;
        std::string product;
        std::string serialNumber;
        std::optional<std::string> transport;  // "USB", "Bluetooth", "Bluetooth Low Energy"
        std::optional<std::string> deviceAddress;
        std::optional<std::uint32_t> locationId;
        // Usage pairs (page, usage); the default announces short and long reports on page 0xFF43.
        std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> usagePairs = {{0xFF43, 0x3}};
        std::int64_t maxInputReportSize = 64;
        std::string registryPath;  // made up when empty
        // Time from a write (or a spontaneous frame) to its delivery; scaled by devio::timing.
        std::chrono::milliseconds latency{0};
        // With no latency, frames the model sends on its own (notifications) reach the registry
        // straight from the thread that raised them instead of through the attachment's thread,
        // as a radio hands them to the system; used to measure the host side alone.
        bool spontaneousFromCaller = false;
        // Another way to the host (a GATT characteristic, say): true when it took the frame, which
        // then does not go out as an input report. Runs on the thread that delivers the frame.
        std::function<bool(const Frame&, Origin)> route;
        Options();
    };

    // Plugs the model in at once (managers see an arrival).
    static std::shared_ptr<HidAttachment> plug(std::shared_ptr<DeviceModel> model, Options options);
    ~HidAttachment() override;

    // Removal and a new arrival (a new HID handle, as after a reconnection).
    void unplug();
    void replug();
    bool plugged() const;

    std::shared_ptr<platform::hid::VirtualHidDevice> device() const;
    std::shared_ptr<DeviceModel> model() const { return model_; }
    const Options& options() const { return options_; }

    // Waits (real time, bounded) until everything the model was given has been answered.
    bool drain(std::chrono::milliseconds guard = std::chrono::seconds(5));

    void onOutputReport(const std::vector<std::uint8_t>& report) override;
    // A command that reached the device without the HID channel; answered like a HID write.
    void sideWrite(Frame frame);

    struct Key {
        explicit Key() = default;
    };
    HidAttachment(Key, std::shared_ptr<DeviceModel> model, Options options);

  private:
    struct Work {
        Frame frame;
        Origin origin;  // a write to answer, or a spontaneous frame to pass on
    };
    void run();
    void deliver(const Frame& frame, Origin origin);
    void push(Frame frame, Origin origin);

    std::shared_ptr<DeviceModel> model_;
    Options options_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Work> work_;
    bool busy_ = false;
    bool stop_ = false;
    std::shared_ptr<platform::hid::VirtualHidDevice> device_;
    std::thread worker_;
};

}  // namespace sim
