#include "Features/Feature1A00PresenterControl.h"

#include "Features/FeatureReply.h"
#include "Features/IFeature0000Root.h"
#include "Features/IFeature0001FeatureSet.h"
#include "Features/IFeature0003FirmwareInfo.h"
#include "Features/IFeature0005DeviceNameType.h"
#include "Features/IFeature1D4BWirelessStatus.h"

namespace devio {

namespace {
unsigned char inclusion_1A00 = 0;

Byte high(short v) {
    return B(static_cast<unsigned short>(v) >> 8);
}
Byte low(short v) {
    return B(static_cast<unsigned short>(v));
}
short signedBe16(const std::vector<Byte>& p, std::size_t i) {
    return static_cast<short>(reply::be16(p, i));
}
}  // namespace

IFeatureForceInclusion1A00::IFeatureForceInclusion1A00() {
    if (inclusion_1A00 != 1) inclusion_1A00 = 1;
}

Feature1A00PresenterControl::Feature1A00PresenterControl(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

std::shared_ptr<Feature> Feature1A00PresenterControl::create_feature(Byte index,
                                                                     std::weak_ptr<IDevice> device) {
    return std::make_shared<Feature1A00PresenterControl>(index, std::move(device));
}

bool Feature1A00PresenterControl::GetFeatureInfo(short* info) {
    std::vector<Byte> payload;
    if (!reply::query(*this, 0, {B(0)}, Cached::No, 2, payload)) return false;
    if (info) *info = signedBe16(payload, 0);
    return true;
}

bool Feature1A00PresenterControl::Vibrate(short duration, Byte intensity) {
    std::vector<Byte> payload;
    return sendFeatureCommand(1, {high(duration), low(duration), intensity}, payload, Cached::No);
}

bool Feature1A00PresenterControl::SetPresenterSettings(Byte subCommand, Byte b1, short v2, Byte b4, short v5,
                                                       Byte b7, Byte b8, Byte b9, Byte b10) {
    std::vector<Byte> payload;
    return sendFeatureCommand(2, {subCommand, b1, high(v2), low(v2), b4, high(v5), low(v5), b7, b8, b9, b10},
                              payload, Cached::No);
}

bool Feature1A00PresenterControl::GetPresenterSettings(Byte* b0, short* v1, Byte* b3, short* v4, Byte* b6,
                                                       Byte* b7, Byte* b8, Byte* b9) {
    std::vector<Byte> payload;
    if (!reply::query(*this, 3, {B(0)}, Cached::No, 9, payload)) return false;
    if (b0) *b0 = payload[0];
    if (v1) *v1 = signedBe16(payload, 1);
    if (b3) *b3 = payload[3];
    if (v4) *v4 = signedBe16(payload, 4);
    if (b6) *b6 = payload[6];
    if (b7) *b7 = payload[7];
    if (b8) *b8 = payload[8];
    if (b9 && payload.size() >= 10) *b9 = payload[9];
    return true;
}

DEVIO_REGISTER_FEATURE(0x1A00, Feature1A00PresenterControl)

}  // namespace devio
