#pragma once

#include <cstdint>

#include "platform/core/Value.h"

// Presses and releases modifier keys through the "System Events" scripting host.
class AppleScriptRunner {
  public:
    // One script per modifier usage, in order; results and errors are ignored.
    static void PostModifiers(const platform::Value& modifiers, std::uint8_t postUp);
};
