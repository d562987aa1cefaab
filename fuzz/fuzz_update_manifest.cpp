// A downloaded package's manifest as the update controller reads it, from any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Updates/PZDFUManifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto m = PZDFUManifest::initWithText(std::string(reinterpret_cast<const char*>(data), size));
    // A valid manifest always names the firmware; the dotted text always has three numbers.
    if (m.isValid && (!m.name || *m.name != PZDFUManifest::kFirmwareName)) std::abort();
    // Text that was read always gives a dotted version.
    if (!m.dottedVersion) std::abort();
    std::size_t dots = 0;
    for (char c : *m.dottedVersion) dots += c == '.';
    if (dots != 2) std::abort();
    return 0;
}
