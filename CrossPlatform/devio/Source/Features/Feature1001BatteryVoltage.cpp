#include "Features/Feature1001BatteryVoltage.h"

#include "Features/FeatureReply.h"
#include "Features/IFeature0000Root.h"
#include "Features/IFeature0001FeatureSet.h"
#include "Features/IFeature0003FirmwareInfo.h"
#include "Features/IFeature0005DeviceNameType.h"
#include "Features/IFeature1D4BWirelessStatus.h"

namespace devio {

namespace {
unsigned char inclusion_1001 = 0;

// Voltage, flags and status from the first three payload bytes (the caller checked the length).
void decode(const std::vector<Byte>& payload, IFeature1001BatteryVoltage::BatteryInfo& info) {
    const unsigned flags = U(payload[2]);
    info.voltage = static_cast<std::uint16_t>(reply::be16(payload, 0));
    info.flag7 = (flags & 0x80) != 0;
    info.flag3 = (flags & 0x08) != 0;
    info.status = static_cast<std::int32_t>(flags & 0x07);
}
}  // namespace

IFeatureForceInclusion1001::IFeatureForceInclusion1001() {
    if (inclusion_1001 != 1) inclusion_1001 = 1;
}

Feature1001BatteryVoltage::Feature1001BatteryVoltage(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

std::shared_ptr<Feature> Feature1001BatteryVoltage::create_feature(Byte index,
                                                                   std::weak_ptr<IDevice> device) {
    return std::make_shared<Feature1001BatteryVoltage>(index, std::move(device));
}

bool Feature1001BatteryVoltage::getBatteryInfo(BatteryInfo& info) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(0, {}, payload, Cached::No)) return false;
    // A framed reply always carries three bytes; the check only guards the decode.
    if (payload.size() < 3) return false;
    decode(payload, info);
    return true;
}

bool Feature1001BatteryVoltage::showBatteryStatus() {
    std::vector<Byte> payload;
    return reply::query(*this, 1, {}, Cached::No, 1, payload);
}

void Feature1001BatteryVoltage::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (function != 0 || payload.size() < 4) return;
    BatteryInfo info;
    info.eventFlag = 1;
    decode(payload, info);
    Producer<IFeature1001BatteryVoltage::Report>::produce(
        [info](IFeature1001BatteryVoltage::Report* s) { s->OnBatteryInfoChange(info); },
        "IFeature1001BatteryVoltage::Report::OnBatteryInfoChange");
}

DEVIO_REGISTER_FEATURE(0x1001, Feature1001BatteryVoltage)

}  // namespace devio
