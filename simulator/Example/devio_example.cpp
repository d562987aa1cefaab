// Example host of the device library on the simulated desktop: a Lumenor and a Corvex remote, each
// behind its receiver, are found through the system HID bus, listed with their features and
// firmware, and their button presses and battery changes are printed as they reach the host's
// main loop through the run-loop queue.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "CDevio.h"
#include "Features/IFeature0003FirmwareInfo.h"
#include "Features/IFeature0005DeviceNameType.h"
#include "Features/IFeature1000BatteryUnifiedLevelStatus.h"
#include "Features/IFeature1B04SpecialKeys.h"
#include "IDevice.h"
#include "RunLoopHost.h"
#include "platform/core/Paths.h"
#include "platform/core/RunLoop.h"
#include "simulator/HidAttachment.h"
#include "simulator/ReceiverModel.h"
#include "simulator/RemoteProducts.h"
#include "simulator/Remotes.h"

using namespace devio;

namespace {

const char* controlName(unsigned id) {
    switch (id) {
        case 0xD8:
            return "pointer";
        case 0xD9:
            return "next";
        case 0xDA:
            return "next (long press)";
        case 0xDB:
            return "back";
        case 0xDC:
            return "back (long press)";
        default:
            return "control";
    }
}

// Everything the host hears from one remote, printed on the main loop.
struct RemoteListener : Subscriber<IFeature1B04SpecialKeys::KeyReport>,
                        Subscriber<IFeature1000BatteryUnifiedLevelStatus::Report>,
                        Subscriber<IDevice::Connect> {
    // The handlers print the name: every subscription ends before it goes.
    ~RemoteListener() override {
        devio::unsubscribe_all<IFeature1B04SpecialKeys::KeyReport, IFeature1000BatteryUnifiedLevelStatus::Report,
                               IDevice::Connect>(*this);
    }
    std::string name;
    void onKeyChange(std::vector<unsigned int> ids) override {
        std::string pressed;
        for (unsigned id : ids)
            if (id) pressed += std::string(pressed.empty() ? "" : ", ") + controlName(id);
        std::printf("  [main loop] %s: %s\n", name.c_str(),
                    pressed.empty() ? "all buttons released" : ("pressed " + pressed).c_str());
    }
    void onBatteryLevelStatus(short level, short next, short status) override {
        std::printf("  [main loop] %s: battery %d%% (next level %d%%, status %d)\n", name.c_str(), level,
                    next, status);
    }
    void onConnect(std::shared_ptr<IDevice>, bool kept) override {
        std::printf("  [main loop] %s: connected (%s)\n", name.c_str(),
                    kept ? "settings kept" : "configure again");
    }
    void onDisconnect(std::shared_ptr<IDevice>) override {
        std::printf("  [main loop] %s: disconnected\n", name.c_str());
    }
};

struct Arrivals : Subscriber<IDeviceManager::ArrivalRemoval> {
    void onDeviceArrival(std::shared_ptr<IDevice> d) override {
        std::printf("  [main loop] arrival: %s\n", d->path().c_str());
    }
    void onDeviceRemoval(std::shared_ptr<IDevice> d) override {
        std::printf("  [main loop] removal: %s\n", d->path().c_str());
    }
};

std::shared_ptr<sim::HidAttachment> plugBehindReceiver(std::uint16_t receiverPid,
                                                       const std::shared_ptr<sim::PresenterRemote>& remote,
                                                       const std::string& port) {
    auto rx = std::make_shared<sim::ReceiverModel>(receiverPid);
    rx->pair(remote, 0, false);
    sim::HidAttachment::Options o;
    o.productId = receiverPid;
    o.product = "USB Receiver";
    o.transport = "USB";
    o.registryPath = "IOService:/AppleACPI/XHC1@14/USB Receiver@" + port + "/IOUSBHostInterface@2/Receiver";
    return sim::HidAttachment::plug(rx, o);
}

}  // namespace

int main() {
    if (!std::getenv("VELMORA_ROOT")) {
        static char root[] = "/tmp/velmora-example-XXXXXX";
        if (::mkdtemp(root)) ::setenv("VELMORA_ROOT", root, 1);
    }
    std::printf("Velmora device library example on the simulated desktop\n");
    std::printf("Plugging a Lumenor and a Corvex remote, each behind its own receiver\n");
    auto lumenor = sim::PresenterRemote::create(sim::RemoteKind::Lumenor);
    auto corvex = sim::PresenterRemote::create(sim::RemoteKind::Corvex);
    auto rx1 = plugBehindReceiver(sim::products::kLumenorReceiverPid, lumenor, "14100000");
    auto rx2 = plugBehindReceiver(sim::products::kCorvexReceiverPid, corvex, "14200000");

    // The host's start sequence.
    cdevio.config_set(ConfigItem::UsbDevices, false);
    cdevio.config_set(ConfigItem::ReceiverDevices, true);
    cdevio.config_set(ConfigItem::BluetoothDevices, true);
    cdevio.config_set(ConfigItem::BluetoothLeDevices, true);
    const std::string dataDir = "~/Library/Application Support/Velmora Presentation/";
    platform::makeDirectories(platform::hostPath(dataDir));
    cdevio.persistent_data_directory(dataDir);
    RunLoopHost host;
    host.attach();
    Arrivals arrivals;
    std::shared_ptr<IDeviceManager> manager = cdevio;
    arrivals.subscribe(manager, Delivery::Queued);

    std::map<std::string, std::unique_ptr<RemoteListener>> listeners;
    std::printf("\nDevices:\n");
    for (auto& device : cdevio.devices()) {
        std::printf("- %s\n    product id 0x%04X, bus type %d\n", device->path().c_str(), device->pid(),
                    static_cast<int>(device->bus_type()));
        if (device->bus_type() != BusType::Receiver) continue;  // the receiver itself
        std::string name = device->name();
        if (auto names = device->feature<IFeature0005DeviceNameType>()) names->GetDeviceName(&name);
        std::printf("    name \"%s\"\n    features:", name.c_str());
        for (auto& f : device->features()) std::printf(" %04X", f->id());
        std::printf("\n");
        if (auto fw = device->feature<IFeature0003FirmwareInfo>()) {
            std::string app, boot;
            unsigned short build = 0, version = 0;
            unsigned int flags = 0;
            fw->GetFwFormattedVersion(IFeature0003FirmwareInfo::MainFirmware, &app, &build, &version, &flags);
            fw->GetFwFormattedVersion(IFeature0003FirmwareInfo::Bootloader, &boot, &build, &version, &flags);
            std::printf("    firmware %s, bootloader %s\n", app.c_str(), boot.c_str());
        }
        auto listener = std::make_unique<RemoteListener>();
        listener->name = name;
        listener->Subscriber<IDevice::Connect>::subscribe(device, Delivery::Queued);
        if (auto keys = device->feature<IFeature1B04SpecialKeys>()) {
            listener->Subscriber<IFeature1B04SpecialKeys::KeyReport>::subscribe(keys, Delivery::Queued);
            for (unsigned id : {0xD8u, 0xD9u, 0xDBu}) keys->SetCtrlIdReporting(id, B(0x03), 0, B(0));
        }
        if (auto battery = device->feature<IFeature1000BatteryUnifiedLevelStatus>()) {
            listener->Subscriber<IFeature1000BatteryUnifiedLevelStatus::Report>::subscribe(battery,
                                                                                           Delivery::Queued);
            short level = 0, next = 0, status = 0;
            if (battery->GetBatteryLevelStatus(&level, &next, &status))
                std::printf("    battery %d%%\n", level);
        }
        listeners[device->path()] = std::move(listener);
    }

    std::printf("\nTimeline of button presses (events arrive on the host's main loop):\n");
    auto loop = platform::RunLoop::main();
    using namespace std::chrono_literals;
    struct Step {
        std::chrono::milliseconds at;
        std::function<void()> act;
        const char* what;
    } steps[] = {
        {100ms, [&] { lumenor->press(0xD9); }, "Lumenor: next pressed"},
        {200ms, [&] { lumenor->release(0xD9); }, "Lumenor: next released"},
        {300ms, [&] { corvex->press(0xDB); }, "Corvex: back pressed"},
        {400ms, [&] { corvex->release(0xDB); }, "Corvex: back released"},
        {500ms, [&] { lumenor->setBattery(20, 10, false); }, "Lumenor: battery drops to 20%"},
        {600ms, [&] { loop->stop(); }, nullptr},
    };
    for (auto& s : steps)
        loop->addTimer(s.at, [&s] {
            if (s.what) std::printf("  [remote]    %s\n", s.what);
            s.act();
        });
    loop->run();

    std::printf("\nShutting down: %lu run-loop signals handled\n", host.signals());
    for (auto& device : cdevio.devices()) device->shutdown();
    listeners.clear();
    cdevio.shutdown();
    rx1.reset();
    rx2.reset();
    return 0;
}
