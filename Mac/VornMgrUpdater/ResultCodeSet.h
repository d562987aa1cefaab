#pragma once

#include <cstdint>
#include <string>

namespace demalu {

// A set of installer exit codes: empty, one value, below or above a value, or a closed range.
class ResultCodeSet {
  public:
    enum SetType : std::int32_t { kEmpty = -1, kEqual = 0, kLess = 1, kGreater = 2, kRange = 3 };

    ResultCodeSet() = default;
    // For Equal, Less and Greater only; another type gives the empty set.
    ResultCodeSet(SetType type, std::int32_t value);
    ResultCodeSet(std::int32_t low, std::int32_t high);
    virtual ~ResultCodeSet() = default;
    ResultCodeSet(const ResultCodeSet&) = default;
    ResultCodeSet& operator=(const ResultCodeSet&) = default;

    bool EvaluateResultCode(std::int64_t code) const;
    bool Empty() const { return type_ == kEmpty; }
    SetType GetSetType() const { return type_; }
    std::int32_t low() const { return low_; }
    std::int32_t high() const { return high_; }
    std::int32_t value() const { return low_; }

    // Reads a set text ("0", ">0", "<-1", "1..255", "7x"); false (set unchanged) when refused.
    static bool parse(const std::string& text, ResultCodeSet& out);

  private:
    std::int32_t low_ = 0;  // the single value, or the low end of a range
    std::int32_t high_ = 0;
    SetType type_ = kEmpty;
};

}  // namespace demalu
