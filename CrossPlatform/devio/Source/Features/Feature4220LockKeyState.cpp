#include "Features/Feature4220LockKeyState.h"

#include "Features/FeatureUnit.h"

namespace devio {

Feature4220LockKeyState::Feature4220LockKeyState(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature4220LockKeyState::GetLockState(short* lockState) {
    unsigned int value = 0;
    if (!queryFirstByte(0, {}, Cached::No, &value)) return false;
    if (lockState) *lockState = static_cast<short>(value);
    return true;
}

void Feature4220LockKeyState::onFeatureReport(int, const std::vector<Byte>& payload) {
    if (payload.empty()) {
        set_error(ERR_SHORT_REPLY);
        return;
    }
    const auto state = static_cast<short>(U(payload[0]));
    Producer<Report>::produce([state](Report* s) { s->onLockKeyChange(state); },
                              "Feature4220LockKeyState::Report::onLockKeyChange");
}

DEVIO_FEATURE_UNIT(4220, Feature4220LockKeyState)

}  // namespace devio
