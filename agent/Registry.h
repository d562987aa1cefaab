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
// when missing and made (or brought to) 0700, the user's own; ends with "/". A folder that cannot be
// made so (a link, another account's) is told once and its files are refused (openOwnFile).
std::string GetHomeDir();
// Opens (with O_CREAT in `flags`: makes, 0600) a file of the user data folder, which it first makes
// the user's own and closed to others as GetHomeDir does (-1 with errno EACCES when it cannot be).
// Never through a link and never waiting: anything but a regular file is refused with a line (errno
// EINVAL). A file of another account, or one others may write, is no file of the user's: it is kept
// aside with a line and a new one opened in its place. What others could read is made 0600.
int openOwnFile(const std::string& hostPath, int flags);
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
