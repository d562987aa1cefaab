// The detached ".sig" file as the server sends it: hexadecimal text, last byte first. Whatever it
// holds, the decoded signature is the hexadecimal decoding reversed, and the bytes written out as
// hexadecimal again decode to the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Mac/VornMgrUpdater/AuthenticateData.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::uint8_t> bytes = demalu::decodeHexText(text);
    std::vector<std::uint8_t> reversed = demalu::decodeSignatureText(text);
    std::reverse(reversed.begin(), reversed.end());
    if (reversed != bytes) std::abort();

    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    if (demalu::decodeHexText(hex) != bytes) std::abort();
    return 0;
}
