#pragma once

#include <functional>
#include <string>

#include "platform/core/UserDefaults.h"
#include "platform/core/Value.h"

// Preferences of other domains (the global domain, the accessibility domain, the application's own)
// as the injectors and the gesture guards read and write them: through the user-defaults domains,
// synchronised before each read so values other processes wrote are seen, and on disk once written.
// Both host scopes of a key read the one domain. Tests may put other functions in their place.
struct ZRPreferences {
    static constexpr const char* kGlobalDomain = platform::UserDefaults::kGlobalDomain;
    using Reader = std::function<platform::Value(const std::string& domain, const std::string& key)>;
    // A null value removes the key.
    using Writer = std::function<void(const std::string& domain, const std::string& key, const platform::Value& value)>;
    static Reader& read();
    static Writer& write();
    // Back to the user-defaults domains, read afresh from the (test's) root.
    static void resetForTesting();
};
