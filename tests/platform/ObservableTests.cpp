#include <gtest/gtest.h>

#include "platform/core/Observable.h"

using platform::KeyValueChange;
using platform::Observable;
using platform::ObservableDictionary;
using platform::ObservationToken;
using platform::Value;

namespace {

// A device-like object: plain observable values, a settings dictionary it holds, and a key that
// follows from two others.
class Device : public Observable {
  public:
    explicit Device(std::shared_ptr<ObservableDictionary> settings) : settings_(std::move(settings)) {
        exposeValue("batteryPercentage", [this] { return Value(battery_); });
        exposeValue("versionString", [this] { return Value(version_); });
        exposeValue("connectState", [this] { return Value(connectState_); });
        exposeValue("firmwareVersionString",
                    [this] { return Value(connectState_ == 1 && !version_.empty() ? version_ : "Unknown"); });
        exposeObject("settings", [this] { return settings_; });
        setDependentKey("firmwareVersionString", {"versionString", "connectState"});
    }
    void setBattery(int b) {
        changeValueForKey("batteryPercentage", [&] { battery_ = b; });
    }
    void setVersion(std::string v) {
        changeValueForKey("versionString", [&] { version_ = std::move(v); });
    }
    void setConnectState(int s) {
        changeValueForKey("connectState", [&] { connectState_ = s; });
    }
    void setSettings(std::shared_ptr<ObservableDictionary> s) {
        changeValueForKey("settings", [&] { settings_ = std::move(s); });
    }

  private:
    int battery_ = 0;
    std::string version_;
    int connectState_ = 0;
    std::shared_ptr<ObservableDictionary> settings_;
};

class Registry : public Observable {
  public:
    Registry() {
        exposeObject("currentDevice2", [this] { return current_.lock(); });
        exposeValue("keyPressed", [this] { return Value(keyPressed_); });
    }
    void setCurrentDevice2(const std::shared_ptr<Device>& d) {
        changeValueForKey("currentDevice2", [&] { current_ = d; });
    }
    std::weak_ptr<Device> current_;
    bool keyPressed_ = false;
};

struct ChangeRecorder {
    std::vector<std::pair<std::string, KeyValueChange>> changes;
    Observable::Callback callback() {
        return [this](const std::string& path, const KeyValueChange& c) { changes.emplace_back(path, c); };
    }
};

}  // namespace

TEST(ObservableTest, OptionsDecideWhatAChangeCarries) {
    struct Case {
        unsigned options;
        std::size_t calls;
        Value firstNew, lastNew, lastOld;
        bool firstInitial;
    };
    const Case cases[] = {
        {0, 1, Value(), Value(), Value(), false},
        {platform::kObserveNew, 1, Value(7), Value(7), Value(), false},
        {platform::kObserveNew | platform::kObserveOld, 1, Value(7), Value(7), Value(0), false},
        {platform::kObserveNew | platform::kObserveInitial, 2, Value(0), Value(7), Value(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        auto d = std::make_shared<Device>(ObservableDictionary::create());
        ChangeRecorder r;
        d->addObserver(&r, "batteryPercentage", c.options, r.callback());
        d->setBattery(7);
        ASSERT_EQ(r.changes.size(), c.calls);
        EXPECT_EQ(r.changes.front().second.newValue, c.firstNew);
        EXPECT_EQ(r.changes.front().second.initial, c.firstInitial);
        EXPECT_EQ(r.changes.back().second.newValue, c.lastNew);
        EXPECT_EQ(r.changes.back().second.oldValue, c.lastOld);
        EXPECT_EQ(r.changes.back().first, "batteryPercentage");
    }
}

TEST(ObservableTest, KeyPathFollowsAReplacedIntermediateObject) {
    auto settings1 = ObservableDictionary::create({{"kTimeManagementKey", Value(1)}});
    auto settings2 = ObservableDictionary::create({{"kTimeManagementKey", Value(2)}});
    auto dev1 = std::make_shared<Device>(settings1);
    auto dev2 = std::make_shared<Device>(settings2);
    Registry registry;
    registry.setCurrentDevice2(dev1);
    ChangeRecorder r;
    registry.addObserver(&r, "currentDevice2.settings.kTimeManagementKey", platform::kObserveNew,
                         r.callback());

    settings1->setObject("kTimeManagementKey", Value(10));
    registry.setCurrentDevice2(dev2);                       // the path now ends in settings2
    settings1->setObject("kTimeManagementKey", Value(11));  // no longer on the path
    settings2->setObject("kTimeManagementKey", Value(20));
    auto settings3 = ObservableDictionary::create({{"kTimeManagementKey", Value(3)}});
    dev2->setSettings(settings3);
    settings2->setObject("kTimeManagementKey", Value(21));
    settings3->removeObject("kTimeManagementKey");

    std::vector<Value> seen;
    for (const auto& [path, change] : r.changes) {
        EXPECT_EQ(path, "currentDevice2.settings.kTimeManagementKey");
        seen.push_back(change.newValue);
    }
    EXPECT_EQ(seen, (std::vector<Value>{Value(10), Value(2), Value(20), Value(3), Value()}));
    EXPECT_EQ(registry.valueForKeyPath("currentDevice2.settings.kTimeManagementKey").value, Value());
}

TEST(ObservableTest, IntermediateObjectGoingAwayEndsItsPartOfThePathSafely) {
    auto settings = ObservableDictionary::create({{"k", Value(1)}});
    Registry registry;
    ChangeRecorder r;
    {
        auto dev = std::make_shared<Device>(settings);
        registry.setCurrentDevice2(dev);
        registry.addObserver(&r, "currentDevice2.batteryPercentage", platform::kObserveNew, r.callback());
        dev->setBattery(50);
    }  // the registry holds the device weakly; it is gone without a change
    EXPECT_TRUE(registry.valueForKeyPath("currentDevice2.batteryPercentage").value.isNull());
    auto next = std::make_shared<Device>(settings);
    registry.setCurrentDevice2(next);
    next->setBattery(60);
    ASSERT_EQ(r.changes.size(), 3u);
    EXPECT_EQ(r.changes[0].second.newValue, Value(50));
    EXPECT_EQ(r.changes[1].second.newValue, Value(0));
    EXPECT_EQ(r.changes[2].second.newValue, Value(60));
}

TEST(ObservableTest, RootGoingAwayLeavesNoObserverOnObjectsAlongThePath) {
    auto settings = ObservableDictionary::create();
    auto dev = std::make_shared<Device>(settings);
    int calls = 0;
    {
        Registry registry;
        registry.setCurrentDevice2(dev);
        registry.addObserver(nullptr, "currentDevice2.settings.k", platform::kObserveNew,
                             [&](const std::string&, const KeyValueChange&) { ++calls; });
    }
    settings->setObject("k", Value(1));
    dev->setBattery(1);
    EXPECT_EQ(calls, 0);
}

TEST(ObservableTest, ObserverRemovedInsideADeliveryIsNotCalledAgain) {
    auto settings = ObservableDictionary::create();
    std::vector<std::string> calls;
    ObservationToken second;
    settings->addObserver(nullptr, "kTimerIndexKey", platform::kObserveNew,
                          [&](const std::string&, const KeyValueChange&) {
                              calls.push_back("first");
                              settings->removeObserver(second);
                          });
    second =
        settings->addObserver(nullptr, "kTimerIndexKey", platform::kObserveNew,
                              [&](const std::string&, const KeyValueChange&) { calls.push_back("second"); });
    auto self = std::make_shared<ObservationToken>();
    *self = settings->addObserver(nullptr, "kTimerIndexKey", 0,
                                  [&, self](const std::string&, const KeyValueChange&) {
                                      calls.push_back("self");
                                      settings->removeObserver(*self);
                                  });
    settings->setObject("kTimerIndexKey", Value(100));
    settings->setObject("kTimerIndexKey", Value(1));
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "self", "first"}));
    EXPECT_EQ(settings->observationCount(), 1u);
}

TEST(ObservableTest, DependentKeyIsAnnouncedWithItsAffectingKeys) {
    auto d = std::make_shared<Device>(ObservableDictionary::create());
    ChangeRecorder r;
    d->addObserver(&r, "firmwareVersionString", platform::kObserveNew | platform::kObserveOld, r.callback());
    d->setConnectState(1);
    d->setVersion("1.2");
    d->setBattery(3);  // not an affecting key
    // Manual announcement around a change made without the setter.
    d->willChangeValueForKey("firmwareVersionString");
    d->didChangeValueForKey("firmwareVersionString");
    ASSERT_EQ(r.changes.size(), 3u);
    EXPECT_EQ(r.changes[0].second.oldValue, Value("Unknown"));
    EXPECT_EQ(r.changes[0].second.newValue, Value("Unknown"));
    EXPECT_EQ(r.changes[1].second.oldValue, Value("Unknown"));
    EXPECT_EQ(r.changes[1].second.newValue, Value("1.2"));
    EXPECT_EQ(r.changes[2].second.newValue, Value("1.2"));
}

TEST(ObservableTest, ManyPathsAtOnceAndRemovalByObserver) {
    auto settings = ObservableDictionary::create();
    ChangeRecorder r, other;
    const std::vector<std::string> paths{"kTimerEnabledKey", "kTimerIndexKey"};
    settings->addObserver(&r, paths, platform::kObserveNew, r.callback());
    settings->addObserver(&other, "kTimerIndexKey", platform::kObserveNew, other.callback());
    settings->setObject("kTimerEnabledKey", Value(true));
    settings->setObject("kTimerIndexKey", Value(2));
    settings->setObject("unobserved", Value(2));
    settings->removeObserver(&r, paths);
    settings->setObject("kTimerIndexKey", Value(3));
    ASSERT_EQ(r.changes.size(), 2u);
    EXPECT_EQ(r.changes[0].first, "kTimerEnabledKey");
    EXPECT_EQ(r.changes[1].first, "kTimerIndexKey");
    EXPECT_EQ(other.changes.size(), 2u);
    settings->removeObserver(&other);
    EXPECT_EQ(settings->observationCount(), 0u);
}

TEST(ObservableTest, DictionaryReplacementAnnouncesOnlyChangedKeysAndPathsEnterPlainDictionaries) {
    auto d = ObservableDictionary::create({{"same", Value(1)}, {"changed", Value(1)}, {"gone", Value(1)}});
    ChangeRecorder r;
    d->addObserver(&r, std::vector<std::string>{"same", "changed", "gone", "added"}, platform::kObserveNew,
                   r.callback());
    d->setDictionary(
        {{"same", Value(1)}, {"changed", Value(2)}, {"added", Value(Value::Dictionary{{"x", Value(5)}})}});
    std::vector<std::string> keys;
    for (const auto& [path, change] : r.changes) keys.push_back(path);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"added", "changed", "gone"}));
    EXPECT_EQ(d->valueForKeyPath("added.x").value, Value(5));
    EXPECT_TRUE(d->valueForKeyPath("added.y").value.isNull());
    EXPECT_TRUE(d->valueForKeyPath("changed.x").value.isNull());
    EXPECT_EQ(d->count(), 3u);
}
