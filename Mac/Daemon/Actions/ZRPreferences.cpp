#include "Actions/ZRPreferences.h"

#include <map>
#include <mutex>

namespace {

struct Store {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, platform::Value> values;
};

Store& store() {
    static Store s;
    return s;
}

platform::Value readStore(const std::string& domain, const std::string& key) {
    std::lock_guard lock(store().mutex);
    auto it = store().values.find({domain, key});
    return it == store().values.end() ? platform::Value() : it->second;
}

void writeStore(const std::string& domain, const std::string& key, const platform::Value& value) {
    std::lock_guard lock(store().mutex);
    if (value.isNull())
        store().values.erase({domain, key});
    else
        store().values[{domain, key}] = value;
}

}  // namespace

ZRPreferences::Reader& ZRPreferences::read() {
    static Reader r = readStore;
    return r;
}

ZRPreferences::Writer& ZRPreferences::write() {
    static Writer w = writeStore;
    return w;
}

void ZRPreferences::resetForTesting() {
    read() = readStore;
    write() = writeStore;
    std::lock_guard lock(store().mutex);
    store().values.clear();
}
