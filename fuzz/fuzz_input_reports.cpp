// Arbitrary input reports to a device object whose feature table is loaded: classification, reply
// matching and feature decoding must cope with any bytes.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Device.h"
#include "simulator/RemoteModel.h"
#include "simulator/SimChannel.h"

namespace {

struct Target {
    std::shared_ptr<sim::RemoteModel> remote;
    std::shared_ptr<sim::SimChannel> channel;
    std::shared_ptr<devio::Device> device;
    std::shared_ptr<devio::Device> slot;  // behind a receiver: wireless-status subscription
};

std::shared_ptr<devio::Device> make_device(const std::shared_ptr<sim::RemoteModel>& remote,
                                           devio::BusType bus, std::shared_ptr<sim::SimChannel>& channel) {
    sim::SimChannel::Options options;
    options.busType = bus;
    options.pid = 0x4B0E;
    options.path = bus == devio::BusType::Receiver ? "fuzz:slot" : "fuzz:remote";
    channel = sim::SimChannel::create(remote, options);
    auto device = devio::Device::CreateDevice(nullptr, channel);
    device->initDevice(nullptr);
    device->features();  // the whole table, so that every index has its feature object
    return device;
}

Target& target() {
    static Target* t = [] {
        auto* made = new Target;
        made->remote = std::make_shared<sim::RemoteModel>(0xFF, 0x4B0E, "Fuzz");
        made->remote->addFeature(0x1D4B, nullptr);
        made->remote->addFeature(0x0020, [](std::uint8_t, const sim::Frame&, std::uint8_t) {
            return sim::Answer::data({0x12, 0x34});
        });
        made->remote->addFeature(0x4321, nullptr);
        std::shared_ptr<sim::SimChannel> unused;
        made->device = make_device(made->remote, devio::BusType::Usb, made->channel);
        made->slot = make_device(made->remote, devio::BusType::Receiver, unused);
        return made;
    }();
    return *t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Target& t = target();
    if (size == 0) return 0;
    // The first byte picks the device, the index override and the host state; the rest is the report.
    const std::uint8_t control = data[0];
    std::vector<devio::Byte> report;
    report.reserve(size - 1);
    for (std::size_t i = 1; i < size; ++i) report.push_back(devio::B(data[i]));
    auto& device = (control & 1) ? t.slot : t.device;
    device->onActiveChanged((control & 4) == 0);
    device->onRead(report, (control & 2) != 0, 0, static_cast<unsigned>(report.size()));
    return 0;
}
