#include <chrono>

#include "PFPresenterFeatureController.h"
#include "PZPresenterActions.h"
#include "Utils/PZAdditions.h"
#include "platform/core/Log.h"

using platform::Value;

namespace {

struct HotKeyEntry {
    std::int32_t id;
    std::uint32_t keyCode;
};

// Return, Space, Escape; then Delete and the four arrows.
constexpr HotKeyEntry kHotKeys[] = {{1, 36}, {2, 49}, {3, 53}, {4, 51}, {5, 123}, {6, 124}, {7, 126}, {8, 125}};
constexpr std::size_t kFocusSetSize = 3;

std::uint32_t signatureFor(std::int32_t id) {
    return std::uint32_t('h') << 24 | std::uint32_t('t') << 16 | std::uint32_t('k') << 8 | std::uint32_t('0' + id);
}

Value::Array entries(std::size_t count) {
    Value::Array list;
    for (std::size_t i = 0; i < count; ++i) {
        Value::Dictionary entry;
        setInteger(entry, signatureFor(kHotKeys[i].id), "signature");
        setInteger(entry, kHotKeys[i].id, "id");
        setInteger(entry, kHotKeys[i].keyCode, "keyCode");
        list.emplace_back(std::move(entry));
    }
    return list;
}

}  // namespace

void PFPresenterFeatureController::registerHotKeys() {
    if (!hotKeyRefs_.empty()) return;
    hotKeyData_ = entries(kFocusSetSize);
    internalRegisterHotKeys(*hotKeyData_);
}

void PFPresenterFeatureController::registerHotKeysForHighlightUnfreeze() {
    if (!hotKeyRefs_.empty()) return;
    hotKeyData_ = entries(std::size(kHotKeys));
    internalRegisterHotKeys(*hotKeyData_);
}

void PFPresenterFeatureController::internalRegisterHotKeys(const Value::Array& list) {
    // One handler for the process's life of this controller; it answers every press it is given.
    if (!hotKeyHandler_)
        hotKeyHandler_ = platform::desktop::installApplicationHotKeyHandler(
            [this](platform::desktop::HotKeyID id) { return OnApplicationHotKeyEvent(id); });
    for (const auto& entry : list) {
        const auto& d = entry.dictionary();
        const auto keyCode = std::uint32_t(integerForKey(d, "keyCode"));
        const platform::desktop::HotKeyID id{std::uint32_t(integerForKey(d, "signature")),
                                             std::uint32_t(integerForKey(d, "id"))};
        const std::uint64_t ref = platform::desktop::registerEventHotKey(keyCode, 0, id);
        if (!ref)
            platform::logf(platform::LogLevel::Error, "Hot key %u (key code %u) could not be registered; it will "
                           "not take the effect down", id.id, keyCode);
        hotKeyRefs_.push_back(ref);
    }
}

void PFPresenterFeatureController::unregisterHotKeys() {
    if (hotKeyRefs_.empty()) return;
    for (std::uint64_t ref : hotKeyRefs_)
        if (ref) platform::desktop::unregisterEventHotKey(ref);
    hotKeyRefs_.clear();
    hotKeyData_.reset();
}

int PFPresenterFeatureController::OnApplicationHotKeyEvent(platform::desktop::HotKeyID hotKey) {
    const std::int32_t id = std::int32_t(hotKey.id);
    if (id >= 1 && id <= 3 && isFocusScreenActive()) stopCurrentFeature();
    if (id >= 1 && id <= 8 && frozenFeature_) {
        const Value::Array pressed = hotKeyData_ ? *hotKeyData_ : Value::Array{};
        stopCurrentFeature();
        // The key that took the frozen effect down still reaches the front application, its up 20 ms
        // later.
        for (const auto& entry : pressed) {
            if (integerForKey(entry.dictionary(), "id") != id) continue;
            PZPostSlideKey(std::uint16_t(integerForKey(entry.dictionary(), "keyCode")),
                           std::chrono::milliseconds(20));
        }
    }
    return 0;
}
