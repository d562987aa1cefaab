#include "Actions/ZRPreferences.h"

#include <map>
#include <memory>
#include <mutex>

using platform::UserDefaults;
using platform::Value;

namespace {

// One defaults object per domain, kept for the process (the standard domain uses the standard object,
// so the application sees what is written here at once).
struct Domains {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<UserDefaults>> objects;
};

Domains& domains() {
    static Domains* d = new Domains();  // lives until the process ends
    return *d;
}

UserDefaults& defaultsFor(const std::string& domain) {
    UserDefaults& standard = UserDefaults::standard();
    if (domain == standard.domain()) return standard;
    auto& d = domains();
    std::lock_guard lock(d.mutex);
    auto& object = d.objects[domain];
    if (!object) object = std::make_unique<UserDefaults>(domain);
    return *object;
}

Value readDefaults(const std::string& domain, const std::string& key) {
    UserDefaults& defaults = defaultsFor(domain);
    defaults.synchronize();
    return defaults.objectForKey(key);
}

void writeDefaults(const std::string& domain, const std::string& key, const Value& value) {
    defaultsFor(domain).setObject(key, value);
}

}  // namespace

ZRPreferences::Reader& ZRPreferences::read() {
    static Reader r = readDefaults;
    return r;
}

ZRPreferences::Writer& ZRPreferences::write() {
    static Writer w = writeDefaults;
    return w;
}

void ZRPreferences::resetForTesting() {
    read() = readDefaults;
    write() = writeDefaults;
    auto& d = domains();
    std::lock_guard lock(d.mutex);
    d.objects.clear();
}
