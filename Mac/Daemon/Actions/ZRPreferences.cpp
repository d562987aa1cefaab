#include "Actions/ZRPreferences.h"

#include <malloc.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/core/Dispatch.h"

using platform::UserDefaults;
using platform::Value;

namespace {

// One defaults object per domain, kept for the process (the standard domain uses the standard object,
// so the application sees what is written here at once), with the file as it was when its reading
// last started, and whether a reading is under way.
struct Domain {
    std::unique_ptr<UserDefaults> object;
    std::optional<UserDefaults::FileIdentity> seen;
    bool refreshing = false;
};

struct Domains {
    std::mutex mutex;
    std::condition_variable refreshed;
    std::map<std::string, Domain> objects;
    int refreshing = 0;
    std::function<void(const std::string&)> readAgain;
};

Domains& domains() {
    static Domains* d = new Domains();  // lives until the process ends
    return *d;
}

UserDefaults& ownDomain(const std::string& domain) {
    auto& d = domains();
    std::lock_guard lock(d.mutex);
    auto& entry = d.objects[domain];
    if (!entry.object) {
        // Domains of other programs (the global one, the accessibility one) are theirs: never moved
        // aside or replaced.
        const bool programs = domain.rfind("com.velmora.", 0) == 0;
        entry.object = std::make_unique<UserDefaults>(
            domain, programs ? UserDefaults::Owner::Program : UserDefaults::Owner::Shared);
        // Its first use reads the file as it is from here on.
        entry.seen = entry.object->fileIdentity();
    }
    return *entry.object;
}

UserDefaults& defaultsFor(const std::string& domain) {
    UserDefaults& standard = UserDefaults::standard();
    return domain == standard.domain() ? standard : ownDomain(domain);
}

// A domain file from which on the memory a reading of it freed is given back at once.
constexpr std::uint64_t kLargeDomain = 1u << 20;

// Reads the domain again off this thread when its file changed since its reading last started. One
// reading at a time per domain; a change made meanwhile is seen by the next read after it.
void refreshWhenChanged(const std::string& domain, UserDefaults& defaults) {
    const auto now = defaults.fileIdentity();
    auto& d = domains();
    {
        std::lock_guard lock(d.mutex);
        auto& entry = d.objects[domain];
        if (entry.refreshing || (now && entry.seen == now)) return;
        entry.seen = now;
        entry.refreshing = true;
        ++d.refreshing;
    }
    platform::DispatchQueue::global(platform::QueuePriority::Background).async([&d, domain, &defaults, now] {
        const bool whole = defaults.synchronize();
        // The pool's threads take turns, and the allocator keeps what each freed (the domain's old
        // view, the parse's tree) for that thread: a large domain read again and again would stay
        // in memory once per thread. It goes back to the system after each reading of one.
        if (now && now->size >= kLargeDomain) ::malloc_trim(0);
        // Told before the reading counts as done, so that what the handler starts is under way
        // once finishRefreshes() returns.
        std::function<void(const std::string&)> handler;
        if (whole) {
            std::lock_guard lock(d.mutex);
            handler = d.readAgain;
        }
        if (handler) handler(domain);
        {
            std::lock_guard lock(d.mutex);
            d.objects[domain].refreshing = false;
            --d.refreshing;
        }
        d.refreshed.notify_all();
    });
}

Value readDefaults(const std::string& domain, const std::string& key) {
    UserDefaults& standard = UserDefaults::standard();
    if (domain == standard.domain()) return ZRPreferences::readSynchronized(domain, key);
    UserDefaults& defaults = ownDomain(domain);
    refreshWhenChanged(domain, defaults);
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

Value ZRPreferences::readSynchronized(const std::string& domain, const std::string& key, bool* current) {
    UserDefaults& defaults = defaultsFor(domain);
    const bool synchronized = defaults.synchronize();
    if (current) *current = synchronized;
    return defaults.objectForKey(key);
}

void ZRPreferences::finishRefreshes() {
    auto& d = domains();
    std::unique_lock lock(d.mutex);
    d.refreshed.wait(lock, [&] { return d.refreshing == 0; });
}

void ZRPreferences::setReadAgainHandler(std::function<void(const std::string& domain)> handler) {
    auto& d = domains();
    std::lock_guard lock(d.mutex);
    d.readAgain = std::move(handler);
}

void ZRPreferences::resetForTesting() {
    read() = readDefaults;
    write() = writeDefaults;
    auto& d = domains();
    std::unique_lock lock(d.mutex);
    d.refreshed.wait(lock, [&] { return d.refreshing == 0; });
    d.objects.clear();
}
