// Rules of the feature bridges that need no remote: the device-name filter and the settings cache.
#include <gtest/gtest.h>

#include <set>

#include "Devices/ZRFeatureBridges.h"
#include "Program/LinkedBridges.h"

// The program keeps the bridge units linked through its list; a bridge that registers itself but is
// not on the list (or the other way round) fails here instead of going missing from the program.
TEST(FeatureBridgeRegistry, TheProgramsListNamesEveryRegisteredBridge) {
    std::set<int> listed;
    for (const auto& bridge : kLinkedBridges) listed.insert(bridge.featureId);
    const auto ids = ZRFeatureImplementationFactory::sharedInstance().implementedFeatureIds();
    EXPECT_EQ(std::set<int>(ids.begin(), ids.end()), listed);
    EXPECT_EQ(listed, (std::set<int>{0x0003, 0x0005, 0x1000, 0x1B04, 0x2005, 0x2205, 0xFF04}));
}

TEST(DeviceNameFilter, TakesOutTheMakersNamesAndThenDoubleBlanks) {
    struct Case {
        std::optional<std::string> name;
        std::optional<std::string> filtered;
    } cases[] = {
        {"Velmora Lumenor", "Lumenor"},
        {"Tarnelle Corvex", "Corvex"},
        {"Velmora Tarnelle Corvex", "Tarnelle Corvex"},  // the second name only when the first is absent
        {"Lumenor  Pro", "Lumenor  Pro"},                // untouched, double blanks included
        {"Velmora Lumenor  Pro", "LumenorPro"},          // after a removal every double blank goes
        {"Velmora   Lumenor", "Lumenor"},
        {"", ""},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZR0005FeatureImplementation::createFilteredName(c.name), c.filtered)
            << c.name.value_or("(none)");
}

namespace {
struct Cached : ZRCachedFeatureImplementation {
    int featureID() const override { return 0x7777; }
    void onConnected(bool) override {}
};
}  // namespace

TEST(CachedFeatureImplementation, PushesOnlyChangedSettings) {
    using platform::Value;
    Cached bridge;
    const std::vector<std::string> keys = {"speed", "swap"};
    Value::Dictionary settings{{"speed", Value(3)}, {"swap", Value(true)}, {"other", Value(1)}};
    struct Step {
        const char* what;
        std::function<void()> change;
        bool push;
    } steps[] = {
        {"first time", [] {}, true},
        {"unchanged", [] {}, false},
        {"unrelated key changed", [&] { settings["other"] = Value(2); }, false},
        {"one value changed", [&] { settings["speed"] = Value(4); }, true},
        {"unchanged again", [] {}, false},
        {"cache dropped", [&] { bridge.resetCachedProperties(); }, true},
        {"a key missing", [&] { settings.erase("swap"); }, true},
        {"still missing", [] {}, true},
        {"back as before", [&] { settings["swap"] = Value(true); }, false},
    };
    for (const auto& s : steps) {
        s.change();
        EXPECT_EQ(bridge.needSetupDeviceForKeys(keys, settings), s.push) << s.what;
    }
}
