#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Velmora::Utils::String::CompareVersion {

// The parts of a version text cut at the separator; the first hyphen counts as a full stop.
std::vector<std::string> SplitVersion(std::string version, char separator);

// -1 when first is older, 0 when equal, 1 when newer. Parts compare as unsigned numbers; the
// shorter list is padded with the filler part.
std::int32_t CompareVersion(std::string first, std::string second, char separator, const std::string& filler,
                            const std::function<std::uint32_t(std::string)>& converter);
// Parts separated by full stops, padded with "0", each read as atoi reads it.
std::int32_t CompareVersion(std::string first, std::string second);

}  // namespace Velmora::Utils::String::CompareVersion
