#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Device.h"
#include "DevioTestSupport.h"
#include "simulator/RemoteModel.h"
#include "simulator/SimChannel.h"

// A remote whose answers a test can rewrite frame by frame; everything else goes to the inner model.
class ScriptModel : public sim::DeviceModel {
  public:
    // Returns the frames to send instead of the inner model's answer, or nothing to let it answer.
    using Script =
        std::function<std::optional<std::vector<sim::Frame>>(const sim::Frame&, sim::RemoteModel&)>;

    explicit ScriptModel(std::shared_ptr<sim::RemoteModel> inner) : inner_(std::move(inner)) {
        inner_->setSink([this](sim::Frame f) { emit(std::move(f)); });
    }
    ~ScriptModel() override { inner_->setSink(nullptr); }

    void setScript(Script script) {
        std::lock_guard<std::mutex> guard(lock_);
        script_ = std::move(script);
    }
    std::vector<sim::Frame> receive(const sim::Frame& frame) override {
        Script script;
        {
            std::lock_guard<std::mutex> guard(lock_);
            script = script_;
        }
        if (script)
            if (auto frames = script(frame, *inner_)) return *frames;
        return inner_->receive(frame);
    }

  private:
    std::shared_ptr<sim::RemoteModel> inner_;
    std::mutex lock_;
    Script script_;
};

// Records what a device raises.
struct DeviceEvents : devio::Subscriber<devio::IDevice::Connect>,
                      devio::Subscriber<devio::IDevice::WriteReport>,
                      devio::Subscriber<devio::IDevice::ConfigChange>,
                      devio::Subscriber<devio::IDevice::Report> {
    std::mutex lock;
    std::vector<bool> connects;  // configuration kept, per onConnect
    std::atomic<int> disconnects{0};
    std::atomic<int> firmwareChanges{0};
    std::atomic<int> configChanges{0};
    std::vector<std::pair<devio::ErrorCode, unsigned>> writeReports;
    std::vector<std::pair<devio::Bytes, devio::IDevice::ReportType>> reports;

    void onConnect(std::shared_ptr<devio::IDevice>, bool kept) override {
        std::lock_guard<std::mutex> guard(lock);
        connects.push_back(kept);
    }
    void onDisconnect(std::shared_ptr<devio::IDevice>) override { ++disconnects; }
    void onFirmwareChanged(std::shared_ptr<devio::IDevice>) override { ++firmwareChanges; }
    void onConfigChange() override { ++configChanges; }
    void onWriteReport(const devio::Bytes&, devio::ErrorCode code, unsigned sys) override {
        std::lock_guard<std::mutex> guard(lock);
        writeReports.emplace_back(code, sys);
    }
    void onReport(const devio::Bytes& r, unsigned, unsigned, devio::IDevice::ReportType type) override {
        std::lock_guard<std::mutex> guard(lock);
        reports.emplace_back(r, type);
    }
    std::size_t connectCount() {
        std::lock_guard<std::mutex> guard(lock);
        return connects.size();
    }
    bool lastKept() {
        std::lock_guard<std::mutex> guard(lock);
        return !connects.empty() && connects.back();
    }
    std::vector<devio::ErrorCode> writeCodes() {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<devio::ErrorCode> codes;
        for (auto& w : writeReports) codes.push_back(w.first);
        return codes;
    }
    // Stops the deliveries before the members go away.
    ~DeviceEvents() override {
        if (auto d = attached.lock()) {
            devio::Subscriber<devio::IDevice::Connect>::unsubscribe(d);
            devio::Subscriber<devio::IDevice::WriteReport>::unsubscribe(d);
            devio::Subscriber<devio::IDevice::ConfigChange>::unsubscribe(d);
            devio::Subscriber<devio::IDevice::Report>::unsubscribe(d);
        }
    }
    std::weak_ptr<devio::Device> attached;
    void attach(const std::shared_ptr<devio::Device>& device, devio::Delivery delivery) {
        attached = device;
        devio::Subscriber<devio::IDevice::Connect>::subscribe(device, delivery);
        devio::Subscriber<devio::IDevice::WriteReport>::subscribe(device, delivery);
        devio::Subscriber<devio::IDevice::ConfigChange>::subscribe(device, delivery);
        devio::Subscriber<devio::IDevice::Report>::subscribe(device, delivery);
    }
};

// A device object over a simulated channel with a simulated remote behind it. Waits are scaled so that
// the 3000 ms reply time-out takes 30 ms.
class DeviceFixture : public DevioTest {
  protected:
    static constexpr unsigned kPid = 0x4B0E;

    void SetUp() override {
        DevioTest::SetUp();
        devio::timing::set_scale(0.01);
        manager_ = devio::cdevio;
        remote_ = std::make_shared<sim::RemoteModel>(0xFF, kPid, "Remote");
    }
    void TearDown() override {
        device_.reset();
        events_.reset();
        channel_.reset();
        script_.reset();
        remote_.reset();
        manager_.reset();
        DevioTest::TearDown();
    }

    // Builds the device; with scripted set, the channel talks to a ScriptModel around the remote.
    std::shared_ptr<devio::Device> make(devio::BusType bus = devio::BusType::Usb, bool scripted = false,
                                        std::string path = "sim:remote") {
        sim::SimChannel::Options options;
        options.path = std::move(path);
        options.pid = kPid;
        options.name = "Remote";
        options.busType = bus;
        options.veryLongSupported = true;
        std::shared_ptr<sim::DeviceModel> model = remote_;
        if (scripted) {
            script_ = std::make_shared<ScriptModel>(remote_);
            model = script_;
        }
        channel_ = sim::SimChannel::create(model, options);
        device_ = devio::Device::CreateDevice(manager_, channel_);
        device_->initDevice(manager_);
        return device_;
    }

    // Subscribes an event recorder (immediate, so no pumping is needed for most checks).
    DeviceEvents& events(devio::Delivery delivery = devio::Delivery::Immediate) {
        if (!events_) {
            events_ = std::make_unique<DeviceEvents>();
            events_->attach(device_, delivery);
        }
        return *events_;
    }

    std::vector<sim::Frame> wire() const { return channel_->sent(); }
    // Feature index and function/software-id byte of every report sent since the last clear.
    std::vector<std::pair<unsigned, unsigned>> headers() const {
        std::vector<std::pair<unsigned, unsigned>> out;
        for (const auto& f : channel_->sent()) out.emplace_back(devio::U(f[2]), devio::U(f[3]));
        return out;
    }
    std::size_t sentCount() const { return channel_->sent().size(); }

    std::shared_ptr<devio::IDeviceManager> manager_;
    std::shared_ptr<sim::RemoteModel> remote_;
    std::shared_ptr<ScriptModel> script_;
    std::shared_ptr<sim::SimChannel> channel_;
    std::shared_ptr<devio::Device> device_;
    std::unique_ptr<DeviceEvents> events_;
};
