#pragma once

// Property lists whose top dictionary holds, under "deep", arrays nested until the innermost one
// (empty) sits at `depth` (the top dictionary is at depth 0). The XML form nests elements, the
// binary form objects each holding one reference to the next. `depth` is 1 or more.

#include <cstddef>
#include <cstdint>
#include <string>

enum class PropertyListForm { Xml, Binary };

inline std::string deepXmlPropertyList(std::size_t depth) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>deep</key>";
    out.reserve(out.size() + depth * 15 + 32);
    for (std::size_t i = 1; i < depth; ++i) out += "<array>";
    out += "<array/>";
    for (std::size_t i = 1; i < depth; ++i) out += "</array>";
    return out + "</dict></plist>\n";
}

inline std::string deepBinaryPropertyList(std::size_t depth) {
    // Objects: 0 the dictionary, 1 its key, 2 ... depth + 1 the arrays.
    const std::uint64_t objects = depth + 2;
    auto widthFor = [](std::uint64_t largest) {
        unsigned width = 1;
        while (width < 8 && largest >> (8 * width) != 0) ++width;
        return width;
    };
    auto bigEndian = [](std::string& out, std::uint64_t value, unsigned width) {
        for (unsigned i = width; i-- > 0;) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    const unsigned refWidth = widthFor(objects - 1);
    std::string out = "bplist00";
    std::uint64_t largestOffset = 0;
    std::string table;
    auto begin = [&]() {
        largestOffset = out.size();
        bigEndian(table, out.size(), 8);
    };
    begin();
    out += '\xD1';  // a dictionary of one entry
    bigEndian(out, 1, refWidth);
    bigEndian(out, 2, refWidth);
    begin();
    out +=
        "\x54"
        "deep";
    for (std::uint64_t index = 2; index < objects; ++index) {
        begin();
        const bool innermost = index + 1 == objects;
        out += innermost ? '\xA0' : '\xA1';
        if (!innermost) bigEndian(out, index + 1, refWidth);
    }
    const unsigned offsetWidth = widthFor(largestOffset);
    const std::uint64_t tableAt = out.size();
    for (std::size_t i = 0; i < table.size(); i += 8) {
        std::uint64_t offset = 0;
        for (std::size_t b = 0; b < 8; ++b) offset = (offset << 8) | static_cast<std::uint8_t>(table[i + b]);
        bigEndian(out, offset, offsetWidth);
    }
    out.append(6, '\0');
    out += static_cast<char>(offsetWidth);
    out += static_cast<char>(refWidth);
    bigEndian(out, objects, 8);
    bigEndian(out, 0, 8);  // the top object
    bigEndian(out, tableAt, 8);
    return out;
}

inline std::string deepPropertyList(PropertyListForm form, std::size_t depth) {
    return form == PropertyListForm::Xml ? deepXmlPropertyList(depth) : deepBinaryPropertyList(depth);
}
