#include "platform/core/PropertyList.h"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "platform/core/FileUtil.h"
#include "platform/core/Paths.h"

namespace platform {

namespace {

// Outside files can nest deeply; conversion stops there rather than exhausting the stack.
constexpr int kMaxDepth = 128;

struct PlistDeleter {
    void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// Big-endian unsigned of `width` bytes at `at`; false when it does not fit in `bytes`.
bool readBigEndian(const std::vector<std::uint8_t>& bytes, std::uint64_t at, unsigned width,
                   std::uint64_t& out) {
    if (width == 0 || width > 8 || at > bytes.size() || bytes.size() - at < width) return false;
    out = 0;
    for (unsigned i = 0; i < width; ++i) out = (out << 8) | bytes[at + i];
    return true;
}

// The length of the object whose marker is at `at` (low nibble, or 0xF and an integer object after
// it), and where its contents start.
bool readObjectCount(const std::vector<std::uint8_t>& bytes, std::uint64_t at, std::uint64_t& count,
                     std::uint64_t& contents) {
    count = bytes[at] & 0x0F;
    contents = at + 1;
    if (count != 0x0F) return true;
    if (contents >= bytes.size() || (bytes[contents] >> 4) != 0x1) return false;
    const unsigned width = 1u << (bytes[contents] & 0x0F);
    if (!readBigEndian(bytes, contents + 1, width, count)) return false;
    contents += 1 + width;
    return true;
}

// Where the parts of a binary property list lie, as its trailer tells. Anything that does not add
// up gives nothing, and the file is left for the library's own checks.
struct BinaryLayout {
    std::uint64_t end = 0;  // where the trailer starts
    unsigned offsetWidth = 0;
    unsigned refWidth = 0;
    std::uint64_t objects = 0;
    std::uint64_t top = 0;
    std::uint64_t table = 0;

    // Where object `index` starts.
    bool objectAt(const std::vector<std::uint8_t>& bytes, std::uint64_t index, std::uint64_t& at) const {
        return index < objects && readBigEndian(bytes, table + index * offsetWidth, offsetWidth, at) &&
               at < end;
    }
};

bool isBinaryPropertyList(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kMagic[] = "bplist";
    return bytes.size() >= 6 && std::equal(kMagic, kMagic + 6, bytes.begin());
}

std::optional<BinaryLayout> binaryLayout(const std::vector<std::uint8_t>& bytes) {
    constexpr std::size_t kTrailer = 32;
    if (bytes.size() < 8 + kTrailer || !isBinaryPropertyList(bytes)) return std::nullopt;
    BinaryLayout layout;
    layout.end = bytes.size() - kTrailer;
    layout.offsetWidth = bytes[layout.end + 6];
    layout.refWidth = bytes[layout.end + 7];
    if (!readBigEndian(bytes, layout.end + 8, 8, layout.objects) ||
        !readBigEndian(bytes, layout.end + 16, 8, layout.top) ||
        !readBigEndian(bytes, layout.end + 24, 8, layout.table))
        return std::nullopt;
    if (layout.offsetWidth == 0 || layout.offsetWidth > 8 || layout.refWidth == 0 || layout.refWidth > 8 ||
        layout.table > layout.end || layout.objects > (layout.end - layout.table) / layout.offsetWidth)
        return std::nullopt;
    return layout;
}

// True when a dictionary of a binary property list has a key holding a NUL character. The
// library reading the file aborts the process on a UTF-16 key holding U+0000, and silently cuts
// a one-byte key at its NUL (two keys could then meet), and it offers no way to read a key's
// length, so such keys are looked for in the file itself before the library reads it.
bool binaryKeyHoldsNul(const std::vector<std::uint8_t>& bytes) {
    const auto layout = binaryLayout(bytes);
    if (!layout) return false;
    const std::uint64_t end = layout->end;
    auto holdsNul = [&](std::uint64_t at) {
        const unsigned kind = bytes[at] >> 4;
        if (kind != 0x5 && kind != 0x6) return false;
        std::uint64_t count = 0, contents = 0;
        if (!readObjectCount(bytes, at, count, contents)) return false;
        const std::uint64_t unit = kind == 0x6 ? 2 : 1;
        if (contents > end || count > (end - contents) / unit) return false;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t p = contents + i * unit;
            if (bytes[p] == 0 && (unit == 1 || bytes[p + 1] == 0)) return true;
        }
        return false;
    };
    // Offsets may repeat: each dictionary and each key is looked at once, so the walk stays linear.
    std::unordered_set<std::uint64_t> dictionaries, keys;
    for (std::uint64_t index = 0; index < layout->objects; ++index) {
        std::uint64_t at = 0, count = 0, contents = 0;
        if (!layout->objectAt(bytes, index, at) || (bytes[at] >> 4) != 0xD ||
            !dictionaries.insert(at).second || !readObjectCount(bytes, at, count, contents))
            continue;
        if (contents > end || count > (end - contents) / layout->refWidth) continue;
        for (std::uint64_t k = 0; k < count; ++k) {
            std::uint64_t ref = 0, keyAt = 0;
            if (readBigEndian(bytes, contents + k * layout->refWidth, layout->refWidth, ref) &&
                layout->objectAt(bytes, ref, keyAt) && keys.insert(keyAt).second && holdsNul(keyAt))
                return true;
        }
    }
    return false;
}

// True when the objects of a binary property list nest deeper than kMaxDepth below the top object
// (which is at depth 0); an object holding itself nests without end. The library reads nesting
// recursively, and its time grows with the square of the depth: this walk goes once over each
// container's references, with a path of at most kMaxDepth + 1 containers. Objects may be
// shared, so each container keeps its height (the depth below it) once known.
bool binaryNestsTooDeeply(const std::vector<std::uint8_t>& bytes) {
    const auto layout = binaryLayout(bytes);
    if (!layout) return false;
    // The references a container holds (a dictionary's keys, then its values), if it is one.
    auto references = [&](std::uint64_t index, std::uint64_t& first, std::uint64_t& count) {
        std::uint64_t at = 0;
        if (!layout->objectAt(bytes, index, at)) return false;
        const unsigned kind = bytes[at] >> 4;
        if (kind != 0xA && kind != 0xC && kind != 0xD) return false;
        if (!readObjectCount(bytes, at, count, first)) return false;
        if (kind == 0xD) {
            if (count > std::numeric_limits<std::uint64_t>::max() / 2) return false;
            count *= 2;
        }
        return first <= layout->end && count <= (layout->end - first) / layout->refWidth;
    };
    // Per object: its height + 1 once its references were walked, else 0.
    static_assert(kMaxDepth + 1 <= std::numeric_limits<std::uint8_t>::max());
    std::vector<std::uint8_t> height(static_cast<std::size_t>(layout->objects), 0);
    struct Frame {
        std::uint64_t index, first, count, next;
        unsigned height;
    };
    std::vector<Frame> path;
    auto enter = [&](std::uint64_t index) {
        Frame frame{index, 0, 0, 0, 0};
        if (!references(index, frame.first, frame.count)) return false;
        path.push_back(frame);
        return true;
    };
    enter(layout->top);
    while (!path.empty()) {
        Frame& frame = path.back();
        if (frame.next == frame.count) {
            const unsigned done = frame.height;
            height[frame.index] = static_cast<std::uint8_t>(done + 1);
            path.pop_back();
            if (!path.empty()) path.back().height = std::max(path.back().height, done + 1);
            continue;
        }
        std::uint64_t child = 0;
        const auto at = frame.first + frame.next++ * layout->refWidth;
        if (!readBigEndian(bytes, at, layout->refWidth, child) || child >= layout->objects) continue;
        // A child past kMaxDepth is not entered: it alone is too deep, whatever it holds.
        if (height[child] == 0 && path.size() <= static_cast<std::size_t>(kMaxDepth) && enter(child))
            continue;
        const unsigned childHeight = height[child] == 0 ? 0 : height[child] - 1u;
        frame.height = std::max(frame.height, childHeight + 1);
        if (frame.height + path.size() - 1 > static_cast<unsigned>(kMaxDepth)) return true;
    }
    return false;
}

// True when the elements of an XML property list nest deeper than a value at depth kMaxDepth
// needs (its own element and the root element around the top value). The library reads elements
// recursively, so a file of a few megabytes can exhaust the stack. Every element counts, whatever
// its name; comments, processing instructions, declarations and character data are passed over,
// and quoted attribute values may hold '>'.
bool xmlNestsTooDeeply(const std::vector<std::uint8_t>& bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    constexpr int kMaxElements = kMaxDepth + 2;
    int depth = 0;
    std::size_t at = 0;
    // Moves past `close`, searching from `from`; false when the text ends first.
    auto skipPast = [&](std::size_t from, std::string_view close) {
        const auto found = text.find(close, from);
        at = found == std::string_view::npos ? text.size() : found + close.size();
        return found != std::string_view::npos;
    };
    // Moves past the '>' ending a tag or declaration, over quoted text and bracketed subsets.
    auto skipTag = [&](std::size_t from) {
        char quote = 0;
        int brackets = 0;
        for (std::size_t i = from; i < text.size(); ++i) {
            const char c = text[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                ++brackets;
            } else if (c == ']') {
                brackets = std::max(0, brackets - 1);
            } else if (c == '>' && brackets == 0) {
                at = i + 1;
                return true;
            }
        }
        at = text.size();
        return false;
    };
    while ((at = text.find('<', at)) != std::string_view::npos) {
        const auto rest = text.substr(at);
        bool closed = true;
        if (rest.starts_with("<!--")) {
            closed = skipPast(at + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            closed = skipPast(at + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            closed = skipPast(at + 2, "?>");
        } else if (rest.starts_with("<!")) {
            closed = skipTag(at + 2);
        } else if (rest.starts_with("</")) {
            closed = skipTag(at + 2);
            depth = std::max(0, depth - 1);
        } else {
            closed = skipTag(at + 1);
            if (closed && text[at - 2] == '/') continue;  // an empty element: <array/>
            if (++depth > kMaxElements) return true;
        }
        if (!closed) return false;
    }
    return false;
}
// Dates. The library keeps a date as a real number of seconds, but hands it out and takes it in
// only as 32-bit seconds (about 1933 to 2069), truncated without a check. A date therefore travels
// through the binary form, which holds the real number as it is: one date alone serialised gives
// its seconds back, and one date alone parsed from the binary form makes a node of any seconds.
constexpr std::uint8_t kBinaryDateMarker = 0x33;
// The text form names whole seconds from year 1 to year 9999.
constexpr double kEarliestTextDate = -63113904000.0;  // 0001-01-01T00:00:00Z
constexpr double kLatestTextDate = 252423993599.0;    // 9999-12-31T23:59:59Z

double dateSeconds(plist_t node) {
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &bytes, &length);
    double seconds = 0;
    if (bytes && length >= 17 && static_cast<std::uint8_t>(bytes[8]) == kBinaryDateMarker) {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = (bits << 8) | static_cast<std::uint8_t>(bytes[9 + i]);
        std::memcpy(&seconds, &bits, sizeof seconds);
    }
    std::free(bytes);
    return seconds;
}

// The seconds a form can hold: the binary form any real number (a NaN is the reference date, an
// infinity the text form's end), the text form whole seconds of its years.
double datePortableTo(double seconds, PropertyListFormat format) {
    if (std::isnan(seconds)) return 0;
    if (format == PropertyListFormat::Binary && std::isfinite(seconds)) return seconds;
    return std::clamp(std::floor(seconds), kEarliestTextDate, kLatestTextDate);
}

plist_t newDate(double seconds) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &seconds, sizeof bits);
    // "bplist00", the date object, a one-entry offset table, the trailer.
    std::uint8_t bytes[8 + 9 + 1 + 32] = {'b', 'p', 'l', 'i', 's', 't', '0', '0', kBinaryDateMarker};
    for (int i = 0; i < 8; ++i) bytes[9 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    bytes[17] = 8;             // the object's offset
    std::uint8_t* trailer = bytes + 18;
    trailer[6] = 1;            // offset size
    trailer[7] = 1;            // reference size
    trailer[15] = 1;           // one object; the top object is object 0
    trailer[31] = 17;          // the offset table's offset
    plist_t node = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(bytes), sizeof bytes, &node);
    return node ? node : plist_new_date(0, 0);
}

bool fromPlist(plist_t node, Value& out, int depth) {
    if (!node || depth > kMaxDepth) return false;
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            out = Value(b != 0);
            return true;
        }
        case PLIST_UINT: {
            uint64_t u = 0;
            plist_get_uint_val(node, &u);
            out = Value(static_cast<long long>(u));
            return true;
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            out = Value(d);
            return true;
        }
        case PLIST_STRING: {
            // The pointer form: the copying getter asserts (aborts the process) on a string with
            // an embedded NUL, which a hostile file can carry.
            uint64_t length = 0;
            const char* s = plist_get_string_ptr(node, &length);
            out = Value(s ? std::string(s, static_cast<std::size_t>(length)) : std::string());
            return true;
        }
        case PLIST_DATA: {
            char* d = nullptr;
            uint64_t len = 0;
            plist_get_data_val(node, &d, &len);
            Value::Data data(reinterpret_cast<std::uint8_t*>(d),
                             reinterpret_cast<std::uint8_t*>(d) + (d ? len : 0));
            std::free(d);
            out = Value(std::move(data));
            return true;
        }
        case PLIST_DATE:
            out = Value(Value::Date{dateSeconds(node)});
            return true;
        case PLIST_ARRAY: {
            Value::Array items;
            const uint32_t n = plist_array_get_size(node);
            for (uint32_t i = 0; i < n; ++i) {
                Value item;
                if (!fromPlist(plist_array_get_item(node, i), item, depth + 1)) return false;
                items.push_back(std::move(item));
            }
            out = Value(std::move(items));
            return true;
        }
        case PLIST_DICT: {
            Value::Dictionary dict;
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            bool ok = true;
            for (;;) {
                char* key = nullptr;
                plist_t val = nullptr;
                plist_dict_next_item(node, it, &key, &val);
                if (!val) {
                    std::free(key);
                    break;
                }
                Value item;
                if (!fromPlist(val, item, depth + 1)) ok = false;
                if (ok) dict[key ? key : ""] = std::move(item);
                std::free(key);
                if (!ok) break;
            }
            std::free(it);
            if (!ok) return false;
            out = Value(std::move(dict));
            return true;
        }
        default:
            out = Value();
            return true;
    }
}

plist_t toPlist(const Value& v, PropertyListFormat format) {
    switch (v.type()) {
        case Value::Type::Null:
            return plist_new_string("");
        case Value::Type::Bool:
            return plist_new_bool(v.boolValue() ? 1 : 0);
        case Value::Type::Integer:
            return plist_new_uint(static_cast<uint64_t>(v.integer()));
        case Value::Type::Real:
            return plist_new_real(v.real());
        case Value::Type::String:
            return plist_new_string(v.string().c_str());
        case Value::Type::Data:
            return plist_new_data(reinterpret_cast<const char*>(v.data().data()), v.data().size());
        case Value::Type::Date:
            return newDate(datePortableTo(v.date().seconds, format));
        case Value::Type::Array: {
            plist_t a = plist_new_array();
            for (const auto& item : v.array()) plist_array_append_item(a, toPlist(item, format));
            return a;
        }
        case Value::Type::Dictionary: {
            plist_t d = plist_new_dict();
            for (const auto& [key, item] : v.dictionary())
                plist_dict_set_item(d, key.c_str(), toPlist(item, format));
            return d;
        }
    }
    return plist_new_string("");
}

}  // namespace

std::optional<Value> parsePropertyList(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    // The library reads nesting recursively: a deep file is refused before it sees the bytes.
    if (isBinaryPropertyList(bytes) ? binaryKeyHoldsNul(bytes) || binaryNestsTooDeeply(bytes)
                                    : xmlNestsTooDeeply(bytes))
        return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                      &root);
    if (!root) return std::nullopt;
    PlistPtr guard(root);
    Value out;
    if (!fromPlist(root, out, 0)) return std::nullopt;
    return out;
}

std::vector<std::uint8_t> serializePropertyList(const Value& value, PropertyListFormat format) {
    PlistPtr root(toPlist(value, format));
    char* text = nullptr;
    uint32_t len = 0;
    if (format == PropertyListFormat::Binary)
        plist_to_bin(static_cast<plist_t>(root.get()), &text, &len);
    else
        plist_to_xml(static_cast<plist_t>(root.get()), &text, &len);
    std::vector<std::uint8_t> out(reinterpret_cast<std::uint8_t*>(text),
                                  reinterpret_cast<std::uint8_t*>(text) + (text ? len : 0));
    std::free(text);
    return out;
}

std::optional<Value> readPropertyList(const std::string& hostFile) {
    std::vector<std::uint8_t> bytes;
    if (!readFile(hostFile, bytes)) return std::nullopt;
    return parsePropertyList(bytes);
}

bool writePropertyList(const std::string& hostFile, const Value& value, PropertyListFormat format) {
    auto bytes = serializePropertyList(value, format);
    if (bytes.empty()) return false;
    return writeFileAtomically(hostFile, bytes);
}

std::string systemProductVersion() {
    auto v = readPropertyList(hostPath("/System/Library/CoreServices/SystemVersion.plist"));
    if (!v) return {};
    const Value* version = v->find("ProductVersion");
    return version && version->isString() ? version->string() : std::string();
}

}  // namespace platform
