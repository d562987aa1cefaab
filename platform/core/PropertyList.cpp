#include "platform/core/PropertyList.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <pugixml.hpp>
#include <string_view>
#include <unordered_map>

#include "platform/core/FileUtil.h"
#include "platform/core/KeyedHash.h"
#include "platform/core/Log.h"
#include "platform/core/Paths.h"
#include "platform/core/Utf16.h"

namespace platform {

namespace {

// ---- shared by both forms ------------------------------------------------------------------------

// Why a file is refused when it passes a bound, as its line says.
std::string deeperThanTheBound() {
    return "it nests deeper than " + std::to_string(kPropertyListMaxDepth) + " levels";
}
std::string moreValuesThanTheBound() {
    return "it holds more than " + std::to_string(kPropertyListMaxValues) + " values";
}
std::string moreBytesThanTheBound() {
    return "it holds more than " + std::to_string(kPropertyListMaxExpandedBytes) +
           " bytes of text, keys and data";
}

// Outside text in a refusal's line: its first bytes only.
std::string shown(std::string_view text) {
    constexpr std::size_t kShown = 24;
    return text.size() <= kShown ? std::string(text) : std::string(text.substr(0, kShown)) + "...";
}

// A refused byte of a text, and where it is.
std::string byteAt(std::string_view text, std::size_t at) {
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(text[at]));
    return "the byte " + std::string(byte) + " at " + std::to_string(at) + " of its bytes";
}

// Why a text that is not UTF-8 is refused, in either form and by the writer: the first byte that
// is not, and where.
std::string notUtf8(std::string_view text, std::size_t at) {
    return "a text holds " + byteAt(text, at) + ", which is not UTF-8";
}

// Why a text (a key when `key`) cannot be held in either form, or nothing when it can: it is not
// UTF-8, or a key holds NUL (two keys cut at a NUL could meet).
std::optional<std::string> textRefusal(std::string_view text, bool key) {
    if (key && text.find('\0') != std::string_view::npos) return "a key holds a NUL character";
    if (const auto valid = utf8Length(text); valid != text.size()) return notUtf8(text, valid);
    return std::nullopt;
}

// A reader's refusal: false, with its reason kept (the first one).
class Refusals {
  public:
    bool refuse(std::string reason) {
        if (why_.empty()) why_ = std::move(reason);
        return false;
    }
    const std::string& why() const { return why_; }

  private:
    std::string why_;
};

// What a reading has used of the bounds so far.
struct Budget {
    std::size_t values = 0;
    std::size_t bytes = 0;
    bool takeValue() { return ++values <= kPropertyListMaxValues; }
    bool takeBytes(std::size_t n) {
        if (n > kPropertyListMaxExpandedBytes - bytes) return false;
        bytes += n;
        return true;
    }
};

// Dates: seconds since 2001-01-01T00:00:00Z. The text form names whole seconds from year 1 to 9999.
constexpr double kEarliestTextDate = -63113904000.0;  // 0001-01-01T00:00:00Z
constexpr double kLatestTextDate = 252423993599.0;    // 9999-12-31T23:59:59Z
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kDaysFrom1970To2001 = 11323;

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// The seconds a form can hold: the binary form any real number (a NaN is the reference date, an
// infinity the text form's end), the text form whole seconds of its years.
double datePortableTo(double seconds, PropertyListFormat format) {
    if (std::isnan(seconds)) return 0;
    if (format == PropertyListFormat::Binary && std::isfinite(seconds)) return seconds;
    return std::clamp(std::floor(seconds), kEarliestTextDate, kLatestTextDate);
}

// ---- binary form: reading --------------------------------------------------------------------------

// "bplist00", the objects, the offset table (one offset per object), then a trailer of 32 bytes:
// 6 unused, the offsets' width, the references' width, the object count, the top object's index,
// where the offset table starts. Every width is 1 to 8 bytes; every offset points between the
// header and the table; every reference names an object.
class BinaryReader : public Refusals {
  public:
    explicit BinaryReader(const std::vector<std::uint8_t>& bytes) : p_(bytes.data()), size_(bytes.size()) {}

    std::optional<Value> read() {
        if (!readTrailer()) {
            refuse("malformed binary property list: its trailer names no objects within the file");
            return std::nullopt;
        }
        // What the objects expand to is known before anything is made, so that a few hundred
        // bytes of shared objects standing for millions of values are refused at once; the values
        // are then made within the bounds.
        if (!measure()) {
            refuse("malformed binary property list: an object outside the file or of no known kind");
            return std::nullopt;
        }
        stack_.reserve(kPropertyListMaxDepth + 1);
        Value top;
        if (!enter(topObject_, top)) return malformed();
        while (!stack_.empty()) {
            Frame& frame = stack_.back();
            if (frame.next == frame.count) {
                stack_.pop_back();
                continue;
            }
            const std::uint64_t i = frame.next++;
            Value* slot = nullptr;
            std::uint64_t ref = 0;
            if (frame.dictionary) {
                std::uint64_t keyRef = 0;
                std::string key;
                if (!uintAt(frame.refs + i * refWidth_, refWidth_, keyRef) || !readKey(keyRef, key) ||
                    !uintAt(frame.refs + (frame.count + i) * refWidth_, refWidth_, ref))
                    return malformed();
                slot = &frame.target->mutableDictionary()[std::move(key)];
                *slot = Value();
            } else {
                if (!uintAt(frame.refs + i * refWidth_, refWidth_, ref)) return malformed();
                slot = &frame.target->mutableArray().emplace_back();
            }
            // May add a frame: `frame` is not used after this.
            if (!enter(ref, *slot)) return malformed();
        }
        return top;
    }

  private:
    std::optional<Value> malformed() {
        refuse("malformed binary property list: an object that is not one of its kind");
        return std::nullopt;
    }

    struct Frame {
        Value* target;
        bool dictionary;
        std::uint64_t refs;   // where its references start (a dictionary's keys, then its values)
        std::uint64_t count;  // its members
        std::uint64_t next;
    };
    static constexpr std::size_t kHeader = 8;
    static constexpr std::size_t kTrailer = 32;

    // Big-endian unsigned of `width` bytes at `at`, within the objects and the table. Every width
    // handed in is 8 or less: the trailer's are checked, the others come from markers that allow
    // no more.
    bool uintAt(std::uint64_t at, unsigned width, std::uint64_t& out) const {
        if (at > limit_ || limit_ - at < width) return false;
        out = 0;
        for (unsigned i = 0; i < width; ++i) out = (out << 8) | p_[at + i];
        return true;
    }

    bool readTrailer() {
        if (size_ < kHeader + kTrailer || std::memcmp(p_, "bplist00", kHeader) != 0) return false;
        const std::size_t trailer = size_ - kTrailer;
        limit_ = trailer;
        offsetWidth_ = p_[trailer + 6];
        refWidth_ = p_[trailer + 7];
        if (offsetWidth_ == 0 || offsetWidth_ > 8 || refWidth_ == 0 || refWidth_ > 8) return false;
        auto field = [&](std::size_t at) {
            std::uint64_t v = 0;
            for (int i = 0; i < 8; ++i) v = (v << 8) | p_[at + i];
            return v;
        };
        objects_ = field(trailer + 8);
        topObject_ = field(trailer + 16);
        table_ = field(trailer + 24);
        if (table_ < kHeader || table_ > trailer || objects_ == 0 ||
            objects_ > (trailer - table_) / offsetWidth_ || topObject_ >= objects_)
            return false;
        return true;
    }

    // Where object `index` starts: between the header and the offset table.
    bool objectAt(std::uint64_t index, std::uint64_t& at) const {
        return index < objects_ && uintAt(table_ + index * offsetWidth_, offsetWidth_, at) && at >= kHeader &&
               at < table_;
    }

    // The member count of the object at `at` (its marker's low nibble, or 0xF and an integer
    // object of 1 to 8 bytes after it), where its contents start, and that `unit` bytes per
    // member fit before the offset table.
    bool contentsOf(std::uint64_t at, std::uint64_t unit, std::uint64_t& count,
                    std::uint64_t& contents) const {
        count = p_[at] & 0x0F;
        contents = at + 1;
        if (count == 0x0F) {
            if (contents >= table_ || (p_[contents] >> 4) != 0x1 || (p_[contents] & 0x0F) > 3) return false;
            const unsigned width = 1u << (p_[contents] & 0x0F);
            if (!uintAt(contents + 1, width, count)) return false;
            contents += 1 + width;
        }
        return contents <= table_ && count <= (table_ - contents) / unit;
    }

    // What an object expands to: values and bytes of texts and data (as Budget counts them), and
    // the nesting below it.
    struct Size {
        std::uint64_t values = 1;
        std::uint64_t bytes = 0;
        int height = 0;
    };

    // The bytes a text or data object counts for, 0 for other leaves: a text as the UTF-8 it is read
    // into, as the XML reader and the writer count it.
    bool leafBytes(std::uint64_t at, std::uint64_t& bytes) const {
        const unsigned kind = p_[at] >> 4;
        std::uint64_t contents = 0;
        bytes = 0;
        if (kind != 0x4 && kind != 0x5 && kind != 0x6) return true;
        if (!contentsOf(at, kind == 0x6 ? 2 : 1, bytes, contents)) return false;
        if (kind == 0x6) bytes = utf8LengthOfUtf16(p_ + contents, static_cast<std::size_t>(bytes), true);
        return true;
    }

    // Walks the objects from the top one, each container's references once (a container reached
    // again answers what it expanded to the first time), along a path of at most
    // kPropertyListMaxDepth + 1 containers: false when they nest too deeply (an object holding
    // itself nests without end) or expand beyond the bounds.
    bool measure() {
        struct Walk {
            std::uint64_t object, refs, count, next;
            bool dictionary;
            Size size;
        };
        // Containers, at most one per value, by the index the file gives them.
        std::unordered_map<std::uint64_t, Size, KeyedHasher> measured;
        std::vector<Walk> path;
        path.reserve(kPropertyListMaxDepth + 1);
        auto add = [this](Size& to, const Size& from) {
            to.values += from.values;
            to.bytes += from.bytes;
            to.height = std::max(to.height, from.height + 1);
            if (to.values > kPropertyListMaxValues) return refuse(moreValuesThanTheBound());
            if (to.bytes > kPropertyListMaxExpandedBytes) return refuse(moreBytesThanTheBound());
            return true;
        };
        // Measures object `index` at depth path.size() into `size`, or starts walking it.
        auto open = [&](std::uint64_t index, Size& size, bool& walking) {
            walking = false;
            const auto depth = static_cast<int>(path.size());
            if (auto it = measured.find(index); it != measured.end()) {
                size = it->second;
                return depth + size.height <= kPropertyListMaxDepth || refuse(deeperThanTheBound());
            }
            std::uint64_t at = 0;
            // An object holding itself nests without end.
            if (depth > kPropertyListMaxDepth) return refuse(deeperThanTheBound());
            if (!objectAt(index, at)) return false;
            const unsigned kind = p_[at] >> 4;
            if (kind != 0xA && kind != 0xC && kind != 0xD) {
                size = Size{};
                return leafBytes(at, size.bytes);
            }
            const bool dictionary = kind == 0xD;
            std::uint64_t count = 0, contents = 0;
            if (!contentsOf(at, (dictionary ? 2u : 1u) * refWidth_, count, contents)) return false;
            path.push_back(Walk{index, contents, count, 0, dictionary, Size{}});
            walking = true;
            return true;
        };
        Size top;
        bool walking = false;
        if (!open(topObject_, top, walking)) return false;
        while (!path.empty()) {
            Walk& walk = path.back();
            if (walk.next == walk.count) {
                const Size done = walk.size;
                const std::uint64_t object = walk.object;
                path.pop_back();
                measured.emplace(object, done);
                if (!path.empty() && !add(path.back().size, done)) return false;
                continue;
            }
            const std::uint64_t i = walk.next++;
            std::uint64_t ref = 0;
            if (walk.dictionary) {
                std::uint64_t keyRef = 0, keyAt = 0;
                Size key{0, 0, -1};
                if (!uintAt(walk.refs + i * refWidth_, refWidth_, keyRef) || !objectAt(keyRef, keyAt) ||
                    !leafBytes(keyAt, key.bytes) || !add(walk.size, key) ||
                    !uintAt(walk.refs + (walk.count + i) * refWidth_, refWidth_, ref))
                    return false;
            } else if (!uintAt(walk.refs + i * refWidth_, refWidth_, ref)) {
                return false;
            }
            Size child;
            // May add a walk: `walk` is not used after this.
            if (!open(ref, child, walking)) return false;
            if (!walking && !add(path.back().size, child)) return false;
        }
        return true;
    }

    // A text object (ASCII, or UTF-16 per character); false for any other object. An ASCII text
    // holding a byte of 0x80 or more is refused, as the XML form refuses bytes that are not UTF-8:
    // read, it could be written as neither form.
    bool readString(std::uint64_t at, std::string& out) {
        const unsigned kind = p_[at] >> 4;
        if (kind != 0x5 && kind != 0x6) return false;
        const std::uint64_t unit = kind == 0x6 ? 2 : 1;
        std::uint64_t count = 0, contents = 0;
        if (!contentsOf(at, unit, count, contents)) return false;
        if (kind == 0x6) {
            out = utf8FromUtf16(p_ + contents, static_cast<std::size_t>(count), true);
            return true;
        }
        out.assign(reinterpret_cast<const char*>(p_ + contents), static_cast<std::size_t>(count));
        const auto high = std::find_if(out.begin(), out.end(), [](char c) { return c & 0x80; });
        return high == out.end() || refuse("malformed binary property list: an ASCII text holds " +
                                           byteAt(out, static_cast<std::size_t>(high - out.begin())));
    }

    // A dictionary key: a text without NUL (two keys cut at a NUL could meet).
    bool readKey(std::uint64_t ref, std::string& key) {
        std::uint64_t at = 0;
        if (!objectAt(ref, at) || !readString(at, key)) return false;
        return key.find('\0') == std::string::npos || refuse("a key holds a NUL character");
    }

    // Reads object `index` into `slot`: a leaf at once, a container as a new frame whose members
    // the loop in read() fills. measure() has walked the objects, so that this stays within the
    // bounds.
    bool enter(std::uint64_t index, Value& slot) {
        std::uint64_t at = 0;
        if (!objectAt(index, at)) return false;
        const std::uint8_t marker = p_[at];
        const unsigned low = marker & 0x0F;
        std::uint64_t bits = 0;
        switch (marker >> 4) {
            case 0x0:
                if (marker == 0x08 || marker == 0x09) {
                    slot = Value(marker == 0x09);
                    return true;
                }
                if (marker != 0x00) return false;
                slot = Value();
                return true;
            case 0x1: {
                // 1, 2 and 4 bytes are unsigned, 8 bytes signed; 16 bytes (an unsigned above the
                // signed range) keep their low 8 bytes.
                if (low > 4) return false;
                const unsigned width = 1u << low;
                if (!uintAt(at + 1 + (width == 16 ? 8 : 0), std::min(width, 8u), bits)) return false;
                slot = Value(static_cast<long long>(bits));
                return true;
            }
            case 0x2: {
                if (low == 2) {
                    if (!uintAt(at + 1, 4, bits)) return false;
                    const auto word = static_cast<std::uint32_t>(bits);
                    float f = 0;
                    std::memcpy(&f, &word, sizeof f);
                    slot = Value(static_cast<double>(f));
                    return true;
                }
                if (low != 3 || !uintAt(at + 1, 8, bits)) return false;
                double d = 0;
                std::memcpy(&d, &bits, sizeof d);
                slot = Value(d);
                return true;
            }
            case 0x3: {
                if (marker != 0x33 || !uintAt(at + 1, 8, bits)) return false;
                double d = 0;
                std::memcpy(&d, &bits, sizeof d);
                slot = Value(Value::Date{d});
                return true;
            }
            case 0x4: {
                std::uint64_t count = 0, contents = 0;
                if (!contentsOf(at, 1, count, contents)) return false;
                slot = Value(Value::Data(p_ + contents, p_ + contents + count));
                return true;
            }
            case 0x5:
            case 0x6: {
                std::string text;
                if (!readString(at, text)) return false;
                slot = Value(std::move(text));
                return true;
            }
            case 0x8:
                // A keyed archive's reference: nothing this program stores; read as no value.
                if (low > 7 || !uintAt(at + 1, low + 1, bits)) return false;
                slot = Value();
                return true;
            case 0xA:
            case 0xC:
            case 0xD: {
                const bool dictionary = (marker >> 4) == 0xD;
                std::uint64_t count = 0, contents = 0;
                if (!contentsOf(at, (dictionary ? 2u : 1u) * refWidth_, count, contents)) return false;
                if (dictionary) {
                    slot = Value(Value::Dictionary{});
                } else {
                    Value::Array items;
                    items.reserve(static_cast<std::size_t>(count));
                    slot = Value(std::move(items));
                }
                if (count == 0) return true;
                stack_.push_back(Frame{&slot, dictionary, contents, count, 0});
                return true;
            }
            default:
                return false;
        }
    }

    const std::uint8_t* p_;
    std::size_t size_;
    std::uint64_t limit_ = 0;  // where the trailer starts
    unsigned offsetWidth_ = 0;
    unsigned refWidth_ = 0;
    std::uint64_t objects_ = 0;
    std::uint64_t topObject_ = 0;
    std::uint64_t table_ = 0;
    std::vector<Frame> stack_;
};

// ---- XML form: reading -------------------------------------------------------------------------------

bool isXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isXmlSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isXmlSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Decimal or 0x-hexadecimal, with a sign; an unsigned above the signed range keeps its bits.
bool parseInteger(std::string_view s, std::int64_t& out) {
    s = trimmed(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    if (s.empty() || error != std::errc() || end != s.data() + s.size()) return false;
    if (negative) {
        if (magnitude > std::uint64_t{1} << 63) return false;
        out = static_cast<std::int64_t>(0 - magnitude);
    } else {
        out = static_cast<std::int64_t>(magnitude);
    }
    return true;
}

bool parseReal(std::string_view s, double& out) {
    s = trimmed(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && error == std::errc() && end == s.data() + s.size();
}

// "YYYY-MM-DDTHH:MM:SSZ".
bool parseDate(std::string_view s, double& seconds) {
    s = trimmed(s);
    if (s.size() != 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' ||
        s[19] != 'Z')
        return false;
    auto number = [&](std::size_t at, std::size_t digits, unsigned& v) {
        const auto [end, error] = std::from_chars(s.data() + at, s.data() + at + digits, v);
        return error == std::errc() && end == s.data() + at + digits &&
               std::isdigit(static_cast<unsigned char>(s[at]));
    };
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day) || !number(11, 2, hour) ||
        !number(14, 2, minute) || !number(17, 2, second) || year == 0 || month < 1 || month > 12 || day < 1 ||
        day > 31 || hour > 23 || minute > 59 || second > 60)
        return false;
    const std::int64_t days = daysFromCivil(year, month, day) - kDaysFrom1970To2001;
    seconds = static_cast<double>(days * kSecondsPerDay + hour * 3600 + minute * 60 + second);
    return true;
}

bool parseBase64(std::string_view s, Value::Data& out) {
    out.clear();
    std::uint32_t bits = 0;
    int have = 0, padding = 0;
    for (char c : s) {
        if (isXmlSpace(c)) continue;
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=') {
            ++padding;
            continue;
        } else
            return false;
        if (padding) return false;  // data after the padding
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        if (++have == 4) {
            out.push_back(static_cast<std::uint8_t>(bits >> 16));
            out.push_back(static_cast<std::uint8_t>(bits >> 8));
            out.push_back(static_cast<std::uint8_t>(bits));
            bits = 0;
            have = 0;
        }
    }
    if (have == 1 || padding > 2) return false;
    if (have == 2) out.push_back(static_cast<std::uint8_t>(bits >> 4));
    if (have == 3) {
        out.push_back(static_cast<std::uint8_t>(bits >> 10));
        out.push_back(static_cast<std::uint8_t>(bits >> 2));
    }
    return true;
}

// The most elements a property list's XML form holds: <plist>, each value and each key.
constexpr std::size_t kMostXmlElements = 2 * kPropertyListMaxValues + 1;

// The code units of an XML document as the parser reads them: one, two or four bytes each, up to
// the first that is zero (the parser ends the document there); 0 past the end.
class XmlUnits {
  public:
    XmlUnits(const std::uint8_t* bytes, std::size_t size, unsigned width, bool bigEndian)
        : bytes_(bytes), width_(width), bigEndian_(bigEndian) {
        if (width == 1) {
            const void* nul = size ? std::memchr(bytes, 0, size) : nullptr;
            size_ = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - bytes) : size;
        } else {
            while (size_ < size / width && unit(size_) != 0) ++size_;
        }
    }
    std::size_t size() const { return size_; }
    char32_t operator[](std::size_t at) const { return at < size_ ? unit(at) : 0; }
    bool at(std::size_t from, std::string_view ascii) const {
        for (std::size_t i = 0; i < ascii.size(); ++i)
            if ((*this)[from + i] != static_cast<unsigned char>(ascii[i])) return false;
        return true;
    }
    // The position of the first `ascii` from `from`, or npos.
    std::size_t find(std::string_view ascii, std::size_t from) const {
        if (width_ == 1) {
            // One byte a unit: the bytes' own search.
            const std::string_view all(reinterpret_cast<const char*>(bytes_), size_);
            return all.find(ascii, from);
        }
        for (; from < size_; ++from)
            if (at(from, ascii)) return from;
        return std::string_view::npos;
    }

  private:
    char32_t unit(std::size_t at) const {
        char32_t value = 0;
        for (unsigned i = 0; i < width_; ++i)
            value |= static_cast<char32_t>(bytes_[at * width_ + i])
                     << (8 * (bigEndian_ ? width_ - 1 - i : i));
        return value;
    }

    const std::uint8_t* bytes_;
    std::size_t size_ = 0;
    unsigned width_;
    bool bigEndian_;
};

// The elements an XML document holds, counted from its code units without building its tree, up
// to just past `most`. Every "<" of the content that starts no end tag, comment, CDATA section,
// processing instruction or document type opens an element (or makes the document malformed);
// comments, CDATA and processing instructions are passed over whole, a tag to its ">" outside
// quotes, a document type as the parser passes over it. Where the parser stops (another "<!", an
// unended section) the count stops: it never counts more than the parser makes.
std::size_t xmlElements(const XmlUnits& xml, std::size_t most) {
    constexpr auto npos = std::string_view::npos;
    std::size_t count = 0;
    // The position after `end` found from `from`, or nothing.
    const auto after = [&](std::string_view end, std::size_t from) {
        const auto at = xml.find(end, from);
        return at == npos ? at : at + end.size();
    };
    // The position after the ">" closing a tag from `from`, quotes passed over; nothing at the end.
    const auto afterTag = [&](std::size_t from) {
        for (char32_t quote = 0; from < xml.size(); ++from) {
            const char32_t c = xml[from];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                return from + 1;
            }
        }
        return npos;
    };
    // A quoted text, a processing instruction or a comment inside a document type; nothing for
    // anything else, which the parser refuses.
    const auto afterPrimitive = [&](std::size_t s) {
        if (xml[s] == '"' || xml[s] == '\'') {
            const std::string_view quote = xml[s] == '"' ? "\"" : "'";
            return after(quote, s + 1);
        }
        if (xml.at(s, "<?")) return after("?>", s + 2);
        if (xml.at(s, "<!--")) return after("-->", s + 4);
        return npos;
    };
    // A "<![" section inside a document type, with the sections nested in it.
    const auto afterIgnored = [&](std::size_t s) {
        for (std::size_t depth = 0, at = s + 3; at < xml.size();) {
            if (xml.at(at, "<![")) {
                at += 3;
                ++depth;
            } else if (xml.at(at, "]]>")) {
                at += 3;
                if (depth-- == 0) return at;
            } else {
                ++at;
            }
        }
        return npos;
    };
    // A document type from its "<!", with its internal subset: declarations nest to their ">".
    const auto afterDocumentType = [&](std::size_t s) {
        std::size_t depth = 0;
        for (s += 2; s != npos && s < xml.size();) {
            if (xml.at(s, "<!") && xml[s + 2] != '-') {
                if (xml[s + 2] == '[') {
                    s = afterIgnored(s);
                } else {
                    s += 2;
                    ++depth;
                }
            } else if (xml[s] == '<' || xml[s] == '"' || xml[s] == '\'') {
                s = afterPrimitive(s);
            } else if (xml[s] == '>') {
                if (depth == 0) return s + 1;
                --depth;
                ++s;
            } else {
                ++s;
            }
        }
        return npos;
    };
    for (std::size_t at = xml.find("<", 0); at != npos && count <= most; at = xml.find("<", at)) {
        if (xml.at(at, "<!--"))
            at = after("-->", at + 4);
        else if (xml.at(at, "<![CDATA["))
            at = after("]]>", at + 9);
        else if (xml.at(at, "<?"))
            at = after("?>", at + 2);
        else if (xml.at(at, "<!DOCTYPE"))
            at = afterDocumentType(at);
        else if (xml.at(at, "<!"))
            break;
        else if (xml.at(at, "</"))
            at = afterTag(at + 2);
        else {
            ++count;
            at = afterTag(at + 1);
        }
    }
    return count;
}

// How the parser reads the bytes: the encodings of two and four bytes a unit it finds by their
// first bytes (a byte-order mark, or "<" in that form), told to it so that both read them alike;
// any other file is one byte a unit.
struct XmlEncoding {
    pugi::xml_encoding encoding;
    unsigned width;
    bool bigEndian;
};
XmlEncoding xmlEncodingOf(const std::vector<std::uint8_t>& bytes) {
    const auto starts = [&](std::initializer_list<int> first) {
        if (bytes.size() < 4) return false;
        std::size_t i = 0;
        for (int b : first)
            if (bytes[i++] != b) return false;
        return true;
    };
    if (starts({0, 0, 0xFE, 0xFF}) || starts({0, 0, 0, '<'})) return {pugi::encoding_utf32_be, 4, true};
    if (starts({0xFF, 0xFE, 0, 0}) || starts({'<', 0, 0, 0})) return {pugi::encoding_utf32_le, 4, false};
    if (starts({0xFE, 0xFF}) || starts({0, '<'})) return {pugi::encoding_utf16_be, 2, true};
    if (starts({0xFF, 0xFE}) || starts({'<', 0})) return {pugi::encoding_utf16_le, 2, false};
    // One byte a unit: what names its encoding (UTF-8 or Latin-1) keeps "<" where it is; a NUL in
    // the first bytes reads as UTF-8, which ends there, never as a form of more bytes.
    const bool early =
        !bytes.empty() && std::memchr(bytes.data(), 0, std::min<std::size_t>(bytes.size(), 4)) != nullptr;
    return {early ? pugi::encoding_utf8 : pugi::encoding_auto, 1, false};
}

// The XML form through a parser that builds its tree without recursion; the tree then becomes a
// value with an explicit stack. The tree's own size is bounded by the file's.
class XmlReader : public Refusals {
  public:
    // `writable`: the bytes' own buffer when they are given up (the parser then works in it rather
    // than in a copy), else nullptr.
    std::optional<Value> read(const std::vector<std::uint8_t>& bytes, std::uint8_t* writable) {
        if (!readTree(bytes, writable)) return std::nullopt;
        return std::move(top_);
    }

  private:
    bool readTree(const std::vector<std::uint8_t>& bytes, std::uint8_t* writable) {
        pugi::xml_document document;
        // Whitespace alone is kept only where it is an element's whole text (<string> </string>).
        // References are decoded here rather than by the parser, whose texts end at a NUL: "a&#0;b"
        // would read as "a".
        constexpr unsigned kOptions =
            (pugi::parse_default & ~pugi::parse_escapes) | pugi::parse_ws_pcdata_single;
        // In its own buffer the parser takes a NUL for the end of the text, and would read what a
        // NUL cuts short: such a file is parsed from a copy, which refuses it.
        const bool holdsNul = !bytes.empty() && std::memchr(bytes.data(), 0, bytes.size()) != nullptr;
        const bool inPlace = writable && !holdsNul;
        // The tree costs about 64 bytes an element: a file of more elements than a property list
        // holds (16 MiB of "<a/>" are 4.2 M) is refused before it is made, in whatever form.
        const auto form = xmlEncodingOf(bytes);
        if (xmlElements(XmlUnits(bytes.data(), bytes.size(), form.width, form.bigEndian), kMostXmlElements) >
            kMostXmlElements)
            return refuse("it holds more than " + std::to_string(kMostXmlElements) + " XML elements (" +
                          std::to_string(kPropertyListMaxValues) + " values and their keys)");
        const auto loaded =
            inPlace ? document.load_buffer_inplace(writable, bytes.size(), kOptions, form.encoding)
                    : document.load_buffer(bytes.data(), bytes.size(), kOptions, form.encoding);
        if (!loaded)
            return refuse(std::string("malformed XML: ") + loaded.description() + " at byte " +
                          std::to_string(loaded.offset));
        pugi::xml_node root;
        for (auto node = document.first_child(); node; node = node.next_sibling()) {
            if (node.type() != pugi::node_element) continue;
            if (root) return refuse("malformed XML: more than one top element");
            root = node;
        }
        if (!root) return refuse("malformed XML: no element");
        if (std::strcmp(root.name(), "plist") == 0) {
            pugi::xml_node only;
            for (auto node = root.first_child(); node; node = node.next_sibling()) {
                if (node.type() == pugi::node_element) {
                    if (only) return refuse("not a property list: <plist> holds more than one value");
                    only = node;
                } else if (isText(node) && !trimmed(node.value()).empty()) {
                    return refuse("not a property list: <plist> holds text");
                }
            }
            if (!only) return refuse("not a property list: <plist> holds no value");
            root = only;
        }
        stack_.reserve(kPropertyListMaxDepth + 1);
        if (!enter(root, 0, top_)) return false;
        while (!stack_.empty()) {
            Frame& frame = stack_.back();
            pugi::xml_node node = nextElement(frame.next);
            if (!node) {
                stack_.pop_back();
                continue;
            }
            const int depth = frame.depth + 1;
            Value* slot = nullptr;
            if (frame.dictionary) {
                std::string key;
                if (std::strcmp(node.name(), "key") != 0)
                    return refuse("not a property list: a dictionary member without its <key>");
                if (!text(node, key)) return false;
                if (key.find('\0') != std::string::npos) return refuse("a key holds a NUL character");
                if (!budget_.takeBytes(key.size())) return refuse(moreBytesThanTheBound());
                node = nextElement(node.next_sibling());
                if (!node || std::strcmp(node.name(), "key") == 0)
                    return refuse("not a property list: a <key> without its value");
                slot = &frame.target->mutableDictionary()[std::move(key)];
                *slot = Value();
            } else {
                slot = &frame.target->mutableArray().emplace_back();
            }
            frame.next = node.next_sibling();
            // May add a frame: `frame` is not used after this.
            if (!enter(node, depth, *slot)) return false;
        }
        return true;
    }

    struct Frame {
        Value* target;
        bool dictionary;
        pugi::xml_node next;  // the next child to look at
        int depth;
    };

    static bool isText(pugi::xml_node node) {
        return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
    }

    // The first element from `node` on, passing over text between members; nothing at the end.
    static pugi::xml_node nextElement(pugi::xml_node node) {
        for (; node; node = node.next_sibling())
            if (node.type() == pugi::node_element) return node;
        return {};
    }

    // An element's text: its text (references decoded) and CDATA children; false when it holds
    // elements, a malformed reference or bytes that are not UTF-8 (a raw surrogate is refused as its
    // reference is).
    bool text(pugi::xml_node element, std::string& out) {
        out.clear();
        for (auto node = element.first_child(); node; node = node.next_sibling()) {
            if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
                const std::string_view raw = node.value();
                if (const auto valid = utf8Length(raw); valid != raw.size())
                    return refuse("malformed XML: " + notUtf8(raw, valid));
                if (node.type() == pugi::node_cdata)
                    out += raw;
                else if (!appendDecoded(out, raw))
                    return false;
            } else if (node.type() == pugi::node_element) {
                return refuse("not a property list: <" + shown(element.name()) + "> holds an element");
            }
        }
        return true;
    }

    // Text with the five named references and character references ("&#233;", "&#xE9;") decoded, in
    // one pass: a reference ends within its name or its digits, so nothing is looked for beyond them.
    // What is not a well-formed reference, or names no character (past U+10FFFF, a surrogate), is
    // malformed XML and refuses the file. Control characters, which the writer writes as references
    // so that a text keeps them, are read.
    bool appendDecoded(std::string& out, std::string_view raw) {
        static constexpr std::pair<std::string_view, char> kNamed[] = {
            {"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'}};
        for (;;) {
            const auto amp = raw.find('&');
            out += raw.substr(0, amp);
            if (amp == std::string_view::npos) return true;
            raw.remove_prefix(amp + 1);
            const auto named = std::find_if(std::begin(kNamed), std::end(kNamed),
                                            [&](const auto& entry) { return raw.starts_with(entry.first); });
            if (named != std::end(kNamed)) {
                out += named->second;
                raw.remove_prefix(named->first.size());
                continue;
            }
            if (!raw.starts_with('#'))
                return refuse("malformed XML: an \"&\" that starts no reference (\"&amp;\" stands for one)");
            const bool hex = raw.size() > 1 && raw[1] == 'x';
            std::size_t end = hex ? 2 : 1;
            std::uint32_t codePoint = 0;  // held at 0x110000 once past the last one
            for (; end < raw.size(); ++end) {
                const char c = raw[end];
                unsigned digit = 0;
                if (c >= '0' && c <= '9')
                    digit = static_cast<unsigned>(c - '0');
                else if (hex && c >= 'a' && c <= 'f')
                    digit = static_cast<unsigned>(c - 'a' + 10);
                else if (hex && c >= 'A' && c <= 'F')
                    digit = static_cast<unsigned>(c - 'A' + 10);
                else
                    break;
                codePoint = std::min<std::uint32_t>(codePoint * (hex ? 16 : 10) + digit, 0x110000);
            }
            const std::string_view reference = raw.substr(0, end);
            if (end == (hex ? 2u : 1u) || end == raw.size() || raw[end] != ';')
                return refuse("malformed XML: the character reference \"&" + shown(reference) +
                              "\" is not digits ended by \";\"");
            if (codePoint > 0x10FFFF)
                return refuse("malformed XML: the character reference \"&" + shown(reference) +
                              ";\" is past U+10FFFF");
            if (codePoint >= 0xD800 && codePoint <= 0xDFFF)
                return refuse("malformed XML: the character reference \"&" + shown(reference) +
                              ";\" names a surrogate, no character");
            appendUtf8(out, codePoint);
            raw.remove_prefix(end + 1);
        }
    }

    bool enter(pugi::xml_node node, int depth, Value& slot) {
        if (depth > kPropertyListMaxDepth) return refuse(deeperThanTheBound());
        if (!budget_.takeValue()) return refuse(moreValuesThanTheBound());
        const std::string_view name = node.name();
        if (name == "dict" || name == "array") {
            const bool dictionary = name == "dict";
            // A container whose members alone pass the values bound is refused before any of them
            // is made (each array member is a value, and every other member of a dictionary; what
            // is not is refused anyway): a file of millions of "<true/>" costs its tree, not its
            // tree and the values too.
            std::size_t members = 0;
            for (auto child = node.first_child(); child; child = child.next_sibling())
                members += child.type() == pugi::node_element;
            if ((dictionary ? members / 2 : members) > kPropertyListMaxValues - budget_.values)
                return refuse(moreValuesThanTheBound());
            if (dictionary) {
                slot = Value(Value::Dictionary{});
            } else {
                // Room for every member at once: growing a large array step by step moves it often.
                Value::Array items;
                items.reserve(members);
                slot = Value(std::move(items));
            }
            stack_.push_back(Frame{&slot, dictionary, node.first_child(), depth});
            return true;
        }
        std::string content;
        if (!text(node, content)) return false;
        const auto notItsKind = [&] {
            return refuse("not a property list: a <" + shown(name) + "> that is not of its kind");
        };
        if (name == "true" || name == "false") {
            if (!trimmed(content).empty()) return notItsKind();
            slot = Value(name == "true");
        } else if (name == "string") {
            if (!budget_.takeBytes(content.size())) return refuse(moreBytesThanTheBound());
            slot = Value(std::move(content));
        } else if (name == "integer") {
            std::int64_t v = 0;
            if (!parseInteger(content, v)) return notItsKind();
            slot = Value(static_cast<long long>(v));
        } else if (name == "real") {
            double v = 0;
            if (!parseReal(content, v)) return notItsKind();
            slot = Value(v);
        } else if (name == "date") {
            double v = 0;
            if (!parseDate(content, v)) return notItsKind();
            slot = Value(Value::Date{v});
        } else if (name == "data") {
            Value::Data data;
            if (!parseBase64(content, data)) return notItsKind();
            if (!budget_.takeBytes(data.size())) return refuse(moreBytesThanTheBound());
            slot = Value(std::move(data));
        } else {
            return refuse("not a property list: an element <" + shown(name) + ">");
        }
        return true;
    }

    Value top_;
    std::vector<Frame> stack_;
    Budget budget_;
};

// ---- writing ---------------------------------------------------------------------------------------

// Checks a value against the bounds the reader keeps, counting as the reader counts.
// Counts as the readers do; the first bound passed is the refusal's reason.
bool withinBounds(const Value& value, Budget& budget, int depth, Refusals& refusals) {
    if (depth > kPropertyListMaxDepth) return refusals.refuse(deeperThanTheBound());
    if (!budget.takeValue()) return refusals.refuse(moreValuesThanTheBound());
    switch (value.type()) {
        case Value::Type::String:
            if (auto refused = textRefusal(value.string(), false))
                return refusals.refuse(std::move(*refused));
            return budget.takeBytes(value.string().size()) || refusals.refuse(moreBytesThanTheBound());
        case Value::Type::Data:
            return budget.takeBytes(value.data().size()) || refusals.refuse(moreBytesThanTheBound());
        case Value::Type::Array:
            for (const auto& item : value.array())
                if (!withinBounds(item, budget, depth + 1, refusals)) return false;
            return true;
        case Value::Type::Dictionary:
            for (const auto& [key, item] : value.dictionary()) {
                if (auto refused = textRefusal(key, true)) return refusals.refuse(std::move(*refused));
                if (!budget.takeBytes(key.size())) return refusals.refuse(moreBytesThanTheBound());
                if (!withinBounds(item, budget, depth + 1, refusals)) return false;
            }
            return true;
        default:
            return true;
    }
}

// The texts and keys of a value, down to the depth the bounds allow.
bool textsHeld(const Value& value, int depth, Refusals& refusals) {
    if (depth > kPropertyListMaxDepth) return true;  // the depth bound tells it
    switch (value.type()) {
        case Value::Type::String:
            if (auto refused = textRefusal(value.string(), false))
                return refusals.refuse(std::move(*refused));
            return true;
        case Value::Type::Array:
            return std::all_of(value.array().begin(), value.array().end(),
                               [&](const Value& item) { return textsHeld(item, depth + 1, refusals); });
        case Value::Type::Dictionary:
            for (const auto& [key, item] : value.dictionary()) {
                if (auto refused = textRefusal(key, true)) return refusals.refuse(std::move(*refused));
                if (!textsHeld(item, depth + 1, refusals)) return false;
            }
            return true;
        default:
            return true;
    }
}

void appendBigEndian(std::vector<std::uint8_t>& out, std::uint64_t v, unsigned width) {
    for (unsigned i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

unsigned widthFor(std::uint64_t largest) {
    unsigned width = 1;
    while (width < 8 && (largest >> (8 * width)) != 0) ++width;
    return width;
}

// The binary form: one object per distinct text, key, data, number, date and switch, however often it
// occurs, and one per container; containers after the objects they refer to are numbered; widths as
// small as the file allows. Sharing equal values keeps the file about as small as the one read.
class BinaryWriter {
  public:
    // `top` is within the bounds; `expandedBytes` its texts' and data's bytes (the most they take).
    // Bytes beyond kPropertyListFileLimit are a value too large (the rest is then not written).
    std::vector<std::uint8_t> write(const Value& top, std::size_t values, std::size_t expandedBytes) {
        objects_.reserve(values);
        add(top);
        const unsigned refWidth = widthFor(objects_.size() - 1);
        std::vector<std::uint8_t> out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
        out.reserve(std::min(expandedBytes + objects_.size() * 16 + 64, kPropertyListFileLimit + 64));
        std::vector<std::uint64_t> offsets;
        offsets.reserve(objects_.size());
        for (const auto& object : objects_) {
            offsets.push_back(out.size());
            encode(object, refWidth, out);
            if (out.size() > kPropertyListFileLimit) return out;  // refused whole: no need to go on
        }
        const std::uint64_t tableAt = out.size();
        const unsigned offsetWidth = widthFor(offsets.empty() ? 0 : offsets.back());
        for (auto offset : offsets) appendBigEndian(out, offset, offsetWidth);
        out.insert(out.end(), 6, 0);
        out.push_back(static_cast<std::uint8_t>(offsetWidth));
        out.push_back(static_cast<std::uint8_t>(refWidth));
        appendBigEndian(out, objects_.size(), 8);
        appendBigEndian(out, 0, 8);  // the top object
        appendBigEndian(out, tableAt, 8);
        return out;
    }

  private:
    struct Object {
        const Value* value = nullptr;  // or a key's text
        const std::string* text = nullptr;
        std::vector<std::uint64_t> refs;  // a container's members (a dictionary's keys, then values)
    };

    // The object of an equal leaf met before, or a new one.
    template <class Map>
    std::uint64_t shared(Map& seen, const typename Map::key_type& key, Object object) {
        auto [it, added] = seen.try_emplace(key, objects_.size());
        if (added) objects_.push_back(std::move(object));
        return it->second;
    }

    std::uint64_t addText(const std::string& text) {
        return shared(texts_, std::string_view(text), {nullptr, &text, {}});
    }

    // Values reached from the top are at most kPropertyListMaxDepth deep (checked before).
    std::uint64_t add(const Value& value) {
        switch (value.type()) {
            case Value::Type::String:
                return addText(value.string());
            case Value::Type::Null:
                return addText(kNoText);  // written as an empty text
            case Value::Type::Data: {
                const auto& data = value.data();
                return shared(data_,
                              std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                              {&value, nullptr, {}});
            }
            case Value::Type::Bool:
            case Value::Type::Integer:
            case Value::Type::Real:
            case Value::Type::Date: {
                // The type and the 8 bytes of the number: 1 and 1.0, 0.0 and -0.0 stay apart.
                std::uint64_t bits = 0;
                if (value.isBool()) {
                    bits = value.boolValue();
                } else if (value.isInteger()) {
                    bits = static_cast<std::uint64_t>(value.integer());
                } else {
                    const double d = value.isReal() ? value.real() : value.date().seconds;
                    std::memcpy(&bits, &d, sizeof bits);
                }
                return shared(scalars_, Scalar{static_cast<std::uint64_t>(value.type()), bits},
                              {&value, nullptr, {}});
            }
            case Value::Type::Array:
            case Value::Type::Dictionary:
                break;
        }
        const std::uint64_t index = objects_.size();
        objects_.push_back(Object{&value, nullptr, {}});
        std::vector<std::uint64_t> refs;
        if (value.isArray()) {
            refs.reserve(value.array().size());
            for (const auto& item : value.array()) refs.push_back(add(item));
        } else {
            refs.reserve(2 * value.dictionary().size());
            for (const auto& [key, item] : value.dictionary()) refs.push_back(addText(key));
            for (const auto& [key, item] : value.dictionary()) refs.push_back(add(item));
        }
        objects_[index].refs = std::move(refs);
        return index;
    }

    static void marker(std::vector<std::uint8_t>& out, std::uint8_t kind, std::uint64_t count) {
        if (count < 15) {
            out.push_back(static_cast<std::uint8_t>(kind << 4 | count));
            return;
        }
        out.push_back(static_cast<std::uint8_t>(kind << 4 | 0x0F));
        integer(out, count);
    }

    static void integer(std::vector<std::uint8_t>& out, std::uint64_t v) {
        const unsigned width = v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : v <= 0xFFFFFFFF ? 4 : 8;
        out.push_back(static_cast<std::uint8_t>(0x10 | (width == 1   ? 0
                                                        : width == 2 ? 1
                                                        : width == 4 ? 2
                                                                     : 3)));
        appendBigEndian(out, v, width);
    }

    static void text(std::vector<std::uint8_t>& out, const std::string& s) {
        std::vector<std::uint16_t> units;
        unsigned char high = 0;  // without an early end, so that the loop runs on whole words
        for (char c : s) high |= static_cast<unsigned char>(c);
        // Every text is UTF-8 (checked before): ASCII in one byte per character, others in UTF-16.
        if (high < 0x80 || !utf16FromUtf8(s, units)) {
            marker(out, 0x5, s.size());
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
            out.insert(out.end(), bytes, bytes + s.size());
            return;
        }
        marker(out, 0x6, units.size());
        for (auto u : units) appendBigEndian(out, u, 2);
    }

    static void real(std::vector<std::uint8_t>& out, std::uint8_t marker, double d) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        out.push_back(marker);
        appendBigEndian(out, bits, 8);
    }

    static void encode(const Object& object, unsigned refWidth, std::vector<std::uint8_t>& out) {
        if (object.text) return text(out, *object.text);
        const Value& v = *object.value;
        switch (v.type()) {
            case Value::Type::Null:
                return text(out, std::string());
            case Value::Type::Bool:
                out.push_back(v.boolValue() ? 0x09 : 0x08);
                return;
            case Value::Type::Integer:
                if (v.integer() < 0) {
                    out.push_back(0x13);
                    appendBigEndian(out, static_cast<std::uint64_t>(v.integer()), 8);
                } else {
                    integer(out, static_cast<std::uint64_t>(v.integer()));
                }
                return;
            case Value::Type::Real:
                return real(out, 0x23, v.real());
            case Value::Type::Date:
                return real(out, 0x33, datePortableTo(v.date().seconds, PropertyListFormat::Binary));
            case Value::Type::String:
                return text(out, v.string());
            case Value::Type::Data:
                marker(out, 0x4, v.data().size());
                out.insert(out.end(), v.data().begin(), v.data().end());
                return;
            case Value::Type::Array:
            case Value::Type::Dictionary: {
                const bool dictionary = v.isDictionary();
                marker(out, dictionary ? 0xD : 0xA, dictionary ? object.refs.size() / 2 : object.refs.size());
                for (auto ref : object.refs) appendBigEndian(out, ref, refWidth);
                return;
            }
        }
    }

    // A number, date or switch: its type and its 8 bytes.
    struct Scalar {
        std::uint64_t type;
        std::uint64_t bits;
        bool operator==(const Scalar&) const = default;
    };

    static inline const std::string kNoText;
    std::vector<Object> objects_;
    // Views of the texts and data in the value, and the numbers met, with their objects. What is met
    // comes from files, so the tables' hash is keyed.
    std::unordered_map<std::string_view, std::uint64_t, KeyedHasher> texts_;
    std::unordered_map<std::string_view, std::uint64_t, KeyedHasher> data_;
    std::unordered_map<Scalar, std::uint64_t, KeyedHasher> scalars_;
};

void appendEscaped(std::string& out, std::string_view s) {
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                // Control characters as references, so that the text stays well-formed XML.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n')
                    out += "&#" + std::to_string(static_cast<int>(c)) + ";";
                else
                    out += c;
        }
    }
}

std::string base64(const Value::Data& data) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out((data.size() + 2) / 3 * 4, '=');
    char* o = out.data();
    for (std::size_t i = 0; i < data.size(); i += 3, o += 4) {
        const std::uint32_t n = (std::uint32_t{data[i]} << 16) |
                                (i + 1 < data.size() ? std::uint32_t{data[i + 1]} << 8 : 0) |
                                (i + 2 < data.size() ? std::uint32_t{data[i + 2]} : 0);
        o[0] = kDigits[(n >> 18) & 63];
        o[1] = kDigits[(n >> 12) & 63];
        if (i + 1 < data.size()) o[2] = kDigits[(n >> 6) & 63];
        if (i + 2 < data.size()) o[3] = kDigits[n & 63];
    }
    return out;
}

std::string dateText(double seconds) {
    const auto whole = static_cast<std::int64_t>(datePortableTo(seconds, PropertyListFormat::Xml));
    std::int64_t days = whole / kSecondsPerDay, rest = whole % kSecondsPerDay;
    if (rest < 0) rest += kSecondsPerDay, --days;
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    civilFromDays(days + kDaysFrom1970To2001, year, month, day);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
                  month, day, static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                  static_cast<long long>(rest % 60));
    return text;
}

// Values reached from the top are at most kPropertyListMaxDepth deep (checked before).
void writeXml(const Value& v, int depth, std::string& out) {
    const std::string indent(static_cast<std::size_t>(depth), '\t');
    out += indent;
    auto leaf = [&](const char* tag, std::string_view content, bool escape) {
        out += '<';
        out += tag;
        out += '>';
        if (escape)
            appendEscaped(out, content);
        else
            out += content;
        out += "</";
        out += tag;
        out += ">\n";
    };
    switch (v.type()) {
        case Value::Type::Null:
            return leaf("string", "", false);
        case Value::Type::Bool:
            out += v.boolValue() ? "<true/>\n" : "<false/>\n";
            return;
        case Value::Type::Integer:
            return leaf("integer", std::to_string(v.integer()), false);
        case Value::Type::Real: {
            char text[64];
            const auto [end, error] = std::to_chars(text, text + sizeof text, v.real());
            return leaf("real", std::string_view(text, error == std::errc() ? end - text : 0), false);
        }
        case Value::Type::String:
            return leaf("string", v.string(), true);
        case Value::Type::Data:
            return leaf("data", base64(v.data()), false);
        case Value::Type::Date:
            return leaf("date", dateText(v.date().seconds), false);
        case Value::Type::Array:
            if (v.array().empty()) {
                out += "<array/>\n";
                return;
            }
            out += "<array>\n";
            for (const auto& item : v.array()) writeXml(item, depth + 1, out);
            out += indent + "</array>\n";
            return;
        case Value::Type::Dictionary:
            if (v.dictionary().empty()) {
                out += "<dict/>\n";
                return;
            }
            out += "<dict>\n";
            for (const auto& [key, item] : v.dictionary()) {
                out += indent;
                out += "\t<key>";
                appendEscaped(out, key);
                out += "</key>\n";
                writeXml(item, depth + 1, out);
            }
            out += indent + "</dict>\n";
            return;
    }
}

}  // namespace

namespace {
// Either form; `writable`: the bytes' buffer when the caller gave them up (the XML form is parsed in
// it), else nullptr.
std::optional<Value> parseEither(const std::vector<std::uint8_t>& bytes, std::uint8_t* writable,
                                 std::string* why) {
    std::optional<Value> value;
    if (bytes.size() >= 6 && std::memcmp(bytes.data(), "bplist", 6) == 0) {
        BinaryReader reader(bytes);
        value = reader.read();
        if (!value && why) *why = reader.why();
    } else {
        XmlReader reader;
        value = reader.read(bytes, writable);
        if (!value && why) *why = reader.why();
    }
    // What is read can be saved again: a value the binary form cannot hold within the read limit
    // (containers the file shares are written once per place, a text or a real may take more room)
    // is refused as the file is, rather than read and then never written. The readers kept the
    // bounds the writer assumes.
    if (value && BinaryWriter().write(*value, 0, 0).size() > kPropertyListFileLimit) {
        if (why)
            *why = "its binary form would pass the read limit of " + std::to_string(kPropertyListFileLimit) +
                   " bytes";
        return std::nullopt;
    }
    return value;
}

std::optional<Value::Dictionary> dictionaryOf(std::optional<Value> value, const std::string& reason,
                                              std::string& why) {
    if (value && value->isDictionary()) return std::move(value->mutableDictionary());
    why = "is not a property-list dictionary: " + (value ? "its top value is of another kind" : reason);
    return std::nullopt;
}
}  // namespace

std::optional<Value> parsePropertyList(const std::vector<std::uint8_t>& bytes, std::string* why) {
    return parseEither(bytes, nullptr, why);
}

std::optional<Value> parsePropertyList(std::vector<std::uint8_t>&& bytes, std::string* why) {
    auto value = parseEither(bytes, bytes.data(), why);
    bytes.clear();
    return value;
}

std::optional<Value::Dictionary> parsePropertyListDictionary(const std::vector<std::uint8_t>& bytes,
                                                             std::string& why) {
    std::string reason;
    auto value = parsePropertyList(bytes, &reason);
    return dictionaryOf(std::move(value), reason, why);
}

std::optional<Value::Dictionary> parsePropertyListDictionary(std::vector<std::uint8_t>&& bytes,
                                                             std::string& why) {
    std::string reason;
    auto value = parsePropertyList(std::move(bytes), &reason);
    return dictionaryOf(std::move(value), reason, why);
}

bool propertyListHoldsTexts(const Value& value, std::string* why) {
    Refusals refusals;
    const bool held = textsHeld(value, 0, refusals);
    if (!held && why) *why = refusals.why();
    return held;
}

bool propertyListHoldsKey(std::string_view key, std::string* why) {
    auto refused = textRefusal(key, true);
    if (refused && why) *why = std::move(*refused);
    return !refused;
}

std::vector<std::uint8_t> serializePropertyList(const Value& value, PropertyListFormat format,
                                                std::string* why) {
    Budget budget;
    Refusals refusals;
    if (!withinBounds(value, budget, 0, refusals)) {
        if (why) *why = refusals.why();
        return {};
    }
    auto tooLarge = [&](std::size_t size, const char* atLeast = "") {
        if (why)
            *why = "its " + std::string(atLeast) + std::to_string(size) + " bytes exceed the read limit of " +
                   std::to_string(kPropertyListFileLimit) + " bytes";
        return std::vector<std::uint8_t>();
    };
    // The text form holds every text and data byte at least once.
    if (format == PropertyListFormat::Xml && budget.bytes > kPropertyListFileLimit)
        return tooLarge(budget.bytes, "at least ");
    std::vector<std::uint8_t> bytes;
    if (format == PropertyListFormat::Binary) {
        bytes = BinaryWriter().write(value, budget.values, budget.bytes);
    } else {
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
        writeXml(value, 0, text);
        text += "</plist>\n";
        bytes.assign(text.begin(), text.end());
    }
    // The binary writer stops once past the limit.
    if (bytes.size() > kPropertyListFileLimit)
        return tooLarge(bytes.size(), format == PropertyListFormat::Binary ? "at least " : "");
    return bytes;
}

std::optional<Value> readPropertyList(const std::string& hostFile, std::string* why) {
    std::vector<std::uint8_t> bytes;
    if (!readFile(hostFile, bytes)) {
        if (why) *why = std::strerror(errno);
        return std::nullopt;
    }
    return parsePropertyList(std::move(bytes), why);
}

bool writePropertyList(const std::string& hostFile, const Value& value, PropertyListFormat format) {
    std::string why;
    auto bytes = serializePropertyList(value, format, &why);
    if (bytes.empty()) {
        log(LogLevel::Error,
            "property list " + hostFile + " not written: " + why + "; the file is left as it was");
        return false;
    }
    return writeFileAtomically(hostFile, bytes);
}

std::string systemProductVersion() {
    auto v = readPropertyList(hostPath("/System/Library/CoreServices/SystemVersion.plist"));
    if (!v) return {};
    const Value* version = v->find("ProductVersion");
    return version && version->isString() ? version->string() : std::string();
}

}  // namespace platform
