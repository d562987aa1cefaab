// How a property-list value reads in a failed test's message: on one line, its type plain.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "platform/core/Value.h"

namespace {

using platform::Value;

TEST(ValuePrinting, EachTypeReadsApartOnOneLine) {
    std::string firstBytes = "7f";
    for (int i = 1; i < 32; ++i) firstBytes += " 7f";
    struct Case {
        Value value;
        std::string shown;
    } const cases[] = {
        {Value(), "null"},
        {Value(true), "true"},
        {Value(1), "1"},
        {Value(1.0), "1.0"},
        {Value(-0.25), "-0.25"},
        {Value(1e300), "1e+300"},
        {Value(std::numeric_limits<double>::infinity()), "inf"},
        {Value("1"), "\"1\""},
        {Value("a \"b\"\\\n\tc"), "\"a \\\"b\\\"\\\\\\n\\x09c\""},
        {Value(Value::Data{0x00, 0xAB, 0x10}), "<00 ab 10>"},
        {Value(Value::Data(40, 0x7F)), "<" + firstBytes + " ... 40 bytes>"},
        {Value(Value::Date{86400.5}), "date(86400.5)"},
        {Value(Value::Array{}), "[]"},
        {Value(Value::Array{Value(false), Value("x"), Value(Value::Array{Value(2)})}), "[false, \"x\", [2]]"},
        {Value(Value::Dictionary{{"b", Value(2.5)}, {"a key", Value(Value::Dictionary{})}}),
         "{\"a key\": {}, \"b\": 2.5}"},
    };
    for (const auto& c : cases) EXPECT_EQ(::testing::PrintToString(c.value), c.shown);
}

}  // namespace
