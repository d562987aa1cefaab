#pragma once

#include <cstdint>

// Receiver of a remote's battery readings: the battery bridge calls it for the reading taken at each
// connection and for every battery notification, on the main thread.
class ZR1000EventsProtocol {
  public:
    virtual ~ZR1000EventsProtocol() = default;
    virtual void onBatteryLevelStatus(std::int16_t level, std::int16_t nextLevel, std::int16_t status) = 0;
};
