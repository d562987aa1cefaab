#pragma once

#include <functional>
#include <string>

#include "platform/core/UserDefaults.h"
#include "platform/core/Value.h"

// Preferences of other domains (the global domain, the accessibility domain, the application's own)
// as the injectors and the gesture guards read and write them: through the user-defaults domains,
// on disk once written. A read answers at once from what was last read of the domain: when another
// process changed the file since (a stat tells), it is read again off the calling thread, and reads
// see the new values once that is done, so a key-down never waits for a large domain to be parsed.
// The application's own domain is synchronised before each read, on the reading thread, as its
// observers expect. Both host scopes of a key read the one domain. Tests may put other functions in
// their place.
struct ZRPreferences {
    static constexpr const char* kGlobalDomain = platform::UserDefaults::kGlobalDomain;
    using Reader = std::function<platform::Value(const std::string& domain, const std::string& key)>;
    // A null value removes the key.
    using Writer =
        std::function<void(const std::string& domain, const std::string& key, const platform::Value& value)>;
    static Reader& read();
    static Writer& write();
    // The value after the domain was synchronised on the calling thread: what a guard reads to put
    // back later must be what the file holds now. `current` (when given) tells whether it is: false
    // when the file could not be read now (nor what was pending written), and the value is then what
    // was last read.
    static platform::Value readSynchronized(const std::string& domain, const std::string& key,
                                            bool* current = nullptr);
    // Waits until the domains being read again are read.
    static void finishRefreshes();
    // Told, on the thread that read it, each time a domain read again because its file changed
    // reads whole: what was written into it and waited is then on disk. Empty for none.
    static void setReadAgainHandler(std::function<void(const std::string& domain)> handler);
    // Back to the user-defaults domains, read afresh from the (test's) root.
    static void resetForTesting();
};
