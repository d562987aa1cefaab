#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "Events.h"
#include "ITimer.h"
#include "TimeHook.h"

namespace devio {

// One-shot timer: each period runs on a thread of its own and raises TimerEvent with the id.
// start, start_if_inactive, stop and destruction may come from different threads, and from an
// immediate TimerEvent handler of the same timer (the event is raised without the timer's locks).
// stop() and destruction from another thread wait for a handler that is running. Always made with
// std::make_shared.
class Timer : public ITimer, public Producer<ITimer::TimerEvent>, public std::enable_shared_from_this<Timer> {
public:
    explicit Timer(int id) : id_(id) {}
    ~Timer() override;

    bool start_if_inactive(int ms) override;
    bool start(int ms) override;
    bool stop() override;

    int id() const { return id_; }

private:
    void period(timing::time_point firstHalf, timing::time_point end);
    void startLocked(int ms);
    void stopLocked();

    const int id_;
    std::mutex control_;  // serialises start/stop/destruction
    std::unique_ptr<std::thread> thread_;
    bool stopFlag_ = false;
    std::atomic<bool> halfElapsed_{false};
    timing::time_point halfDeadline_{};  // guarded by control_
    std::mutex mutex_;
    std::condition_variable cv_;
};

}  // namespace devio
