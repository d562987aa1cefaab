#include "Utils/PZAdditions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using platform::Color;
using platform::Value;

namespace {

const Value* number(const Value::Dictionary& d, const std::string& key) {
    auto it = d.find(key);
    if (it == d.end() || !(it->second.isNumber() || it->second.isBool())) return nullptr;
    return &it->second;
}

double asDouble(const Value& v) {
    if (v.isReal()) return v.real();
    if (v.isBool()) return v.boolValue() ? 1 : 0;
    return static_cast<double>(v.integer());
}

template <class Pred>
const Value* kindOf(const Value::Dictionary& d, const std::string& key, Pred pred) {
    auto it = d.find(key);
    return it != d.end() && pred(it->second) ? &it->second : nullptr;
}

bool appendJSON(std::string& out, const Value& v) {
    switch (v.type()) {
        case Value::Type::Null:
            out += "null";
            return true;
        case Value::Type::Bool:
            out += v.boolValue() ? "true" : "false";
            return true;
        case Value::Type::Integer:
            out += std::to_string(v.integer());
            return true;
        case Value::Type::Real: {
            if (!std::isfinite(v.real())) return false;
            char text[32];
            std::snprintf(text, sizeof text, "%.17g", v.real());
            out += text;
            return true;
        }
        case Value::Type::String: {
            out += '"';
            for (unsigned char c : v.string()) {
                switch (c) {
                    case '"':
                        out += "\\\"";
                        break;
                    case '\\':
                        out += "\\\\";
                        break;
                    case '\n':
                        out += "\\n";
                        break;
                    case '\r':
                        out += "\\r";
                        break;
                    case '\t':
                        out += "\\t";
                        break;
                    default:
                        if (c < 0x20) {
                            char esc[8];
                            std::snprintf(esc, sizeof esc, "\\u%04x", c);
                            out += esc;
                        } else {
                            out += static_cast<char>(c);
                        }
                }
            }
            out += '"';
            return true;
        }
        case Value::Type::Array: {
            out += '[';
            bool first = true;
            for (const auto& e : v.array()) {
                if (!first) out += ',';
                first = false;
                if (!appendJSON(out, e)) return false;
            }
            out += ']';
            return true;
        }
        case Value::Type::Dictionary: {
            out += '{';
            bool first = true;
            for (const auto& [k, e] : v.dictionary()) {
                if (!first) out += ',';
                first = false;
                if (!appendJSON(out, Value(k))) return false;
                out += ':';
                if (!appendJSON(out, e)) return false;
            }
            out += '}';
            return true;
        }
        default:
            return false;
    }
}

// Reads "name(c1,c2,...)" with exactly `count` components in 0..1.
bool readComponents(std::string_view text, std::string_view name, size_t count, double* out) {
    if (text.substr(0, name.size()) != name || text.size() < name.size() + 2 || text[name.size()] != '(' ||
        text.back() != ')')
        return false;
    std::string inner(text.substr(name.size() + 1, text.size() - name.size() - 2));
    const char* p = inner.c_str();
    for (size_t i = 0; i < count; ++i) {
        char* end = nullptr;
        double v = std::strtod(p, &end);
        if (end == p || !std::isfinite(v) || v < 0 || v > 1) return false;
        out[i] = v;
        p = end;
        if (i + 1 < count) {
            if (*p != ',') return false;
            ++p;
        }
    }
    return *p == '\0';
}

}  // namespace

const Value::Array* arrayForKey(const Value::Dictionary& d, const std::string& key) {
    const Value* v = kindOf(d, key, [](const Value& x) { return x.isArray(); });
    return v ? &v->array() : nullptr;
}

bool boolForKey(const Value::Dictionary& d, const std::string& key) {
    const Value* v = number(d, key);
    return v && asDouble(*v) != 0;
}

const Value::Data* dataForKey(const Value::Dictionary& d, const std::string& key) {
    const Value* v = kindOf(d, key, [](const Value& x) { return x.isData(); });
    return v ? &v->data() : nullptr;
}

const Value::Dictionary* dictionaryForKey(const Value::Dictionary& d, const std::string& key) {
    const Value* v = kindOf(d, key, [](const Value& x) { return x.isDictionary(); });
    return v ? &v->dictionary() : nullptr;
}

float floatForKey(const Value::Dictionary& d, const std::string& key) {
    const Value* v = number(d, key);
    return v ? static_cast<float>(asDouble(*v)) : 0.0f;
}

std::int64_t integerForKey(const Value::Dictionary& d, const std::string& key) {
    const Value* v = number(d, key);
    return v ? v->integerValue() : 0;
}

std::uint64_t unsignedIntegerForKey(const Value::Dictionary& d, const std::string& key) {
    return static_cast<std::uint64_t>(integerForKey(d, key));
}

const std::string* stringForKey(const Value::Dictionary& d, const std::string& key) {
    const Value* v = kindOf(d, key, [](const Value& x) { return x.isString(); });
    return v ? &v->string() : nullptr;
}

double doubleForKey(const Value::Dictionary& d, const std::string& key) {
    const Value* v = number(d, key);
    return v ? asDouble(*v) : 0.0;
}

std::optional<Color> colorForKey(const Value::Dictionary& d, const std::string& key) {
    const Value::Data* data = dataForKey(d, key);
    return data ? unarchivedColor(*data) : std::nullopt;
}

std::optional<std::string> URLForKey(const Value::Dictionary& d, const std::string& key) {
    const std::string* s = stringForKey(d, key);
    return s ? std::optional<std::string>(*s) : std::nullopt;
}

std::string toJSON(const Value::Dictionary& d) {
    std::string out;
    return appendJSON(out, Value(d)) ? out : std::string();
}

void setBool(Value::Dictionary& d, bool value, const std::string& key) {
    d[key] = value;
}
void setFloat(Value::Dictionary& d, float value, const std::string& key) {
    d[key] = static_cast<double>(value);
}
void setInteger(Value::Dictionary& d, std::int64_t value, const std::string& key) {
    d[key] = static_cast<long long>(value);
}
void setUnsignedInteger(Value::Dictionary& d, std::uint64_t value, const std::string& key) {
    d[key] = static_cast<long long>(value);
}
void setDouble(Value::Dictionary& d, double value, const std::string& key) {
    d[key] = value;
}
void setColor(Value::Dictionary& d, const Color& color, const std::string& key) {
    d[key] = archivedColor(color);
}

void setURL(Value::Dictionary& d, const std::string& url, const std::string& key) {
    if (url.rfind("file://", 0) == 0)
        d[key] = url;
    else
        d[key] = Value::Data(url.begin(), url.end());
}

Value::Data archivedColor(const Color& color) {
    char text[160];
    const auto& c = color.components;
    if (color.space == Color::Space::Grey)
        std::snprintf(text, sizeof text, "grey(%.17g,%.17g)", c[0], c[1]);
    else
        std::snprintf(text, sizeof text, "rgba(%.17g,%.17g,%.17g,%.17g)", c[0], c[1], c[2], c[3]);
    std::string s(text);
    return Value::Data(s.begin(), s.end());
}

std::optional<Color> unarchivedColor(const Value::Data& data) {
    if (data.size() > 160 || std::find(data.begin(), data.end(), 0) != data.end()) return std::nullopt;
    std::string text(data.begin(), data.end());
    double c[4] = {0, 0, 0, 0};
    if (readComponents(text, "rgba", 4, c)) return Color::rgba(c[0], c[1], c[2], c[3]);
    if (readComponents(text, "grey", 2, c)) return Color::grey(c[0], c[1]);
    return std::nullopt;
}
