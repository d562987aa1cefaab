#include "Devices/ZR1B04EffectsHooks.h"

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

void ZR1B04EffectsHooks::reset() {
    frozenFeature() = nullptr;
    freezeHighlight() = nullptr;
    recenterHighlight() = nullptr;
    prepareEffects() = nullptr;
}
