#pragma once

#include <sys/stat.h>

#include <stdexcept>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/core/RaisedRights.h"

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
// The user data folder (or another folder of the agent's) opened as GetHomeDir makes it; invalid when
// it cannot be made so, which is told once per folder and reason.
platform::raised::UniqueFd openOwnFolder(std::string hostFolder);
// Opens (with O_CREAT in `flags`: makes, 0600) the file `name` of the open folder `folder` (its host
// path `folderPath` names it in the lines told). Never through a link and never waiting: a folder in
// its place is refused with a line (errno EINVAL). Anything else that is not a regular file of the
// user's alone (a link, a pipe, another account's file, one others may write, one of several hard
// links to one file) is no file of the user's: it is kept aside as "<name>.corrupt" with a line and
// the name opened again (-1 with errno ENOENT when nothing is made in its place). What others could
// read is made 0600.
int openOwnFileAt(int folder, const std::string& folderPath, const std::string& name, int flags);
// openOwnFileAt for a file of the user data folder, which it first opens as openOwnFolder does (-1
// with errno EACCES when it cannot be).
int openOwnFile(const std::string& hostPath, int flags);
// Why a file is not the user's alone: another account's, or one of several names of one file; empty
// when it is.
std::string whyNotOwnAlone(const struct stat& st);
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
