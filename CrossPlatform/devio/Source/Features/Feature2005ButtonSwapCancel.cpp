#include "Features/Feature2005ButtonSwapCancel.h"

#include "Features/FeatureReply.h"
#include "Features/IFeature0000Root.h"
#include "Features/IFeature0001FeatureSet.h"
#include "Features/IFeature0003FirmwareInfo.h"
#include "Features/IFeature0005DeviceNameType.h"
#include "Features/IFeature1D4BWirelessStatus.h"

namespace devio {

namespace {
unsigned char inclusion_2005 = 0;
}
IFeatureForceInclusion2005::IFeatureForceInclusion2005() {
    if (inclusion_2005 != 1) inclusion_2005 = 1;
}

Feature2005ButtonSwapCancel::Feature2005ButtonSwapCancel(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

std::shared_ptr<Feature> Feature2005ButtonSwapCancel::create_feature(Byte index,
                                                                     std::weak_ptr<IDevice> device) {
    return std::make_shared<Feature2005ButtonSwapCancel>(index, std::move(device));
}

bool Feature2005ButtonSwapCancel::GetSwapMode(bool* swapMode) {
    std::vector<Byte> payload;
    if (!reply::query(*this, 0, {}, Cached::No, 1, payload)) return false;
    if (swapMode) *swapMode = U(payload[0]) != 0;
    return true;
}

bool Feature2005ButtonSwapCancel::SetSwapModeNow(bool swapMode) {
    if (!set_configured()) return false;
    std::vector<Byte> payload;
    return reply::query(*this, 1, {B(swapMode ? 1 : 0)}, Cached::No, 1, payload);
}

bool Feature2005ButtonSwapCancel::SetSwapMode(bool swapMode) {
    return pending_.store(*this, static_cast<std::uint8_t>(swapMode ? 1 : 0),
                          [this](std::uint8_t mode) { return SetSwapModeNow(mode & 1); });
}

bool Feature2005ButtonSwapCancel::process_pending_changes(bool) {
    return pending_.replay([this](std::uint8_t mode) { return SetSwapModeNow(mode & 1); });
}

void Feature2005ButtonSwapCancel::onUnexpectedResponse(unsigned int function, unsigned int swid,
                                                       const std::vector<Byte>& payload) {
    // Another program set the swap mode.
    if (function != 1 || payload.empty()) return;
    const bool mode = U(payload[0]) != 0;
    Producer<IFeature2005ButtonSwapCancel::SettingChange>::produce(
        [swid, mode](IFeature2005ButtonSwapCancel::SettingChange* s) { s->onSettingChange(swid, mode); },
        "Feature2005ButtonSwapCancel::SettingChange::onSettingChange");
}

DEVIO_REGISTER_FEATURE(0x2005, Feature2005ButtonSwapCancel)

}  // namespace devio
