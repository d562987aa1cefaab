#include "simulator/HidAttachment.h"

#include "MacOSBus.h"
#include "TimeHook.h"

namespace sim {

HidAttachment::Options::Options() : vendorId(devio::MacOSBus::kMakerVendorId) {}

std::shared_ptr<HidAttachment> HidAttachment::plug(std::shared_ptr<DeviceModel> model, Options options) {
    auto attachment = std::make_shared<HidAttachment>(Key{}, std::move(model), std::move(options));
    if (attachment->model_) {
        std::weak_ptr<HidAttachment> weak = attachment;
        attachment->model_->setSink([weak](Frame frame) {
            auto self = weak.lock();
            if (!self) return;
            if (self->options_.spontaneousFromCaller && self->options_.latency.count() == 0) {
                self->deliver(frame, Origin::Spontaneous);
                return;
            }
            self->push(std::move(frame), Origin::Spontaneous);
        });
    }
    attachment->replug();
    return attachment;
}

HidAttachment::HidAttachment(Key, std::shared_ptr<DeviceModel> model, Options options)
    : model_(std::move(model)), options_(std::move(options)) {
    worker_ = std::thread([this] { run(); });
}

HidAttachment::~HidAttachment() {
    if (model_) model_->setSink({});
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    worker_.join();
    unplug();
}

void HidAttachment::unplug() {
    std::shared_ptr<platform::hid::VirtualHidDevice> device;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        device.swap(device_);
    }
    if (device) device->unplug();
}

void HidAttachment::replug() {
    unplug();
    platform::hid::HidDeviceDescription d;
    d.vendorId = options_.vendorId;
    d.productId = options_.productId;
    d.usagePairs = options_.usagePairs;
    d.serialNumber = options_.serialNumber;
    d.product = options_.product;
    d.transport = options_.transport;
    d.deviceAddress = options_.deviceAddress;
    d.locationId = options_.locationId;
    d.maxInputReportSize = options_.maxInputReportSize;
    d.registryPath = options_.registryPath;
    std::weak_ptr<platform::hid::DeviceBackend> backend;
    if (auto self = weak_from_this().lock()) backend = self;
    auto device = platform::hid::plugDevice(d, backend);
    std::lock_guard<std::mutex> lock(mutex_);
    device_ = device;
}

bool HidAttachment::plugged() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return device_ && device_->plugged();
}

std::shared_ptr<platform::hid::VirtualHidDevice> HidAttachment::device() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return device_;
}

void HidAttachment::onOutputReport(const std::vector<std::uint8_t>& report) {
    Frame frame;
    frame.reserve(report.size());
    for (auto b : report) frame.push_back(devio::B(b));
    push(std::move(frame), Origin::HidWrite);
}

void HidAttachment::sideWrite(Frame frame) {
    push(std::move(frame), Origin::SideWrite);
}

void HidAttachment::push(Frame frame, Origin origin) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        work_.push_back(Work{std::move(frame), origin});
    }
    cv_.notify_all();
}

bool HidAttachment::drain(std::chrono::milliseconds guard) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, guard, [this] { return work_.empty() && !busy_; });
}

void HidAttachment::deliver(const Frame& frame, Origin origin) {
    if (options_.route && options_.route(frame, origin)) return;
    std::vector<std::uint8_t> report;
    report.reserve(frame.size());
    for (auto b : frame) report.push_back(static_cast<std::uint8_t>(devio::U(b)));
    if (auto device = this->device()) device->pushInputReport(std::move(report));
}

// Answers never come from inside the host's write: the model runs here, and the registry
// queues what it sends for the reader loop.
void HidAttachment::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        cv_.wait(lock, [this] { return stop_ || !work_.empty(); });
        if (stop_) return;
        Work work = std::move(work_.front());
        work_.pop_front();
        busy_ = true;
        lock.unlock();
        std::vector<Frame> out;
        auto delay = options_.latency;
        const bool fromHost = work.origin != Origin::Spontaneous;
        if (fromHost && model_) {
            out = model_->receive(work.frame);
            delay += model_->delayFor(work.frame);
        } else if (!fromHost) {
            out.push_back(std::move(work.frame));
        }
        if (delay.count() > 0) devio::timing::sleep_ms(delay.count());
        for (const auto& frame : out) deliver(frame, work.origin);
        lock.lock();
        busy_ = false;
        cv_.notify_all();
    }
}

}  // namespace sim
