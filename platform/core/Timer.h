#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/core/Clock.h"
#include "platform/core/RunLoop.h"

namespace platform {

// A run-loop timer: fires on the loop it is scheduled on, once or repeating, until invalidated.
// The loop keeps a scheduled timer (and so its block and target) alive until it is invalid;
// invalidating releases the block and target.
class Timer : public std::enable_shared_from_this<Timer> {
  public:
    using Block = std::function<void(Timer&)>;
    using duration = Clock::duration;

    // Scheduled on the calling thread's run loop.
    static std::shared_ptr<Timer> scheduled(duration interval, bool repeats, Block block);
    static std::shared_ptr<Timer> scheduledOn(const std::shared_ptr<RunLoop>& loop, duration interval,
                                              bool repeats, Block block);
    // Target and method: the timer holds the target until it is invalidated.
    template <class T>
    static std::shared_ptr<Timer> scheduled(duration interval, std::shared_ptr<T> target,
                                            void (T::*method)(Timer&), bool repeats) {
        return scheduled(interval, repeats,
                         [target = std::move(target), method](Timer& t) { ((*target).*method)(t); });
    }

    // Fires now; a one-shot timer is invalid afterwards, a repeating one keeps its schedule.
    void fire();
    void invalidate();
    bool isValid() const { return valid_.load(); }
    bool repeats() const { return repeats_; }
    duration timeInterval() const { return interval_; }

    Timer(duration interval, bool repeats, Block block)
        : interval_(interval), repeats_(repeats), block_(std::move(block)) {}

  private:
    void onFire();
    const duration interval_;
    const bool repeats_;
    Block block_;
    std::atomic<bool> valid_{true};
    std::mutex mutex_;
    std::weak_ptr<RunLoop> loop_;
    RunLoop::TimerId id_ = 0;
};

// Performs a block on the calling thread's run loop after a delay (zero: the next turn of the
// loop). A request is named by a target and a selector text so that it can be cancelled.
void performAfterDelay(const void* target, const std::string& selector, Clock::duration delay,
                       std::function<void()> block);
// Drops the target's pending requests on the calling thread's run loop: those with the selector,
// or all of them when the selector is empty.
void cancelPreviousPerformRequests(const void* target, const std::string& selector = {});

}  // namespace platform
