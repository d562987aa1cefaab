#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/desktop/Events.h"

// Application hot keys on the simulated desktop: a registered key pressed by the user goes to the
// application's hot-key handler and no further; any other key reaches the front application.
namespace platform::desktop {

struct HotKeyID {
    std::uint32_t signature = 0;  // four-character code, first character in the top byte
    std::uint32_t id = 0;
    bool operator==(const HotKeyID&) const = default;
};

struct RegisteredHotKey {
    std::uint64_t ref = 0;
    std::uint32_t keyCode = 0;
    std::uint64_t modifiers = 0;  // EventFlag masks that must be held
    HotKeyID id;
};

// The handler answers 0 when it handled the press. Installing again replaces nothing: the most
// recently installed handler gets each press, which it handles.
using HotKeyHandler = std::function<int(HotKeyID)>;
using HotKeyHandlerId = std::uint64_t;
HotKeyHandlerId installApplicationHotKeyHandler(HotKeyHandler handler);
void removeApplicationHotKeyHandler(HotKeyHandlerId handler);

// A reference for the registration, or 0 when the desktop refuses it (the key is taken, or tests
// made registration fail).
std::uint64_t registerEventHotKey(std::uint32_t keyCode, std::uint64_t modifiers, HotKeyID id);
// False for 0 or a reference that is not registered.
bool unregisterEventHotKey(std::uint64_t ref);
std::vector<RegisteredHotKey> registeredHotKeys();
void setHotKeyRegistrationAvailable(bool available);

// Told whenever the registered keys change (a real display holds them for the application while
// they are registered), on the thread that changed them and without the desktop's lock. A reset for
// tests keeps the listeners and tells them.
using HotKeysListener = std::function<void()>;
using HotKeysListenerId = std::uint64_t;
HotKeysListenerId addHotKeysListener(HotKeysListener listener);
void removeHotKeysListener(HotKeysListenerId listener);

// The user's key event reaches the hot keys after the event taps: true when a hot key took it (its
// key down calls the handler; the key up of that press is taken too).
bool dispatchHotKey(const Event& event);

void resetHotKeysForTesting();

}  // namespace platform::desktop
