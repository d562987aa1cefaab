#pragma once

#include <memory>
#include <mutex>

// The one process-wide object of T, made on first use by make(); tests drop it so that the next
// use makes it afresh (a new process, in effect).
template <class T>
class ResettableSingleton {
  public:
    template <class Make>
    static T& instance(Make make) {
        std::lock_guard lock(mutex_);
        if (!object_) object_ = make();
        return *object_;
    }
    static void reset() {
        std::lock_guard lock(mutex_);
        object_.reset();
    }

  private:
    static inline std::mutex mutex_;
    static inline std::unique_ptr<T> object_;
};
