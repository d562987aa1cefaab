#include "Utils/Merge.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "platform/core/Log.h"

using platform::Value;

namespace {

bool isContainer(const Value& v) {
    return v.isDictionary() || v.isArray();
}

void logMergeKinds(const Value& receiver, const Value& other) {
    platform::logf(platform::LogLevel::Error, "Attempted to merge objects of different types: %s\n,\n %s",
                   description(receiver).c_str(), description(other).c_str());
}

std::string indent(int level) {
    return std::string(static_cast<size_t>(level) * 4, ' ');
}

// Texts inside containers are quoted when they are not plain words, as the old-style form writes them.
std::string quoted(const std::string& s) {
    bool plain = !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '.' || c == '$' || c == '/' || c == ':' || c == '-';
    });
    if (plain) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

std::string describe(const Value& v, int level, bool nested) {
    switch (v.type()) {
        case Value::Type::Null:
            return "<null>";
        case Value::Type::Bool:
            return v.boolValue() ? "1" : "0";
        case Value::Type::Integer:
            return std::to_string(v.integer());
        case Value::Type::Real: {
            char text[32];
            std::snprintf(text, sizeof text, "%.17g", v.real());
            // The shortest text that reads back as the same number.
            for (int precision = 1; precision <= 17; ++precision) {
                std::snprintf(text, sizeof text, "%.*g", precision, v.real());
                if (std::strtod(text, nullptr) == v.real()) break;
            }
            return text;
        }
        case Value::Type::String:
            return nested ? quoted(v.string()) : v.string();
        case Value::Type::Data: {
            std::string out = "<";
            const auto& d = v.data();
            for (size_t i = 0; i < d.size(); ++i) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02x", d[i]);
                if (i && i % 4 == 0) out += ' ';
                out += hex;
            }
            return out + ">";
        }
        case Value::Type::Date: {
            char text[32];
            std::snprintf(text, sizeof text, "%.0f", v.date().seconds);
            return std::string("date ") + text;
        }
        case Value::Type::Array: {
            const auto& a = v.array();
            if (a.empty()) return "(\n" + indent(level) + ")";
            std::string out = "(\n";
            for (size_t i = 0; i < a.size(); ++i)
                out +=
                    indent(level + 1) + describe(a[i], level + 1, true) + (i + 1 < a.size() ? ",\n" : "\n");
            return out + indent(level) + ")";
        }
        case Value::Type::Dictionary: {
            std::string out = "{\n";
            for (const auto& [k, item] : v.dictionary())
                out += indent(level + 1) + quoted(k) + " = " + describe(item, level + 1, true) + ";\n";
            return out + indent(level) + "}";
        }
    }
    return "";
}

// Numbers are equal by value whatever their kind (an integer 1 and a real 1.0 are the same
// setting), inside containers too; every other kind compares as the values do.
bool sameNumber(const Value& a, const Value& b) {
    if (a.isInteger() && b.isInteger()) return a.integer() == b.integer();
    if (a.isReal() && b.isReal()) return a.real() == b.real();
    const Value& i = a.isInteger() ? a : b;
    const double r = a.isInteger() ? b.real() : a.real();
    // Compared exactly: a real that is not a whole number inside the integer range equals no integer.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0) ||
        r != static_cast<double>(static_cast<std::int64_t>(r)))
        return false;
    return static_cast<std::int64_t>(r) == i.integer();
}

bool sameValue(const Value& a, const Value& b) {
    if (a.isNumber() && b.isNumber()) return sameNumber(a, b);
    if (a.isArray() && b.isArray()) {
        const auto& x = a.array();
        const auto& y = b.array();
        return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), sameValue);
    }
    if (a.isDictionary() && b.isDictionary()) {
        const auto& x = a.dictionary();
        const auto& y = b.dictionary();
        return x.size() == y.size() &&
               std::equal(x.begin(), x.end(), y.begin(), [](const auto& l, const auto& r) {
                   return l.first == r.first && sameValue(l.second, r.second);
               });
    }
    return a == b;
}

}  // namespace

std::string description(const Value& value) {
    return describe(value, 0, false);
}

bool canMergeWithObj(const Value& receiver, const Value& other) {
    if (receiver.isDictionary()) return other.isDictionary();
    if (receiver.isArray()) return other.isArray();
    return false;
}

bool isMutableObj(const Value& value) {
    return isContainer(value);
}

bool mergeWithObj(Value& receiver, const Value& other) {
    if (!canMergeWithObj(receiver, other)) {
        logMergeKinds(receiver, other);
        return false;
    }
    if (receiver.isDictionary())
        mergeWithDictionary(receiver.mutableDictionary(), other.dictionary());
    else
        mergeWithArray(receiver.mutableArray(), other.array(), false);
    return true;
}

bool Merge::mergeObj(const Value& a, const Value& b, Value& result) {
    // Scalars never merge; a container takes in another of its kind. The result is always a
    // container of its own, so nothing is shared with either input.
    if (!canMergeWithObj(a, b)) return false;
    Value target = a;
    if (!mergeWithObj(target, b)) return false;
    result = std::move(target);
    return true;
}

void mergeWithDictionary(Value::Dictionary& receiver, const Value::Dictionary& d) {
    for (const auto& [key, incoming] : d) {
        auto it = receiver.find(key);
        if (it == receiver.end()) {
            receiver.emplace(key, incoming);
            continue;
        }
        Value merged;
        if (Merge::mergeObj(it->second, incoming, merged)) it->second = std::move(merged);
    }
}

Value::Dictionary mergeMutableCopyWithDictionary(const Value::Dictionary& receiver,
                                                 const Value::Dictionary& d) {
    Value::Dictionary copy = receiver;
    mergeWithDictionary(copy, d);
    return copy;
}

void mergeWithArray(Value::Array& receiver, const Value::Array& other, bool allowDuplicateEntries) {
    for (const auto& element : other)
        if (allowDuplicateEntries || std::find(receiver.begin(), receiver.end(), element) == receiver.end())
            receiver.push_back(element);
}

Value::Dictionary differenceWithDictionaryVerbose(const Value::Dictionary& receiver,
                                                  const Value::Dictionary& old) {
    auto entry = [](const char* type, Value newValue, Value oldValue) {
        return Value(Value::Dictionary{
            {"type", type}, {"newValue", std::move(newValue)}, {"oldValue", std::move(oldValue)}});
    };
    Value::Dictionary result;
    for (const auto& [key, value] : receiver) {
        auto it = old.find(key);
        if (it == old.end()) {
            result[key] = entry("added", description(value), Value());
        } else if (!sameValue(value, it->second)) {
            if (value.isDictionary() && it->second.isDictionary())
                result[key] = differenceWithDictionaryVerbose(value.dictionary(), it->second.dictionary());
            else
                result[key] = entry("changed", description(value), description(it->second));
        }
    }
    for (const auto& [key, value] : old)
        if (!receiver.count(key)) result[key] = entry("removed", Value(), description(value));
    return result;
}

Value::Dictionary differenceWithDictionary(const Value::Dictionary& receiver, const Value::Dictionary& old) {
    Value::Dictionary result;
    for (const auto& [key, value] : receiver) {
        auto it = old.find(key);
        if (it == old.end())
            result[key] = value;
        else if (sameValue(value, it->second))
            continue;
        else if (value.isDictionary() && it->second.isDictionary())
            result[key] = differenceWithDictionary(value.dictionary(), it->second.dictionary());
        else
            result[key] = value;
    }
    return result;
}

Value::Dictionary dictionaryWithValuesFromDictionary(const Value::Dictionary& templateDict,
                                                     const Value::Dictionary& source) {
    Value::Dictionary result;
    for (const auto& [key, shape] : templateDict) {
        auto it = source.find(key);
        if (it == source.end()) continue;
        if (!shape.isDictionary() && !it->second.isDictionary())
            result[key] = it->second;
        else if (shape.isDictionary() && it->second.isDictionary())
            result[key] = dictionaryWithValuesFromDictionary(shape.dictionary(), it->second.dictionary());
    }
    return result;
}

Value::Dictionary mutableDeepCopy(const Value::Dictionary& d) {
    return d;
}
Value::Array mutableDeepCopy(const Value::Array& a) {
    return a;
}
