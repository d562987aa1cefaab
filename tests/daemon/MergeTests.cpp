#include <gtest/gtest.h>

#include <limits>

#include "Utils/Merge.h"
#include "platform/core/Log.h"

using platform::Value;
using Dict = Value::Dictionary;
using Arr = Value::Array;

TEST(PlistMerge, MergeWithDictionaryTable) {
    struct Case {
        const char* what;
        Dict receiver;
        Dict other;
        Dict expected;
    } cases[] = {
        {"nested dictionaries merge key by key, receiver keeps scalars",
         {{"a", 1}, {"d", Dict{{"x", 1}}}},
         {{"a", 2}, {"b", 3}, {"d", Dict{{"x", 9}, {"y", 4}}}},
         {{"a", 1}, {"b", 3}, {"d", Dict{{"x", 1}, {"y", 4}}}}},
        {"arrays append the other's new elements",
         {{"a", Arr{1, 2}}},
         {{"a", Arr{2, 3}}},
         {{"a", Arr{1, 2, 3}}}},
        {"duplicates inside the other array are taken once",
         {{"a", Arr{1}}},
         {{"a", Arr{2, 2, 1}}},
         {{"a", Arr{1, 2}}}},
        {"texts and numbers never merge",
         {{"a", 1}, {"b", "x"}, {"c", 1}},
         {{"a", 2}, {"b", "y"}, {"c", "z"}},
         {{"a", 1}, {"b", "x"}, {"c", 1}}},
        {"an array against a dictionary keeps the receiver's",
         {{"a", Arr{1}}},
         {{"a", Dict{{"x", 1}}}},
         {{"a", Arr{1}}}},
        {"keys only in the receiver stay", {{"only", true}}, {}, {{"only", true}}},
    };
    for (auto& c : cases) {
        Dict r = c.receiver;
        mergeWithDictionary(r, c.other);
        EXPECT_EQ(Value(r), Value(c.expected)) << c.what;
        EXPECT_EQ(Value(mergeMutableCopyWithDictionary(c.receiver, c.other)), Value(c.expected)) << c.what;
    }
}

// Arrays that the other side would have called mutable used to be refused or shared: every merge
// now gives a container of its own and takes in both sides.
TEST(PlistMerge, MergedArrayIsNeverSharedAndBothSidesCount) {
    Dict r{{"a", Arr{1, 2}}};
    Dict d{{"a", Arr{2, 3}}};
    mergeWithDictionary(r, d);
    r["a"].mutableArray().push_back(99);
    EXPECT_EQ(Value(d["a"]), Value(Arr{2, 3}));

    Value result;
    ASSERT_TRUE(Merge::mergeObj(Value(Arr{"x"}), Value(Arr{"y"}), result));
    EXPECT_EQ(result, Value(Arr{"x", "y"}));
}

TEST(PlistMerge, WrongKindsFailWithoutAsserting) {
    std::string logged;
    platform::setLogSink([&](platform::LogLevel, std::string_view line) { logged += line; });
    struct Case {
        Value receiver;
        Value other;
    } cases[] = {{Dict{{"a", 1}}, Arr{1}}, {Arr{1}, Dict{}}, {Arr{1}, 5}, {Value("text"), Value("more")}};
    for (auto& c : cases) {
        Value r = c.receiver;
        EXPECT_FALSE(mergeWithObj(r, c.other));
        EXPECT_EQ(r, c.receiver);
        Value out = 42;
        EXPECT_FALSE(Merge::mergeObj(c.receiver, c.other, out));
        EXPECT_EQ(out, Value(42));
    }
    platform::setLogSink({});
    EXPECT_NE(logged.find("Attempted to merge objects of different types"), std::string::npos);
    EXPECT_TRUE(canMergeWithObj(Value(Dict{}), Value(Dict{})));
    EXPECT_FALSE(canMergeWithObj(Value(1), Value(1)));
    EXPECT_TRUE(isMutableObj(Value(Arr{})));
    EXPECT_FALSE(isMutableObj(Value("s")));
}

TEST(PlistMerge, MergeWithArrayDuplicates) {
    Arr r{1, 2};
    mergeWithArray(r, Arr{2, 3}, true);
    EXPECT_EQ(Value(r), Value(Arr{1, 2, 2, 3}));
}

TEST(PlistDifference, VerboseListsAddedChangedRemoved) {
    Dict diff = differenceWithDictionaryVerbose({{"a", 1}, {"b", 2}, {"n", Dict{{"x", 1}}}},
                                                {{"b", 3}, {"c", 4}, {"n", Dict{{"x", 2}}}});
    Dict expected{
        {"a", Dict{{"type", "added"}, {"newValue", "1"}, {"oldValue", Value()}}},
        {"b", Dict{{"type", "changed"}, {"newValue", "2"}, {"oldValue", "3"}}},
        {"c", Dict{{"type", "removed"}, {"newValue", Value()}, {"oldValue", "4"}}},
        {"n", Dict{{"x", Dict{{"type", "changed"}, {"newValue", "1"}, {"oldValue", "2"}}}}},
    };
    EXPECT_EQ(Value(diff), Value(expected));
    EXPECT_TRUE(differenceWithDictionaryVerbose({{"a", Arr{1}}}, {{"a", Arr{1}}}).empty());
}

TEST(PlistDifference, PlainAndProjection) {
    EXPECT_EQ(Value(differenceWithDictionary({{"a", 1}, {"b", 2}, {"d", Dict{{"x", 1}}}},
                                             {{"b", 2}, {"d", Dict{{"x", 1}, {"y", 2}}}})),
              Value(Dict{{"a", 1}, {"d", Dict{}}}));
    EXPECT_EQ(Value(differenceWithDictionary({{"a", 1}}, {{"a", Dict{}}})), Value(Dict{{"a", 1}}));
    EXPECT_EQ(
        Value(dictionaryWithValuesFromDictionary({{"a", 0}, {"d", Dict{{"x", 0}}}, {"e", 0}},
                                                 {{"a", 5}, {"d", Dict{{"x", 7}, {"z", 1}}}, {"f", 2}})),
        Value(Dict{{"a", 5}, {"d", Dict{{"x", 7}}}}));
    EXPECT_TRUE(dictionaryWithValuesFromDictionary({{"a", Dict{}}}, {{"a", 1}}).empty());
}

TEST(PlistDifference, NumbersCompareByValue) {
    struct Case {
        Value now, before;
        bool changed;
    };
    const Case cases[] = {
        {1, 1.0, false},
        {1.0, 1, false},
        {-3, -3.0, false},
        {Arr{1, Dict{{"x", 2}}}, Arr{1.0, Dict{{"x", 2.0}}}, false},
        {1, 1.5, true},
        {9007199254740993LL, 9007199254740992.0, true},  // 2^53 + 1 has no exact real
        {std::numeric_limits<long long>::max(), 9223372036854775808.0, true},
        {0, std::numeric_limits<double>::quiet_NaN(), true},
        {true, 1, true},
        {"1", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(description(c.now) + " against " + description(c.before));
        EXPECT_EQ(differenceWithDictionaryVerbose({{"k", c.now}}, {{"k", c.before}}).size(),
                  c.changed ? 1u : 0u);
        EXPECT_EQ(differenceWithDictionary({{"k", c.now}}, {{"k", c.before}}).size(), c.changed ? 1u : 0u);
    }
}

TEST(PlistDeepCopy, CopyIsIndependent) {
    Dict source{{"d", Dict{{"x", 1}}}, {"a", Arr{"s", "t"}}, {"n", 3}};
    Dict copy = mutableDeepCopy(source);
    EXPECT_EQ(Value(copy), Value(source));
    copy["d"].mutableDictionary()["x"] = 2;
    copy["a"].mutableArray()[0] = "changed";
    EXPECT_EQ(source["d"].dictionary().at("x"), Value(1));
    EXPECT_EQ(source["a"].array()[0], Value("s"));
}

TEST(PlistDescription, OldStyleTexts) {
    struct Case {
        Value v;
        const char* text;
    } cases[] = {
        {1, "1"},
        {true, "1"},
        {0.5, "0.5"},
        {"plain text", "plain text"},
        {Value(), "<null>"},
        {Value::Data{1, 2, 3, 4, 5}, "<01020304 05>"},
        {Arr{1, "a b"}, "(\n    1,\n    \"a b\"\n)"},
        {Dict{{"k", Dict{{"x", 1}}}}, "{\n    k = {\n        x = 1;\n    };\n}"},
    };
    for (auto& c : cases) EXPECT_EQ(description(c.v), c.text);
}
