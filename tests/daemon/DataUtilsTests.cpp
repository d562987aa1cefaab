#include <gtest/gtest.h>

#include <filesystem>

#include "Utils/PZAdditions.h"
#include "Utils/QorAdditions.h"
#include "Utils/SystemVersionUtil.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "support/TempRoot.h"

using platform::Color;
using platform::Value;
using Dict = Value::Dictionary;
using Bytes = Value::Data;

TEST(DataUtils, BCDText) {
    struct Case {
        std::uint64_t value;
        const char* text;
    } cases[] = {{0x0112, "112"}, {0x1000, "1000"}, {0xAB, ""},
                 {0xA5, "5"},     {0, "0"},         {0x1234567890123456ULL, "1234567890123456"}};
    for (auto& c : cases) EXPECT_EQ(stringWithBCDInt(c.value), c.text) << std::hex << c.value;
}

TEST(DataUtils, NumberTexts) {
    EXPECT_EQ(longLongValue("12.7"), 12);
    EXPECT_EQ(longLongValue(" -3e2"), -300);
    EXPECT_EQ(longLongValue("abc"), 0);
    EXPECT_EQ(unsignedIntValue("-5"), 0u);
    EXPECT_EQ(unsignedIntValue("99999999999"), 0xFFFFFFFFu);
    EXPECT_EQ(unsignedLongLongValue("18446744073709551615"), 18446744073709551615ULL);
    EXPECT_EQ(intValue("10abc"), 10);
    EXPECT_EQ(intValue("  -7"), -7);
    EXPECT_EQ(intValue("x1"), 0);
}

TEST(DataUtils, StringComparisons) {
    EXPECT_TRUE(containsString("presenter", "sent"));
    EXPECT_FALSE(containsString("presenter", ""));
    EXPECT_TRUE(containsStringCaseInsensitive("Presenter", "PRES"));
    EXPECT_FALSE(containsStringCaseInsensitive("abc", "abcd"));
    EXPECT_TRUE(isEqualToStringCaseInsensitive("Volumes", "vOLUMES"));
    struct Case {
        const char* text;
        const char* prefix;
        bool result;
    } prefixes[] = {{"/Volumes/X", "/volumes", true},
                    {"abc", "ABC", true},
                    {"ab", "abc", false},
                    {"abc", "", true},
                    {"xabc", "abc", false}};
    for (auto& c : prefixes)
        EXPECT_EQ(hasPrefixCaseInsensitive(c.text, c.prefix), c.result) << c.text << " " << c.prefix;
}

TEST(DataUtils, HexadecimalText) {
    struct Case {
        const char* text;
        std::optional<Bytes> bytes;
    } cases[] = {
        {"abc", Bytes{0x0A, 0xBC}},
        {"  1F2e  ", Bytes{0x1F, 0x2E}},
        {"", Bytes{}},
        {"zz", Bytes{}},
        {"0", Bytes{0x00}},
        // A character that is not a hex digit inside the text is a damaged text, not a zero.
        {" 0x1F ", std::nullopt},
        {"12 34", std::nullopt},
        {"ag", Bytes{0x0A}},
    };
    for (auto& c : cases) EXPECT_EQ(dataWithHexadecimal(c.text), c.bytes) << c.text;
}

TEST(DataUtils, Base64WithoutLineBreaks) {
    struct Row {
        std::string bytes, text;
    } rows[] = {{"", ""},         {"f", "Zg=="},     {"fo", "Zm8="},
                {"foo", "Zm9v"},  {"foobar", "Zm9vYmFy"}, {std::string("\xff\x00\xfe", 3), "/wD+"},
                {std::string(60, 'a'), "YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFh"}};
    for (const auto& r : rows) EXPECT_EQ(base64EncodedString(r.bytes), r.text) << r.bytes.size();
}

TEST(DataUtils, BytesAndLists) {
    EXPECT_EQ(dataWithArrayOfBytes({1, 255, 256, 0x1FF}), (Bytes{1, 255, 0, 255}));
    EXPECT_EQ(dataWithArrayOfBytes({}), std::nullopt);
    EXPECT_EQ(dataWithArrayOfBytes({"1", 2}), std::nullopt);
    EXPECT_EQ(dataWithArrayOfBytes({1, "2"}), std::nullopt);
    EXPECT_EQ(reverseBytes({1, 2, 3}), (Bytes{3, 2, 1}));
    EXPECT_EQ(Value(arrayOfByteWithData({0, 200})), Value(Value::Array{0, 200}));

    Value::Array a{"x", "y"};
    Value equal("x");
    EXPECT_EQ(firstObject(a), &a[0]);
    EXPECT_EQ(firstObject({}), nullptr);
    EXPECT_TRUE(containsObjectIdenticalTo(a, &a[1]));
    EXPECT_FALSE(containsObjectIdenticalTo(a, &equal));
    EXPECT_FALSE(containsObjectIdenticalTo(a, nullptr));
    EXPECT_TRUE(containsString(a, equal));
}

TEST(DictionaryAdditions, TypedReadsAnswerOnlyTheirKind) {
    const Dict d{{"n", 3},
                 {"r", 2.5},
                 {"b", true},
                 {"s", "YES"},
                 {"a", Value::Array{1}},
                 {"d", Dict{{"x", 1}}},
                 {"data", Bytes{1}}};
    EXPECT_TRUE(boolForKey(d, "n"));
    EXPECT_TRUE(boolForKey(d, "b"));
    EXPECT_FALSE(boolForKey(d, "s"));
    EXPECT_FALSE(boolForKey(d, "missing"));
    EXPECT_EQ(integerForKey(d, "r"), 2);
    EXPECT_EQ(integerForKey(d, "s"), 0);
    EXPECT_DOUBLE_EQ(doubleForKey(d, "r"), 2.5);
    EXPECT_FLOAT_EQ(floatForKey(d, "n"), 3.0f);
    EXPECT_EQ(unsignedIntegerForKey(d, "n"), 3u);
    ASSERT_NE(stringForKey(d, "s"), nullptr);
    EXPECT_EQ(stringForKey(d, "n"), nullptr);
    EXPECT_NE(arrayForKey(d, "a"), nullptr);
    EXPECT_EQ(arrayForKey(d, "d"), nullptr);
    EXPECT_NE(dictionaryForKey(d, "d"), nullptr);
    EXPECT_EQ(dictionaryForKey(d, "a"), nullptr);
    EXPECT_NE(dataForKey(d, "data"), nullptr);
    EXPECT_EQ(dataForKey(d, "s"), nullptr);
}

TEST(DictionaryAdditions, WritesAndURLs) {
    Dict d;
    setBool(d, true, "b");
    setInteger(d, -4, "i");
    setUnsignedInteger(d, 7, "u");
    setDouble(d, 0.25, "r");
    setFloat(d, 0.5f, "f");
    EXPECT_EQ(Value(d), Value(Dict{{"b", true}, {"i", -4}, {"u", 7}, {"r", 0.25}, {"f", 0.5}}));

    setURL(d, "file:///Users/me/a.key", "file");
    setURL(d, "https://example.invalid/x", "web");
    EXPECT_EQ(URLForKey(d, "file"), "file:///Users/me/a.key");
    EXPECT_EQ(URLForKey(d, "web"), std::nullopt);
    EXPECT_TRUE(d.at("web").isData());
}

TEST(DictionaryAdditions, ColourEncodingRoundTripsAndRejectsAnythingElse) {
    Dict d;
    setColor(d, Color::rgba(1, 0.5, 0, 0.8), "c");
    setColor(d, Color::grey(0.25, 1), "g");
    setColor(d, Color::rgba(220 / 255.0, 253 / 255.0, 0, 1), "exact");
    EXPECT_EQ(colorForKey(d, "exact"), Color::rgba(220 / 255.0, 253 / 255.0, 0, 1));
    EXPECT_EQ(colorForKey(d, "c"), Color::rgba(1, 0.5, 0, 0.8));
    EXPECT_EQ(colorForKey(d, "g"), Color::grey(0.25, 1));
    EXPECT_EQ(colorForKey(d, "missing"), std::nullopt);

    auto text = [](std::string s) { return Bytes(s.begin(), s.end()); };
    for (const char* bad : {"", "rgba(1,1,1)", "rgba(1,1,1,2)", "rgba(1,1,1,1)x", "grey(0.5)", "typedstream",
                            "rgba(nan,0,0,1)", "rgba(1,1,1,1"}) {
        EXPECT_EQ(unarchivedColor(text(bad)), std::nullopt) << bad;
    }
    Bytes withNul = text("rgba(1,1,1,1)");
    withNul.insert(withNul.begin() + 5, 0);
    EXPECT_EQ(unarchivedColor(withNul), std::nullopt);
}

TEST(DictionaryAdditions, CompactJSON) {
    EXPECT_EQ(toJSON({{"a", 1}, {"b", Value::Array{true, "x\"y"}}, {"c", Dict{}}}),
              R"({"a":1,"b":[true,"x\"y"],"c":{}})");
    EXPECT_EQ(toJSON({{"d", Bytes{1}}}), "");
}

TEST(VersionText, ParseComponents) {
    struct Case {
        const char* text;
        int major, minor, patch;
    } cases[] = {
        {"10", 10, 0, 0}, {"10.15.7", 10, 15, 7}, {"abc", 0, 0, 0}, {"11.x.3", 11, 0, 3}, {"", 0, 0, 0}};
    for (auto& c : cases) {
        int major = -1, minor = -1, patch = -1;
        EXPECT_TRUE(parseMajorVersion(c.text, &major, &minor, &patch)) << c.text;
        EXPECT_EQ(major, c.major) << c.text;
        EXPECT_EQ(minor, c.minor) << c.text;
        EXPECT_EQ(patch, c.patch) << c.text;
    }
    int major = 0;
    EXPECT_TRUE(parseMajorVersion("12.1", &major, nullptr, nullptr));
    EXPECT_EQ(major, 12);
}

TEST(VersionText, PackedAndLegacySystemVersion) {
    struct Case {
        std::optional<std::string> productVersion;  // none: no version file
        std::uint32_t packed;
        const char* legacy;
    } cases[] = {
        {"10.15.7", 0x101500, "115"},
        {"11.2", 0x110200, "112"},
        {"10.13", 0x101300, "113"},
        {"14", 0x140000, "140"},
        // Unknown or malformed versions fall back to 10.8, and the legacy text then returns "108".
        {std::nullopt, 0x100800, "108"},
        {"abc", 0x100800, "108"},
        {"", 0x100800, "108"},
        {"0.9", 0x100800, "108"},
        {"10.x", 0x100800, "108"},
    };
    for (auto& c : cases) {
        TempRoot root;
        if (c.productVersion) {
            std::string file = platform::hostPath("/System/Library/CoreServices/SystemVersion.plist");
            platform::makeDirectories(std::filesystem::path(file).parent_path().string());
            ASSERT_TRUE(
                platform::writePropertyList(file, Value(Dict{{"ProductVersion", *c.productVersion}})));
        }
        SystemVersionUtil::resetForTesting();
        EXPECT_EQ(SystemVersionUtil::getOSVersionStringLEGACY(), c.legacy)
            << c.productVersion.value_or("none");
        EXPECT_EQ(SystemVersionUtil::packedOSVersion(), c.packed) << c.productVersion.value_or("none");
    }
    SystemVersionUtil::resetForTesting();
}
