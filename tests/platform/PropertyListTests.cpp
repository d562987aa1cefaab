#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <tuple>

#include "platform/core/FileUtil.h"
#include "platform/core/Log.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "support/DeepPropertyLists.h"
#include "support/HostilePropertyLists.h"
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

std::string repeated(const std::string& text, std::size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

std::string textOfHex(const std::string& digits) {
    const auto bytes = bytesOfHex(digits);
    return std::string(bytes.begin(), bytes.end());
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
         "62706c6973743030d10102536100621001080b0f00000000000001010000000000000003000000000000000000000000000"
         "0"
         "0011",
         false},
        {"UTF-16 value holding U+0000",
         "62706c6973743030d1010262006100e9630078000000e9080b1000000000000001010000000000000003000000000000000"
         "000"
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

namespace {
// Reads `bytes` on a thread whose stack is 256 KiB: a reader whose stack grows with the nesting it
// meets overflows it within a few thousand levels, so what these tests see is the bound's doing, on
// any machine, whatever stack the main thread has. A refusal's reason goes to `why` when given.
std::optional<Value> parseOnSmallStack(const std::string& bytes, std::string* why = nullptr) {
    struct Job {
        std::vector<std::uint8_t> bytes;
        std::optional<Value> result;
        std::string* why;
    } job{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), std::nullopt, why};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attributes,
        [](void* p) -> void* {
            auto* job = static_cast<Job*>(p);
            job->result = platform::parsePropertyList(job->bytes, job->why);
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(started, 0);
    if (started == 0) pthread_join(thread, nullptr);
    return std::move(job.result);
}

// Values reached from the top one, each container and leaf once per place it is reached from.
std::size_t valuesIn(const Value& v) {
    std::size_t n = 1;
    if (v.isArray())
        for (const auto& item : v.array()) n += valuesIn(item);
    if (v.isDictionary())
        for (const auto& [key, item] : v.dictionary()) n += valuesIn(item);
    return n;
}

// A top array holding arrays nested down to depth `depth` and an array of `wide` members (each
// `true`, in the binary form one object referred to `wide` times): 2 + depth + wide values.
std::string atTheBounds(PropertyListFormat form, std::size_t depth, std::size_t wide) {
    if (form == PropertyListFormat::Xml) {
        std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array>";
        for (std::size_t i = 1; i < depth; ++i) out += "<array>";
        out += "<array/>";
        for (std::size_t i = 1; i < depth; ++i) out += "</array>";
        out += "<array>";
        for (std::size_t i = 0; i < wide; ++i) out += "<true/>";
        return out + "</array></array></plist>\n";
    }
    // Objects: 0 the top array, 1 ... depth the nested arrays, then the wide array and its member.
    const std::size_t wideArray = depth + 1, member = depth + 2;
    const unsigned refWidth = bigEndianWidth(member);
    std::vector<std::string> objects = {binaryContainerMarker(0xA, 2) + bigEndianBytes(1, refWidth) +
                                        bigEndianBytes(wideArray, refWidth)};
    for (std::size_t k = 1; k < depth; ++k)
        objects.push_back(binaryContainerMarker(0xA, 1) + bigEndianBytes(k + 1, refWidth));
    objects.push_back(binaryContainerMarker(0xA, 0));
    std::string members = binaryContainerMarker(0xA, wide);
    for (std::size_t i = 0; i < wide; ++i) members += bigEndianBytes(member, refWidth);
    objects.push_back(std::move(members));
    objects.push_back("\x09");
    return binaryPropertyList(objects, 4, refWidth);
}
}  // namespace

// Values nest down to depth 128 and no deeper, in either form: 200,000 nested XML arrays once
// overflowed the stack of a recursive reader, and 100,000 binary ones took it tens of seconds.
TEST(PropertyListHostileInput, NestingIsBoundedInBothForms) {
    const struct Case {
        std::size_t depth;
        bool parses;
    } cases[] = {{1, true}, {127, true}, {128, true}, {129, false}, {100'000, false}, {200'000, false}};
    for (auto form : {PropertyListForm::Xml, PropertyListForm::Binary}) {
        for (const auto& c : cases) {
            SCOPED_TRACE((form == PropertyListForm::Xml ? "xml, depth " : "binary, depth ") +
                         std::to_string(c.depth));
            std::string why;
            const auto value = parseOnSmallStack(deepPropertyList(form, c.depth), &why);
            ASSERT_EQ(value.has_value(), c.parses);
            if (!value) {
                EXPECT_EQ(why, "it nests deeper than 128 levels");
                continue;
            }
            std::size_t depth = 1;
            for (const Value* v = value->find("deep"); !v->array().empty(); v = &v->array().front()) ++depth;
            EXPECT_EQ(depth, c.depth);
        }
    }
}

// Files that a check in front of a recursive reader misread (a quote or bracket in a tag, widths
// above 8 bytes), and binary files whose objects are shared so that a few hundred bytes stand for
// millions of values (2^21 - 1 at 20 levels, 2^33 - 1 at 32): every one is refused.
TEST(PropertyListHostileInput, FilesThatNestOrExpandWithoutBoundAreRefused) {
    // Each row stops the test when it fails: the rows after it expand further still.
    for (const auto& file : hostilePropertyLists())
        ASSERT_FALSE(parseOnSmallStack(file.bytes).has_value()) << file.what;
}

// A shared object is read once per reference to it: a chain whose objects each hold the next twice
// reads while it expands to 500,000 values or fewer (17 levels: 262,143), and not past that.
TEST(PropertyListHostileInput, SharedObjectsCountOncePerReference) {
    for (bool dictionary : {false, true}) {
        SCOPED_TRACE(dictionary ? "dictionaries" : "arrays");
        const auto small = parseOnSmallStack(sharedBinaryChain(3, dictionary));
        ASSERT_TRUE(small);
        const Value leaf(true);
        const Value two =
            dictionary ? Value(Value::Dictionary{{"a", leaf}, {"b", leaf}}) : Value(Value::Array{leaf, leaf});
        const Value four =
            dictionary ? Value(Value::Dictionary{{"a", two}, {"b", two}}) : Value(Value::Array{two, two});
        EXPECT_EQ(*small, dictionary ? Value(Value::Dictionary{{"a", four}, {"b", four}})
                                     : Value(Value::Array{four, four}));
        const auto seventeen = parseOnSmallStack(sharedBinaryChain(17, dictionary));
        ASSERT_TRUE(seventeen);
        EXPECT_EQ(valuesIn(*seventeen), (std::size_t{1} << 18) - 1);
        EXPECT_FALSE(parseOnSmallStack(sharedBinaryChain(18, dictionary)));
    }
}

// A file exactly at the bounds reads, in both forms: values down to depth 128 and 500,000 values in
// all (the binary one from a single object referred to 499,870 times); one level or one value more
// is refused. Texts and data count too: 24 MiB of them, expanded, and not a byte more.
TEST(PropertyListHostileInput, AFileExactlyAtTheBoundsReads) {
    constexpr std::size_t kWide = platform::kPropertyListMaxValues - 2 - platform::kPropertyListMaxDepth;
    for (auto form : {PropertyListFormat::Xml, PropertyListFormat::Binary}) {
        SCOPED_TRACE(form == PropertyListFormat::Xml ? "xml" : "binary");
        const auto value = parseOnSmallStack(atTheBounds(form, platform::kPropertyListMaxDepth, kWide));
        ASSERT_TRUE(value);
        EXPECT_EQ(valuesIn(*value), platform::kPropertyListMaxValues);
        std::string why;
        EXPECT_FALSE(parseOnSmallStack(atTheBounds(form, platform::kPropertyListMaxDepth, kWide + 1), &why));
        EXPECT_EQ(why, "it holds more than 500000 values");
        why.clear();
        EXPECT_FALSE(
            parseOnSmallStack(atTheBounds(form, platform::kPropertyListMaxDepth + 1, kWide - 1), &why));
        EXPECT_EQ(why, "it nests deeper than 128 levels");
    }
    // A dictionary's keys are no values: one of 499,999 entries is at the bound, one more is not.
    for (const std::size_t more : {0, 1}) {
        std::string xml = "<plist><dict>";
        for (std::size_t i = 0; i < platform::kPropertyListMaxValues - 1 + more; ++i)
            xml += "<key>" + std::to_string(i) + "</key><true/>";
        std::string why;
        EXPECT_EQ(parseOnSmallStack(xml + "</dict></plist>", &why).has_value(), !more) << why;
    }
    // A text of a 1,024th of the bound referred to 1,024 times, or written out 1,024 times; with one
    // byte more (the last text one longer), it is refused.
    constexpr std::size_t kLength = platform::kPropertyListMaxExpandedBytes / 1024;
    for (const std::size_t more : {0, 1}) {
        SCOPED_TRACE(more ? "one byte more" : "at the bound");
        std::string members = binaryContainerMarker(0xA, 1024);
        for (int i = 0; i < 1023; ++i) members += bigEndianBytes(1, 1);
        members += bigEndianBytes(1 + more, 1);
        const std::string text(kLength, 'x');
        const std::string last = text + std::string(more, 'x');
        std::string binaryWhy, xmlWhy;
        EXPECT_EQ(parseOnSmallStack(binaryPropertyList({members, binaryText(text), binaryText(last)}, 4, 1),
                                    &binaryWhy)
                      .has_value(),
                  !more);
        std::string xml = "<plist><array>" + repeated("<string>" + text + "</string>", 1023);
        xml += "<string>" + last + "</string></array></plist>";
        EXPECT_EQ(parseOnSmallStack(xml, &xmlWhy).has_value(), !more);
        const std::string over = more ? "it holds more than 25165824 bytes of text, keys and data" : "";
        EXPECT_EQ(binaryWhy, over);
        EXPECT_EQ(xmlWhy, over);
    }
}

// An XML file of more elements than a property list holds (<plist>, each value and each key) is
// refused before its tree is made, which costs about 64 bytes an element (16 MiB of "<a/>" once
// peaked at 369 MB). Elements are counted as the parser reads the bytes: what a comment, CDATA, a
// processing instruction or a quoted attribute holds is none.
TEST(PropertyListHostileInput, MoreXmlElementsThanAPropertyListHoldsAreRefusedBeforeTheTree) {
    const std::string many = repeated("<a/>", 2 * platform::kPropertyListMaxValues + 1);
    // ASCII as UTF-16 or UTF-32, with its byte-order mark when asked.
    const auto wide = [](const std::string& ascii, unsigned width, bool bigEndian, bool mark) {
        std::string out;
        const auto put = [&](char32_t c) {
            for (unsigned i = 0; i < width; ++i)
                out += static_cast<char>(c >> (8 * (bigEndian ? width - 1 - i : i)));
        };
        if (mark) put(0xFEFF);
        for (char c : ascii) put(static_cast<unsigned char>(c));
        return out;
    };
    const std::string tooMany = "<plist><array>" + many + "</array></plist>";
    const std::string subset = "<!DOCTYPE plist [<!ENTITY x \"]>\"><!-- > --><?x ]> ?><![IGNORE[ > ]]>]>";
    const struct Case {
        const char* what;
        std::string bytes;
        const char* why;  // empty: read
    } cases[] = {
        {"elements of no property list", "<plist><array>" + many + "</array></plist>",
         "it holds more than 1000001 XML elements (500000 values and their keys)"},
        {"switches in an array", "<array>" + repeated("<true/>", 1'000'001) + "</array>",
         "it holds more than 1000001 XML elements"},
        {"in a comment", "<plist><array><!--" + many + "--></array></plist>", ""},
        {"in CDATA", "<plist><string><![CDATA[" + many + "]]></string></plist>", ""},
        {"in a processing instruction", "<?x " + many + "?><plist><true/></plist>", ""},
        {"in a quoted attribute", "<plist a='" + many + "'><true/></plist>", ""},
        {"after a document type with an internal subset", subset + tooMany,
         "it holds more than 1000001 XML elements"},
        {"in a document type's quoted text",
         "<!DOCTYPE plist [<!ENTITY x '" + many + "'>]><plist><true/></plist>", ""},
        {"before a NUL", tooMany + std::string(1, '\0'), "it holds more than 1000001 XML elements"},
        {"after a NUL, where the parser ends", "<plist><true/></plist>" + std::string(1, '\0') + many, ""},
        {"UTF-16, big-endian", wide(tooMany, 2, true, false), "it holds more than 1000001 XML elements"},
        {"UTF-16, little-endian with its mark", wide(tooMany, 2, false, true),
         "it holds more than 1000001 XML elements"},
        {"UTF-32", wide(tooMany, 4, false, true), "it holds more than 1000001 XML elements"},
        {"UTF-16, in a comment", wide("<plist><array><!--" + many + "--></array></plist>", 2, false, false),
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        const auto value = parseOnSmallStack(c.bytes, &why);
        EXPECT_EQ(value.has_value(), std::string_view(c.why).empty()) << why;
        EXPECT_TRUE(why.starts_with(c.why)) << why;
    }
}

// Both forms, and the writer, count a text as the UTF-8 it is held in: a UTF-16 text of 24 KiB in
// UTF-8 (8,192 units of U+4E00, or 6,144 surrogate pairs of U+1F600, 4 bytes each and not 3 per
// unit) referred to 1,024 times is at the bound, one byte more is not.
TEST(PropertyListHostileInput, TextsCountAsTheirUtf8InBothForms) {
    const struct Case {
        const char* what;
        std::string utf16;  // one character, big-endian
        std::string utf8;
        std::size_t count;
    } cases[] = {
        {"U+4E00", std::string("\x4E\x00", 2), "\xE4\xB8\x80", 8192},
        {"U+1F600, a surrogate pair", std::string("\xD8\x3D\xDE\x00", 4), "\xF0\x9F\x98\x80", 6144},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string units = repeated(c.utf16, c.count);
        const std::string utf8 = repeated(c.utf8, c.count);
        ASSERT_EQ(utf8.size() * 1024, platform::kPropertyListMaxExpandedBytes);
        for (const std::size_t more : {0, 1}) {
            SCOPED_TRACE(more ? "one byte more" : "at the bound");
            std::string members = binaryContainerMarker(0xA, 1024 + more);
            for (std::size_t i = 0; i < 1024 + more; ++i) members += bigEndianBytes(i < 1024 ? 1 : 2, 1);
            const auto binary = parseOnSmallStack(
                binaryPropertyList({members, binaryText(units, true), binaryText("x")}, 4, 1));
            EXPECT_EQ(binary.has_value(), !more);
            std::string xml = "<plist><array>" + repeated("<string>" + utf8 + "</string>", 1024);
            xml += std::string(more ? "<string>x</string>" : "") + "</array></plist>";
            const auto text = parseOnSmallStack(xml);
            EXPECT_EQ(text.has_value(), !more);
            if (!binary || !text) continue;
            EXPECT_TRUE(*binary == *text);
            EXPECT_FALSE(platform::serializePropertyList(*binary, PropertyListFormat::Binary).empty());
        }
        // The writer counts the same way.
        Value::Array over(1024, Value(utf8));
        over.emplace_back("x");
        std::string why;
        EXPECT_TRUE(platform::serializePropertyList(Value(over), PropertyListFormat::Binary, &why).empty());
        EXPECT_NE(why.find("bytes of text, keys and data"), std::string::npos) << why;
    }
}

// The binary form holds one object per distinct text, key, data, number, date and switch, however
// often each occurs (1 and 1.0, 0.0 and -0.0 are distinct): what reads can be written again.
TEST(PropertyListTest, TheBinaryFormHoldsEachDistinctValueOnce) {
    const Value::Array distinct = {Value(std::string(65, 't')),
                                   Value(Value::Data(1024, 0x5A)),
                                   Value(1),
                                   Value(1.0),
                                   Value(0.0),
                                   Value(-0.0),
                                   Value(Value::Date{86400}),
                                   Value(true),
                                   Value(false),
                                   Value(Value::Dictionary{{std::string(65, 't'), Value(1)}})};
    Value::Array items;
    for (int i = 0; i < 1000; ++i) items.insert(items.end(), distinct.begin(), distinct.end());
    const Value top(std::move(items));
    const auto bytes = platform::serializePropertyList(top, PropertyListFormat::Binary);
    ASSERT_GE(bytes.size(), 32u);
    std::uint64_t objects = 0;
    for (std::size_t i = bytes.size() - 24; i < bytes.size() - 16; ++i) objects = objects << 8 | bytes[i];
    // The top array, nine leaves (the key is the first text) and the 1,000 dictionaries.
    EXPECT_EQ(objects, 1u + 9u + 1000u);
    const auto back = platform::parsePropertyList(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, top);
    EXPECT_TRUE(std::signbit(back->array()[5].real()));
    EXPECT_TRUE(back->array()[3].isReal());
}

// An XML key holding a NUL is refused, as the binary form refuses one: "a&#0;b" and "a&#0;c" once
// both read as the key "a". A text holding one keeps it whole; references decode as before.
TEST(PropertyListHostileInput, XmlKeysHoldingNulAreRefused) {
    auto xml = [](const std::string& body) { return "<plist><dict>" + body + "</dict></plist>"; };
    const struct Case {
        const char* what;
        std::string bytes;
        std::optional<Value> read;
    } cases[] = {
        {"keys a&#0;b and a&#0;c", xml("<key>a&#0;b</key><true/><key>a&#0;c</key><false/>"), std::nullopt},
        {"a key a&#x0;", xml("<key>a&#x0;</key><true/>"), std::nullopt},
        {"a key &#00;", xml("<key>&#00;</key><true/>"), std::nullopt},
        {"a text a&#0;b", xml("<key>a</key><string>a&#0;b</string>"),
         Value(Value::Dictionary{{"a", Value(std::string("a\0b", 3))}})},
        {"references",
         xml("<key>&lt;&amp;&gt;&apos;&quot;&#233;&#xE9;&#x1F600;</key><string>&#x10FFFF;&#00065;&#xd7ff;"
             "&#xE000;</string>"),
         Value(Value::Dictionary{
             {"<&>'\"\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80", Value("\xF4\x8F\xBF\xBF"
                                                              "A\xED\x9F\xBF\xEE\x80\x80")}})},
        {"a reference in CDATA stays as it is", xml("<key>a</key><string><![CDATA[&#0;&amp;]]></string>"),
         Value(Value::Dictionary{{"a", Value("&#0;&amp;")}})},
    };
    for (const auto& c : cases) EXPECT_EQ(parseOnSmallStack(c.bytes), c.read) << c.what;
    // The writer's own text of a NUL reads back whole.
    const Value withNul(Value::Dictionary{{"a", Value(std::string("x\0y", 3))}});
    EXPECT_EQ(platform::parsePropertyList(platform::serializePropertyList(withNul, PropertyListFormat::Xml)),
              withNul);
}

// What is not a well-formed reference, or names no character, is malformed XML, in a text and in a
// key, and the refusal says so, as are raw bytes that are not UTF-8 (a raw surrogate is refused as its
// reference is); each reference is looked at no further than its digits, so a text of
// "&#" without ";" costs its length, not its length squared.
TEST(PropertyListHostileInput, MalformedReferencesAreRefusedWithTheirReason) {
    const struct Case {
        std::string text;
        const char* why;
    } cases[] = {
        {"&#x110000;", "\"&#x110000;\" is past U+10FFFF"},
        {"&#1114112;", "\"&#1114112;\" is past U+10FFFF"},
        {"&#99999999999999999999;", "\"&#99999999999999999999;\" is past U+10FFFF"},
        // 2^32 + 0x41: in 32 bits without a ceiling these would read as "A".
        {"&#x100000041;", "\"&#x100000041;\" is past U+10FFFF"},
        {"&#4294967361;", "\"&#4294967361;\" is past U+10FFFF"},
        {"&#xD800;", "\"&#xD800;\" names a surrogate"},
        {"&#57343;", "\"&#57343;\" names a surrogate"},
        {"a & b", "an \"&\" that starts no reference"},
        {"&bad;", "an \"&\" that starts no reference"},
        {"&amp", "an \"&\" that starts no reference"},
        {"&#;", "\"&#\" is not digits ended by \";\""},
        {"&#xZ;", "\"&#x\" is not digits ended by \";\""},
        {"&#65x;", "\"&#65\" is not digits ended by \";\""},
        {"&#x41g;", "\"&#x41\" is not digits ended by \";\""},
        {"&#X41;", "\"&#\" is not digits ended by \";\""},
        {"&#65", "\"&#65\" is not digits ended by \";\""},
        {repeated("&#", 1000), "\"&#\" is not digits ended by \";\""},
        {"&#" + std::string(1000, '1'), "\"&#11111111111111111111111...\" is not digits ended by \";\""},
        {"\xED\xA0\x80", "the byte 0xED at 0 of its bytes, which is not UTF-8"},
        {"ab\xFF", "the byte 0xFF at 2 of its bytes, which is not UTF-8"},
        {"<![CDATA[\xC3\xA9\xC0\x80]]>", "the byte 0xC0 at 2 of its bytes, which is not UTF-8"},
    };
    for (const auto& c : cases) {
        for (const std::string& xml :
             {"<plist><dict><key>a</key><string>" + c.text + "</string></dict></plist>",
              "<plist><dict><key>" + c.text + "</key><true/></dict></plist>"}) {
            std::string why;
            EXPECT_FALSE(parseOnSmallStack(xml, &why)) << xml.substr(0, 80);
            EXPECT_EQ(why.rfind("malformed XML: ", 0), 0u) << why;
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        }
    }
}

// A top array holding a chain of 100 arrays and a chain of `levels` arrays whose last holds the
// first chain again: that one is reached at depth 1 and at depth levels + 1, its innermost array
// 99 levels further down.
std::string sharedDeeper(std::size_t levels) {
    const std::size_t second = 101, last = 100 + levels;
    std::vector<std::string> objects = {binaryContainerMarker(0xA, 2) + bigEndianBytes(1, 1) +
                                        bigEndianBytes(second, 1)};
    for (std::size_t k = 1; k < 100; ++k)
        objects.push_back(binaryContainerMarker(0xA, 1) + bigEndianBytes(k + 1, 1));
    objects.push_back(binaryContainerMarker(0xA, 0));
    for (std::size_t k = second; k <= last; ++k)
        objects.push_back(binaryContainerMarker(0xA, 1) + bigEndianBytes(k == last ? 1 : k + 1, 1));
    return binaryPropertyList(objects, 2, 1);
}

// The binary form's widths are 1 to 8 bytes, its offsets point between its header and its offset
// table, its references name its objects: anything else is refused, however little it holds (a
// reader taking the last 8 bytes of a wider field would read these files as two nested arrays).
TEST(PropertyListHostileInput, BinaryWidthsAndPlacesOutsideTheFileAreRefused) {
    auto chain = [](unsigned offsetWidth, unsigned refWidth, unsigned countWidth = 0) {
        return wideBinaryChain(2, offsetWidth, refWidth, countWidth);
    };
    // The trailer's fields: offset width at 6, reference width at 7, object count 8..15, top
    // object 16..23, offset table 24..31.
    auto withTrailer = [](std::string bytes, std::size_t field, std::uint64_t value, unsigned width) {
        bytes.replace(bytes.size() - 32 + field, width, bigEndianBytes(value, width));
        return bytes;
    };
    const std::string valid = chain(4, 4);
    const std::size_t table = valid.size() - 32 - 8;  // two offsets of 4 bytes
    auto withOffset = [&](std::size_t object, std::uint64_t offset) {
        std::string bytes = valid;
        bytes.replace(table + 4 * object, 4, bigEndianBytes(offset, 4));
        return bytes;
    };
    const struct Case {
        const char* what;
        std::string bytes;
        bool parses;
    } cases[] = {
        {"widths of 4 bytes", valid, true},
        {"widths of 8 bytes, counts after their markers", chain(8, 8, 8), true},
        {"references 9 bytes wide", chain(4, 9), false},
        {"references 16 bytes wide", chain(4, 16), false},
        {"offsets 9 bytes wide", chain(9, 4), false},
        {"offsets 16 bytes wide", chain(16, 4), false},
        {"member counts 16 bytes wide", chain(4, 4, 16), false},
        {"references 0 bytes wide", withTrailer(valid, 7, 0, 1), false},
        {"an offset into the offset table", withOffset(1, table), false},
        {"an offset into the header", withOffset(1, 2), false},
        {"an offset past the end", withOffset(1, 1u << 30), false},
        {"a reference past the last object", withTrailer(valid, 8, 1, 8), false},
        {"a top object past the last", withTrailer(valid, 16, 2, 8), false},
        {"more objects than the offset table holds", withTrailer(valid, 8, 3, 8), false},
        {"an offset table past the trailer", withTrailer(valid, 24, valid.size(), 8), false},
    };
    // Each row in a process of its own: a reader that crashes on one fails that row, by its name, and
    // the rows and tests after it still run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr int kParsed = 10, kRefused = 20;
    for (const auto& c : cases)
        EXPECT_EXIT(std::_Exit(parseOnSmallStack(c.bytes) ? kParsed : kRefused),
                    ::testing::ExitedWithCode(c.parses ? kParsed : kRefused), "")
            << c.what;
}

// Files a plain count of tags or references would misread. Tags inside comments and quoted
// attribute values open and close nothing: a count taking them for tags would let 200,000 levels
// through, or refuse a file at the limit. A binary array shared by several others is read once per
// reference; one holding itself nests without end.
TEST(PropertyListHostileInput, NestingIsCountedAsTheReaderReadsIt) {
    auto nested = [](std::size_t levels, const std::string& plistTag, const std::string& openTag) {
        std::string text = plistTag;
        for (std::size_t i = 0; i < levels; ++i) text += openTag;
        for (std::size_t i = 0; i < levels; ++i) text += "</array>";
        text += "</plist>";
        return text;
    };
    const struct Case {
        const char* what;
        std::string bytes;
        bool parses;
    } cases[] = {
        {"closing tags in comments between the levels",
         nested(200'000, "<plist>", "<array><!-- </array></array> -->"), false},
        {"closing tags in quoted attributes", nested(200'000, "<plist>", "<array a=\"</array></array>\">"),
         false},
        {"opening tags in a comment and an attribute, at the limit",
         nested(129, "<!-- <array><array> --><plist a=\"<array>\">", "<array>"), true},
        {"four binary arrays, each holding the next twice",
         textOfHex(
             "62706c6973743030a20101a20202a20303a0080b0e11000000000000010100000000000000040000000000000000"
             "0000000000000012"),
         true},
        {"a binary array holding itself",
         textOfHex("62706c6973743030a10008000000000000010100000000000000010000000000000000000000000000000a"),
         false},
        {"a document type of 200,000 nested groups, skipped",
         "<!DOCTYPE plist [" + repeated("<!ELEMENT ", 200'000) + repeated(">", 200'000) +
             "]><plist><true/></plist>",
         true},
        {"200,000 nested elements inside a text",
         "<plist><string>" + repeated("<a>", 200'000) + repeated("</a>", 200'000) + "</string></plist>",
         false},
        {"an array met near the top and again 28 levels down, reaching depth 128", sharedDeeper(28), true},
        {"the same array met again 30 levels down, reaching depth 130", sharedDeeper(30), false},
        {"a binary array holding its parent",
         binaryPropertyList({binaryContainerMarker(0xA, 1) + bigEndianBytes(1, 1),
                             binaryContainerMarker(0xA, 1) + bigEndianBytes(0, 1)},
                            1, 1),
         false},
    };
    for (const auto& c : cases) EXPECT_EQ(parseOnSmallStack(c.bytes).has_value(), c.parses) << c.what;
}

// Whatever the usual writers put in either form reads as they meant it, and what is read is written
// back in both forms to the same value.
TEST(PropertyListTest, FilesOfOtherWritersReadAndWriteBackTheSame) {
    const std::string xml =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Example//DTD PLIST 1.0//EN\" \"http://example.invalid/plist.dtd\">\n"
        "<plist version=\"1.0\">\n<!-- a comment -->\n<dict>\n"
        "\t<key>text &amp; &lt;markup&gt; &#x263A;</key>\t<string>caf\xC3\xA9 <![CDATA[<raw>]]></string>\n"
        "\t<key>space</key><string> </string>\n"
        "\t<key>empty</key><string/>\n"
        "\t<key>negative</key><integer>-42</integer>\n"
        "\t<key>large unsigned</key><integer>18446744073709551615</integer>\n"
        "\t<key>hex</key><integer>0x1F</integer>\n"
        "\t<key>reals</key><array><real>2.5</real><real>-1e300</real><real>+infinity</real><real>7</real></"
        "array>\n"
        "\t<key>switches</key><array><true/><false/></array>\n"
        "\t<key>when</key><date>2024-02-29T23:59:58Z</date>\n"
        "\t<key>bytes</key><data>\n\t\tAAEC\n\t\t/w==\n\t</data>\n"
        "\t<key>nothing</key><dict/>\n"
        "</dict>\n</plist>\n";
    const Value fromXml(Value::Dictionary{
        {"text & <markup> \xE2\x98\xBA", Value("caf\xC3\xA9 <raw>")},
        {"space", Value(" ")},
        {"empty", Value("")},
        {"negative", Value(-42)},
        {"large unsigned", Value(-1)},
        {"hex", Value(31)},
        {"reals", Value(Value::Array{Value(2.5), Value(-1e300),
                                     Value(std::numeric_limits<double>::infinity()), Value(7.0)})},
        {"switches", Value(Value::Array{Value(true), Value(false)})},
        {"when", Value(Value::Date{730943998})},
        {"bytes", Value(Value::Data{0x00, 0x01, 0x02, 0xFF})},
        {"nothing", Value(Value::Dictionary{})},
    });

    // Binary: integers of 1, 2, 4, 8 and 16 bytes, a 4-byte real, UTF-16 texts, a member count
    // after its marker, keys and a dictionary shared.
    auto ref = [](std::size_t i) { return bigEndianBytes(i, 1); };
    auto ascii = [](const std::string& text) { return binaryContainerMarker(0x5, text.size()) + text; };
    std::string fifteen = binaryContainerMarker(0xA, 15);
    for (int i = 0; i < 15; ++i) fifteen += ref(3);
    const std::vector<std::string> objects = {
        binaryContainerMarker(0xD, 2) + ref(1) + ref(2) + ref(4) + ref(4),  // 0: the same dictionary twice
        ascii("a"),                                                         // 1
        "\x61" + bigEndianBytes(0x263A, 2),                                 // 2: a UTF-16 key
        "\x10\x07",                                                         // 3
        binaryContainerMarker(0xD, 10) + ref(1) + ref(2) + ref(5) + ref(6) + ref(7) + ref(8) + ref(9) +
            ref(17) + ref(19) + ref(21) + ref(3) + ref(10) + ref(11) + ref(12) + ref(13) + ref(14) + ref(15) +
            ref(16) + ref(18) + ref(20),  // 4
        ascii("b"),
        ascii("c"),
        ascii("d"),
        ascii("e"),
        ascii("f"),
        "\x11" + bigEndianBytes(0xBEEF, 2),                              // 10
        "\x12" + bigEndianBytes(0xDEADBEEF, 4),                          // 11
        "\x13" + bigEndianBytes(static_cast<std::uint64_t>(-5), 8),      // 12
        "\x14" + bigEndianBytes(0xFFFFFFFFFFFFFFFFull, 16),              // 13: above the signed range
        "\x22" + bigEndianBytes(0x3FC00000, 4),                          // 14: 1.5 in 4 bytes
        "\x62" + bigEndianBytes(0xD83D, 2) + bigEndianBytes(0xDE00, 2),  // 15: one character, two units
        fifteen,                                                         // 16
        ascii("g"),                                                      // 17
        "\x43" + std::string("\x00\x01\xFF", 3),                         // 18
        ascii("h"),                                                      // 19
        "\x33" + bigEndianBytes(0x41C5C8A8FF000000ull, 8),               // 20: 730943998 seconds
        ascii("i"),                                                      // 21
    };
    const Value inner(Value::Dictionary{
        {"a", Value(7)},
        {"\xE2\x98\xBA", Value(0xBEEF)},
        {"b", Value(0xDEADBEEF)},
        {"c", Value(-5)},
        {"d", Value(-1)},
        {"e", Value(1.5)},
        {"f", Value("\xF0\x9F\x98\x80")},
        {"g", Value(Value::Array(15, Value(7)))},
        {"h", Value(Value::Data{0x00, 0x01, 0xFF})},
        {"i", Value(Value::Date{730943998})},
    });
    const Value fromBinary(Value::Dictionary{{"a", inner}, {"\xE2\x98\xBA", inner}});

    for (const auto& [what, text, expected] :
         {std::tuple{"xml", xml, fromXml},
          std::tuple{"binary", binaryPropertyList(objects, 1, 1), fromBinary}}) {
        SCOPED_TRACE(what);
        const auto read = parseOnSmallStack(text);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, expected);
        for (auto format : {PropertyListFormat::Xml, PropertyListFormat::Binary})
            EXPECT_EQ(platform::parsePropertyList(platform::serializePropertyList(*read, format)), read);
    }
}

// One text rule for both forms: a binary text marked ASCII that holds a byte of 0x80 or more (a
// stray byte, a raw surrogate, even UTF-8) is refused with its reason, in a value and in a key, as the
// XML form refuses bytes that are not UTF-8; read, it could be written as neither form. Nor does the
// writer write a text that is not UTF-8. What is UTF-16 in one form reads, and reads again from both.
TEST(PropertyListHostileInput, TextsThatAreNotUtf8AreRefusedInEitherForm) {
    auto dictionary = [](const std::string& key, const std::string& value) {
        return binaryPropertyList({"\xD1\x01\x02", key, value}, 1, 1);
    };
    const struct Case {
        const char* what;
        std::string bytes;
        const char* why;  // empty: read
    } cases[] = {
        {"a value 0xFF", dictionary(binaryText("a"), binaryText("\xFF")), "the byte 0xFF at 0 of its bytes"},
        {"a key x 0xD2", dictionary(binaryText("x\xD2"), binaryText("a")), "the byte 0xD2 at 1 of its bytes"},
        {"a raw surrogate", dictionary(binaryText("a"), binaryText("\xED\xA0\x80")),
         "the byte 0xED at 0 of its bytes"},
        {"UTF-8 marked ASCII", dictionary(binaryText("a"), binaryText("\xC3\xA9")), "the byte 0xC3 at 0"},
        {"the same text as UTF-16", dictionary(binaryText("a"), binaryText(std::string("\x00\xE9", 2), true)),
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        const auto read = platform::parsePropertyList({c.bytes.begin(), c.bytes.end()}, &why);
        if (*c.why) {
            EXPECT_FALSE(read);
            EXPECT_NE(why.find(std::string("malformed binary property list: an ASCII text holds ") + c.why),
                      std::string::npos)
                << why;
            continue;
        }
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, Value(Value::Dictionary{{"a", Value("\xC3\xA9")}}));
        for (auto format : {PropertyListFormat::Xml, PropertyListFormat::Binary})
            EXPECT_EQ(platform::parsePropertyList(platform::serializePropertyList(*read, format)), read);
    }
    for (const auto& [what, value] :
         {std::pair{"a value", Value(Value::Dictionary{{"a", Value("ok\xFF")}})},
          std::pair{"a key", Value(Value::Dictionary{{"\xED\xA0\x80", Value(1)}})}}) {
        for (auto format : {PropertyListFormat::Xml, PropertyListFormat::Binary}) {
            SCOPED_TRACE(what);
            std::string why;
            EXPECT_TRUE(platform::serializePropertyList(value, format, &why).empty());
            EXPECT_NE(why.find("a text holds the byte 0x"), std::string::npos) << why;
            EXPECT_NE(why.find("which is not UTF-8"), std::string::npos) << why;
        }
    }
}

// A file read whole is parsed in its own buffer: what it reads as is what a copy reads as, a NUL
// that would end the text there included.
TEST(PropertyListHostileInput, AFileReadsTheSameParsedInItsOwnBufferOrACopy) {
    const std::string cases[] = {
        "<plist><dict><key>a</key><true/></dict></plist>",
        std::string("smt<dict/\0\0\0\0>", 14),
        std::string("<plist><dict/></plist>\0<junk", 28),
        std::string("<plist><string>a\0b</string></plist>", 35),
    };
    for (const auto& text : cases) {
        const std::vector<std::uint8_t> bytes(text.begin(), text.end());
        const auto copied = platform::parsePropertyList(bytes);
        EXPECT_EQ(platform::parsePropertyList(std::vector<std::uint8_t>(bytes)), copied) << text;
    }
    EXPECT_TRUE(platform::parsePropertyList(std::vector<std::uint8_t>(cases[0].begin(), cases[0].end())));
}

// Nothing is written that would not read again: a value nested too deeply, or whose bytes would
// exceed the read limit, is refused with its reason, and the file stays as it was.
TEST(PropertyListTest, AValueBeyondTheBoundsIsNotWritten) {
    TempRoot root;
    ASSERT_TRUE(platform::makeDirectories(platform::hostPath("/data")));
    const std::string file = platform::hostPath("/data/x.plist");
    ASSERT_TRUE(platform::writePropertyList(file, sample(), PropertyListFormat::Binary));
    Value deep(Value::Array{});
    for (int i = 0; i < platform::kPropertyListMaxDepth + 1; ++i) deep = Value(Value::Array{std::move(deep)});
    const Value large(
        Value::Dictionary{{"bytes", Value(Value::Data(platform::kPropertyListFileLimit, 0x55))}});
    // The refusal names the bound passed, and no other.
    const struct Case {
        const char* what;
        Value value;
        const char* why;
    } cases[] = {
        {"too deep", deep, "nests deeper than 128 levels"},
        {"too many values", Value(Value::Array(platform::kPropertyListMaxValues, Value(true))),
         "more than 500000 values"},
        {"too many bytes",
         Value(Value::Array{Value(Value::Data(platform::kPropertyListMaxExpandedBytes + 1, 0x55))}),
         "more than 25165824 bytes"},
        {"too large", large, "read limit"},
    };
    for (const auto& c : cases) {
        for (auto format : {PropertyListFormat::Xml, PropertyListFormat::Binary}) {
            SCOPED_TRACE(std::string(c.what) + (format == PropertyListFormat::Xml ? ", xml" : ", binary"));
            const Value& value = c.value;
            std::string why;
            EXPECT_TRUE(platform::serializePropertyList(value, format, &why).empty());
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
            for (const char* other : {"levels", "values", "25165824", "read limit"})
                if (std::string_view(c.why).find(other) == std::string_view::npos) {
                    EXPECT_EQ(why.find(other), std::string::npos) << why;
                }
            std::vector<std::string> errors;
            platform::setLogSink(
                [&](platform::LogLevel, std::string_view line) { errors.emplace_back(line); });
            EXPECT_FALSE(platform::writePropertyList(file, value, format));
            platform::setLogSink({});
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_NE(errors[0].find(file), std::string::npos) << errors[0];
            EXPECT_EQ(platform::readPropertyList(file), sample());
        }
    }
    // Just below both bounds, it is written and reads back.
    Value deepest(Value::Array{});
    for (int i = 0; i < platform::kPropertyListMaxDepth; ++i)
        deepest = Value(Value::Array{std::move(deepest)});
    for (auto format : {PropertyListFormat::Xml, PropertyListFormat::Binary})
        EXPECT_EQ(platform::parsePropertyList(platform::serializePropertyList(deepest, format)), deepest);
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
