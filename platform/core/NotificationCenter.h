#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/Value.h"

namespace platform {

class RunLoop;

// One notification: a name, the posting object (identity only, used for filtering), an object
// that is a plain value (a number or text posted as the object) and the user-info dictionary.
struct Notification {
    std::string name;
    const void* object = nullptr;
    Value objectValue;
    Value userInfo;
};

// Handle of one registration; removeObserver(token) ends it.
struct ObserverToken {
    std::uint64_t id = 0;
    explicit operator bool() const { return id != 0; }
};

// The process-local notification centre. Delivery is synchronous on the posting thread, in the
// order observers were added, unless an observer asked for a run loop, in which case its handler
// is performed there (at once when the post already runs on that loop's thread). An observer
// removed while a post is being delivered is not called again, not even by that post.
class NotificationCenter {
  public:
    using Handler = std::function<void(const Notification&)>;

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    static NotificationCenter& defaultCenter();

    // name empty: every name; object null: every sender. observer is an identity used by the
    // removeObserver(observer, ...) forms and may be null.
    ObserverToken addObserver(const void* observer, std::string name, const void* object, Handler handler,
                              std::shared_ptr<RunLoop> deliverOn = nullptr);
    void removeObserver(ObserverToken token);
    // Removes the observer's registrations, all of them or those for one name (and sender).
    void removeObserver(const void* observer);
    void removeObserver(const void* observer, const std::string& name, const void* object = nullptr);

    void post(const Notification& notification);
    void post(std::string name, const void* object = nullptr, Value userInfo = {});

    std::size_t observerCount() const;
    void resetForTesting();

  private:
    struct Entry;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
    std::uint64_t nextId_ = 1;
};

}  // namespace platform
