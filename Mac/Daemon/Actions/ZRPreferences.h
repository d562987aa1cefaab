#pragma once

#include <functional>
#include <string>

#include "platform/core/Value.h"

// Preferences of other domains (the global domain, the accessibility domain) as the injectors and the
// gesture guards read and write them, synchronised before each read. The application points these at
// the user-defaults domains; until then, and in tests, they are an in-process store.
struct ZRPreferences {
    static constexpr const char* kGlobalDomain = ".GlobalPreferences";
    using Reader = std::function<platform::Value(const std::string& domain, const std::string& key)>;
    // A null value removes the key.
    using Writer = std::function<void(const std::string& domain, const std::string& key, const platform::Value& value)>;
    static Reader& read();
    static Writer& write();
    // Back to an empty in-process store.
    static void resetForTesting();
};
