#pragma once

#include <chrono>
#include <string>

// Measures the time a scope takes, from construction to destruction. The measurement is kept
// for a debugger or a later profiler; nothing reads or reports it.
class ScopeTimer {
  public:
    explicit ScopeTimer(std::string name)
        : name_(std::move(name)), start_(std::chrono::steady_clock::now()) {}
    ~ScopeTimer() { elapsed_ = std::chrono::steady_clock::now() - start_; }
    ScopeTimer(const ScopeTimer&) = delete;
    ScopeTimer& operator=(const ScopeTimer&) = delete;

    const std::string& name() const { return name_; }

  private:
    std::string name_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::duration elapsed_{};
};
