#include "Features/Feature1F20ADCMeasurement.h"

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

namespace {
IFeature1F20ADCMeasurement::DeviceState decodeState(const std::vector<Byte>& p) {
    const unsigned s = U(p[2]);
    return {static_cast<unsigned short>(reply::be16(p, 0)), (s & 2) != 0, (s & 1) != 0, (s & 4) != 0,
            (s & 8) != 0};
}
}  // namespace

Feature1F20ADCMeasurement::Feature1F20ADCMeasurement(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

void Feature1F20ADCMeasurement::cacheFeatureVersion() {
    auto dev = device();
    if (!dev) return;
    auto root = std::dynamic_pointer_cast<IFeature0000Root>(dev->feature_by_id(0));
    if (!root) {
        set_error(ERR_GENERAL, 0, errtext::CANNOT_CAST);
        return;
    }
    unsigned int version = 0;
    if (root->GetFeature(FEATURE_ID, nullptr, nullptr, nullptr, nullptr, &version, Cached::No))
        cachedVersion_ = version;
}

unsigned int Feature1F20ADCMeasurement::version() {
    if (cachedVersion_ == kVersionUnknown) cacheFeatureVersion();
    return cachedVersion_;
}

bool Feature1F20ADCMeasurement::extendedSettingsAllowed() const {
    // While the version is unknown the call goes through and the device decides.
    if (cachedVersion_ >= 4) return true;
    set_error(ERR_GENERAL);
    return false;
}

bool Feature1F20ADCMeasurement::GetDeviceState(DeviceState& state, int channel) {
    const unsigned c = static_cast<unsigned>(channel) & 0xFF;
    if (c > 0x0F) {
        set_error(ERR_INVALID_ARGUMENT);
        return false;
    }
    std::vector<Byte> payload;
    if (!reply::query(*this, 0, {B(c)}, Cached::No, 3, payload)) return false;
    state = decodeState(payload);
    return true;
}

bool Feature1F20ADCMeasurement::GetNvSleepTimeout(unsigned char& timeout) {
    return reply::queryBytes(*this, 1, {}, Cached::No, &timeout);
}

bool Feature1F20ADCMeasurement::SetNvSleepTimeout(unsigned char timeout) {
    std::vector<Byte> payload;
    return sendFeatureCommand(2, {B(timeout)}, payload, Cached::No);
}

bool Feature1F20ADCMeasurement::GetExtendedSettings(SettingsFlags& flags, unsigned char& value) {
    if (!extendedSettingsAllowed()) return false;
    std::vector<Byte> payload;
    if (!reply::query(*this, 3, {}, Cached::No, 2, payload)) return false;
    flags = U(payload[0]);
    if (flags & 1) value = static_cast<unsigned char>(U(payload[1]) & 1);
    return true;
}

bool Feature1F20ADCMeasurement::SetExtendedSetting(SettingsFlags flag, unsigned char value) {
    if (!extendedSettingsAllowed()) return false;
    if (flag != 1) {
        set_error(ERR_INVALID_ARGUMENT);
        return false;
    }
    std::vector<Byte> payload;
    return sendFeatureCommand(4, {B(0x01), B(value)}, payload, Cached::No);
}

void Feature1F20ADCMeasurement::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (function != 0 || payload.size() < 4) return;
    const DeviceState state = decodeState(payload);
    Producer<Report>::produce([state](Report* s) { s->onStatusChange(state); },
                              "IFeature1F20ADCMeasurement::Report::onStatusChange");
}

DEVIO_FEATURE_UNIT(1F20, Feature1F20ADCMeasurement)

}  // namespace devio
