#include "Mac/VornMgrUpdater/ResultCodeSet.h"

#include <cctype>
#include <cstdlib>

namespace demalu {

ResultCodeSet::ResultCodeSet(SetType type, std::int32_t value) {
    if (type == kEqual || type == kLess || type == kGreater) {
        type_ = type;
        low_ = value;
    }
}

ResultCodeSet::ResultCodeSet(std::int32_t low, std::int32_t high) : low_(low), high_(high), type_(kRange) {}

bool ResultCodeSet::EvaluateResultCode(std::int64_t code) const {
    switch (type_) {
        case kEqual: return code == low_;
        case kLess: return code < low_;
        case kGreater: return code > low_;
        case kRange: return low_ <= code && code <= high_;
        default: return false;
    }
}

namespace {
// Decimal like strtol (blanks and a sign allowed, 0 without digits), kept to 32 bits.
std::int32_t number(const char* text) { return static_cast<std::int32_t>(std::strtol(text, nullptr, 10)); }
}  // namespace

bool ResultCodeSet::parse(const std::string& text, ResultCodeSet& out) {
    if (text.empty()) return false;
    if (text.size() >= 2 && (text[0] == '>' || text[0] == '<')) {
        out = ResultCodeSet(text[0] == '>' ? kGreater : kLess, number(text.c_str() + 1));
        return true;
    }
    std::size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    if (digits == 0) return false;
    const std::int32_t a = number(text.c_str());
    if (text.compare(digits, 2, "..") == 0 && text.size() > digits + 2) {
        out = ResultCodeSet(a, number(text.c_str() + digits + 2));
        return true;
    }
    out = ResultCodeSet(kEqual, a);
    return true;
}

}  // namespace demalu
