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

}  // namespace platform
