// Lines that outside input can cause at any rate: the first at once, then at most one per interval
// with the count of those not told, and what is left when the throttle goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/Log.h"
#include "support/VirtualClockTest.h"

using namespace std::chrono_literals;

class LogThrottleTest : public VirtualClockTest {
  protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        platform::setLogSink([this](platform::LogLevel, std::string_view line) { lines_.emplace_back(line); });
    }
    void TearDown() override {
        platform::setLogSink(nullptr);
        VirtualClockTest::TearDown();
    }
    std::vector<std::string> lines_;
};

TEST_F(LogThrottleTest, AFloodGivesTheFirstLineThenOneCountPerInterval) {
    {
        platform::LogThrottle throttle(5s);
        for (int i = 0; i < 20000; ++i) throttle.log(platform::LogLevel::Warning, "bad " + std::to_string(i));
        EXPECT_EQ(lines_, (std::vector<std::string>{"bad 0"}));
        clock_->advance(4999ms);
        throttle.log(platform::LogLevel::Warning, "bad 20000");
        EXPECT_EQ(lines_.size(), 1u);
        clock_->advance(1ms);
        throttle.log(platform::LogLevel::Warning, "bad 20001");
        ASSERT_EQ(lines_.size(), 2u);
        EXPECT_EQ(lines_[1], "bad 20001 (and 20000 more like it since the last report)");
        // Quiet for a while: the next line is told at once, with nothing to count.
        clock_->advance(1h);
        throttle.log(platform::LogLevel::Warning, "bad again");
        EXPECT_EQ(lines_.back(), "bad again");
        throttle.log(platform::LogLevel::Warning, "bad one more");
        throttle.log(platform::LogLevel::Warning, "bad last");
        EXPECT_EQ(lines_.size(), 3u);
    }
    ASSERT_EQ(lines_.size(), 4u);
    EXPECT_EQ(lines_[3], "bad last (and 1 more like it since the last report)");
}
