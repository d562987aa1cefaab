#pragma once

#include <cstdint>
#include <vector>

// Apple events sent to other processes of the simulated desktop: each send is recorded, and answers
// the status a test sets (0, delivered, by default).
namespace platform::desktop {

// A four-character code as the event's class and id carry it ('aevt' is 0x61657674).
constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
    return std::uint32_t(std::uint8_t(code[0])) << 24 | std::uint32_t(std::uint8_t(code[1])) << 16 |
           std::uint32_t(std::uint8_t(code[2])) << 8 | std::uint32_t(std::uint8_t(code[3]));
}

struct AppleEvent {
    std::uint32_t eventClass = 0;
    std::uint32_t eventId = 0;
    // The target's process serial number.
    std::uint32_t processHigh = 0;
    std::uint32_t processLow = 0;
    bool operator==(const AppleEvent&) const = default;
};

// Records the event; answers the send status.
int sendAppleEvent(const AppleEvent& event);
std::vector<AppleEvent> appleEventsSent();
void setAppleEventSendStatus(int status);
void resetAppleEventsForTesting();

}  // namespace platform::desktop
