#include "platform/core/Utf16.h"

namespace platform {

void appendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

namespace {

// Calls `f` with each code point of `units` UTF-16 units at `p`, an unpaired surrogate as U+FFFD.
template <class F>
void forEachCodePoint(const std::uint8_t* p, std::size_t units, bool bigEndian, F&& f) {
    auto unit = [&](std::size_t i) -> std::uint32_t {
        return bigEndian ? (std::uint32_t{p[2 * i]} << 8 | p[2 * i + 1])
                         : (std::uint32_t{p[2 * i + 1]} << 8 | p[2 * i]);
    };
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint32_t u = unit(i);
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
            const std::uint32_t low = unit(i + 1);
            if (low >= 0xDC00 && low < 0xE000) {
                f(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        f(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
    }
}

}  // namespace

std::string utf8FromUtf16(const std::uint8_t* p, std::size_t units, bool bigEndian) {
    std::string out;
    out.reserve(units);
    forEachCodePoint(p, units, bigEndian, [&](std::uint32_t c) { appendUtf8(out, c); });
    return out;
}

std::size_t utf8LengthOfUtf16(const std::uint8_t* p, std::size_t units, bool bigEndian) {
    std::size_t length = 0;
    forEachCodePoint(p, units, bigEndian, [&](std::uint32_t c) {
        length += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    });
    return length;
}

namespace {
// The code point at `i`, moving `i` past it; false at bytes that are not UTF-8 (an overlong form, a
// surrogate, past U+10FFFF, a sequence cut short).
bool nextCodePoint(std::string_view s, std::size_t& i, std::uint32_t& c) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    std::size_t n = 0;
    if (b < 0x80) {
        c = b, n = 1;
    } else if ((b & 0xE0) == 0xC0) {
        c = b & 0x1F, n = 2;
    } else if ((b & 0xF0) == 0xE0) {
        c = b & 0x0F, n = 3;
    } else if ((b & 0xF8) == 0xF0) {
        c = b & 0x07, n = 4;
    } else {
        return false;
    }
    if (s.size() - i < n) return false;
    for (std::size_t k = 1; k < n; ++k) {
        const auto t = static_cast<std::uint8_t>(s[i + k]);
        if ((t & 0xC0) != 0x80) return false;
        c = (c << 6) | (t & 0x3F);
    }
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLeast[n] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return false;
    i += n;
    return true;
}
}  // namespace

bool utf16FromUtf8(std::string_view s, std::vector<std::uint16_t>& out) {
    out.clear();
    for (std::size_t i = 0; i < s.size();) {
        std::uint32_t c = 0;
        if (!nextCodePoint(s, i, c)) return false;
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<std::uint16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<std::uint16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<std::uint16_t>(c));
        }
    }
    return true;
}

std::size_t utf8Length(std::string_view text) {
    std::size_t i = 0;
    // ASCII runs are the common case: a byte at a time without decoding.
    for (std::uint32_t c = 0; i < text.size();) {
        if (static_cast<std::uint8_t>(text[i]) < 0x80)
            ++i;
        else if (!nextCodePoint(text, i, c))
            break;
    }
    return i;
}

}  // namespace platform
