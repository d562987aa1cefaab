#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/core/Bundle.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "platform/core/StringsFile.h"
#include "platform/core/SystemInfo.h"
#include "support/HostileFiles.h"
#include "support/TempRoot.h"

using platform::Bundle;
using platform::Value;

namespace {

void writeText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// "/Applications/Velmora Presentation.app" under the test root, with an Info.plist, a
// property-list resource and English and German string tables.
class BundleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app_ = platform::hostPath("/Applications/Velmora Presentation.app");
        std::filesystem::create_directories(app_ + "/Contents/Resources");
        ASSERT_TRUE(platform::writePropertyList(app_ + "/Contents/Info.plist",
                                                Value(Value::Dictionary{
                                                    {"CFBundleIdentifier", Value("com.velmora.presenter")},
                                                    {"CFBundleVersion", Value("2.4.117")},
                                                    {"CFBundleShortVersionString", Value("2.4")},
                                                    {"CFBundleName", Value("Velmora")},
                                                    {"NSDebug", Value(true)},
                                                })));
        ASSERT_TRUE(platform::writePropertyList(app_ + "/Contents/Resources/4c2e1.plist",
                                                Value(Value::Dictionary{{"kCursorSpeedKey", Value(3)}})));
        writeText(app_ + "/Contents/Resources/broken.plist", "not a plist");
        writeText(app_ + "/Contents/Resources/en.lproj/Localizable.strings",
                  "/* Device state */\n\"Unknown\" = \"Unknown\";\n\"KeystrokeNone\" = \"None\";\n");
        writeText(app_ + "/Contents/Resources/de.lproj/Localizable.strings",
                  "\"Unknown\" = \"Unbekannt\";\n");
        writeText(app_ + "/Contents/Resources/en.lproj/Help.html", "<p>help</p>");
    }
    void TearDown() override { platform::setLocaleIdentifierForTesting(""); }
    TempRoot root_;
    std::string app_;
};

}  // namespace

// The build tree's bundle folders ("resources/" beside the test program, as beside every program the
// build makes) come before the installed ones; a bundle the build does not make is found in the
// mapped application folders; a bundle found nowhere is told once, with the places looked in.
TEST_F(BundleTest, TheBuildTreesBundlesComeBeforeTheInstalledOnes) {
    char exe[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    const std::string builtResources = std::filesystem::path(exe).parent_path().string() + "/resources/";
    const std::string sample = platform::hostPath("~/Applications/Velmora Sample.app");
    std::filesystem::create_directories(sample + "/Contents");
    CapturedLog log;
    const struct Case {
        const char* name;
        std::string expected;
    } cases[] = {
        {"Velmora Presentation", builtResources + "Velmora Presentation.app"},
        {"Velmora Presentation.app", builtResources + "Velmora Presentation.app"},
        {"VornPresentation Installer", builtResources + "VornPresentation Installer.app"},
        {"Velmora Sample", sample},
        {"VornPresentation Updater", ""},
    };
    for (const auto& c : cases) {
        auto b = Bundle::locateApplication(c.name);
        EXPECT_EQ(b ? b->bundlePath() : "", c.expected) << c.name;
    }
    // A name no earlier run of this test looked for: each name is told once in a process.
    static int run = 0;
    const std::string missing = "Velmora Nowhere " + std::to_string(++run) + ".app";
    EXPECT_FALSE(Bundle::locateApplication(missing));
    EXPECT_FALSE(Bundle::locateApplication(missing));
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.find(missing) != std::string::npos; }),
              1);
    EXPECT_TRUE(log.has(builtResources + missing, platform::hostPath("/Applications/" + missing)));
    EXPECT_FALSE(Bundle::atPath(root_.path() + "/nowhere.app"));
}

TEST_F(BundleTest, InfoKeysAndNames) {
    auto b = Bundle::atPath(app_);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->bundleIdentifier(), "com.velmora.presenter");
    EXPECT_EQ(b->version(), "2.4.117");
    EXPECT_EQ(b->shortVersionString(), "2.4");
    EXPECT_EQ(b->displayName(), "Velmora");
    EXPECT_TRUE(b->objectForInfoDictionaryKey("NSDebug").boolValue());
    EXPECT_TRUE(b->objectForInfoDictionaryKey("absent").isNull());

    // Without names in the information, the folder names the bundle; a damaged Info.plist
    // leaves the information empty.
    auto bare = root_.path() + "/Other Tool.app";
    writeText(bare + "/Contents/Info.plist", "garbage");
    auto other = Bundle::atPath(bare);
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->infoDictionary().empty());
    EXPECT_EQ(other->displayName(), "Other Tool");
}

TEST_F(BundleTest, ResourcePathsByNameAndType) {
    auto b = Bundle::atPath(app_);
    const struct {
        const char* name;
        const char* type;
        const char* expected;  // relative to Contents/Resources, empty when absent
    } cases[] = {
        {"4c2e1", "plist", "4c2e1.plist"},
        {"4c2e1.plist", "", "4c2e1.plist"},
        {"Help", "html", "en.lproj/Help.html"},
        {"enableBluetoothScript", "scpt", ""},
        {"../Info", "plist", ""},
        {"en.lproj/../../Info", "plist", ""},
        {"/etc/passwd", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected = *c.expected ? app_ + "/Contents/Resources/" + c.expected : "";
        EXPECT_EQ(b->pathForResource(c.name, c.type), expected);
    }
}

TEST_F(BundleTest, PropertyListResources) {
    auto b = Bundle::atPath(app_);
    auto settings = b->propertyListResource("4c2e1");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->find("kCursorSpeedKey")->integer(), 3);
    EXPECT_FALSE(b->propertyListResource("User Settings"));
    EXPECT_FALSE(b->propertyListResource("broken"));
}

TEST_F(BundleTest, LocalizedStringsFollowTheLocaleAndFallBackToTheKey) {
    auto b = Bundle::atPath(app_);
    const struct {
        const char* locale;
        const char* key;
        const char* value;
        const char* table;
        const char* expected;
    } cases[] = {
        {"en_US", "Unknown", "", "Localizable", "Unknown"},
        {"en_US", "KeystrokeNone", "", "Localizable", "None"},
        {"de_DE", "Unknown", "", "Localizable", "Unbekannt"},
        {"en_US", "Missing key", "", "Localizable", "Missing key"},
        {"en_US", "Missing key", "Fallback", "Localizable", "Fallback"},
        {"en_US", "Unknown", "", "NoSuchTable", "Unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.key);
        platform::setLocaleIdentifierForTesting(c.locale);
        Bundle fresh(app_);  // string tables are read once per bundle
        EXPECT_EQ(fresh.localizedString(c.key, c.value, c.table), c.expected);
    }
}

TEST_F(BundleTest, MainBundleIsTheOneSetOrAnEmptyOne) {
    Bundle::setMain(nullptr);
    EXPECT_TRUE(Bundle::main().bundlePath().empty());  // the test program lives in no bundle
    EXPECT_EQ(Bundle::main().version(), "");
    EXPECT_EQ(Bundle::main().localizedString("Unknown"), "Unknown");
    EXPECT_EQ(Bundle::main().pathForResource("4c2e1", "plist"), "");
    Bundle::setMain(Bundle::atPath(app_));
    EXPECT_EQ(Bundle::main().version(), "2.4.117");
    Bundle::setMain(nullptr);
}

TEST(StringsFileTest, ParsesTheTextFormat) {
    const struct {
        const char* name;
        std::string text;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"plain", "\"a\" = \"b\";", {{"a", "b"}}},
        {"comments and blanks", "// c\n/* d\n e */ \"a\"\n=\n\"b\" ; // tail\n", {{"a", "b"}}},
        {"escapes", R"("q\"k" = "l1\nl2\t\\ \U00e9";)", {{"q\"k", "l1\nl2\t\\ \xC3\xA9"}}},
        {"bare words", "KEY = value.1;", {{"KEY", "value.1"}}},
        {"key only", "\"same\";", {{"same", "same"}}},
        {"last wins", "\"a\" = \"1\"; \"a\" = \"2\";", {{"a", "2"}}},
        {"empty", "  \n/* nothing */\n", {}},
        {"utf-8 mark", "\xEF\xBB\xBF\"a\" = \"b\";", {{"a", "b"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = platform::parseStringsFile(std::vector<std::uint8_t>(c.text.begin(), c.text.end()));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, c.expected);
    }
}

TEST(StringsFileTest, ReadsUtf16WithAByteOrderMark) {
    const std::u16string text = u"\"Unknown\" = \"Inconnu \u00e9\";";
    for (bool bigEndian : {false, true}) {
        std::vector<std::uint8_t> bytes =
            bigEndian ? std::vector<std::uint8_t>{0xFE, 0xFF} : std::vector<std::uint8_t>{0xFF, 0xFE};
        for (char16_t u : text) {
            const auto hi = static_cast<std::uint8_t>(u >> 8), lo = static_cast<std::uint8_t>(u & 0xFF);
            bytes.push_back(bigEndian ? hi : lo);
            bytes.push_back(bigEndian ? lo : hi);
        }
        auto parsed = platform::parseStringsFile(bytes);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->at("Unknown"), "Inconnu \xC3\xA9");
    }
}

TEST(StringsFileTest, MalformedTablesAreRefusedWithTheLine) {
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"\"a\" = \"b\"", "line 1: expected ';'"},
        {"\"a\" \"b\";", "line 1: expected '='"},
        {"\n\n\"a\" = \"unterminated;", "line 3: unterminated text"},
        {"\"a\" = \"b\"; /* open", "line 1: unterminated comment"},
        {"\"a\" = ;", "line 1: expected a quoted text"},
        {"\"a\" = \"\\U\";", "line 1: bad \\U escape"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_FALSE(
            platform::parseStringsFile(std::vector<std::uint8_t>(c.text.begin(), c.text.end()), &error));
        EXPECT_EQ(error, c.error);
    }
}
