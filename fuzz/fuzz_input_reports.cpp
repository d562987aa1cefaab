// Arbitrary input reports, as a remote or a receiver could send them, through every place that reads
// them: the HID channel (MacOSDevice::onInputReport), the device's classification with or without a
// command waiting for its reply (reply matching, error replies), the feature notifications of a remote
// whose table holds every feature class the library builds, the receiver's notices
// (OmniraBus::onRead), and the queued events those raise, run as the host's main loop runs them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "CDevio.h"
#include "Device.h"
#include "Features/IFeature0000Root.h"
#include "Features/IFeature0001FeatureSet.h"
#include "Features/IFeature0003FirmwareInfo.h"
#include "Features/IFeature0005DeviceNameType.h"
#include "Features/IFeature0007DeviceFriendlyName.h"
#include "Features/IFeature0020ConfigChange.h"
#include "Features/IFeature0021CryptoIdentifier.h"
#include "Features/IFeature00c0DFUControl.h"
#include "Features/IFeature00c1DFUControl.h"
#include "Features/IFeature00c2DFUControl.h"
#include "Features/IFeature00d0DFU.h"
#include "Features/IFeature1000BatteryUnifiedLevelStatus.h"
#include "Features/IFeature1001BatteryVoltage.h"
#include "Features/IFeature1A00PresenterControl.h"
#include "Features/IFeature1B03SpecialKeys.h"
#include "Features/IFeature1B04SpecialKeys.h"
#include "Features/IFeature1D4BWirelessStatus.h"
#include "Features/IFeature2005ButtonSwapCancel.h"
#include "Features/IFeature2205PointerMotionScaling.h"
#include "MacOSDevice.h"
#include "OmniraBus.h"
#include "PeripheryFeatures.h"
#include "TimeHook.h"
#include "platform/hid/VirtualHid.h"
#include "simulator/ReceiverModel.h"
#include "simulator/RemoteModel.h"
#include "simulator/SimChannel.h"

namespace {

using namespace devio;

// Reports longer than the longest Korrin report add nothing.
constexpr std::size_t kMaxInput = 80;

// A device whose exchange record the target arms itself.
struct FuzzDevice : Device {
    using Device::Device;
    using Device::end_exchange;
    using Device::expect_reply;
};

// The host: takes every event the devices and their features raise, queued, as the application does.
struct Host : Subscriber<IDevice::Report>,
              Subscriber<IDevice::Connect>,
              Subscriber<IDevice::ConfigChange>,
              Subscriber<IDevice::WriteReport>,
              Subscriber<IFeature0020ConfigChange::ConfigReport>,
              Subscriber<IFeature0021CryptoIdentifier::RegenDetect>,
              Subscriber<IFeature00c0DFUControl::ConfigReport>,
              Subscriber<IFeature00d0DFU::Report>,
              Subscriber<IFeature1000BatteryUnifiedLevelStatus::Report>,
              Subscriber<IFeature1001BatteryVoltage::Report>,
              Subscriber<IFeature1B03SpecialKeys::KeyReport>,
              Subscriber<IFeature1B04SpecialKeys::KeyReport>,
              Subscriber<IFeature1B04SpecialKeys::RawXYReport>,
              Subscriber<IFeature2005ButtonSwapCancel::SettingChange> {
    template <class T, class X>
    void take(const std::shared_ptr<X>& object) {
        if (object) Subscriber<T>::subscribe(object, Delivery::Queued);
    }
    void adopt(const std::shared_ptr<Device>& device) {
        take<IDevice::Report>(device);
        take<IDevice::Connect>(device);
        take<IDevice::ConfigChange>(device);
        take<IDevice::WriteReport>(device);
        for (auto& f : device->features()) {
            take<IFeature0020ConfigChange::ConfigReport>(f);
            take<IFeature0021CryptoIdentifier::RegenDetect>(f);
            take<IFeature00c0DFUControl::ConfigReport>(f);
            take<IFeature00d0DFU::Report>(f);
            take<IFeature1000BatteryUnifiedLevelStatus::Report>(f);
            take<IFeature1001BatteryVoltage::Report>(f);
            take<IFeature1B03SpecialKeys::KeyReport>(f);
            take<IFeature1B04SpecialKeys::KeyReport>(f);
            take<IFeature1B04SpecialKeys::RawXYReport>(f);
            take<IFeature2005ButtonSwapCancel::SettingChange>(f);
        }
    }
};

struct Target {
    std::shared_ptr<sim::RemoteModel> remote;
    std::shared_ptr<sim::SimChannel> usbChannel, slotChannel, receiverChannel;
    std::shared_ptr<FuzzDevice> usb, slot;
    std::shared_ptr<platform::hid::VirtualHidDevice> plugged;
    std::shared_ptr<MacOSDevice> hid;
    std::shared_ptr<Device> hidDevice;
    std::shared_ptr<OmniraBus> receiver;
    Host host;
};

std::shared_ptr<FuzzDevice> make_device(const std::shared_ptr<sim::RemoteModel>& remote, BusType bus,
                                        const char* path, std::shared_ptr<sim::SimChannel>& channel) {
    sim::SimChannel::Options options;
    options.busType = bus;
    options.pid = 0x4B0E;
    options.path = path;
    options.veryLongSupported = true;
    channel = sim::SimChannel::create(remote, options);
    std::shared_ptr<IDeviceManager> manager = cdevio;
    auto device = std::make_shared<FuzzDevice>(manager, channel);
    device->initDevice(manager);
    device->features();  // the whole table: every index has its feature object
    return device;
}

Target& target() {
    static Target* t = [] {
        auto* made = new Target;
        // A remote listing every feature class the library builds, in id order.
        made->remote = std::make_shared<sim::RemoteModel>(0xFF, 0x4B0E, "Fuzz");
        fuzz::add_periphery_features(*made->remote);  // firmware properties answered, the rest bare
        for (int id : Feature::FeatureFactory::instance().ids())
            if (id > 0x0001 && made->remote->featureIndex(static_cast<std::uint16_t>(id)) < 0)
                made->remote->addFeature(static_cast<std::uint16_t>(id), nullptr);
        made->usb = make_device(made->remote, BusType::Usb, "fuzz:remote", made->usbChannel);
        made->slot = make_device(made->remote, BusType::Receiver, "fuzz:slot", made->slotChannel);
        fuzz::read_firmware_properties(*made->usb);
        fuzz::read_firmware_properties(*made->slot);
        made->host.adopt(made->usb);
        made->host.adopt(made->slot);

        // The HID route: a device object over a channel of the virtual HID registry.
        platform::hid::HidDeviceDescription d;
        d.vendorId = 0x2F1A;
        d.productId = 0x4B0E;
        d.usagePairs = {{0xFF43, 0x7}};
        d.product = "Fuzz";
        made->plugged = platform::hid::plugDevice(d);
        made->hid = std::make_shared<MacOSDevice>(nullptr, made->plugged->ref(), nullptr);
        made->hid->checkConnection(true);
        std::shared_ptr<IDeviceManager> manager = cdevio;
        made->hidDevice = Device::CreateDevice(manager, made->hid);
        made->hidDevice->initDevice(manager);
        made->hidDevice->connected();  // listening to the channel's reports

        // A receiver object: its own notices, and the routing to its slots.
        sim::SimChannel::Options options;
        options.path = "fuzz:receiver";
        options.pid = 0xC510;
        made->receiverChannel =
            sim::SimChannel::create(std::make_shared<sim::ReceiverModel>(0xC510), options);
        made->receiver = OmniraBus::CreateOmniraBus(manager, made->receiverChannel, 4, 6);
        made->receiver->initDevice(manager);
        made->host.adopt(made->receiver);
        // Nothing the fuzzer sends ever waits long for an answer.
        timing::set_scale(0.0001);
        return made;
    }();
    return *t;
}

void run_queued_events() {
    auto manager = cdevio.get_existing_impl();
    for (int i = 0; manager && i < 64 && manager->queued_event_count() > 0; ++i) cdevio.call_event_from_runloop();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Target& t = target();
    if (size < 2 || size > kMaxInput) return 0;
    // Byte 0 chooses the route and the state; with a command in flight bytes 1-4 shape the command
    // (device index, feature index, function and software id, match list); the rest is the report.
    const std::uint8_t control = data[0];
    std::size_t at = 1;
    std::vector<Byte> command;
    std::vector<unsigned int> match;
    const bool inFlight = (control & 0x10) != 0;
    if (inFlight) {
        if (size < 6) return 0;
        command = {B(0x10), B(data[1]), B(data[2]), B(data[3]), B(0), B(0), B(data[4])};
        if (data[4] & 1) match = {2};
        at = 5;
    }
    const std::uint8_t* report = data + at;
    const std::size_t length = size - at;
    std::vector<Byte> bytes;
    bytes.reserve(length);
    for (std::size_t i = 0; i < length; ++i) bytes.push_back(B(report[i]));
    const bool forceIndex = (control & 0x04) != 0;
    const bool active = (control & 0x08) == 0;

    switch (control & 0x03) {
        case 0:
        case 1: {
            auto& device = (control & 1) ? t.slot : t.usb;
            device->onActiveChanged(active);
            if (inFlight) device->expect_reply(command, match);
            device->onRead(bytes, forceIndex, 0, static_cast<unsigned>(length));
            if (inFlight) {
                unsigned int e = 0;
                Device::reply_error(device->end_exchange(), e);
            }
            break;
        }
        case 2:
            t.hidDevice->onActiveChanged(active);
            t.hid->onInputReport(report, static_cast<long>(length));
            break;
        case 3:
            t.receiver->onActiveChanged(active);
            t.receiver->onRead(bytes, forceIndex, 0, static_cast<unsigned>(length));
            break;
    }
    run_queued_events();
    return 0;
}
