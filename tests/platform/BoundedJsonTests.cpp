// JSON from outside read within bounds on nesting, width and values, in one pass that stops at the
// first value past a bound.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/core/BoundedJson.h"

using platform::JsonBounds;
using platform::JsonRefusal;

TEST(BoundedJson, ReadsWithinTheBoundsAndRefusesTheFirstValuePastOne) {
    struct Case {
        const char* text;
        JsonBounds bounds;
        JsonRefusal refusal;
        const char* detail;  // of a refused width
    };
    const Case cases[] = {
        {R"({"a": [1, 2.5, "x", true, null, {}], "b": {"c": []}})", JsonBounds{}, JsonRefusal::None, ""},
        {"7", JsonBounds{.deepest = 0, .widestObject = 0, .longestList = 0, .mostValues = 1}, JsonRefusal::None, ""},
        // Levels: lists and objects alike, the outermost one counted.
        {R"([[{"a": []}]])", JsonBounds{.deepest = 4}, JsonRefusal::None, ""},
        {R"([[{"a": []}]])", JsonBounds{.deepest = 3}, JsonRefusal::TooDeep, ""},
        // Width: members of one object, elements of one list, each named by its place.
        {R"({"a": 1, "b": 2})", JsonBounds{.widestObject = 2, .longestList = 0}, JsonRefusal::None, ""},
        {R"({"a": 1, "b": 2, "c": 3})", JsonBounds{.widestObject = 2}, JsonRefusal::TooWide, ""},
        {R"([[1, 2], [3, 4]])", JsonBounds{.widestObject = 0, .longestList = 2}, JsonRefusal::None, ""},
        {R"({"t": [0, {"x": [1, 2, 3]}]})", JsonBounds{.longestList = 2}, JsonRefusal::TooWide, "t[1].x"},
        {R"({"t": [{}, {"a": {"b": 1, "c": 2}}]})", JsonBounds{.widestObject = 1}, JsonRefusal::TooWide,
         "t[1].a"},
        // Values: every scalar, list and object.
        {R"([1, [2], {"k": 3}])", JsonBounds{.mostValues = 6}, JsonRefusal::None, ""},
        {R"([1, [2], {"k": 3}])", JsonBounds{.mostValues = 5}, JsonRefusal::TooManyValues, ""},
        // The refusal comes at the value past the bound, before the text that follows is read: here
        // reading on would meet a syntax error.
        {"[[[[!", JsonBounds{.deepest = 3}, JsonRefusal::TooDeep, ""},
        {"[1, 2, 3, 4, !", JsonBounds{.longestList = 3}, JsonRefusal::TooWide, ""},
        {R"({"a": 1, "b": !)", JsonBounds{.widestObject = 1}, JsonRefusal::TooWide, ""},
        {"[1, 2, !", JsonBounds{.mostValues = 2}, JsonRefusal::TooManyValues, ""},
        // Not JSON, or more than one document.
        {"", JsonBounds{}, JsonRefusal::Syntax, nullptr},
        {R"({"a": })", JsonBounds{}, JsonRefusal::Syntax, nullptr},
        {"[1] [2]", JsonBounds{}, JsonRefusal::Syntax, nullptr},
        {"[1, 2", JsonBounds{}, JsonRefusal::Syntax, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = platform::readBoundedJson<nlohmann::json>(std::string(c.text), c.bounds);
        EXPECT_EQ(read.refusal, c.refusal);
        if (c.refusal == JsonRefusal::None) {
            EXPECT_EQ(read.document, nlohmann::json::parse(c.text));
        } else {
            EXPECT_TRUE(read.document.is_null()) << "nothing half-read is kept";
        }
        if (c.refusal == JsonRefusal::TooWide) {
            EXPECT_EQ(read.detail, c.detail);
        }
        if (c.refusal == JsonRefusal::Syntax) {
            EXPECT_NE(read.detail.find("parse error"), std::string::npos) << read.detail;
        }
    }
}

// Members keep their order where the document type does; a repeated key keeps its last value, as
// the library's own reader does.
TEST(BoundedJson, BuildsTheDocumentTypeAsked) {
    const std::string text = R"({"z": 1, "a": {"y": [true], "b": null}, "z": 2})";
    const auto ordered = platform::readBoundedJson<nlohmann::ordered_json>(text, JsonBounds{});
    ASSERT_TRUE(ordered);
    EXPECT_EQ(ordered.document.dump(), R"({"z":2,"a":{"y":[true],"b":null}})");
    const auto sorted = platform::readBoundedJson<nlohmann::json>(text.begin(), text.end(), JsonBounds{});
    ASSERT_TRUE(sorted);
    EXPECT_EQ(sorted.document.dump(), R"({"a":{"b":null,"y":[true]},"z":2})");
}
