#pragma once

#include <chrono>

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

}  // namespace devio::timing
