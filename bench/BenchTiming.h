#pragma once
// What the latency benchmarks share: medians in microseconds, and the bare two-thread ping-pong
// their medians are set against, sampled beside them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/RunLoop.h"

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

// Sets a latency against the bare ping-pong fairly. Back-to-back round trips keep both threads and
// their cores hot, and their median then swings several times over from run to run with what else
// the machine does; a latency measured after a pause starts from sleeping threads instead. So every
// measured sample gets a ping-pong round trip of its own, both after the same pause: the pause,
// one round trip, then the sample (a few microseconds later). Machine load and idle states weigh on
// both alike, and the ratio of their medians holds still between runs.
class PairedLatency {
  public:
    // The pause runs the caller's main run loop, so that work the last sample left behind (a
    // key-up, a queued tail) is done before the next pair.
    explicit PairedLatency(std::chrono::microseconds pause = std::chrono::milliseconds(2)) : pause_(pause) {}

    // One pair: the pause, a ping-pong round trip, then `measure()`, which returns the duration of
    // the path it took. Keeps both samples and sets the iteration's manual time to the measured one.
    template <class Measure>
    Clock::duration sample(benchmark::State& state, Measure&& measure) {
        platform::RunLoop::main()->runFor(pause_);
        bare_.push_back(us(pingPong_.roundTrip()));
        const Clock::duration t = measure();
        samples_.push_back(us(t));
        state.SetIterationTime(std::chrono::duration<double>(t).count());
        return t;
    }

    // "median_us" (the measured path), "bare_median_us" (the ping-pong) and "x_bare" (their ratio).
    void report(benchmark::State& state) const {
        const double m = median(samples_), b = median(bare_);
        state.counters["median_us"] = m;
        state.counters["bare_median_us"] = b;
        if (b > 0) state.counters["x_bare"] = m / b;
    }

  private:
    std::chrono::microseconds pause_;
    PingPong pingPong_;
    std::vector<double> samples_, bare_;
};

}  // namespace bench
