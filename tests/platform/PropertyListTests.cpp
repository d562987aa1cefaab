#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>

#include "platform/core/FileUtil.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "support/DeepPropertyLists.h"
#include "support/TempRoot.h"

using platform::PropertyListFormat;
using platform::Value;

namespace {
Value sample() {
    Value::Dictionary d;
    d["text"] = Value("héllo");
    d["count"] = Value(0xB01A);
    d["ratio"] = Value(2.5);
    d["flag"] = Value(true);
    d["bytes"] = Value(Value::Data{0x00, 0xFF, 0x10});
    d["when"] = Value(Value::Date{86400});
    d["list"] = Value(Value::Array{Value(1), Value("two"), Value(Value::Dictionary{{"k", Value(3)}})});
    return Value(d);
}

std::vector<std::uint8_t> bytesOfHex(const std::string& digits) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}
}  // namespace

TEST(PropertyListTest, RoundTripsEveryValueTypeInBothFormats) {
    for (auto format : {PropertyListFormat::Xml, PropertyListFormat::Binary}) {
        auto bytes = platform::serializePropertyList(sample(), format);
        ASSERT_FALSE(bytes.empty());
        auto back = platform::parsePropertyList(bytes);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, sample()) << (format == PropertyListFormat::Xml ? "xml" : "binary");
    }
}

TEST(PropertyListTest, MalformedInputGivesNothing) {
    for (std::string text :
         {"", "not a plist", "<?xml version=\"1.0\"?><plist><dict><key>a</key>", "bplist00\x01\x02"}) {
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        EXPECT_FALSE(platform::parsePropertyList(bytes).has_value()) << text;
    }
}

TEST(PropertyListTest, IntegerValueReadsAnyType) {
    struct Case {
        Value v;
        std::int64_t expected;
    } cases[] = {{Value(42), 42},  {Value(7.9), 7}, {Value("0xB012"), 0},      {Value("123abc"), 123},
                 {Value(true), 1}, {Value(), 0},    {Value(Value::Array{}), 0}};
    for (const auto& c : cases) EXPECT_EQ(c.v.integerValue(), c.expected);
}

TEST(PropertyListTest, AtomicWriteReplacesTheFileAndLeavesNoTemporary) {
    TempRoot root;
    const std::string file = platform::hostPath("/data/x.plist");
    ASSERT_TRUE(platform::makeDirectories(platform::hostPath("/data")));
    ASSERT_TRUE(platform::writePropertyList(file, Value(Value::Dictionary{{"a", Value(1)}})));
    ASSERT_TRUE(platform::writePropertyList(file, sample(), PropertyListFormat::Binary));
    auto back = platform::readPropertyList(file);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, sample());
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(platform::hostPath("/data"))) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
    // A folder that does not exist: the write fails and reports it.
    EXPECT_FALSE(platform::writeFileAtomically(platform::hostPath("/missing/x"), {1, 2, 3}));
}

TEST(PropertyListTest, SystemVersionComesFromTheVersionFile) {
    TempRoot root;
    EXPECT_EQ(platform::systemProductVersion(), "");
    ASSERT_TRUE(platform::makeDirectories(platform::hostPath("/System/Library/CoreServices")));
    ASSERT_TRUE(
        platform::writePropertyList(platform::hostPath("/System/Library/CoreServices/SystemVersion.plist"),
                                    Value(Value::Dictionary{{"ProductVersion", Value("12.6.1")}})));
    EXPECT_EQ(platform::systemProductVersion(), "12.6.1");
}

// A string holding a NUL byte (found by the fuzz target) once aborted the process inside the
// property-list library; now it parses or fails like any other input.
TEST(PropertyListHostileInput, EmbeddedNulInAStringDoesNotAbort) {
    const std::vector<std::uint8_t> bytes = {
        0x3C, 0x3F, 0x78, 0x6D, 0x6C, 0x20, 0x76, 0x65, 0x72, 0x73, 0x69, 0x6F, 0x6E, 0x3D, 0x22, 0x31, 0x2E,
        0x30, 0x22, 0x20, 0x65, 0x6E, 0x63, 0x6F, 0x64, 0x69, 0x6E, 0x67, 0x3D, 0x22, 0x55, 0x54, 0x46, 0x2D,
        0x38, 0x22, 0x3F, 0x3E, 0x0A, 0x3C, 0x21, 0x44, 0x4F, 0x43, 0x54, 0x59, 0x50, 0x45, 0x20, 0x70, 0x6C,
        0x69, 0x73, 0x74, 0x20, 0x50, 0x55, 0x42, 0x4C, 0x73, 0x69, 0x6F, 0x6E, 0x3D, 0x22, 0x01, 0x00, 0x00,
        0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x3E, 0x22, 0x64, 0x0A, 0x3C, 0x69, 0x63, 0x74, 0x3E, 0x0A, 0x09, 0x3C,
        0x6B, 0x65, 0x79, 0x3E, 0x61, 0x61, 0x2D, 0x62, 0x62, 0x23, 0x2D, 0x63, 0x63, 0x2D, 0x64, 0x64, 0x2D,
        0x65, 0x65, 0x2D, 0x00, 0x66, 0x66, 0x3C, 0x2F, 0x6B, 0x65, 0x79, 0x3E, 0x0A, 0x09, 0x3C, 0x69, 0x6E,
        0x74, 0x65, 0x67, 0x65, 0x72, 0x3E, 0x34, 0x35, 0x39, 0x38, 0x35, 0x3C, 0x2F, 0x69, 0x6E, 0x74, 0x65,
        0x67, 0x65, 0x72, 0x3E, 0x0A, 0x09, 0x3C, 0x6B, 0x65, 0x79, 0x3E, 0x6C, 0x69, 0x73, 0x74, 0x3C, 0x2F,
        0x6B, 0x65, 0x79, 0x3E, 0x0A, 0x09, 0x3C, 0x61, 0x72, 0x72, 0x61, 0x79, 0x3E, 0x3C, 0x73, 0x74, 0x72,
        0x69, 0x6E, 0x3C, 0x2F, 0x70, 0x6C, 0x0A, 0x73, 0x74, 0x3E, 0x0A};
    auto value = platform::parsePropertyList(bytes);
    (void)value;
    SUCCEED();
}

// Binary files whose dictionary key holds a NUL: a UTF-16 key with U+0000 once aborted the process
// inside the property-list library, and a one-byte key was cut at its NUL. Both are refused as a
// whole, like any other bad value; a NUL inside a value still reads.
TEST(PropertyListHostileInput, BinaryKeysHoldingNulAreRefused) {
    struct Case {
        const char* what;
        const char* hex;
        bool parses;
    } cases[] = {
        {"UTF-16 key a U+0000 e-acute",
         "62706c6973743030d10102630061000000e91001080b120000000000000101000000000000000300000000000000000000"
         "000000000014",
         false},
        {"the same key one dictionary down",
         "62706c6973743030d10102516ed10304630061000000e91001080b0d101700000000000001010000000000000005000000"
         "00000000000000000000000019",
         false},
        {"one-byte key a NUL b",
         "62706c6973743030d10102536100621001080b0f000000000000010100000000000000030000000000000000000000000000"
         "0011",
         false},
        {"UTF-16 value holding U+0000",
         "62706c6973743030d1010262006100e9630078000000e9080b1000000000000001010000000000000003000000000000000000"
         "00000000000017",
         true},
    };
    for (const auto& c : cases) {
        auto value = platform::parsePropertyList(bytesOfHex(c.hex));
        EXPECT_EQ(value.has_value(), c.parses) << c.what;
    }
    auto value = platform::parsePropertyList(bytesOfHex(cases[3].hex));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->find("a\xc3\xa9")->string(), std::string("x\0\xc3\xa9", 4));
}

// The library reads nesting recursively: 200,000 nested XML arrays overflowed its stack, and
// 100,000 binary ones took it tens of seconds. Values nest down to depth 128 and no deeper, in
// either form, and a deep file is refused before the library reads it.
TEST(PropertyListHostileInput, NestingIsBoundedInBothForms) {
    const struct Case {
        std::size_t depth;
        bool parses;
    } cases[] = {{1, true}, {127, true}, {128, true}, {129, false}, {100'000, false}, {200'000, false}};
    for (auto form : {PropertyListForm::Xml, PropertyListForm::Binary}) {
        for (const auto& c : cases) {
            SCOPED_TRACE((form == PropertyListForm::Xml ? "xml, depth " : "binary, depth ") +
                         std::to_string(c.depth));
            const auto text = deepPropertyList(form, c.depth);
            const auto value =
                platform::parsePropertyList(std::vector<std::uint8_t>(text.begin(), text.end()));
            ASSERT_EQ(value.has_value(), c.parses);
            if (!value) continue;
            std::size_t depth = 1;
            for (const Value* v = value->find("deep"); !v->array().empty(); v = &v->array().front()) ++depth;
            EXPECT_EQ(depth, c.depth);
        }
    }
}

// Files a plain count of tags or references would misread. Tags inside comments and quoted
// attribute values open and close nothing: a count taking them for tags would let 200,000 levels
// through to the library, or refuse a file at the limit. A binary array shared by several others
// is one object; one holding itself nests without end.
TEST(PropertyListHostileInput, NestingIsCountedAsTheLibraryReadsIt) {
    auto nested = [](std::size_t levels, const std::string& plistTag, const std::string& openTag) {
        std::string text = plistTag;
        for (std::size_t i = 0; i < levels; ++i) text += openTag;
        for (std::size_t i = 0; i < levels; ++i) text += "</array>";
        text += "</plist>";
        return std::vector<std::uint8_t>(text.begin(), text.end());
    };
    const struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool parses;
    } cases[] = {
        {"closing tags in comments between the levels",
         nested(200'000, "<plist>", "<array><!-- </array></array> -->"), false},
        {"closing tags in quoted attributes", nested(200'000, "<plist>", "<array a=\"</array></array>\">"),
         false},
        {"opening tags in a comment and an attribute, at the limit",
         nested(129, "<!-- <array><array> --><plist a=\"<array>\">", "<array>"), true},
        {"four binary arrays, each holding the next twice",
         bytesOfHex("62706c6973743030a20101a20202a20303a0080b0e11000000000000010100000000000000040000000000000000"
             "0000000000000012"),
         true},
        {"a binary array holding itself",
         bytesOfHex("62706c6973743030a10008000000000000010100000000000000010000000000000000000000000000000a"),
         false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::parsePropertyList(c.bytes).has_value(), c.parses) << c.what;
}

TEST(PropertyListTest, RealsOutsideTheIntegerRangeAreClamped) {
    struct Case {
        double real;
        std::int64_t integer;
    } cases[] = {{1e300, INT64_MAX},
                 {-1e300, INT64_MIN},
                 {9.3e18, INT64_MAX},
                 {-2.5, -2},
                 {std::numeric_limits<double>::infinity(), INT64_MAX},
                 {std::nan(""), 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(Value(c.real).integer(), c.integer) << c.real;
        EXPECT_EQ(Value(c.real).integerValue(), c.integer) << c.real;
    }
    const std::string xml = "<plist><dict><key>a</key><real>1e300</real></dict></plist>";
    auto parsed = platform::parsePropertyList(std::vector<std::uint8_t>(xml.begin(), xml.end()));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->find("a")->integer(), INT64_MAX);
}

TEST(PropertyListTest, DatesKeepWhatWasReadAndAreWrittenInTheRangeOfEachForm) {
    auto parse = [](const std::string& text) {
        return platform::parsePropertyList(std::vector<std::uint8_t>(text.begin(), text.end()));
    };
    auto xmlDate = [](const std::string& date) { return "<plist><date>" + date + "</date></plist>"; };
    // Read from the text form, written back as read in both forms.
    for (const auto& [text, seconds] :
         std::vector<std::pair<std::string, double>>{{"1900-01-01T00:00:00Z", -3187296000.0},
                                                     {"1933-01-01T00:00:00Z", -2145916800.0},
                                                     {"2069-12-31T23:59:59Z", 2177452799.0},
                                                     {"2100-06-01T12:30:15Z", 3137229015.0},
                                                     {"2001-01-01T00:00:00Z", 0.0}}) {
        SCOPED_TRACE(text);
        const auto read = parse(xmlDate(text));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->date().seconds, seconds);
        for (auto format : {PropertyListFormat::Xml, PropertyListFormat::Binary}) {
            const auto bytes = platform::serializePropertyList(*read, format);
            EXPECT_EQ(platform::parsePropertyList(bytes), read);
        }
        const auto xml = platform::serializePropertyList(*read, PropertyListFormat::Xml);
        EXPECT_NE(std::string(xml.begin(), xml.end()).find("<date>" + text + "</date>"), std::string::npos);
    }

    // Written: the binary form holds any real number of seconds, the text form whole seconds from
    // year 1 to year 9999.
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double seconds, binary, text;
    } cases[] = {
        {86400.25, 86400.25, 86400},
        {-0.5, -0.5, -1},
        {1e19, 1e19, 252423993599.0},
        {-1e19, -1e19, -63113904000.0},
        {inf, 252423993599.0, 252423993599.0},
        {-inf, -63113904000.0, -63113904000.0},
        {std::nan(""), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        const Value dict(Value::Dictionary{{"when", Value(Value::Date{c.seconds})}});
        const auto binary =
            platform::parsePropertyList(platform::serializePropertyList(dict, PropertyListFormat::Binary));
        const auto text =
            platform::parsePropertyList(platform::serializePropertyList(dict, PropertyListFormat::Xml));
        ASSERT_TRUE(binary && text);
        EXPECT_EQ(binary->find("when")->date().seconds, c.binary);
        EXPECT_EQ(text->find("when")->date().seconds, c.text);
    }
}
