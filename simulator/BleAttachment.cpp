#include "simulator/BleAttachment.h"

#include "MacOSBlekor.h"
#include "MacOSBus.h"
#include "platform/bluetooth/Bluetooth.h"

namespace sim {

namespace le = platform::bluetooth::le;
using devio::MacOSBlekor;

BleAttachment::Options::Options() : pnpVendorId(devio::MacOSBus::kMakerVendorId) {}

BleAttachment::BleAttachment(Key, Options options) : options_(std::move(options)) {
    if (options_.identifier.empty()) options_.identifier = "LE-" + options_.address;
}

std::shared_ptr<BleAttachment> BleAttachment::plug(std::shared_ptr<DeviceModel> model, Options options) {
    auto self = std::make_shared<BleAttachment>(Key{}, std::move(options));
    const auto& o = self->options_;

    // Device information: the serial as UTF-8 text; PnP ID with the vendor id source 2 (USB) and
    // little-endian vendor id, product id and version.
    auto p = std::make_shared<le::VirtualPeripheral>(o.identifier, o.name);
    p->addCharacteristic(MacOSBlekor::kDeviceInformationService, MacOSBlekor::kSerialNumberCharacteristic,
                         le::kPropertyRead, le::Bytes(o.serialNumber.begin(), o.serialNumber.end()));
    const auto vid = static_cast<std::uint16_t>(o.pnpVendorId), pid = static_cast<std::uint16_t>(o.productId);
    p->addCharacteristic(
        MacOSBlekor::kDeviceInformationService, MacOSBlekor::kPnpIdCharacteristic, le::kPropertyRead,
        le::Bytes{0x02, static_cast<std::uint8_t>(vid & 0xFF), static_cast<std::uint8_t>(vid >> 8),
                  static_cast<std::uint8_t>(pid & 0xFF), static_cast<std::uint8_t>(pid >> 8), 0x01, 0x00});
    p->addCharacteristic(MacOSBlekor::kReportService, MacOSBlekor::kReportCharacteristic,
                         le::kPropertyNotify | le::kPropertyWrite | le::kPropertyWriteWithoutResponse);
    self->peripheral_ = p;

    HidAttachment::Options h;
    h.productId = o.productId;
    h.product = o.name;
    h.serialNumber = o.serialNumber;
    h.transport = "Bluetooth Low Energy";
    h.deviceAddress = o.address;
    h.latency = o.latency;
    std::weak_ptr<BleAttachment> weak = self;
    h.route = [weak](const Frame& frame, HidAttachment::Origin origin) {
        auto s = weak.lock();
        return s && s->route(frame, origin);
    };

    platform::bluetooth::addPairedDevice(o.address, o.name, true);
    p->setLinkedToSystem(true);
    le::addPeripheral(p);
    self->hid_ = HidAttachment::plug(std::move(model), h);

    // A report written over GATT is a long report without its id and device index.
    std::weak_ptr<HidAttachment> hid = self->hid_;
    p->setWriteHandler([hid](const le::Uuid& uuid, const le::Bytes& value, le::WriteType) {
        auto channel = hid.lock();
        if (!channel || uuid != le::Uuid(MacOSBlekor::kReportCharacteristic)) return;
        Frame frame{devio::B(kLongId), devio::B(0xFF)};
        for (auto b : value) frame.push_back(devio::B(b));
        channel->sideWrite(std::move(frame));
    });
    return self;
}

void BleAttachment::startAdvertising(const platform::bluetooth::le::Uuid& service, int rssi) {
    platform::bluetooth::le::AdvertisementData ad;
    ad.localName = options_.name;
    platform::bluetooth::le::Bytes data{0x01, 0x08};
    data.insert(data.end(), options_.serialNumber.begin(), options_.serialNumber.end());
    ad.serviceData[service] = std::move(data);
    peripheral_->setAdvertising(true, std::move(ad), rssi);
}

void BleAttachment::stopAdvertising() { peripheral_->setAdvertising(false); }

BleAttachment::~BleAttachment() {
    if (peripheral_) le::removePeripheral(peripheral_->identifier());
}

bool BleAttachment::route(const Frame& frame, HidAttachment::Origin origin) {
    if (origin == HidAttachment::Origin::HidWrite || frame.size() > kLongLength) return false;
    const le::Uuid report = MacOSBlekor::kReportCharacteristic;
    if (!peripheral_->hasListener(report)) return false;
    // The value is the long report from its third byte on.
    const Frame padded = frame.size() == kLongLength ? frame : [&] {
        Frame f = frame;
        f.resize(kLongLength, devio::B(0));
        return f;
    }();
    le::Bytes value;
    for (std::size_t i = 2; i < padded.size(); ++i)
        value.push_back(static_cast<std::uint8_t>(devio::U(padded[i])));
    if (!peripheral_->notify(report, value)) return false;
    ++notifications_;
    return true;
}

std::size_t BleAttachment::notificationCount() const {
    return notifications_.load();
}

void BleAttachment::disconnect() {
    hid_->unplug();
    peripheral_->setLinkedToSystem(false);
    platform::bluetooth::setConnected(options_.address, false);
}

void BleAttachment::reconnect() {
    platform::bluetooth::setConnected(options_.address, true);
    peripheral_->setLinkedToSystem(true);
    hid_->replug();
}

}  // namespace sim
