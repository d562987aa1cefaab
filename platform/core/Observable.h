#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/core/Value.h"

namespace platform {

// Key-value observation for the application's own objects. An object derives from Observable,
// exposes its observable keys with getters (plain values, or other observable objects that key
// paths walk through) and announces changes with will/did-change. Observers register for a key
// or a dotted key path; a path follows a replaced intermediate object.

enum ObservingOptions : unsigned {
    kObserveNew = 1,      // the change carries the new value
    kObserveOld = 2,      // the change carries the value before it
    kObserveInitial = 4,  // the observer is called once at registration with the current value
};

struct KeyValueChange {
    Value newValue;  // null when not asked for, when absent, or when the path ends at an object
    Value oldValue;
    bool initial = false;
};

class Observable;
class PathObservation;

// What a key answers: a plain value or an observable object.
struct KeyValue {
    Value value;
    std::shared_ptr<Observable> object;
};

struct ObservationToken {
    std::uint64_t id = 0;
    explicit operator bool() const { return id != 0; }
};

class Observable : public std::enable_shared_from_this<Observable> {
  public:
    using Callback = std::function<void(const std::string& keyPath, const KeyValueChange& change)>;

    Observable() = default;
    virtual ~Observable();
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    // observer is an identity for the removeObserver(observer, ...) forms and may be null.
    ObservationToken addObserver(const void* observer, const std::string& keyPath, unsigned options,
                                 Callback callback);
    // The same registration for several paths (one callback, told which path changed).
    std::vector<ObservationToken> addObserver(const void* observer, const std::vector<std::string>& keyPaths,
                                              unsigned options, const Callback& callback);
    // Safe inside a delivery: a removed observer is not called again, not even by that change.
    void removeObserver(ObservationToken token);
    void removeObserver(const void* observer, const std::string& keyPath);
    void removeObserver(const void* observer, const std::vector<std::string>& keyPaths);
    void removeObserver(const void* observer);
    std::size_t observationCount() const;

    // The value of a key, or of a dotted path through observable objects and dictionaries.
    virtual KeyValue valueForKey(const std::string& key) const;
    KeyValue valueForKeyPath(const std::string& keyPath) const;

    // Manual change announcements around a change of the key's value.
    void willChangeValueForKey(const std::string& key);
    void didChangeValueForKey(const std::string& key);
    template <class F>
    void changeValueForKey(const std::string& key, F&& change) {
        willChangeValueForKey(key);
        change();
        didChangeValueForKey(key);
    }

  protected:
    void exposeValue(const std::string& key, std::function<Value()> getter);
    void exposeObject(const std::string& key, std::function<std::shared_ptr<Observable>()> getter);
    // Declares that key's value follows from the affecting keys: their changes are announced as
    // changes of key too.
    void setDependentKey(const std::string& key, const std::vector<std::string>& affectingKeys);

  private:
    friend class PathObservation;
    struct Link;
    // Internal per-key registrations: called before (prior) and after each change of the key.
    std::uint64_t link(const std::string& key, std::function<void(bool prior)> handler);
    void unlink(std::uint64_t id);
    void announce(const std::string& key, bool prior);
    void removePaths(const std::function<bool(const PathObservation&)>& which);

    mutable std::mutex mutex_;
    std::map<std::string, std::function<Value()>> values_;
    std::map<std::string, std::function<std::shared_ptr<Observable>()>> objects_;
    std::map<std::string, std::set<std::string>> dependents_;
    std::vector<std::shared_ptr<Link>> links_;
    std::vector<std::shared_ptr<PathObservation>> paths_;
};

// A mutable dictionary whose keys can be observed; shared by the objects that change it in place.
class ObservableDictionary : public Observable {
  public:
    explicit ObservableDictionary(Value::Dictionary initial = {}) : dict_(std::move(initial)) {}
    static std::shared_ptr<ObservableDictionary> create(Value::Dictionary initial = {}) {
        return std::make_shared<ObservableDictionary>(std::move(initial));
    }

    Value objectForKey(const std::string& key) const;
    // A null value removes the key. Observers of the key are told of every store.
    void setObject(const std::string& key, const Value& value);
    void removeObject(const std::string& key) { setObject(key, Value()); }
    // Replaces the contents; observers of every key that changed are told.
    void setDictionary(const Value::Dictionary& d);
    Value::Dictionary dictionary() const;
    std::size_t count() const;

    KeyValue valueForKey(const std::string& key) const override;

  private:
    mutable std::mutex dictMutex_;
    Value::Dictionary dict_;
};

}  // namespace platform
