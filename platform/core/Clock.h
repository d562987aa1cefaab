#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace platform {

// Time source for code that runs on run loops. Production uses the steady clock; tests install a
// VirtualClock and advance it, so nothing waits for real.
class Clock {
public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    // Wall-clock time; a virtual clock's moves with its virtual time.
    virtual std::chrono::system_clock::time_point wallNow() const = 0;
    // Blocks the caller for d (virtual clocks advance instead of blocking).
    virtual void sleepFor(duration d) = 0;
    virtual bool isVirtual() const { return false; }
};

// A span given in (fractional) seconds, in the clock's own unit.
inline Clock::duration secondsDuration(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

class RealClock final : public Clock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point wallNow() const override { return std::chrono::system_clock::now(); }
    void sleepFor(duration d) override;
};

class VirtualClock final : public Clock {
public:
    VirtualClock();
    time_point now() const override;
    // Starts at 2026-01-01 00:00:00 UTC unless set.
    std::chrono::system_clock::time_point wallNow() const override;
    void setWallTime(std::chrono::system_clock::time_point t);
    void sleepFor(duration d) override { advance(d); }
    bool isVirtual() const override { return true; }
    void advance(duration d);
    void advanceTo(time_point t);
    // Moves the time on to t without waking the run loops (the caller wakes them); whether it moved.
    bool moveTo(time_point t);

private:
    mutable std::mutex mutex_;
    time_point now_;
    // Wall time at virtual time point zero.
    std::chrono::system_clock::time_point wallAtZero_;
};

// The process-wide clock used by run loops and their timers. Code that may run while a test
// replaces the clock (other threads' loops) holds clockPtr() for the duration of its use.
Clock& clock();
std::shared_ptr<Clock> clockPtr();
// Replaces the process-wide clock (tests). Null restores the real clock.
void setClock(std::shared_ptr<Clock> c);

}  // namespace platform
