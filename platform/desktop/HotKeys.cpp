#include "platform/desktop/HotKeys.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace platform::desktop {

namespace {

struct HotKeysState {
    std::mutex mutex;
    std::vector<RegisteredHotKey> keys;
    std::vector<std::pair<HotKeyHandlerId, HotKeyHandler>> handlers;
    std::set<std::uint32_t> pressed;  // key codes whose key down a hot key took
    std::vector<std::pair<HotKeysListenerId, HotKeysListener>> listeners;
    std::uint64_t nextId = 1;
    bool available = true;
};

HotKeysState& hotKeysState() {
    static HotKeysState s;
    return s;
}

void tellListeners() {
    std::vector<HotKeysListener> listeners;
    {
        std::lock_guard lock(hotKeysState().mutex);
        for (const auto& [id, listener] : hotKeysState().listeners) listeners.push_back(listener);
    }
    for (const auto& listener : listeners) listener();
}

}  // namespace

HotKeysListenerId addHotKeysListener(HotKeysListener listener) {
    std::lock_guard lock(hotKeysState().mutex);
    const HotKeysListenerId id = hotKeysState().nextId++;
    hotKeysState().listeners.emplace_back(id, std::move(listener));
    return id;
}

void removeHotKeysListener(HotKeysListenerId listener) {
    std::lock_guard lock(hotKeysState().mutex);
    std::erase_if(hotKeysState().listeners, [&](const auto& l) { return l.first == listener; });
}

HotKeyHandlerId installApplicationHotKeyHandler(HotKeyHandler handler) {
    std::lock_guard lock(hotKeysState().mutex);
    const HotKeyHandlerId id = hotKeysState().nextId++;
    hotKeysState().handlers.emplace_back(id, std::move(handler));
    return id;
}

void removeApplicationHotKeyHandler(HotKeyHandlerId handler) {
    std::lock_guard lock(hotKeysState().mutex);
    auto& list = hotKeysState().handlers;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& h) { return h.first == handler; }),
               list.end());
}

std::uint64_t registerEventHotKey(std::uint32_t keyCode, std::uint64_t modifiers, HotKeyID id) {
    std::uint64_t ref = 0;
    {
        std::lock_guard lock(hotKeysState().mutex);
        auto& s = hotKeysState();
        if (!s.available) return 0;
        const bool taken = std::any_of(s.keys.begin(), s.keys.end(), [&](const RegisteredHotKey& k) {
            return k.keyCode == keyCode && k.modifiers == modifiers;
        });
        if (taken) return 0;
        ref = s.nextId++;
        s.keys.push_back({ref, keyCode, modifiers, id});
    }
    tellListeners();
    return ref;
}

bool unregisterEventHotKey(std::uint64_t ref) {
    {
        std::lock_guard lock(hotKeysState().mutex);
        auto& keys = hotKeysState().keys;
        auto it =
            std::find_if(keys.begin(), keys.end(), [&](const RegisteredHotKey& k) { return k.ref == ref; });
        if (ref == 0 || it == keys.end()) return false;
        keys.erase(it);
    }
    tellListeners();
    return true;
}

std::vector<RegisteredHotKey> registeredHotKeys() {
    std::lock_guard lock(hotKeysState().mutex);
    return hotKeysState().keys;
}

void setHotKeyRegistrationAvailable(bool available) {
    std::lock_guard lock(hotKeysState().mutex);
    hotKeysState().available = available;
}

bool dispatchHotKey(const Event& event) {
    constexpr std::uint64_t kModifierMask =
        EventFlag::Shift | EventFlag::Control | EventFlag::Option | EventFlag::Command;
    HotKeyHandler handler;
    HotKeyID id;
    {
        std::lock_guard lock(hotKeysState().mutex);
        auto& s = hotKeysState();
        if (event.type == EventType::KeyUp) return s.pressed.erase(event.virtualKey) > 0;
        if (event.type != EventType::KeyDown) return false;
        const std::uint64_t modifiers = event.flags & kModifierMask;
        auto it = std::find_if(s.keys.begin(), s.keys.end(), [&](const RegisteredHotKey& k) {
            return k.keyCode == event.virtualKey && k.modifiers == modifiers;
        });
        if (it == s.keys.end()) return false;
        s.pressed.insert(event.virtualKey);
        id = it->id;
        if (!s.handlers.empty()) handler = s.handlers.back().second;
    }
    // The handler runs without the lock: it may unregister keys and post events.
    if (handler) handler(id);
    return true;
}

void resetHotKeysForTesting() {
    {
        std::lock_guard lock(hotKeysState().mutex);
        auto& s = hotKeysState();
        s.keys.clear();
        s.handlers.clear();
        s.pressed.clear();
        s.available = true;
    }
    tellListeners();
}

}  // namespace platform::desktop
