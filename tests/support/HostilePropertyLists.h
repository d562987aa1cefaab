#pragma once

// Property lists built to be refused, and files exactly at the reader's bounds: nesting, sharing in
// the binary form (an object referred to many times), widths the binary form does not allow, and
// XML whose tags hold quotes or brackets. Each is a few hundred bytes to a few megabytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// `value` big-endian in `width` bytes; a width above 8 has zeros in front.
inline std::string bigEndianBytes(std::uint64_t value, unsigned width) {
    std::string out;
    for (unsigned i = width; i-- > 0;) out += static_cast<char>(i < 8 ? (value >> (8 * i)) & 0xFF : 0);
    return out;
}

// A binary property list of these objects (object 0 the top one), offsets `offsetWidth` bytes wide
// and the trailer naming `refWidth` as the references' width (the objects hold their references
// already written in it).
inline std::string binaryPropertyList(const std::vector<std::string>& objects, unsigned offsetWidth,
                                      unsigned refWidth) {
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(out.size());
        out += object;
    }
    const std::uint64_t table = out.size();
    for (auto offset : offsets) out += bigEndianBytes(offset, offsetWidth);
    out.append(6, '\0');
    out += static_cast<char>(offsetWidth);
    out += static_cast<char>(refWidth);
    out += bigEndianBytes(objects.size(), 8);
    out += bigEndianBytes(0, 8);
    out += bigEndianBytes(table, 8);
    return out;
}

// The smallest width that holds `largest`.
inline unsigned bigEndianWidth(std::uint64_t largest) {
    unsigned width = 1;
    while (width < 8 && (largest >> (8 * width)) != 0) ++width;
    return width;
}

// A binary array or dictionary marker with its member count (the count after the marker when it is
// 15 or more, as an integer object `countWidth` bytes wide).
inline std::string binaryContainerMarker(char kind, std::uint64_t count, unsigned countWidth = 0) {
    if (count < 15 && countWidth == 0) return std::string(1, static_cast<char>(kind << 4 | count));
    if (countWidth == 0) countWidth = count <= 0xFF ? 1 : count <= 0xFFFF ? 2 : count <= 0xFFFFFFFF ? 4 : 8;
    const char exponent = countWidth == 1   ? 0
                          : countWidth == 2 ? 1
                          : countWidth == 4 ? 2
                          : countWidth == 8 ? 3
                                            : 4;
    return std::string(1, static_cast<char>(kind << 4 | 0x0F)) + static_cast<char>(0x10 | exponent) +
           bigEndianBytes(count, countWidth);
}

// Arrays nested `levels` deep in the binary form, each holding one reference to the next, with
// the widths given (a width above 8 holds the value in its last 8 bytes).
inline std::string wideBinaryChain(std::size_t levels, unsigned offsetWidth, unsigned refWidth,
                                   unsigned countWidth = 0) {
    std::vector<std::string> objects;
    for (std::size_t k = 0; k + 1 < levels; ++k)
        objects.push_back(binaryContainerMarker(0xA, 1, countWidth) + bigEndianBytes(k + 1, refWidth));
    objects.push_back(binaryContainerMarker(0xA, 0, countWidth));
    return binaryPropertyList(objects, offsetWidth, refWidth);
}

// Object k (below `levels`) holds two references to object k + 1, as an array or as a dictionary
// of keys "a" and "b"; object `levels` is `true`. Read out, it is a tree of 2^(levels + 1) - 1
// values from a few hundred bytes.
inline std::string sharedBinaryChain(std::size_t levels, bool dictionary) {
    const std::size_t keyA = levels + 1, keyB = levels + 2;
    const unsigned refWidth = bigEndianWidth(keyB);
    std::vector<std::string> objects;
    for (std::size_t k = 0; k < levels; ++k) {
        const auto next = bigEndianBytes(k + 1, refWidth);
        objects.push_back(dictionary ? binaryContainerMarker(0xD, 2) + bigEndianBytes(keyA, refWidth) +
                                           bigEndianBytes(keyB, refWidth) + next + next
                                     : binaryContainerMarker(0xA, 2) + next + next);
    }
    objects.push_back("\x09");
    objects.push_back(
        "\x51"
        "a");
    objects.push_back(
        "\x51"
        "b");
    return binaryPropertyList(objects, 2, refWidth);
}

// `levels` nested XML arrays after a tag that holds `inTag` ("'", "[") in place of an attribute,
// or after `prologue` (a document type declaration).
inline std::string deepXmlAfter(const std::string& prologue, const std::string& inTag,
                                std::size_t levels = 200'000) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + prologue +
                      "<plist version=\"1.0\"><array " + inTag + ">";
    out.reserve(out.size() + levels * 15 + 32);
    for (std::size_t i = 0; i < levels; ++i) out += "<array>";
    for (std::size_t i = 0; i <= levels; ++i) out += "</array>";
    return out + "</plist>\n";
}

// A binary text object: one byte per character, or UTF-16 when `utf16` (`text` then holds the
// units' bytes, big-endian).
inline std::string binaryText(const std::string& text, bool utf16 = false) {
    return binaryContainerMarker(utf16 ? 0x6 : 0x5, utf16 ? text.size() / 2 : text.size()) + text;
}

// Preferences as a binary dictionary: "ShowTimer" true and "list", an array referring `references`
// times to one object (`object`, as binaryText makes it).
inline std::string preferencesReferringTo(const std::string& object, std::size_t references) {
    // Objects: 0 the dictionary, 1 and 2 its keys, 3 the array, 4 true, 5 the object.
    std::string list = binaryContainerMarker(0xA, references);
    list.append(references, '\x05');
    return binaryPropertyList({binaryContainerMarker(0xD, 2) + "\x01\x02\x04\x03", binaryText("ShowTimer"),
                               binaryText("list"), list, "\x09", object},
                              4, 1);
}

struct HostilePropertyList {
    std::string what;
    std::string bytes;
};

// Files that once reached a recursive reader, or expanded without bound: every one is refused.
inline std::vector<HostilePropertyList> hostilePropertyLists() {
    std::vector<HostilePropertyList> files = {
        {"XML: a quote inside a tag, then 200,000 arrays", deepXmlAfter("", "'")},
        {"XML: a bracket inside a tag, then 200,000 arrays", deepXmlAfter("", "[")},
        {"XML: a document type holding a quote, then 200,000 arrays",
         deepXmlAfter("<!DOCTYPE plist [<!-- ' -->]>\n", "")},
        {"binary: references 16 bytes wide, 100,000 arrays", wideBinaryChain(100'000, 4, 16)},
        {"binary: offsets 16 bytes wide, 100,000 arrays", wideBinaryChain(100'000, 16, 4)},
        {"binary: member counts 16 bytes wide, 100,000 arrays", wideBinaryChain(100'000, 4, 4, 16)},
    };
    for (std::size_t levels : {20, 24, 32})
        for (bool dictionary : {false, true})
            files.push_back({"binary: " + std::to_string(levels) +
                                 (dictionary ? " dictionaries" : " arrays") + " each holding the next twice",
                             sharedBinaryChain(levels, dictionary)});
    return files;
}
