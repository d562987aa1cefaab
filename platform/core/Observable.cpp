#include "platform/core/Observable.h"

#include <algorithm>
#include <atomic>

namespace platform {

namespace {
std::atomic<std::uint64_t> g_nextId{1};

std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = path.find('.', start);
        parts.push_back(path.substr(start, dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts;
}
}  // namespace

struct Observable::Link {
    std::uint64_t id;
    std::string key;
    std::function<void(bool)> handler;
    std::atomic<bool> active{true};
};

// One registration for a key path: a link on the root for the first key, and a link for each
// further key on the object the previous key answers. When a key in the middle changes, the links
// after it are moved to the new objects before the observer hears of the change.
class PathObservation : public std::enable_shared_from_this<PathObservation> {
  public:
    PathObservation(Observable* root, const void* observer, std::string keyPath, unsigned options,
                    Observable::Callback callback)
        : id(g_nextId++),
          observer(observer),
          keyPath(std::move(keyPath)),
          root_(root),
          options_(options),
          segments_(splitPath(this->keyPath)),
          callback_(std::move(callback)) {}

    void attach() {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        attachFrom(0, root_, nullptr);
    }

    void detach() {
        std::vector<Attached> old;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            old.swap(attached_);
        }
        unlinkAll(old);
    }

    void deliverInitial() {
        KeyValueChange change;
        change.initial = true;
        change.newValue = root_->valueForKeyPath(keyPath).value;
        if (active) callback_(keyPath, change);
    }

    const std::uint64_t id;
    const void* const observer;
    const std::string keyPath;
    std::atomic<bool> active{true};

  private:
    struct Attached {
        Observable* raw;                 // the root (whose registrations outlive this one)...
        std::weak_ptr<Observable> weak;  // ...or an object further down the path
        std::uint64_t linkId;
    };

    void unlinkAll(const std::vector<Attached>& links) {
        for (const auto& a : links) {
            if (a.raw)
                a.raw->unlink(a.linkId);
            else if (auto o = a.weak.lock())
                o->unlink(a.linkId);
        }
    }

    // Links segments_[i..] starting at object obj (the root when i is 0).
    void attachFrom(std::size_t i, Observable* obj, std::shared_ptr<Observable> held) {
        std::weak_ptr<PathObservation> weakSelf = weak_from_this();
        for (; i < segments_.size() && obj; ++i) {
            auto linkId = obj->link(segments_[i], [weakSelf, i](bool prior) {
                if (auto self = weakSelf.lock()) self->onChange(i, prior);
            });
            attached_.push_back(Attached{i == 0 ? obj : nullptr, held, linkId});
            if (i + 1 == segments_.size()) break;
            held = obj->valueForKey(segments_[i]).object;
            obj = held.get();
        }
    }

    void onChange(std::size_t i, bool prior) {
        if (!active) return;
        if (prior) {
            if (options_ & kObserveOld) {
                std::lock_guard<std::recursive_mutex> lock(mutex_);
                old_ = root_->valueForKeyPath(keyPath).value;
            }
            return;
        }
        KeyValueChange change;
        {
            std::vector<Attached> stale;
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            if (i + 1 < segments_.size() && i < attached_.size()) {
                // Move the rest of the path to the objects the changed key answers now.
                stale.assign(attached_.begin() + static_cast<std::ptrdiff_t>(i) + 1, attached_.end());
                attached_.resize(i + 1);
                unlinkAll(stale);
                const auto& at = attached_[i];
                std::shared_ptr<Observable> owner = at.raw ? nullptr : at.weak.lock();
                Observable* obj = at.raw ? at.raw : owner.get();
                if (obj) {
                    auto next = obj->valueForKey(segments_[i]).object;
                    attachFrom(i + 1, next.get(), next);
                }
            }
            change.oldValue = std::move(old_);
            old_ = Value();
        }
        if (options_ & kObserveNew) change.newValue = root_->valueForKeyPath(keyPath).value;
        if (active) callback_(keyPath, change);
    }

    Observable* const root_;
    const unsigned options_;
    const std::vector<std::string> segments_;
    const Observable::Callback callback_;
    // Recursive: a getter read while the path is re-attached may announce a change itself.
    std::recursive_mutex mutex_;
    std::vector<Attached> attached_;
    Value old_;
};

Observable::~Observable() {
    std::vector<std::shared_ptr<PathObservation>> paths;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        paths.swap(paths_);
    }
    for (const auto& p : paths) {
        p->active = false;
        p->detach();
    }
}

ObservationToken Observable::addObserver(const void* observer, const std::string& keyPath, unsigned options,
                                         Callback callback) {
    auto p = std::make_shared<PathObservation>(this, observer, keyPath, options, std::move(callback));
    p->attach();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        paths_.push_back(p);
    }
    if (options & kObserveInitial) p->deliverInitial();
    return ObservationToken{p->id};
}

std::vector<ObservationToken> Observable::addObserver(const void* observer,
                                                      const std::vector<std::string>& keyPaths,
                                                      unsigned options, const Callback& callback) {
    std::vector<ObservationToken> tokens;
    for (const auto& path : keyPaths) tokens.push_back(addObserver(observer, path, options, callback));
    return tokens;
}

void Observable::removePaths(const std::function<bool(const PathObservation&)>& which) {
    std::vector<std::shared_ptr<PathObservation>> taken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase_if(paths_, [&](const auto& p) {
            if (!which(*p)) return false;
            p->active = false;
            taken.push_back(p);
            return true;
        });
    }
    for (const auto& p : taken) p->detach();
}

void Observable::removeObserver(ObservationToken token) {
    removePaths([&](const PathObservation& p) { return p.id == token.id; });
}

void Observable::removeObserver(const void* observer, const std::string& keyPath) {
    removePaths([&](const PathObservation& p) { return p.observer == observer && p.keyPath == keyPath; });
}

void Observable::removeObserver(const void* observer, const std::vector<std::string>& keyPaths) {
    removePaths([&](const PathObservation& p) {
        return p.observer == observer &&
               std::find(keyPaths.begin(), keyPaths.end(), p.keyPath) != keyPaths.end();
    });
}

void Observable::removeObserver(const void* observer) {
    removePaths([&](const PathObservation& p) { return p.observer == observer; });
}

std::size_t Observable::observationCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_.size();
}

KeyValue Observable::valueForKey(const std::string& key) const {
    std::function<Value()> value;
    std::function<std::shared_ptr<Observable>()> object;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto it = values_.find(key); it != values_.end()) value = it->second;
        if (auto it = objects_.find(key); it != objects_.end()) object = it->second;
    }
    KeyValue kv;
    if (value) kv.value = value();
    if (object) kv.object = object();
    return kv;
}

KeyValue Observable::valueForKeyPath(const std::string& keyPath) const {
    const auto segments = splitPath(keyPath);
    std::shared_ptr<Observable> held;
    const Observable* obj = this;
    Value inside;  // set once the path has entered a plain dictionary value
    bool inValue = false;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        KeyValue kv;
        if (inValue) {
            const Value* v = inside.find(segments[i]);
            if (!v) return {};
            kv.value = *v;
        } else {
            kv = obj->valueForKey(segments[i]);
        }
        if (i + 1 == segments.size()) return kv;
        if (kv.object) {
            held = kv.object;
            obj = held.get();
        } else if (kv.value.isDictionary()) {
            inside = std::move(kv.value);
            inValue = true;
        } else {
            return {};
        }
    }
    return {};
}

void Observable::willChangeValueForKey(const std::string& key) {
    announce(key, true);
}
void Observable::didChangeValueForKey(const std::string& key) {
    announce(key, false);
}

void Observable::exposeValue(const std::string& key, std::function<Value()> getter) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_[key] = std::move(getter);
}

void Observable::exposeObject(const std::string& key, std::function<std::shared_ptr<Observable>()> getter) {
    std::lock_guard<std::mutex> lock(mutex_);
    objects_[key] = std::move(getter);
}

void Observable::setDependentKey(const std::string& key, const std::vector<std::string>& affectingKeys) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& a : affectingKeys) dependents_[a].insert(key);
}

std::uint64_t Observable::link(const std::string& key, std::function<void(bool)> handler) {
    auto l = std::make_shared<Link>();
    l->id = g_nextId++;
    l->key = key;
    l->handler = std::move(handler);
    std::lock_guard<std::mutex> lock(mutex_);
    links_.push_back(l);
    return l->id;
}

void Observable::unlink(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(links_, [id](const auto& l) {
        if (l->id != id) return false;
        l->active = false;
        return true;
    });
}

void Observable::announce(const std::string& key, bool prior) {
    std::vector<std::shared_ptr<Link>> snapshot;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The key, then every key that follows from it (directly or through others).
        std::vector<std::string> keys{key};
        std::set<std::string> seen{key};
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (auto it = dependents_.find(keys[i]); it != dependents_.end())
                for (const auto& d : it->second)
                    if (seen.insert(d).second) keys.push_back(d);
        for (const auto& k : keys)
            for (const auto& l : links_)
                if (l->key == k) snapshot.push_back(l);
    }
    for (const auto& l : snapshot)
        if (l->active) l->handler(prior);
}

Value ObservableDictionary::objectForKey(const std::string& key) const {
    std::lock_guard<std::mutex> lock(dictMutex_);
    auto it = dict_.find(key);
    return it == dict_.end() ? Value() : it->second;
}

void ObservableDictionary::setObject(const std::string& key, const Value& value) {
    willChangeValueForKey(key);
    {
        std::lock_guard<std::mutex> lock(dictMutex_);
        if (value.isNull())
            dict_.erase(key);
        else
            dict_[key] = value;
    }
    didChangeValueForKey(key);
}

void ObservableDictionary::setDictionary(const Value::Dictionary& d) {
    std::vector<std::string> changed;
    {
        std::lock_guard<std::mutex> lock(dictMutex_);
        for (const auto& [key, value] : dict_) {
            auto it = d.find(key);
            if (it == d.end() || !(it->second == value)) changed.push_back(key);
        }
        for (const auto& [key, value] : d)
            if (!dict_.count(key)) changed.push_back(key);
    }
    for (const auto& key : changed) willChangeValueForKey(key);
    {
        std::lock_guard<std::mutex> lock(dictMutex_);
        dict_ = d;
    }
    for (const auto& key : changed) didChangeValueForKey(key);
}

Value::Dictionary ObservableDictionary::dictionary() const {
    std::lock_guard<std::mutex> lock(dictMutex_);
    return dict_;
}

std::size_t ObservableDictionary::count() const {
    std::lock_guard<std::mutex> lock(dictMutex_);
    return dict_.size();
}

KeyValue ObservableDictionary::valueForKey(const std::string& key) const {
    return KeyValue{objectForKey(key), nullptr};
}

}  // namespace platform
