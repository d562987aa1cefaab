// Two version texts (split at the first zero byte) compared both ways: the order is antisymmetric.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Updates/CompareVersion.h"

using Velmora::Utils::String::CompareVersion::CompareVersion;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto zero = text.find('\0');
    const std::string a = text.substr(0, zero), b = zero == std::string::npos ? std::string() : text.substr(zero + 1);
    const int ab = CompareVersion(a, b), ba = CompareVersion(b, a);
    if (ab != -ba || CompareVersion(a, a) != 0) std::abort();
    return 0;
}
