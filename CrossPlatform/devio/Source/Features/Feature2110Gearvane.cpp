#include "Features/Feature2110Gearvane.h"

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

Feature2110Gearvane::Feature2110Gearvane(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature2110Gearvane::GetRatchetControlMode(unsigned int* mode, Byte* setting) {
    return reply::queryBytes(*this, 0, {}, Cached::No, mode, setting);
}

bool Feature2110Gearvane::SetRatchetControlMode(unsigned int mode, Byte setting, unsigned int* modeOut,
                                                Byte* settingOut) {
    return reply::queryBytes(*this, 1, {B(mode), setting}, Cached::No, modeOut, settingOut);
}

DEVIO_FEATURE_UNIT(2110, Feature2110Gearvane)

}  // namespace devio
