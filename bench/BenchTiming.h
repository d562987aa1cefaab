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
// One round trip is two hand-offs, each a condition-variable wake-up of a sleeping thread.
class PingPong {
  public:
    PingPong() : responder_([this] { respond(); }) {}
    ~PingPong() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        cv_.notify_all();
        responder_.join();
    }
    PingPong(const PingPong&) = delete;
    PingPong& operator=(const PingPong&) = delete;

    Clock::duration roundTrip() {
        const auto t0 = Clock::now();
        std::unique_lock<std::mutex> lock(m_);
        request_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return reply_; });
        reply_ = false;
        lock.unlock();
        return Clock::now() - t0;
    }

  private:
    void respond() {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            cv_.wait(lock, [&] { return request_ || stop_; });
            if (stop_) return;
            request_ = false;
            reply_ = true;
            cv_.notify_all();
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    bool request_ = false, reply_ = false, stop_ = false;
    std::thread responder_;  // last: starts once the state above exists
};

// Round trips back to back. Reports "median_us" and returns it.
inline double barePingPong(benchmark::State& state) {
    PingPong pingPong;
    std::vector<double> samples;
    for (auto _ : state) {
        const auto t = pingPong.roundTrip();
        samples.push_back(us(t));
        state.SetIterationTime(std::chrono::duration<double>(t).count());
    }
    const double m50 = median(samples);
    state.counters["median_us"] = m50;
    return m50;
}

}  // namespace bench
