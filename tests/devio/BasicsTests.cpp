#include <gtest/gtest.h>

#include <thread>

#include "Basics.h"

using namespace devio;

TEST(HexText, ToBinReadsPairsAndSkipsBadOnes) {
    struct Case {
        std::string in;
        Bytes out;
    } cases[] = {
        {"0a1B", bytes({0x0A, 0x1B})}, {"0G1B", bytes({0x1B})}, {"ABC", bytes({0xAB})},
        {"", {}},                      {"A", {}},                {"ff00", bytes({0xFF, 0x00})},
        {"zz", {}},                    {"1", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(toBin(c.in), c.out) << c.in;
}

TEST(HexText, ToHexAndFriends) {
    EXPECT_EQ(toHex(bytes({0x00, 0xAB})), "00AB");
    EXPECT_EQ(toHex({}), "");
    EXPECT_EQ(toTextOrHex(bytes({0x50, 0x69, 0x6E, 0x67})), "\"Ping\"");
    EXPECT_EQ(toTextOrHex(bytes({0x41, 0x42, 0x43})), "414243");
    EXPECT_EQ(toTextOrHex(bytes({0x41, 0x42, 0x43, 0x0A})), "4142430A");
    EXPECT_EQ(toTextOrHex(bytes({0x41, 0x42, 0x43, 0x80})), "41424380");
    EXPECT_EQ(to_hex(0), "0");
    EXPECT_EQ(to_hex(26), "1A");
    EXPECT_EQ(to_hex(0xC52B), "C52B");
    EXPECT_EQ(hexValue('f'), 15);
    EXPECT_EQ(hexValue('F'), 15);
    EXPECT_EQ(hexValue('0'), 0);
    EXPECT_EQ(hexValue('g'), -1);
    EXPECT_EQ(toBin(toHex(bytes({1, 2, 0xFE}))), bytes({1, 2, 0xFE}));
}

TEST(ErrorRecord, IsPerThreadAndSurvivesSuccess) {
    set_error(ERR_TIMEOUT, 7, "x");
    std::thread([] {
        EXPECT_EQ(errcode, ERR_NONE);
        EXPECT_EQ(errcode_sys, 0u);
        EXPECT_EQ(errcode_str, nullptr);
        set_error(ERR_GONE);
    }).join();
    EXPECT_EQ(errcode, ERR_TIMEOUT);
    EXPECT_EQ(errcode_sys, 7u);
    {
        ErrorRecordSaver saver;
        set_error(ERR_GENERAL);
    }
    EXPECT_EQ(errcode, ERR_TIMEOUT);
    clear_error();
    EXPECT_EQ(errcode, ERR_NONE);
}

TEST(ErrorRecord, TableCodesHaveTheirNumbersAndMeanings) {
    struct Case {
        ErrorCode code;
        unsigned number;
    } cases[] = {{ERR_GENERAL, 1},       {ERR_SHORT_REPLY, 2},   {ERR_TIMEOUT, 4},        {ERR_NOT_CONNECTED, 5},
                 {ERR_KRN10_BASE, 8},    {ERR_KRN10_OTHER, 21},  {ERR_NOT_KRN20, 22},     {ERR_NO_PIECE, 25},
                 {ERR_WRITE_ON_READER, 26}, {ERR_NO_READER, 27}, {ERR_GONE, 28},          {ERR_EMPTY_CHUNK, 29},
                 {ERR_FEATURE_ABSENT, 30}, {ERR_HID_WRITE, 40},  {ERR_CAST, 43},          {ERR_KRN20_BASE, 44},
                 {ERR_INVALID_ARGUMENT, 46}, {ERR_KRN20_OTHER, 54}, {ERR_ABANDONED, 55}, {ERR_ECHO_MISMATCH, 56},
                 {ERR_GESTURE_GROUP, 60}, {ERR_HID_ABORTED, 61}, {ERR_ARRIVAL_MISMATCH, 65}, {ERR_REPLAYING, 66},
                 {ERR_FIRMWARE_CHANGED, 67}, {ERR_STALE_SWID, 68}, {ERR_SHUT_DOWN, 72}, {ERR_CONFIG_ITEM, 76},
                 {ERR_RECEIVER_RETRY, 77}, {ERR_PING_DATA, 78}};
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<unsigned>(c.code), c.number);
        EXPECT_STRNE(error_meaning(c.code), "unknown") << c.number;
    }
    EXPECT_STREQ(errtext::SUBSCRIBE_CAST, "dynamic pointer cast in subscribe failed");
    EXPECT_STREQ(errtext::ARRIVAL_MISMATCH, "Omnira device arrival unique count mismatch");
    EXPECT_STREQ(errtext::RECEIVER_RETRY, "Omnira device enumeration failed after max retry attempts");
    EXPECT_STREQ(errtext::RESPONSE_MISMATCH, "response does not match command");
}
