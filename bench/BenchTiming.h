#pragma once
// What the latency benchmarks share: medians in microseconds and the bare two-thread ping-pong
// their medians are set against.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

inline double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Two threads, one mutex and condition variable: the least a request/reply between threads costs.
// Reports "median_us" and returns it.
inline double barePingPong(benchmark::State& state) {
    std::mutex m;
    std::condition_variable cv;
    bool request = false, reply = false, stop = false;
    std::thread responder([&] {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            cv.wait(lock, [&] { return request || stop; });
            if (stop) return;
            request = false;
            reply = true;
            cv.notify_all();
        }
    });
    std::vector<double> samples;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::unique_lock<std::mutex> lock(m);
        request = true;
        cv.notify_all();
        cv.wait(lock, [&] { return reply; });
        reply = false;
        lock.unlock();
        const auto t = Clock::now() - t0;
        samples.push_back(us(t));
        state.SetIterationTime(std::chrono::duration<double>(t).count());
    }
    {
        std::lock_guard<std::mutex> lock(m);
        stop = true;
    }
    cv.notify_all();
    responder.join();
    const double m50 = median(samples);
    state.counters["median_us"] = m50;
    return m50;
}

}  // namespace bench
