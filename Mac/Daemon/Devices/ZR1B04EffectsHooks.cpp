#include "Devices/ZR1B04EffectsHooks.h"

#include "Devices/PZDeviceIdentification.h"
#include "Settings/ZRDeviceInfoManager.h"

std::function<bool()>& ZR1B04EffectsHooks::frozenFeature() {
    static std::function<bool()> f;
    return f;
}

std::function<bool(bool)>& ZR1B04EffectsHooks::freezeHighlight() {
    static std::function<bool(bool)> f;
    return f;
}

std::function<void()>& ZR1B04EffectsHooks::recenterHighlight() {
    static std::function<void()> f;
    return f;
}

std::function<void()>& ZR1B04EffectsHooks::prepareEffects() {
    static std::function<void()> f;
    return f;
}

std::function<void()>& ZR1B04EffectsHooks::warmEffects() {
    static std::function<void()> f;
    return f;
}

void ZR1B04EffectsHooks::warmEffectsForKnownRemotes() {
    const auto& warm = warmEffects();
    if (!warm) return;
    auto& store = ZRDeviceInfoManager::instance();
    for (const auto& key : store.getAllKeys()) {
        if (key.rfind(ZRDeviceInfoManager::kSerialNumberKeyPrefix, 0) != 0) continue;
        const auto value = store.getValueByKeyFromDeviceInfo(key);
        if (!value || !value->isInteger()) continue;
        const long long model = value->integer();
        if (model > 0 && model <= 0xFFFFFFFFLL &&
            PZDeviceIdentification::isMarvessaDeviceForPid(static_cast<std::uint32_t>(model))) {
            warm();
            return;
        }
    }
}

void ZR1B04EffectsHooks::reset() {
    frozenFeature() = nullptr;
    freezeHighlight() = nullptr;
    recenterHighlight() = nullptr;
    prepareEffects() = nullptr;
    warmEffects() = nullptr;
}
