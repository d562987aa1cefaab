// Property-list files ("ble_pids.xml", the system version file) come from disk: arbitrary bytes
// must parse to a value or to nothing, and whatever parses must serialise again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/core/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    if (auto value = platform::parsePropertyList(bytes)) {
        platform::serializePropertyList(*value, platform::PropertyListFormat::Xml);
        platform::serializePropertyList(*value, platform::PropertyListFormat::Binary);
    }
    return 0;
}
