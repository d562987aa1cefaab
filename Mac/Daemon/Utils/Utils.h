#pragma once

#include <cstdint>

// Small system requests of the application.
class Utils {
  public:
    // Sends an Apple event of class 'aevt' with this id (a four-character code, 'rrst' to restart
    // for example) to the system process (serial number 0, 1); answers 0 or the send status.
    static std::int32_t MDSendAppleEventToSystemProcess(std::uint32_t eventId);
};
