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
            if (auto frames = script(frame, *inner_)) {
                // The script's frames are the whole answer: none means none will come.
                devio::timing::take_peer_silence();
                if (frames->empty()) devio::timing::peer_stays_silent();
                return *frames;
            }
        return inner_->receive(frame);
    }

  private:
    std::shared_ptr<sim::RemoteModel> inner_;
    std::mutex lock_;
    Script script_;
};

// Firmware of a simulated remote, as feature 0x0003 reports it; tests change it between connections.
struct SimFirmware {
    struct Entity {
        unsigned type;
        std::string prefix;
        unsigned version, build, flags;
    };
    std::mutex lock;
    unsigned unitId = 0xAB;
    unsigned transportId = 0, modelId1 = 0, modelId2 = 0, modelId3 = 0, extendedModelId = 0;
    std::vector<Entity> entities{{0, "MPK", 0x1203, 0x0045, 1}};
    bool shortCountReply = false;

    void set(std::vector<Entity> list) {
        std::lock_guard<std::mutex> guard(lock);
        entities = std::move(list);
    }
};

// Feature 0x0003 answers from a SimFirmware.
inline sim::RemoteModel::Handler firmware_handler(std::shared_ptr<SimFirmware> spec) {
    return [spec](std::uint8_t fn, const sim::Frame& params, std::uint8_t) {
        std::lock_guard<std::mutex> guard(spec->lock);
        if (fn == 0) {
            if (spec->shortCountReply) return sim::Answer::data({unsigned(spec->entities.size())});
            const unsigned u = spec->unitId;
            return sim::Answer::longData(
                {unsigned(spec->entities.size()), u >> 24, (u >> 16) & 0xFF, (u >> 8) & 0xFF, u & 0xFF,
                 spec->transportId >> 8, spec->transportId & 0xFF, spec->modelId1 >> 8, spec->modelId1 & 0xFF,
                 spec->modelId2 >> 8, spec->modelId2 & 0xFF, spec->modelId3 >> 8, spec->modelId3 & 0xFF,
                 spec->extendedModelId, 0, 0});
        }
        if (fn == 1) {
            const unsigned i = params.empty() ? 0 : devio::U(params[0]);
            if (i >= spec->entities.size()) return sim::Answer::fail(sim::krn20::kErrOutOfRange);
            const auto& e = spec->entities[i];
            sim::Frame p = devio::bytes({e.type});
            for (std::size_t k = 0; k < 3; ++k) p.push_back(devio::B(k < e.prefix.size() ? e.prefix[k] : 0));
            for (unsigned v : {e.version >> 8, e.version & 0xFF, e.build >> 8, e.build & 0xFF, e.flags, 1u,
                               2u, 3u, 4u, 5u, 6u, 7u})
                p.push_back(devio::B(v));
            return sim::Answer::longData(p);
        }
        return sim::Answer::fail(sim::krn20::kErrInvalidFunction);
    };
}

// The configuration cookie a simulated remote keeps (feature 0x0020).
struct CookieStore {
    std::mutex lock;
    unsigned short cookie = 0;
    std::vector<unsigned short> writes;
    int reads = 0;
    unsigned short value() {
        std::lock_guard<std::mutex> guard(lock);
        return cookie;
    }
    void set(unsigned short v) {
        std::lock_guard<std::mutex> guard(lock);
        cookie = v;
    }
    int readCount() {
        std::lock_guard<std::mutex> guard(lock);
        return reads;
    }
    std::vector<unsigned short> written() {
        std::lock_guard<std::mutex> guard(lock);
        return writes;
    }
};

inline sim::RemoteModel::Handler cookie_handler(std::shared_ptr<CookieStore> store) {
    return [store](std::uint8_t fn, const sim::Frame& params, std::uint8_t) {
        std::lock_guard<std::mutex> guard(store->lock);
        if (fn == 0) {
            ++store->reads;
            return sim::Answer::data({unsigned(store->cookie >> 8), unsigned(store->cookie & 0xFF)});
        }
        if (fn == 1 && params.size() >= 2) {
            store->cookie = static_cast<unsigned short>((devio::U(params[0]) << 8) | devio::U(params[1]));
            store->writes.push_back(store->cookie);
            return sim::Answer::data({});
        }
        return sim::Answer::fail(sim::krn20::kErrInvalidFunction);
    };
}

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
    ~DeviceEvents() override {
        devio::unsubscribe_all<devio::IDevice::Connect, devio::IDevice::WriteReport, devio::IDevice::ConfigChange,
                               devio::IDevice::Report>(*this);
        // A device that ended on its reader thread is skipped by the unsubscribing, so nothing
        // orders its last report's write before the members go: the recorder's own lock does.
        std::lock_guard<std::mutex> guard(lock);
    }
    void attach(const std::shared_ptr<devio::Device>& device, devio::Delivery delivery) {
        devio::Subscriber<devio::IDevice::Connect>::subscribe(device, delivery);
        devio::Subscriber<devio::IDevice::WriteReport>::subscribe(device, delivery);
        devio::Subscriber<devio::IDevice::ConfigChange>::subscribe(device, delivery);
        devio::Subscriber<devio::IDevice::Report>::subscribe(device, delivery);
    }
};

// A device object over a simulated channel with a simulated remote behind it. Delays are scaled to a
// hundredth; reply time-outs keep their seconds, so that no answer misses its wait however loaded the
// machine, and a command the remote leaves unanswered times out at once.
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
        dropDevice();
        events_.reset();
        channel_.reset();
        script_.reset();
        remote_.reset();
        manager_.reset();
        DevioTest::TearDown();
    }

    // Lets go of the device so that it is gone once this returns. The channel's reader is stopped and
    // joined first: a reply it is handling holds the device, which would otherwise live on for a moment
    // (and, after a test, end on the reader, writing its reply cache into the next test's root).
    void dropDevice() {
        if (channel_) channel_->close();
        device_.reset();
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
