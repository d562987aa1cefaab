#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "platform/core/Clock.h"
#include "platform/core/RunLoop.h"

// Runs the main loop in steps of virtual time until `done()` holds; false when it still does not
// after `guard` of real time. Work on other threads takes real time while the virtual clock runs
// ahead, so the guard is real time: it only stops a hang, it never judges speed.
template <typename Done>
bool runVirtualTimeUntil(Done done, std::chrono::milliseconds step = std::chrono::milliseconds(100),
                         std::chrono::seconds guard = std::chrono::seconds(120)) {
    const auto limit = std::chrono::steady_clock::now() + guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        platform::RunLoop::main()->runFor(step);
    }
    return true;
}

// A fixture whose platform clock is virtual and whose main run loop starts and ends empty.
class VirtualClockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clock_ = std::make_shared<platform::VirtualClock>();
        platform::setClock(clock_);
        platform::RunLoop::main()->resetForTesting();
    }
    void TearDown() override {
        platform::RunLoop::main()->resetForTesting();
        platform::setClock(nullptr);
    }
    template <typename Done>
    bool runUntil(Done done, std::chrono::milliseconds step = std::chrono::milliseconds(100),
                  std::chrono::seconds guard = std::chrono::seconds(120)) {
        return runVirtualTimeUntil(done, step, guard);
    }
    std::shared_ptr<platform::VirtualClock> clock_;
};
