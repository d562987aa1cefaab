// The package manifest reader on any bytes.
#include <cstddef>
#include <cstdint>

#include "Mac/VornMgrUpdater/ManifestFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto manifest = demalu::ManifestFileReader::readBuffer(data, size);
    if (!manifest) __builtin_trap();
    return 0;
}
