#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/hid/HIDSystem.h"

// A failed idle-time read: the name says which step failed, the reason says how.
class IdleTimeException : public std::runtime_error {
  public:
    IdleTimeException(std::string name, const std::string& reason)
        : std::runtime_error(reason), name_(std::move(name)) {}
    const std::string& name() const { return name_; }

  private:
    std::string name_;
};

// How long the user has not touched keyboard or pointer, from the HID system's "HIDIdleTime".
class IdleTime {
  public:
    // Throws IdleTimeException when the HID system cannot be reached.
    IdleTime();
    ~IdleTime();
    IdleTime(const IdleTime&) = delete;
    IdleTime& operator=(const IdleTime&) = delete;

    // Nanoseconds; throws IdleTimeException when the property cannot be read.
    std::uint64_t timeIdle() const;
    // timeIdle / 2^30: seconds, slightly under-counted.
    std::uint64_t secondsIdle() const { return timeIdle() >> 30; }

  private:
    platform::hid::mach_port_t masterPort_ = 0;
    platform::hid::io_iterator_t iter_ = 0;
    platform::hid::io_registry_entry_t service_ = 0;
};
