// Device and battery records: percent-to-level tables, battery readings, connection stamping and
// record equality.
#include <gtest/gtest.h>

#include "Devices/ZRDeviceInfo.h"
#include "support/VirtualClockTest.h"

namespace {

struct LevelCase {
    std::int64_t levels;
    std::int64_t percent;
    std::int64_t level;
};

void expectLevels(const std::vector<LevelCase>& cases) {
    for (const auto& c : cases)
        EXPECT_EQ(ZRDeviceInfo::mappingPercentToLevel(c.levels, c.percent), c.level)
            << c.percent << " % on " << c.levels << " levels";
}

}  // namespace

TEST(BatteryLevelMapping, FixedTablesForTwoThreeAndFourLevels) {
    expectLevels({
        {4, 10, 1},  {4, 11, 2}, {4, 30, 2}, {4, 31, 3}, {4, 80, 3},  {4, 81, 4}, {4, 100, 4}, {4, 0, 0},
        {4, 101, 0}, {4, 1, 1},  {0, 10, 1}, {0, 81, 4}, {0, 100, 4},  // no level count reads as four levels
        {3, 10, 1},  {3, 11, 2}, {3, 30, 2}, {3, 31, 3}, {3, 100, 3}, {2, 10, 1}, {2, 11, 2},  {2, 100, 2},
    });
}

TEST(BatteryLevelMapping, GeneralFormulaForOtherCounts) {
    expectLevels({
        {5, 20, 1},
        {5, 21, 2},
        {5, 100, 5},
        {10, 1, 1},
        {10, 55, 6},
        {100, 37, 37},
        {1, 50, 1},
        {1, 100, 1},
    });
}

// The step (100 / n) rounds down, so the formula alone puts full batteries above the scale; the level
// stays within 1..n for every valid percentage.
TEST(BatteryLevelMapping, ValidPercentagesStayOnTheScale) {
    expectLevels({
        {6, 96, 6},
        {6, 97, 6},
        {6, 100, 6},
        {7, 100, 7},
        {51, 100, 51},
        {75, 100, 75},
        {99, 100, 99},
        {99, 99, 99},
        {33, 100, 33},
    });
    for (std::int64_t n = 1; n <= 300; ++n)
        for (std::int64_t p = 1; p <= 100; ++p) {
            const auto level = ZRDeviceInfo::mappingPercentToLevel(n, p);
            ASSERT_GE(level, 1) << p << " % on " << n;
            ASSERT_LE(level, n == 0 ? 4 : n) << p << " % on " << n;
        }
}

// A remote may report more levels than there are percent steps: no division by a zero step.
TEST(BatteryLevelMapping, MoreThanHundredLevelsAreSpreadOverTheScale) {
    expectLevels(
        {{101, 1, 2}, {101, 100, 101}, {200, 50, 100}, {200, 100, 200}, {255, 1, 3}, {32767, 100, 32767}});
}

TEST(BatteryLevelMapping, ReadingsOutsideThePercentRangeHaveNoLevel) {
    expectLevels({{4, -1, 0}, {4, -100, 0}, {6, -5, 0}, {150, -1, 0}, {10, 0, 0}, {10, 255, 0}, {-3, 50, 0}});
}

class BatteryRecordTest : public VirtualClockTest {};

TEST_F(BatteryRecordTest, UpdateTakesOnlyCompleteReadingsInRange) {
    const auto now = clock_->wallNow();
    struct Case {
        std::optional<ZRBatteryModel::Timestamp> when;
        std::int64_t level, percent;
        bool charging;
        std::int64_t expectLevel, expectPercent;
        bool stamped;
    } cases[] = {
        {now, 3, 55, false, 3, 55, true},           {now, 4, 100, true, 4, 100, true},
        {now, 3, 101, true, 0, -1, false},  // percentage out of range: unknown, charging still taken
        {now, 0, 0, false, 0, -1, false},   // 0 %: level 0 lies below the minimum
        {now, 5, 90, false, 0, -1, false},  // above the scale
        {std::nullopt, 2, 20, false, 0, -1, false},
    };
    for (const auto& c : cases) {
        ZRBatteryState b(1, 4);
        b.update(c.when, c.level, c.percent, c.charging);
        EXPECT_EQ(b.chargeAsLevel(), c.expectLevel);
        EXPECT_EQ(b.chargeAsPercent(), c.expectPercent);
        EXPECT_EQ(b.isCharging(), c.charging);
        EXPECT_EQ(b.timestamp().has_value(), c.stamped);
        EXPECT_EQ(b.isValid(), c.expectPercent > 0);
    }
}

TEST_F(BatteryRecordTest, ConnectionChangesStampTheActionTimeAndLoseTheBattery) {
    ZRDeviceInfo info(0x4C2E1, "IOService:/a", 2);
    auto battery = std::make_shared<ZRBatteryState>(1, 4);
    battery->update(clock_->wallNow(), 3, 60, false);
    info.setBatteryState(battery);
    clock_->advance(std::chrono::seconds(10));
    info.setConnState(1);
    const double connectedAt = info.actionTime();
    EXPECT_GT(connectedAt, 0);
    EXPECT_EQ(info.connectionState(), 1);
    EXPECT_EQ(battery->chargeAsPercent(), 60);

    clock_->advance(std::chrono::seconds(5));
    info.setConnState(1);  // no change of connectedness: no stamp
    EXPECT_EQ(info.actionTime(), connectedAt);

    info.setConnState(3);  // unpaired is not stored, but the battery becomes unknown and the time moves
    EXPECT_EQ(info.connectionState(), 1);
    EXPECT_EQ(battery->chargeAsPercent(), -1);
    EXPECT_NEAR(info.actionTime(), connectedAt + 5, 1e-3);

    clock_->advance(std::chrono::seconds(1));
    info.setConnState(2);  // the stored state was still 1: another change of connectedness
    EXPECT_EQ(info.connectionState(), 2);
    EXPECT_NEAR(info.actionTime(), connectedAt + 6, 1e-3);
}

TEST_F(BatteryRecordTest, BatteryChangeCheckReportsWhatTheUserSees) {
    ZRDeviceInfo info(0x4C2E3, "IOService:/b", 2);
    auto first = std::make_shared<ZRBatteryState>(1, 4);
    first->update(clock_->wallNow(), 3, 60, false);
    bool changed = false;
    info.setBatteryState(first, &changed);
    EXPECT_TRUE(changed);  // a first record
    info.setBatteryState(first, &changed);
    EXPECT_TRUE(changed);  // the percentage was never seen by the check before
    info.setBatteryState(first, &changed);
    EXPECT_FALSE(changed);  // same object, same values

    clock_->advance(std::chrono::seconds(30));
    first->setIsCharging(true);
    info.setBatteryState(first, &changed);
    EXPECT_TRUE(changed);  // charging started: also a new action time
    EXPECT_DOUBLE_EQ(info.actionTime(),
                     std::chrono::duration<double>(clock_->wallNow().time_since_epoch()).count());

    auto same = std::make_shared<ZRBatteryState>(*first);
    info.setBatteryState(same, &changed);
    EXPECT_TRUE(changed);  // another record object counts as a change
    EXPECT_EQ(info.getBatteryState(), same);

    info.setBatteryState(nullptr, &changed);
    EXPECT_FALSE(changed);
    EXPECT_EQ(info.getBatteryState(), same);
}

TEST(DeviceRecord, EqualityByUidIgnoresTheCaseOfAddressesOnly) {
    struct Case {
        std::uint32_t pidA;
        const char* addrA;
        std::uint32_t pidB;
        const char* addrB;
        bool equal;
    } cases[] = {
        {1, "IOService:/Rx@14:0", 1, "ioservice:/rx@14:0", true},
        {1, "IOService:/Rx@14:0", 2, "ioservice:/rx@14:0", false},
        {1, "IOService:/Rx@14:0", 1, "IOService:/Rx@14:1", false},
        {1, "", 1, "", false},
    };
    for (const auto& c : cases) {
        ZRDeviceInfo a(c.pidA, c.addrA, 2), b(c.pidB, c.addrB, 2);
        EXPECT_EQ(a.isEqualByUid(b), c.equal) << c.addrA << " / " << c.addrB;
    }
}

TEST(DeviceRecord, ReadyForTheUserInterfaceNeedsNameStateAndAddress) {
    struct Case {
        const char* name;
        std::int32_t state;
        const char* address;
        bool ready;
    } cases[] = {
        {"Lumenor", 1, "p", true},  {"Lumenor", 2, "p", true}, {"", 1, "p", false},
        {"Lumenor", 0, "p", false}, {"Lumenor", 1, "", false},
    };
    for (const auto& c : cases) {
        ZRDeviceInfo info(1, c.address, 2);
        info.setName(std::string(c.name));
        info.setConnState(c.state);
        EXPECT_EQ(info.isReadyForUI(), c.ready) << c.name << " " << c.state << " " << c.address;
    }
}

TEST(DeviceRecord, TypeAndNameSettersKeepOnlyKnownValues) {
    ZRDeviceInfo info(1, "p", 2);
    EXPECT_EQ(info.deviceType(), 255);
    for (std::int32_t t : {8, -1, 255, 42}) info.setType(t);
    EXPECT_EQ(info.deviceType(), 255);
    info.setType(6);
    EXPECT_EQ(info.deviceType(), 6);
    info.setName(std::string("Corvex"));
    info.setName(std::nullopt);
    EXPECT_EQ(info.deviceName(), "Corvex");
    EXPECT_EQ(ZRDeviceInfo::deviceTypeString(6), "ZRDeviceTypePresenter");
    EXPECT_EQ(ZRDeviceInfo::deviceTypeString(255), "ZRDeviceTypeUnknown");
    EXPECT_EQ(ZRDeviceInfo::deviceTypeString(9), "");
    EXPECT_EQ(ZRDeviceInfo::connectionStateString(3), "ZRConnStateUnpaired");
}
