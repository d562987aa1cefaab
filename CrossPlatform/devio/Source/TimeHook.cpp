#include "TimeHook.h"

#include <atomic>
#include <thread>
#include <utility>

namespace devio::timing {

namespace {
std::atomic<double> g_scale{1.0};
std::atomic<bool> g_manual{false};
std::atomic<std::chrono::steady_clock::rep> g_manualNow{0};
std::atomic<double> g_replyScale{0.0};
thread_local bool t_peerSilent = false;

std::chrono::nanoseconds scaled_by(std::chrono::nanoseconds d, double s) {
    if (s == 1.0) return d;
    return std::chrono::nanoseconds(static_cast<long long>(static_cast<double>(d.count()) * s));
}
}  // namespace

void set_scale(double s) { g_scale.store(s > 0 ? s : 1.0); }
double scale() { return g_scale.load(); }

std::chrono::nanoseconds scaled(std::chrono::nanoseconds d) { return scaled_by(d, g_scale.load()); }

void set_reply_timeout_scale(double s) { g_replyScale.store(s > 0 ? s : 0.0); }

std::chrono::nanoseconds reply_timeout_ms(long long ms) {
    const double s = g_replyScale.load();
    return s > 0 ? scaled_by(std::chrono::milliseconds(ms), s) : scaled_ms(ms);
}

void peer_stays_silent() {
    if (g_replyScale.load() > 0) t_peerSilent = true;
}

bool take_peer_silence() { return std::exchange(t_peerSilent, false); }

void sleep_ms(long long ms) {
    auto d = scaled_ms(ms);
    if (d.count() > 0) std::this_thread::sleep_for(d);
}

time_point now() {
    if (!g_manual.load()) return std::chrono::steady_clock::now();
    return time_point(std::chrono::steady_clock::duration(g_manualNow.load()));
}

void set_manual(bool on) {
    if (on && !g_manual.load())
        g_manualNow.store(std::chrono::steady_clock::now().time_since_epoch().count());
    g_manual.store(on);
}

bool manual() { return g_manual.load(); }

void advance(std::chrono::nanoseconds d) {
    g_manualNow.fetch_add(std::chrono::duration_cast<std::chrono::steady_clock::duration>(d).count());
}

void detail::wait_slice(std::condition_variable& cv, std::unique_lock<std::mutex>& lock) {
    cv.wait_for(lock, std::chrono::milliseconds(1));
}

}  // namespace devio::timing
