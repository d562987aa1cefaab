#include "platform/core/Clock.h"

#include <atomic>
#include <thread>

#include "platform/core/RunLoop.h"

namespace platform {

void RealClock::sleepFor(duration d) {
    if (d > duration::zero()) std::this_thread::sleep_for(d);
}

VirtualClock::VirtualClock() : now_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1)) {
    // 2026-01-01 00:00:00 UTC, so tests that read the calendar see a fixed date.
    setWallTime(std::chrono::system_clock::time_point{} + std::chrono::seconds(1767225600));
}

std::chrono::system_clock::time_point VirtualClock::wallNow() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return wallAtZero_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(now_.time_since_epoch());
}

void VirtualClock::setWallTime(std::chrono::system_clock::time_point t) {
    std::lock_guard<std::mutex> lock(mutex_);
    wallAtZero_ = t - std::chrono::duration_cast<std::chrono::system_clock::duration>(now_.time_since_epoch());
}

Clock::time_point VirtualClock::now() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
}

void VirtualClock::advance(duration d) {
    if (d <= duration::zero()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ += d;
    }
    RunLoop::wakeAll();
}

bool VirtualClock::moveTo(time_point t) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (t <= now_) return false;
    now_ = t;
    return true;
}

void VirtualClock::advanceTo(time_point t) {
    if (moveTo(t)) RunLoop::wakeAll();
}

namespace {
struct ClockSlot {
    std::mutex mutex;
    std::shared_ptr<Clock> clock = std::make_shared<RealClock>();
};
// Never destroyed: run-loop threads still running while the process exits read the clock.
ClockSlot& slot() {
    static auto* s = new ClockSlot();
    return *s;
}
}  // namespace

std::shared_ptr<Clock> clockPtr() {
    std::lock_guard<std::mutex> lock(slot().mutex);
    return slot().clock;
}

Clock& clock() {
    // The pointer is replaced only by tests between runs; the object lives as long as a holder.
    return *clockPtr();
}

void setClock(std::shared_ptr<Clock> c) {
    std::lock_guard<std::mutex> lock(slot().mutex);
    slot().clock = c ? std::move(c) : std::make_shared<RealClock>();
}

}  // namespace platform
