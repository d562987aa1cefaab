// String tables ("Localizable.strings") are read from the bundle on disk: arbitrary bytes must
// parse to a table or to an error, never crash or hang.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/StringsFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    std::string error;
    platform::parseStringsFile(bytes, &error);
    return 0;
}
