#include "TimeHook.h"

#include <atomic>
#include <thread>

namespace devio::timing {

namespace {
std::atomic<double> g_scale{1.0};
}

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

}  // namespace devio::timing
