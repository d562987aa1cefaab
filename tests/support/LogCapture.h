#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Log.h"

// Collects log lines of one test (the bus thread logs too, hence the lock).
class LogCapture {
  public:
    LogCapture() {
        platform::setLogSink([this](platform::LogLevel, std::string_view line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~LogCapture() { platform::setLogSink(nullptr); }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    std::size_t count(const std::string& part) const {
        std::size_t n = 0;
        for (const auto& l : lines())
            if (l.find(part) != std::string::npos) ++n;
        return n;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};
