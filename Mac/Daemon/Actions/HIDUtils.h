#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/core/Value.h"

// Display names of keyboard HID usages and of key combinations.
class HIDUtils {
  public:
    // Usage to its localized display name; usages without a name are absent.
    static std::map<std::int32_t, std::string> getHIDUsageNames();
    // Modifier names in array order without separators, then the key's name; the localized
    // "KeystrokeNone" alone when the key has no name.
    static std::string getDisplayedKeyCombinationWithModifiers(const platform::Value& modifiers,
                                                               std::int32_t keyHIDCode);
};
