#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json_fwd.hpp>

// The registry file's place and the exceptions of its accesses.
namespace vaclient {

class RegistryFileAccess : public std::runtime_error {
  public:
    RegistryFileAccess() : std::runtime_error("can't access registry file") {}
};
class RegistryFileRead : public std::runtime_error {
  public:
    RegistryFileRead() : std::runtime_error("error reading registry file") {}
};

// The user data folder ("~/Library/Application Support/Velmora/vaclient/" on the host), made
// when missing; ends with "/".
std::string GetHomeDir();
// The registry file in the user data folder.
std::string registryFilePath();
inline constexpr const char* kLegacyRegistry = "/Users/Shared/.vornshrd/registry.json";
// Copies the legacy registry file into the user data folder when the user has none yet.
void MigrateSettings(const std::string& legacyHostPath);
// A new random id: lower-case 8-4-4-4-12 hexadecimal, 36 characters.
std::string guidval();
// The text form of a value: a text as it is, a number as the digits of its unsigned 64-bit value,
// anything else empty.
std::string jsonval(const nlohmann::json& value);
// A text that is a decimal number that fits 64 bits.
bool isDecimalNumber(const std::string& text);

}  // namespace vaclient
