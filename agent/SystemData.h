#pragma once

#include <nlohmann/json_fwd.hpp>

namespace vaclient {

// Adds "vorn": {"a": [one object per device the device library lists]}.
void getDevioData(nlohmann::json& document);
// The name of a device-type code of the device-name feature.
const char* deviceTypeName(unsigned code);
// Ends the device library's use by the agent (before the process exits).
void shutdownDeviceData();
// Drops the library's state so that the next collection starts afresh (tests).
void resetDeviceDataForTesting();

}  // namespace vaclient
