#include "TimeHook.h"

#include <atomic>
#include <thread>

namespace devio::timing {

namespace {
std::atomic<double> g_scale{1.0};
std::atomic<bool> g_manual{false};
std::atomic<std::chrono::steady_clock::rep> g_manualNow{0};
}  // namespace

void set_scale(double s) { g_scale.store(s > 0 ? s : 1.0); }
double scale() { return g_scale.load(); }

std::chrono::nanoseconds scaled(std::chrono::nanoseconds d) {
    const double s = g_scale.load();
    if (s == 1.0) return d;
    return std::chrono::nanoseconds(static_cast<long long>(static_cast<double>(d.count()) * s));
}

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
