#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/core/Clock.h"
#include "platform/core/RunLoop.h"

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
    std::shared_ptr<platform::VirtualClock> clock_;
};
