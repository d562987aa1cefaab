#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Whole-file helpers on host paths (see hostPath()).
bool readFile(const std::string& hostFile, std::vector<std::uint8_t>& out);
// Writes to a temporary file beside the target, flushes it and renames it over the target, so a
// reader sees the old file or the new one, never a part. The temporary is removed on failure.
bool writeFileAtomically(const std::string& hostFile, const std::vector<std::uint8_t>& bytes,
                         unsigned mode = 0644);
// Sets the extended attribute "user.<name>" of a file or folder (Linux keeps a user's own
// attributes in the user namespace), without following a final link. False when it cannot be
// set, for instance on a file system that keeps no extended attributes (FAT).
bool setUserExtendedAttribute(const std::string& hostPath, const std::string& name,
                              const std::vector<std::uint8_t>& value);

}  // namespace platform
