#include "platform/core/NotificationCenter.h"

#include <algorithm>
#include <atomic>

#include "platform/core/RunLoop.h"

namespace platform {

struct NotificationCenter::Entry {
    std::uint64_t id;
    const void* observer;
    std::string name;
    const void* object;
    Handler handler;
    std::shared_ptr<RunLoop> loop;
    std::atomic<bool> active{true};
};

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

ObserverToken NotificationCenter::addObserver(const void* observer, std::string name, const void* object,
                                              Handler handler, std::shared_ptr<RunLoop> deliverOn) {
    auto e = std::make_shared<Entry>();
    e->observer = observer;
    e->name = std::move(name);
    e->object = object;
    e->handler = std::move(handler);
    e->loop = std::move(deliverOn);
    std::lock_guard<std::mutex> lock(mutex_);
    e->id = nextId_++;
    entries_.push_back(e);
    return ObserverToken{e->id};
}

void NotificationCenter::removeObserver(ObserverToken token) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(entries_, [&](const auto& e) {
        if (e->id != token.id) return false;
        e->active = false;
        return true;
    });
}

void NotificationCenter::removeObserver(const void* observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(entries_, [&](const auto& e) {
        if (e->observer != observer) return false;
        e->active = false;
        return true;
    });
}

void NotificationCenter::removeObserver(const void* observer, const std::string& name, const void* object) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(entries_, [&](const auto& e) {
        if (e->observer != observer || (!name.empty() && e->name != name) || (object && e->object != object))
            return false;
        e->active = false;
        return true;
    });
}

void NotificationCenter::post(std::string name, const void* object, Value userInfo) {
    Notification n;
    n.name = std::move(name);
    n.object = object;
    n.userInfo = std::move(userInfo);
    post(n);
}

void NotificationCenter::post(const Notification& n) {
    std::vector<std::shared_ptr<Entry>> matching;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& e : entries_)
            if ((e->name.empty() || e->name == n.name) && (!e->object || e->object == n.object))
                matching.push_back(e);
    }
    for (const auto& e : matching) {
        if (!e->active) continue;
        if (e->loop && e->loop != RunLoop::current()) {
            e->loop->perform([e, n] {
                if (e->active) e->handler(n);
            });
            continue;
        }
        e->handler(n);
    }
}

std::size_t NotificationCenter::observerCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

void NotificationCenter::resetForTesting() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& e : entries_) e->active = false;
    entries_.clear();
}

}  // namespace platform
