#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "support/LogCapture.h"

// Records what an observer received.
struct Received {
    std::vector<platform::DistributedNotification> list;
    platform::DistributedNotificationCenter::Handler handler() {
        return [this](const platform::DistributedNotification& n) { list.push_back(n); };
    }
};

// Fresh main run loop and a private log per test; names carry the process id, because tests of
// several processes may share one session bus.
class IpcTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::RunLoop::main()->resetForTesting(); }
    void TearDown() override { platform::RunLoop::main()->resetForTesting(); }
    std::string name(const std::string& suffix) const {
        return "test." + std::to_string(::getpid()) + "." +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + "." + suffix;
    }
    bool runUntil(const std::function<bool()>& predicate) {
        return platform::RunLoop::main()->runUntil(predicate, std::chrono::seconds(30));
    }
    LogCapture log_;
};

// A bus address that cannot be reached: the centre works inside the process.
inline constexpr const char* kNoBus = "unix:path=/nonexistent/velmora-test-bus";
