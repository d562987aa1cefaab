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
    if (thread_ && !halfElapsed_.load()) return false;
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
    thread_ = std::make_unique<std::thread>([this, ms] { period(ms); });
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

void Timer::period(int ms) {
    const auto half = timing::scaled_ms(ms / 2);
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopFlag_) {
        halfElapsed_ = true;
        return;
    }
    auto deadline = std::chrono::steady_clock::now() + half;
    if (cv_.wait_until(lock, deadline, [this] { return stopFlag_; })) {
        halfElapsed_ = true;
        return;
    }
    halfElapsed_ = true;
    deadline = std::chrono::steady_clock::now() + half;
    if (cv_.wait_until(lock, deadline, [this] { return stopFlag_; })) return;
    const int id = id_;
    produce([id](ITimer::TimerEvent* s) { s->onTimerEvent(id); }, "Timer::TimerEvent::onTimerEvent");
}

}  // namespace devio
