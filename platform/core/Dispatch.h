#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/core/Clock.h"

namespace platform {

class RunLoop;

enum class QueuePriority { High = 0, Default = 1, Low = 2, Background = 3 };

// Dispatch queues. The main queue runs its blocks on the main run loop; a serial queue owns one
// thread with a run loop of its own; the global queues share a small pool of worker threads that
// take higher priorities first. Delayed blocks and timer sources wait on the platform clock, so a
// virtual clock moves them without real waiting.
class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
  public:
    using Block = std::function<void()>;
    using duration = Clock::duration;

    virtual ~DispatchQueue() = default;
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    static DispatchQueue& main();
    static DispatchQueue& global(QueuePriority priority = QueuePriority::Default);
    static std::shared_ptr<DispatchQueue> createSerial(std::string label);

    virtual void async(Block block) = 0;
    // Runs the block on the queue after a span of the platform clock.
    void asyncAfter(duration delay, Block block);
    // Runs the block on the queue and waits for it; runs it in place when already on the queue.
    void sync(const Block& block);
    // Whether the calling code runs on this queue.
    virtual bool isCurrent() const = 0;
    const std::string& label() const { return label_; }

  protected:
    explicit DispatchQueue(std::string label) : label_(std::move(label)) {}

  private:
    friend class DispatchTimer;
    // The run loop that holds this queue's timers, and whether its blocks run there directly.
    virtual std::shared_ptr<RunLoop> timerLoop() const = 0;
    virtual bool runsOnTimerLoop() const = 0;
    std::string label_;
};

// A timer source: after a start delay, then every interval (zero: once), on its queue. The
// leeway is the lateness the owner allows; the source never fires early.
class DispatchTimer {
  public:
    using Block = std::function<void()>;
    using duration = Clock::duration;

    DispatchTimer(DispatchQueue& queue, Block handler);
    ~DispatchTimer();  // cancels
    DispatchTimer(const DispatchTimer&) = delete;
    DispatchTimer& operator=(const DispatchTimer&) = delete;

    // Starts (or restarts with new times).
    void schedule(duration start, duration interval = duration::zero(), duration leeway = duration::zero());
    // Stops for good; a firing already queued does not run. Safe from any thread and the handler.
    void cancel();
    bool isCancelled() const;
    duration interval() const;
    duration leeway() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// Once-only initialisation (singletons made on first use from any thread).
using OnceFlag = std::once_flag;
template <class F>
void dispatchOnce(OnceFlag& flag, F&& f) {
    std::call_once(flag, std::forward<F>(f));
}

}  // namespace platform
