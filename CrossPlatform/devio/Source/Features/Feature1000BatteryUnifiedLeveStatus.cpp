#include "Features/Feature1000BatteryUnifiedLeveStatus.h"

#include "Features/FeatureReply.h"
#include "Features/IFeature0000Root.h"
#include "Features/IFeature0001FeatureSet.h"
#include "Features/IFeature0003FirmwareInfo.h"
#include "Features/IFeature0005DeviceNameType.h"
#include "Features/IFeature1D4BWirelessStatus.h"

namespace devio {

namespace {
unsigned char inclusion_1000 = 0;
}
IFeatureForceInclusion1000::IFeatureForceInclusion1000() {
    if (inclusion_1000 != 1) inclusion_1000 = 1;
}

Feature1000BatteryUnifiedLeveStatus::Feature1000BatteryUnifiedLeveStatus(Byte index,
                                                                         std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

std::shared_ptr<Feature> Feature1000BatteryUnifiedLeveStatus::create_feature(Byte index,
                                                                             std::weak_ptr<IDevice> device) {
    return std::make_shared<Feature1000BatteryUnifiedLeveStatus>(index, std::move(device));
}

bool Feature1000BatteryUnifiedLeveStatus::GetBatteryLevelStatus(short* level, short* nextLevel,
                                                                short* status) {
    std::vector<Byte> payload;
    // The level changes, so it never comes from the reply cache.
    if (!reply::query(*this, 0, {}, Cached::No, 3, payload)) return false;
    if (level) *level = static_cast<short>(U(payload[0]));
    if (nextLevel) *nextLevel = static_cast<short>(U(payload[1]));
    if (status) *status = static_cast<short>(U(payload[2]));
    return true;
}

bool Feature1000BatteryUnifiedLeveStatus::GetBatteryCapability(short* levels, short* flags,
                                                               unsigned int* value,
                                                               unsigned int* criticalLevel) {
    std::vector<Byte> payload;
    if (!reply::query(*this, 1, {}, Cached::Yes, 5, payload)) return false;
    if (levels) *levels = static_cast<short>(U(payload[0]));
    if (flags) *flags = static_cast<short>(U(payload[1]));
    if (value) *value = reply::be16(payload, 2);
    if (criticalLevel) *criticalLevel = U(payload[4]);
    return true;
}

void Feature1000BatteryUnifiedLeveStatus::onFeatureReport(int, const std::vector<Byte>& payload) {
    // Every notification of the feature is a level change, whatever its function number.
    if (payload.size() < 3) {
        set_error(ERR_SHORT_REPLY);
        return;
    }
    const auto level = static_cast<short>(U(payload[0]));
    const auto next = static_cast<short>(U(payload[1]));
    const auto status = static_cast<short>(U(payload[2]));
    Producer<IFeature1000BatteryUnifiedLevelStatus::Report>::produce(
        [=](IFeature1000BatteryUnifiedLevelStatus::Report* s) {
            s->onBatteryLevelStatus(level, next, status);
        },
        "Feature1000BatteryUnifiedLeveStatus::Report::onBatteryLevelStatus");
}

DEVIO_REGISTER_FEATURE(0x1000, Feature1000BatteryUnifiedLeveStatus)

}  // namespace devio
