#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace devio::timing {

// The library keeps its fixed time-outs and delays in milliseconds; every wait goes through
// scaled() so that tests can shrink them (set_scale(0.001) turns 3000 ms into 3 ms) instead of
// changing the constants. Production leaves the scale at 1.
void set_scale(double scale);
double scale();
std::chrono::nanoseconds scaled(std::chrono::nanoseconds d);
inline std::chrono::nanoseconds scaled_ms(long long ms) { return scaled(std::chrono::milliseconds(ms)); }
// Sleeps for a scaled number of milliseconds.
void sleep_ms(long long ms);

// Reply time-outs. A test may scale them apart from the other waits, so that they stay long enough
// for any answer on a loaded machine while delays stay short; a simulated peer that will not answer a
// command says so on the thread that wrote it (peer_stays_silent), and the reply wait that follows on
// that thread then ends as a time-out at once. With no reply scale set (0, the default) reply
// time-outs follow scale() and a peer's silence is not recorded.
void set_reply_timeout_scale(double scale);
std::chrono::nanoseconds reply_timeout_ms(long long ms);
void peer_stays_silent();
// Whether a peer said so on this thread since the last call; clears it.
bool take_peer_silence();

// Time of the library's timers. Real (the steady clock) unless a test switches to manual time,
// which stands still until advance() moves it: a timer then fires exactly when the test says so,
// however loaded the machine is.
using time_point = std::chrono::steady_clock::time_point;
time_point now();
void set_manual(bool manual);
bool manual();
void advance(std::chrono::nanoseconds d);
inline void advance_ms(long long ms) { advance(std::chrono::milliseconds(ms)); }

namespace detail {
// One slice of a wait in manual time: returns on a notification or after a short real pause.
void wait_slice(std::condition_variable& cv, std::unique_lock<std::mutex>& lock);
}

// Waits on cv (lock held) until pred() holds or now() reaches the deadline; the result of pred().
template <class Pred>
bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, time_point deadline, Pred pred) {
    if (!manual()) return cv.wait_until(lock, deadline, pred);
    while (!pred()) {
        if (now() >= deadline) return pred();
        detail::wait_slice(cv, lock);
    }
    return true;
}

}  // namespace devio::timing
