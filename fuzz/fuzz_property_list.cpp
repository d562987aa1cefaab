// Property-list files (preferences, settings, "ble_pids.xml", the system version file) come from
// disk: arbitrary bytes must parse to a value or to nothing, within the reader's bounds whatever the
// nesting or the sharing of binary objects, parsed in place or from a copy alike, and whatever parses
// and is written again in either form must read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/core/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    auto value = platform::parsePropertyList(bytes);
    // Parsed in the bytes' own buffer (a file read whole), the same: compared by their bytes, as a
    // NaN is no value's equal.
    const auto inPlace = platform::parsePropertyList(std::vector<std::uint8_t>(bytes));
    if (inPlace.has_value() != value.has_value() ||
        (value && platform::serializePropertyList(*inPlace, platform::PropertyListFormat::Binary) !=
                      platform::serializePropertyList(*value, platform::PropertyListFormat::Binary)))
        std::abort();
    if (value) {
        for (auto format : {platform::PropertyListFormat::Xml, platform::PropertyListFormat::Binary}) {
            const auto written = platform::serializePropertyList(*value, format);
            if (!written.empty() && !platform::parsePropertyList(written)) std::abort();
        }
    }
    return 0;
}
