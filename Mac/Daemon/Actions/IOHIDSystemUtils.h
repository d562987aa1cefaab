#pragma once

#include <array>
#include <cstdint>

#include "platform/core/Value.h"

// Keyboard events posted straight into the HID system service: keys by keyboard HID usage (page 7),
// modifier-flag changes and media keys.
class IOHIDSystemUtils {
  public:
    // Keyboard HID usage 0x00-0xE7 to the platform's virtual key code; 0xFFFF where there is none.
    static const std::array<std::uint16_t, 232> kHID2VKC;

    // One press and one release of media key k (0 volume up, 1 down, 7 mute, 16 play, 17 next, 18 previous).
    static void postAuxKey(std::uint8_t auxKey);
    static void HIDPostHIDKey(std::uint8_t usage, bool postUp, bool repeat);
    // Modifier flags (an array of modifier usages; nothing when empty or absent), then the key unless it is 0.
    static void HIDPostHIDKey(std::uint8_t usage, const platform::Value& modifiers, bool postUp, bool repeat);
    static std::int32_t HIDTokVC(std::uint8_t usage);
    // Modifier flag of a virtual key (command, shift, caps lock, option, control), else 0.
    static std::uint32_t modifierFlagForVirtualKey(std::int32_t virtualKey);

    // Forgets the service connection so a test can see it opened again.
    static void closeConnectionForTesting();
};
