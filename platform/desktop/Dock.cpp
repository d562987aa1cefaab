#include "platform/desktop/Dock.h"

#include <mutex>

namespace platform::desktop {

namespace {

struct DockState {
    std::mutex mutex;
    Value::Dictionary preferences;
    bool answers = true;
    std::vector<Value::Dictionary> writes;
    std::vector<std::string> notifications;
};

DockState& dock() {
    static DockState s;
    return s;
}

}  // namespace

std::optional<Value::Dictionary> dockCopyPreferences(const std::vector<std::string>& keys) {
    auto& d = dock();
    std::lock_guard lock(d.mutex);
    if (!d.answers) return std::nullopt;
    Value::Dictionary out;
    for (const auto& key : keys) {
        auto it = d.preferences.find(key);
        if (it != d.preferences.end()) out[key] = it->second;
    }
    return out;
}

bool dockSetPreferences(const Value::Dictionary& values) {
    auto& d = dock();
    std::lock_guard lock(d.mutex);
    if (!d.answers) return false;
    for (const auto& [key, value] : values) d.preferences[key] = value;
    d.writes.push_back(values);
    return true;
}

void dockSendNotification(const std::string& name) {
    auto& d = dock();
    std::lock_guard lock(d.mutex);
    d.notifications.push_back(name);
}

void setDockPreferences(const Value::Dictionary& values) {
    auto& d = dock();
    std::lock_guard lock(d.mutex);
    d.preferences = values;
}

void setDockAnswers(bool answers) {
    auto& d = dock();
    std::lock_guard lock(d.mutex);
    d.answers = answers;
}

Value::Dictionary dockPreferences() {
    auto& d = dock();
    std::lock_guard lock(d.mutex);
    return d.preferences;
}

std::vector<Value::Dictionary> dockPreferenceWrites() {
    auto& d = dock();
    std::lock_guard lock(d.mutex);
    return d.writes;
}

std::vector<std::string> dockNotifications() {
    auto& d = dock();
    std::lock_guard lock(d.mutex);
    return d.notifications;
}

void resetDockForTesting() {
    auto& d = dock();
    std::lock_guard lock(d.mutex);
    d.preferences.clear();
    d.answers = true;
    d.writes.clear();
    d.notifications.clear();
}

}  // namespace platform::desktop
