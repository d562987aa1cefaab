#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// A point where a worker thread waits until the test lets it go on. Tests hold it by shared_ptr,
// captured by value in the hook the worker calls, so the gate lives as long as a thread can reach
// it; and they open it with an `OpenOnExit` guard, so a test that ends early (a failed assertion's
// return) never leaves the worker waiting and the fixture's join of that worker hanging.
class Gate {
  public:
    void open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // Called by the worker: counts the arrival, then waits until the gate is open.
    void pass() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++arrivals_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    // Called by the test: whether a worker has come to the gate, waiting at most `bound` of real time.
    bool waitForArrival(std::chrono::milliseconds bound = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, bound, [this] { return arrivals_ > 0; });
    }
    int arrivals() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return arrivals_;
    }
    bool isOpen() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return open_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int arrivals_ = 0;
};

// Opens its gate when the scope ends, whichever way it ends.
class OpenOnExit {
  public:
    explicit OpenOnExit(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    ~OpenOnExit() { gate_->open(); }
    OpenOnExit(const OpenOnExit&) = delete;
    OpenOnExit& operator=(const OpenOnExit&) = delete;

  private:
    std::shared_ptr<Gate> gate_;
};

// Runs `f` when the scope ends, whichever way it ends: hooks a test put into shared code are taken
// out again even after a failed assertion, so none of them reaches into the next test.
class AtScopeExit {
  public:
    explicit AtScopeExit(std::function<void()> f) : f_(std::move(f)) {}
    ~AtScopeExit() {
        if (f_) f_();
    }
    AtScopeExit(const AtScopeExit&) = delete;
    AtScopeExit& operator=(const AtScopeExit&) = delete;

  private:
    std::function<void()> f_;
};
