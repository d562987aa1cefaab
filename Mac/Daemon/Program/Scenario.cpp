#include "Program/Scenario.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "Devices/ZRDaemonAPI.h"
#include "Devices/ZRDaemonNotification.h"
#include "Devices/ZRDeviceInfo.h"
#include "platform/core/Application.h"
#include "platform/core/Clock.h"
#include "platform/core/Dispatch.h"
#include "platform/desktop/Desktop.h"
#include "platform/desktop/Events.h"
#include "platform/desktop/Workspace.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "simulator/BleAttachment.h"
#include "simulator/HidAttachment.h"
#include "simulator/ReceiverModel.h"
#include "simulator/RemoteProducts.h"
#include "simulator/Remotes.h"

namespace desktop = platform::desktop;
namespace products = sim::products;

namespace {

struct Step {
    std::chrono::milliseconds at{0};
    std::size_t remote = 0;
    bool press = true;
    unsigned control = 0;
    std::string button;
};

struct RemoteSpec {
    sim::RemoteKind kind = sim::RemoteKind::Lumenor;
    bool viaReceiver = true;
    int battery = 80;
    std::string name;
};

unsigned controlOf(const std::string& button) {
    if (button == "next") return 0xD9;
    if (button == "back") return 0xDB;
    if (button == "pointer") return 0xD8;
    return 0;
}

std::string modelName(std::uint32_t productId) {
    switch (productId & 0xFFFF) {
        case products::kLumenorModelPid:
        case products::kLumenorWirelessPid:
        case products::kLumenorBlePid:
            return "Lumenor";
        case products::kCorvexModelPid:
        case products::kCorvexWirelessPid:
        case products::kCorvexBlePid:
            return "Corvex";
        default:
            return "remote";
    }
}

std::string keyName(std::uint16_t virtualKey) {
    switch (virtualKey) {
        case 123: return "Left Arrow";
        case 124: return "Right Arrow";
        case 125: return "Down Arrow";
        case 126: return "Up Arrow";
        case 53: return "Escape";
        case 49: return "Space";
        default: return "key " + std::to_string(virtualKey);
    }
}

}  // namespace

struct Scenario::State {
    std::vector<RemoteSpec> remotes;
    std::vector<Step> timeline;
    std::vector<std::shared_ptr<sim::PresenterRemote>> models;
    std::vector<std::shared_ptr<sim::ReceiverModel>> receivers;
    std::vector<std::shared_ptr<sim::HidAttachment>> attachments;
    std::vector<std::shared_ptr<sim::BleAttachment>> bleLinks;
    std::uint64_t lastSequence = 0;
    bool printedAny = false;
    // The run's record for whoever runs the program (the file VELMORA_EVENT_LOG names): each device
    // notification and each key at the HID tap, with its milliseconds of platform-clock time since start.
    platform::Clock::time_point origin;
    std::mutex recordMutex;
    std::vector<std::string> record;

    long long sinceStart(platform::Clock::time_point t) const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t - origin).count();
    }
    static const char* recordPath() {
        const char* path = std::getenv("VELMORA_EVENT_LOG");
        return path && *path ? path : nullptr;
    }
    void writeRecord() {
        const char* path = recordPath();
        if (!path) return;
        std::ofstream out(path, std::ios::trunc);
        {
            std::lock_guard<std::mutex> lock(recordMutex);
            for (const auto& line : record) out << line << "\n";
        }
        for (const auto& e : desktop::eventLog()) {
            if (e.family != desktop::LogFamily::KeyboardEvent) continue;
            if (e.event.type != desktop::EventType::KeyDown && e.event.type != desktop::EventType::KeyUp) continue;
            out << sinceStart(e.time) << " key " << keyName(e.event.virtualKey)
                << (e.event.type == desktop::EventType::KeyDown ? " down" : " up")
                << (e.tap == desktop::EventTap::HID ? " HID" : " other") << "\n";
        }
        if (!out) std::fprintf(stderr, "velmora-presentation: cannot write \"%s\"\n", path);
    }
    void note(const std::string& text) {
        std::lock_guard<std::mutex> lock(recordMutex);
        record.push_back(std::to_string(sinceStart(platform::clock().now())) + " " + text);
    }
    std::size_t keysSoFar() const {
        std::size_t keys = 0;
        for (const auto& e : desktop::eventLog()) keys += e.family == desktop::LogFamily::KeyboardEvent;
        return keys;
    }

    void printNewKeys() {
        for (const auto& e : desktop::eventLog()) {
            if (printedAny && e.sequence <= lastSequence) continue;
            printedAny = true;
            lastSequence = e.sequence;
            if (e.family != desktop::LogFamily::KeyboardEvent) continue;
            if (e.event.type != desktop::EventType::KeyDown && e.event.type != desktop::EventType::KeyUp) continue;
            std::printf("  the computer got %s %s\n", keyName(e.event.virtualKey).c_str(),
                        e.event.type == desktop::EventType::KeyDown ? "pressed" : "released");
        }
        std::fflush(stdout);
    }

    // The notification in plain words; empty for one the scenario does not tell.
    static std::string describe(const ZRDaemonDeviceNotification& note, bool withBattery) {
        const std::string model = modelName(note.productId);
        switch (note.notificationType) {
            case ZRDaemonNotifNewDeviceArrived: {
                std::string battery;
                if (withBattery)
                    if (auto info = ZRDaemonAPI::instance().getDeviceInfoByPid(note.productId))
                        if (info->batteryState() && info->batteryState()->chargeAsPercent() >= 0)
                            battery = ", battery " + std::to_string(info->batteryState()->chargeAsPercent()) + "%";
                return model + " connected" + battery;
            }
            case ZRDaemonNotifDeviceRemoved: return model + " removed";
            case ZRDaemonNotifBatteryStateChanged: return model + " reported its battery";
            case ZRDaemonPresenterNextKeyDown: return model + ": next pressed";
            case ZRDaemonPresenterNextKeyUp: return model + ": next released";
            case ZRDaemonPresenterBackKeyDown: return model + ": back pressed";
            case ZRDaemonPresenterBackKeyUp: return model + ": back released";
            case ZRDaemonPresenterPointKeyDown: return model + ": pointer button held";
            case ZRDaemonPresenterPointKeyUp: return model + ": pointer button released";
            default: return {};
        }
    }

    void onDeviceNotification(const platform::DistributedNotification& n) {
        auto parsed = ZRParseDaemonDeviceNotification(n);
        if (!parsed) return;
        const std::string text = describe(*parsed, true);
        if (text.empty()) return;
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
        note(text);
    }

    // When the daemon posts (which may be on another thread), with the keys that had gone out
    // before: the record shows the notification leaves ahead of the slide key.
    void onPost(const platform::DistributedNotification& n) {
        auto parsed = ZRParseDaemonDeviceNotification(n);
        if (!parsed || parsed->notificationType == ZRDaemonNotifNewDeviceArrived) return;
        const std::string text = describe(*parsed, false);
        if (!text.empty()) note("posted " + text + " after " + std::to_string(keysSoFar()) + " keys");
    }
};

Scenario::Scenario() : state_(std::make_unique<State>()) {}

Scenario::~Scenario() {
    platform::DistributedNotificationCenter::defaultCenter().removeObserver(this);
    if (State::recordPath()) platform::DistributedNotificationCenter::defaultCenter().setPostRecorder(nullptr);
    state_->attachments.clear();
    state_->bleLinks.clear();
}

std::unique_ptr<Scenario> Scenario::load(const std::string& path, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read the scenario \"" + path + "\"";
        return nullptr;
    }
    nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        error = "the scenario \"" + path + "\" is not a JSON object";
        return nullptr;
    }
    std::unique_ptr<Scenario> scenario(new Scenario());
    auto& s = *scenario->state_;
    try {
        for (const auto& r : doc.value("remotes", nlohmann::json::array())) {
            RemoteSpec spec;
            const std::string model = r.value("model", "Lumenor");
            if (model != "Lumenor" && model != "Corvex") throw std::runtime_error("unknown remote model \"" + model + "\"");
            spec.kind = model == "Corvex" ? sim::RemoteKind::Corvex : sim::RemoteKind::Lumenor;
            spec.name = model;
            const std::string via = r.value("via", "receiver");
            if (via != "receiver" && via != "direct") throw std::runtime_error("a remote connects via \"receiver\" or \"direct\"");
            spec.viaReceiver = via == "receiver";
            spec.battery = r.value("battery", 80);
            if (spec.battery < 0 || spec.battery > 100) throw std::runtime_error("battery is a percentage");
            s.remotes.push_back(spec);
        }
        std::vector<desktop::Screen> screens;
        double x = 0;
        std::uint32_t id = 1;
        for (const auto& sc : doc.value("screens", nlohmann::json::array())) {
            desktop::Screen screen;
            screen.displayId = id++;
            const double w = sc.value("width", 1920.0), h = sc.value("height", 1080.0);
            if (w <= 0 || h <= 0) throw std::runtime_error("a screen needs a positive size");
            screen.frame = {{x, 0}, w, h};
            screen.visibleFrame = screen.frame;
            x += w;
            screens.push_back(screen);
        }
        if (!screens.empty()) desktop::setScreens(screens);
        if (doc.contains("frontmost")) {
            const auto& f = doc["frontmost"];
            desktop::RunningApplication app;
            app.bundleIdentifier = f.value("bundleIdentifier", "");
            app.localizedName = f.value("name", app.bundleIdentifier);
            if (app.bundleIdentifier.empty()) throw std::runtime_error("the frontmost application needs a bundleIdentifier");
            desktop::Workspace::shared().launchApplication(app);
            desktop::Workspace::shared().setFrontmostApplication(app.bundleIdentifier);
        }
        for (const auto& t : doc.value("timeline", nlohmann::json::array())) {
            Step step;
            step.at = std::chrono::milliseconds(t.value("at", 0));
            step.remote = t.value("remote", 0u);
            const std::string action = t.value("action", "");
            if (action != "press" && action != "release") throw std::runtime_error("a step's action is \"press\" or \"release\"");
            step.press = action == "press";
            step.button = t.value("button", "");
            step.control = controlOf(step.button);
            if (!step.control) throw std::runtime_error("unknown button \"" + step.button + "\" (next, back, pointer)");
            if (step.remote >= s.remotes.size()) throw std::runtime_error("a step names a remote the scenario does not plug");
            s.timeline.push_back(step);
        }
    } catch (const std::exception& e) {
        error = "the scenario \"" + path + "\": " + e.what();
        return nullptr;
    }
    return scenario;
}

void Scenario::start() {
    auto& s = *state_;
    s.origin = platform::clock().now();
    platform::DistributedNotificationCenter::defaultCenter().addObserver(
        this, [this](const platform::DistributedNotification& n) { state_->onDeviceNotification(n); },
        std::string(kZRDaemonDeviceNotification), std::nullopt,
        platform::DistributedNotificationCenter::SuspensionBehavior::DeliverImmediately);
    if (State::recordPath())
        platform::DistributedNotificationCenter::defaultCenter().setPostRecorder(
            [this](const platform::DistributedNotification& n) { state_->onPost(n); });
    if (auto front = desktop::Workspace::shared().frontmostApplication())
        std::printf("Frontmost application: %s\n", front->localizedName.c_str());
    std::uint32_t port = 0x14100000;
    for (const auto& spec : s.remotes) {
        const bool corvex = spec.kind == sim::RemoteKind::Corvex;
        sim::HidAttachment::Options o;
        std::shared_ptr<sim::PresenterRemote> remote;
        if (spec.viaReceiver) {
            remote = sim::PresenterRemote::create(spec.kind);
            auto receiver = std::make_shared<sim::ReceiverModel>(corvex ? products::kCorvexReceiverPid
                                                                        : products::kLumenorReceiverPid);
            receiver->pair(remote, 0, true);
            o.productId = receiver->productId();
            o.product = "USB Receiver";
            o.transport = "USB";
            o.serialNumber = "RX-" + std::to_string(s.receivers.size() + 1);
            o.registryPath = "IOService:/XHC1@14/USB Receiver@" + std::to_string(port++) + "/IOUSBHostInterface@2/Rx";
            s.receivers.push_back(receiver);
            remote->setBattery(static_cast<std::uint8_t>(spec.battery), 0, false);
            s.attachments.push_back(sim::HidAttachment::plug(receiver, o));
        } else {
            remote = sim::PresenterRemote::create(spec.kind);
            sim::BleAttachment::Options ble;
            ble.productId = corvex ? products::kCorvexBlePid : products::kLumenorBlePid;
            ble.name = corvex ? products::kCorvexName : products::kLumenorName;
            const auto n = s.bleLinks.size() + 1;
            ble.serialNumber = "LE-000" + std::to_string(n);
            ble.address = "c4-9a-00-00-00-0" + std::to_string(n);
            remote->setBattery(static_cast<std::uint8_t>(spec.battery), 0, false);
            s.bleLinks.push_back(sim::BleAttachment::plug(remote, ble));
        }
        std::printf("Plugged a %s %s\n", spec.name.c_str(), spec.viaReceiver ? "behind its receiver" : "directly");
        s.models.push_back(remote);
    }
    std::fflush(stdout);
    std::chrono::milliseconds end{0};
    auto& main = platform::DispatchQueue::main();
    for (const auto& step : s.timeline) {
        main.asyncAfter(step.at, [this, step] {
            auto& remote = *state_->models[step.remote];
            std::printf("The presenter %s %s on the %s\n", step.press ? "presses" : "releases", step.button.c_str(),
                        state_->remotes[step.remote].name.c_str());
            std::fflush(stdout);
            if (step.press)
                remote.press(step.control);
            else
                remote.release(step.control);
        });
        main.asyncAfter(step.at + std::chrono::milliseconds(150), [this] { state_->printNewKeys(); });
        end = std::max(end, step.at);
    }
    main.asyncAfter(end + std::chrono::milliseconds(500), [this] {
        state_->writeRecord();
        std::printf("Scenario over: shutting down\n");
        std::fflush(stdout);
        platform::Application::shared().terminate();
    });
}
