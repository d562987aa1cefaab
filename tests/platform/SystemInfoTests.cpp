#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>

#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "platform/core/SystemInfo.h"
#include "support/TempRoot.h"
#include "support/VirtualClockTest.h"

using namespace std::chrono_literals;
using platform::Value;

TEST(SystemInfoTest, VersionFromTheSystemVersionFile) {
    const struct {
        const char* productVersion;  // null: no file
        int major, minor, patch;     // major -1: no version
    } cases[] = {
        {"10.15.7", 10, 15, 7}, {"11.2", 11, 2, 0},    {"11", 11, 0, 0}, {"abc", -1, 0, 0},
        {"10.x", -1, 0, 0},     {"1.2.3.4", -1, 0, 0}, {"", -1, 0, 0},   {nullptr, -1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.productVersion ? c.productVersion : "(no file)");
        TempRoot root;
        if (c.productVersion) {
            const auto path = platform::hostPath("/System/Library/CoreServices/SystemVersion.plist");
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            ASSERT_TRUE(platform::writePropertyList(
                path, Value(Value::Dictionary{{"ProductVersion", Value(c.productVersion)}})));
        }
        auto v = platform::operatingSystemVersion();
        ASSERT_EQ(v.has_value(), c.major >= 0);
        if (v) {
            EXPECT_EQ(v->major, c.major);
            EXPECT_EQ(v->minor, c.minor);
            EXPECT_EQ(v->patch, c.patch);
        }
    }
}

TEST(SystemInfoTest, LocaleIdentifierAndItsParts) {
    const struct {
        const char* identifier;
        const char* language;
        const char* country;
    } cases[] = {
        {"ja_JP", "ja", "JP"}, {"en_US", "en", "US"},   {"zh_Hans_CN", "zh", "CN"},
        {"fr", "fr", ""},      {"es_419", "es", "419"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        platform::setLocaleIdentifierForTesting(c.identifier);
        EXPECT_EQ(platform::localeIdentifier(), c.identifier);
        EXPECT_EQ(platform::languageCode(), c.language);
        EXPECT_EQ(platform::countryCode(), c.country);
    }
    platform::setLocaleIdentifierForTesting("");
    ::setenv("VELMORA_LOCALE", "de_AT", 1);
    EXPECT_EQ(platform::countryCode(), "AT");
    ::unsetenv("VELMORA_LOCALE");
    EXPECT_FALSE(platform::localeIdentifier().empty());
}

TEST(SystemInfoTest, RandomUuidsAreVersion4InUpperCaseText) {
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto u = platform::randomUUIDString();
        EXPECT_TRUE(std::regex_match(u, form)) << u;
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 50u);
    EXPECT_FALSE(platform::userName().empty());
}

using WallClockTest = VirtualClockTest;

TEST_F(WallClockTest, WallTimeAndCalendarFollowTheVirtualClock) {
    const char* oldTz = std::getenv("TZ");
    const std::string savedTz = oldTz ? oldTz : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // 2026-03-14 (a Saturday) 23:59:30 UTC.
    clock_->setWallTime(std::chrono::system_clock::time_point{} + std::chrono::seconds(1773532770));
    EXPECT_DOUBLE_EQ(platform::secondsSince1970(), 1773532770.0);
    EXPECT_DOUBLE_EQ(platform::absoluteTime(), 1773532770.0 - 978307200.0);
    auto f = platform::localCalendarFields();
    EXPECT_EQ(f.year, 2026);
    EXPECT_EQ(f.month, 3);
    EXPECT_EQ(f.day, 14);
    EXPECT_EQ(f.hour, 23);
    EXPECT_EQ(f.minute, 59);
    EXPECT_EQ(f.second, 30);
    EXPECT_EQ(f.weekday, 7);
    const auto up = platform::uptimeNanoseconds();
    clock_->advance(45s);
    EXPECT_EQ(platform::uptimeNanoseconds() - up, 45'000'000'000u);
    f = platform::localCalendarFields();
    EXPECT_EQ(f.day, 15);
    EXPECT_EQ(f.hour, 0);
    EXPECT_EQ(f.minute, 0);
    EXPECT_EQ(f.second, 15);
    EXPECT_EQ(f.weekday, 1);
    if (oldTz)
        ::setenv("TZ", savedTz.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}
