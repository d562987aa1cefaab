#include "Timer.h"

#include <chrono>

#include "TimeHook.h"

namespace devio {

Timer::~Timer() {
    std::lock_guard<std::mutex> guard(control_);
    stopLocked();
}

bool Timer::start(int ms) {
    std::lock_guard<std::mutex> guard(control_);
    startLocked(ms);
    return true;
}

bool Timer::start_if_inactive(int ms) {
    std::lock_guard<std::mutex> guard(control_);
    // Decided by the clock, not by how far the thread has got: the first half is over at its
    // deadline whether or not the thread has woken up yet.
    if (thread_ && !halfElapsed_.load() && timing::now() < halfDeadline_) return false;
    startLocked(ms);
    return true;
}

bool Timer::stop() {
    std::lock_guard<std::mutex> guard(control_);
    stopLocked();
    return true;
}

void Timer::startLocked(int ms) {
    stopLocked();
    halfElapsed_ = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopFlag_ = false;
    }
    // Both deadlines are fixed now, on the caller's clock reading.
    const auto half = timing::scaled_ms(ms / 2);
    halfDeadline_ = timing::now() + std::chrono::duration_cast<timing::time_point::duration>(half);
    const auto end = halfDeadline_ + std::chrono::duration_cast<timing::time_point::duration>(half);
    thread_ = std::make_unique<std::thread>([this, first = halfDeadline_, end] { period(first, end); });
}

void Timer::stopLocked() {
    if (!thread_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopFlag_ = true;
    }
    cv_.notify_all();
    if (thread_->get_id() == std::this_thread::get_id())
        thread_->detach();  // stopped from its own event handler: the thread ends by itself
    else
        thread_->join();
    thread_.reset();
}

void Timer::period(timing::time_point firstHalf, timing::time_point end) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto stopped = [this] { return stopFlag_; };
        if (stopFlag_ || timing::wait_until(cv_, lock, firstHalf, stopped)) {
            halfElapsed_ = true;
            return;
        }
        halfElapsed_ = true;
        if (timing::wait_until(cv_, lock, end, stopped)) return;
    }
    // Raised without the timer's lock, so that a handler may stop or restart this timer. The
    // timer stays alive for the call even when a handler drops its last owner.
    const auto keep = weak_from_this().lock();
    if (!keep) return;
    const int id = id_;
    produce([id](ITimer::TimerEvent* s) { s->onTimerEvent(id); }, "Timer::TimerEvent::onTimerEvent");
}

}  // namespace devio
