#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Mac/Daemon/Utils/PZAdditions.h"
#include "platform/core/Bundle.h"
#include "platform/core/UserDefaults.h"
#include "portable-installer/CommonSettings.h"
#include "support/TempRoot.h"

using platform::Value;

namespace {

PortableJson readJsonFile(const std::string& path) {
    std::ifstream in(path);
    return PortableJson::parse(in, nullptr, false);
}

// The special-key objects of a model's document object.
PortableJson keysOf(const PortableJson& device) {
    for (const auto& f : device["features"]["feature"])
        if (f["id"] == "0x1b04") return f["controlids"]["controlid"];
    return PortableJson::array();
}

PortableJson keyWithId(const PortableJson& device, const std::string& id) {
    for (const auto& k : keysOf(device))
        if (k["id"] == id) return k;
    return {};
}

std::string paramOf(const PortableJson& device, const std::string& featureId, const std::string& name) {
    for (const auto& f : device["features"]["feature"])
        if (f["id"] == featureId)
            for (const auto& p : f["params"]["param"])
                if (p["name"] == name) return p["value"];
    return "?";
}

// Numbers and booleans compare by value (the document keeps them as text), texts as they are.
bool sameSettingValue(const Value& a, const Value& b) {
    if (a.isString() || b.isString()) return a == b;
    auto number = [](const Value& v) { return v.isBool() ? (v.boolValue() ? 1.0 : 0.0) : v.real(); };
    return (a.isNumber() || a.isBool()) && (b.isNumber() || b.isBool()) && number(a) == number(b);
}

std::vector<std::string> userOptionValues(const PortableJson& doc) {
    std::vector<std::string> out;
    for (const auto& o : doc["useroptions"]["useroption"]) out.push_back(o["_name"].get<std::string>() + "=" + o["_value"].get<std::string>());
    return out;
}

TEST(PortableSettingsDocument, DefaultDocumentsOfBothModels) {
    auto doc = CommonSettings::defaultCommonSettings("")->document();
    const auto& first = doc["0x4c2e1"];
    const auto& second = doc["0x4c2e3"];
    EXPECT_EQ(first["name"], "LUMENOR");
    EXPECT_EQ(second["image"], "4c2e3.png");
    EXPECT_EQ(first["features"]["feature"].size(), 4u);
    EXPECT_EQ(second["features"]["feature"].size(), 3u) << "the second model has no pointer speed";
    std::vector<std::string> ids;
    for (const auto& k : keysOf(first)) ids.push_back(k["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"0xd8", "0xdf", "0xd9", "0xda", "0xdb", "0xdc"}));
    EXPECT_EQ(keysOf(second).size(), 4u);
    EXPECT_EQ(keyWithId(first, "0xdf")["generic"], "1");
    EXPECT_EQ(keyWithId(first, "0xd8")["generic"], "0");
    EXPECT_FALSE(keyWithId(first, "0xd9").contains("generic"));
    EXPECT_EQ(keyWithId(first, "0xd8")["task"]["params"]["vignettecolor"], "0xB2000000");
    EXPECT_EQ(keyWithId(first, "0xd8")["task"]["params"]["diametercircle"], "3.99");
    EXPECT_EQ(paramOf(first, "0x1a00", "vibrationintensity"), "128");
    EXPECT_EQ(paramOf(second, "0x1a00", "vibrationintensity"), "0");
    EXPECT_EQ(paramOf(first, "0x2205", "cur"), "20");
    EXPECT_EQ(userOptionValues(doc),
              (std::vector<std::string>{"automaticCheckForUpdates=1", "lumenorOnStartUp=0", "collectAnonymousData=0",
                                        "hiddenMode=0", "analyticsTracker=0", "firstRun=1"}));
}

TEST(PortableSettingsDocument, PlainInstallationWritesTheAnalyticsChoiceOnTheDrive) {
    TempRoot root;
    for (bool analytics : {false, true}) {
        const auto bytes = portablePlainSettingsDocument(analytics);
        auto doc = PortableJson::parse(bytes.begin(), bytes.end(), nullptr, false);
        ASSERT_TRUE(doc.is_object());
        EXPECT_EQ(userOptionValues(doc)[2], std::string("collectAnonymousData=") + (analytics ? "1" : "0"));
        EXPECT_EQ(userOptionValues(doc).size(), 6u) << "no UID element";
    }
}

TEST(PortableSettingsDocument, HoldActionsGiveTheLongPressTasks) {
    struct Case {
        const char* key;
        Value value;
        std::optional<std::pair<std::string, std::string>> task;  // class, id
    } cases[] = {
        {"kHoldBackActionKey", "kHoldActionFast", std::pair{"donothing", "0xbd"}},
        {"kHoldNextActionKey", "kHoldActionFast", std::pair{"startpresentation", "0xd0"}},
        {"kHoldNextActionKey", "kHoldActionNoAction", std::pair{"donothing", "0xbc"}},
        {"kHoldBackActionKey", "kHoldActionPresentation", std::pair{"startpresentation", "0xd0"}},
        {"kHoldNextActionKey", "kHoldActionBlank", std::pair{"focusscreen", "0xb9"}},
        {"kHoldBackActionKey", "kHoldActionPan", std::nullopt},
    };
    for (const auto& c : cases) {
        auto store = CommonSettings::defaultCommonSettings("");
        auto dict = store->settingsForModel(0x4C2E1);
        dict->setObject(c.key, c.value);
        auto key = keyWithId(store->document()["0x4c2e1"], std::string(c.key) == "kHoldNextActionKey" ? "0xda" : "0xdc");
        if (!c.task) {
            EXPECT_FALSE(key.contains("task")) << c.value.string();
            continue;
        }
        EXPECT_EQ(key["task"]["class"], c.task->first) << c.key << " " << c.value.string();
        EXPECT_EQ(key["task"]["id"], c.task->second) << c.key << " " << c.value.string();
    }
    // A value that is not text changes nothing.
    auto store = CommonSettings::defaultCommonSettings("");
    store->settingsForModel(0x4C2E1)->setObject("kHoldBackActionKey", Value(3));
    EXPECT_EQ(keyWithId(store->document()["0x4c2e1"], "0xdc")["task"]["id"], "0xbd");
    EXPECT_EQ(store->settingsForModel(0x4C2E1)->objectForKey("kHoldNextActionKey"), Value("kHoldActionNoAction"));
}

TEST(PortableSettingsDocument, EffectListFollowsTheOnKeys) {
    struct Case {
        std::vector<std::pair<const char*, bool>> switches;
        const char* list;
        const char* active;
    } cases[] = {
        {{{"kHighlightVignetteOnKey", true}}, "vignette,", "vignette"},  // already listed: once
        {{{"kHighlightCircleOnKey", true}}, "vignette,circle,", "vignette"},
        {{{"kHighlightCircleOnKey", true}, {"kHighlightVignetteOnKey", false}}, "circle,", "circle"},
        {{{"kHighlightCircleOnKey", true}, {"kHighlightCircleOnKey", true}, {"kHighlightMagnifierOnKey", true}},
         "vignette,circle,magnifier,", "vignette"},
        {{{"kHighlightVignetteOnKey", false}}, "vignette", "none"},
    };
    for (const auto& c : cases) {
        auto store = CommonSettings::defaultCommonSettings("");
        auto dict = store->settingsForModel(0x4C2E1);
        for (auto [key, on] : c.switches) dict->setObject(key, Value(on));
        auto params = keyWithId(store->document()["0x4c2e1"], "0xd8")["task"]["params"];
        EXPECT_EQ(params["highlightlist"], c.list);
        EXPECT_EQ(params["isactive"], c.active);
    }
}

TEST(PortableSettingsDocument, ColourTexts) {
    EXPECT_EQ(CSColorAddition::csColorToARGBString(platform::Color::rgba(1, 0, 0, 1)), "0xFFFF0000");
    for (std::uint32_t argb : {0xB2000000u, 0xFFFF0900u, 0x00000000u, 0x12345678u}) {
        char expected[16];
        std::snprintf(expected, sizeof expected, "0x%08X", argb);
        EXPECT_EQ(CSColorAddition::csColorToARGBString(CSColorAddition::csColorWithARGBValue(argb)), expected);
    }
}

TEST(PortableSettingsDocument, ReadingTasksAndKeys) {
    auto plain = Task::taskFromDictionary({{"class", "startpresentation"}, {"id", "0x1100"}});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->taskClass, "donothing");
    EXPECT_EQ(plain->taskId, 0x1100);
    EXPECT_FALSE(Task::taskFromDictionary({{"class", "x"}, {"id", "zz"}}));

    auto h = std::dynamic_pointer_cast<HighlightTask>(Task::taskFromDictionary(
        {{"class", "highlight"}, {"id", "0xb7"}, {"params", {{"vignettecolorlocation", "abc"}, {"freezevignette", "abc"}, {"diametercircle", "7.5"}}}}));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->vignettecolorlocation, 0);
    EXPECT_EQ(h->freezevignette, 0);
    EXPECT_EQ(h->diametercircle, 7.5);
    EXPECT_EQ(h->diametervignette, 40) << "keys not read keep their defaults";

    // A virtual-key task survives being written again.
    PortableJson key = {{"id", "0x1d9"}, {"reprogrammable", "1"}, {"rawxy", "0"}, {"type", "hotkey"},
                        {"task", {{"class", "keystroke"}, {"id", "0x10000"}, {"params", {{"vkey", "36"}, {"shift", "1"}}}}}};
    SpecialKey k;
    k.initWitDictionary(key);
    EXPECT_EQ(k.controlId, 0xD9) << "the low eight bits of the id";
    SpecialKey again;
    again.initWitDictionary(k.save());
    auto vk = std::dynamic_pointer_cast<VirtualKeyTask>(again.task);
    ASSERT_TRUE(vk);
    EXPECT_EQ(vk->vkey, 36);
    EXPECT_TRUE(vk->shift);
    EXPECT_EQ(vk->taskClass, "keystroke");
}

TEST(PortableSettingsDocument, StoreOperations) {
    auto store = CommonSettings::defaultCommonSettings("");
    EXPECT_EQ(store->settingsForModel(0x1234), nullptr);
    EXPECT_EQ(store->settingsForModel(0x4C2E3), store->settingsForModel(0x4C2E3));
    store->setObject(Value("1"), "someText");
    EXPECT_FALSE(store->boolForKey("someText"));
    EXPECT_EQ(store->integerForKey("someText"), 0);
    store->setBool(true, "flag");
    EXPECT_TRUE(store->boolForKey("flag"));
    EXPECT_EQ(store->integerForKey("flag"), 1);
}

TEST(PortableSettingsDocument, ChangesAreWrittenToTheStoresOwnFile) {
    TempRoot root;
    std::string file = root.path() + "/settings.json";
    auto store = CommonSettings::defaultCommonSettings(file);
    store->setObject(Value("ABC-1"), "UIDKey");
    auto doc = readJsonFile(file);
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(userOptionValues(doc).back(), "UID=ABC-1");
    store->settingsForModel(0x4C2E1)->setObject("kCursorSpeedKey", Value(27));
    EXPECT_EQ(paramOf(readJsonFile(file)["0x4c2e1"], "0x2205", "cur"), "27");
}

TEST(PortableSettingsDocument, ReadingFiles) {
    TempRoot root;
    EXPECT_FALSE(CommonSettings::commonSettingsFromURL(root.path() + "/missing.json"));
    std::ofstream(root.path() + "/bad.json") << "{not json";
    auto bad = CommonSettings::commonSettingsFromURL(root.path() + "/bad.json");
    ASSERT_TRUE(bad);
    EXPECT_FALSE(bad->userOptions);
    EXPECT_TRUE(bad->devices.at("0x4c2e1")->features.empty());

    // Nesting far past any settings document reads like any other unusable document.
    const std::size_t depth = 200000;
    std::ofstream(root.path() + "/deep.json")
        << R"({"0x4c2e1": {"features": {"feature": [{"id": "0x1000", "params": )" << std::string(depth, '[')
        << std::string(depth, ']') << "}]}}}";
    auto deep = CommonSettings::commonSettingsFromURL(root.path() + "/deep.json");
    ASSERT_TRUE(deep);
    EXPECT_FALSE(deep->userOptions);
    EXPECT_TRUE(deep->devices.at("0x4c2e1")->features.empty());

    // So does an object far wider than any settings object (finding a member walks those before it);
    // one at the bound is read.
    for (const auto& [members, read] : std::vector<std::pair<int, bool>>{{64, true}, {65, false}}) {
        std::string text = R"({"0x4c2e1": {"name": "n")";
        for (int i = 1; i < members; ++i) text += ", \"x" + std::to_string(i) + "\": 0";
        std::ofstream(root.path() + "/wide.json", std::ios::trunc) << text << "}}";
        auto wide = CommonSettings::commonSettingsFromURL(root.path() + "/wide.json");
        ASSERT_TRUE(wide);
        EXPECT_EQ(wide->devices.at("0x4c2e1")->name.has_value(), read) << members;
    }

    // A document is a few kilobytes of a few hundred values: one of more than 50,000 values reads like
    // a damaged one, one of more than 1 MiB is not read at all.
    for (const auto& [zeros, read] : std::vector<std::pair<std::size_t, bool>>{{49996, true}, {49997, false}}) {
        std::string text = R"({"0x4c2e1": {"name": "n"}, "junk": [0)";  // four values before the zeros
        for (std::size_t i = 1; i < zeros; ++i) text += ",0";
        std::ofstream(root.path() + "/many.json", std::ios::trunc) << text << "]}";
        auto many = CommonSettings::commonSettingsFromURL(root.path() + "/many.json");
        ASSERT_TRUE(many);
        EXPECT_EQ(many->devices.at("0x4c2e1")->name.has_value(), read) << zeros;
    }
    for (const auto& [bytes, read] : std::vector<std::pair<std::size_t, bool>>{{1u << 20, true}, {(1u << 20) + 1, false}}) {
        const std::string text = R"({"0x4c2e1": {"name": "n"}})";
        std::ofstream(root.path() + "/large.json", std::ios::trunc) << text << std::string(bytes - text.size(), ' ');
        auto large = CommonSettings::commonSettingsFromURL(root.path() + "/large.json");
        EXPECT_EQ(large && large->devices.at("0x4c2e1")->name.has_value(), read) << bytes;
    }

    std::ofstream(root.path() + "/odd.json")
        << R"({"0x4c2e1": {"name": 5, "features": {"feature": [{"id": "0x9999"}, {"id": "0x1000",
              "params": {"param": [{"name": "flags", "value": "7"}, {"name": "x", "value": "1"}]}}]}},
              "useroptions": {"useroption": [{"_name": "hiddenMode", "_value": "1"}]}})";
    auto odd = CommonSettings::commonSettingsFromURL(root.path() + "/odd.json");
    ASSERT_TRUE(odd);
    auto& first = odd->devices.at("0x4c2e1");
    EXPECT_FALSE(first->name);
    ASSERT_EQ(first->features.size(), 1u) << "unknown feature ids are skipped";
    EXPECT_EQ(std::dynamic_pointer_cast<FeatureBatteryUnifiedLeveStatus>(first->features[0].second)->flags, 7);
    ASSERT_TRUE(odd->userOptions);
    EXPECT_TRUE(odd->userOptions->hiddenMode);
    EXPECT_FALSE(odd->userOptions->automaticCheckForUpdates) << "options not named start from NO";
}

// The presenter's settings carried to the drive come back unchanged through the settings vocabulary.
TEST(PortableSettingsDocument, ExportRoundTripsThePresentersSettings) {
    TempRoot root;
    platform::UserDefaults presenter("com.velmora.presenter");
    Value::Dictionary first = {
        {"kHoldNextActionKey", Value("kHoldActionPresentation")},
        {"kHoldBackActionKey", Value("kHoldActionBlank")},
        {"kCursorSpeedKey", Value(25)},
        {"kVibrationIntensityKey", Value(200)},
        {"kBatteryAlertKey", Value(false)},
        {"kTimeManagementKey", Value(true)},
        {"kHighlightCircleOnKey", Value(true)},
        {"kHighlightVignetteDiameterKey", Value(55.0)},
        {"kHighlightCircleInnerColorKey", Value(archivedColor(platform::Color::rgba(0, 1, 0, 1)))},
    };
    presenter.setObject("4c2e1", Value(first));
    presenter.setObject("4c2e3", Value(Value::Dictionary{{"kHoldBackActionKey", Value("kHoldActionPresentation")}}));
    presenter.setObject("UIDKey", Value("U-42"));
    presenter.setObject("User Settings", Value(Value::Dictionary{{"timer", Value(1)}}));

    const auto bytes = portableExportSettingsDocument(presenter);
    std::string file = root.path() + "/settings.json";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    auto doc = readJsonFile(file);
    ASSERT_TRUE(doc.is_object());
    EXPECT_FALSE(doc.contains("User Settings"));
    EXPECT_EQ(keyWithId(doc["0x4c2e1"], "0xda")["task"]["class"], "startpresentation")
        << "the presenter's own hold-next choice";
    EXPECT_EQ(keyWithId(doc["0x4c2e1"], "0xd8")["task"]["params"]["circlecolor"], "0xFF00FF00");
    auto options = userOptionValues(doc);
    EXPECT_EQ(options[0], "automaticCheckForUpdates=1");
    EXPECT_EQ(options[2], "collectAnonymousData=0");
    EXPECT_EQ(options.back(), "UID=U-42");

    auto back = CommonSettings::commonSettingsFromURL(file);
    ASSERT_TRUE(back);
    auto dict = back->settingsForModel(0x4C2E1);
    for (const auto& [key, value] : first) {
        if (key == "kHighlightCircleInnerColorKey") {
            auto colour = unarchivedColor(dict->objectForKey(key).data());
            ASSERT_TRUE(colour);
            EXPECT_EQ(CSColorAddition::csColorToARGBString(*colour), "0xFF00FF00");
        } else {
            EXPECT_TRUE(sameSettingValue(dict->objectForKey(key), value)) << key;
        }
    }
    EXPECT_EQ(back->settingsForModel(0x4C2E3)->objectForKey("kHoldBackActionKey"), Value("kHoldActionPresentation"));
    EXPECT_EQ(back->objectForKey("UIDKey"), Value("U-42"));
}

}  // namespace

TEST(PortableSettingsDocument, TheStoreAnswersAsTheApplicationsStoreAndLiesBesideTheApplication) {
    TempRoot root;
    auto store = CommonSettings::defaultCommonSettings("");
    GlobalSetting& global = *store;
    global.setBool(true, "flag");
    EXPECT_TRUE(global.boolForKey("flag"));
    EXPECT_EQ(global.settingsForModel(0x4C2E1), store->settingsForModel(0x4C2E1));
    // The document keeps no timers or alerts.
    global.setTimerAtIndex(0, "kTimerDurationKey", Value(5));
    global.setTimerAlertAtTimerIndex(0, 1, "kAlertKey", Value(true));
    global.setClockAlertAtIndex(2, "kAlertKey", Value(true));
    EXPECT_TRUE(global.getTimerAtIndex(0, "kTimerDurationKey").isNull());
    EXPECT_TRUE(global.getTimerAlertAtTimerIndex(0, 1, "kAlertKey").isNull());
    EXPECT_TRUE(global.getClockAlertAtIndex(2, "kAlertKey").isNull());

    // The store of a copy on a drive: "settings.json" two folders above the running bundle.
    const std::string copy = root.path() + "/STICK/VornPresentation";
    const std::string bundle = copy + "/Mac/VornPresentation Lite.app";
    std::filesystem::create_directories(bundle + "/Contents");
    std::ofstream(bundle + "/Contents/Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
           "<string>com.velmora.lite</string></dict></plist>";
    platform::Bundle::setMain(platform::Bundle::atPath(bundle));
    auto defaults = CommonSettings::commonSettings();
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->urlSettings, copy + "/settings.json");
    EXPECT_FALSE(defaults->userOptions && defaults->userOptions->hiddenMode);
    std::ofstream(copy + "/settings.json") << R"({"useroptions": {"useroption": [{"_name": "hiddenMode", "_value": "1"}]}})";
    auto read = CommonSettings::commonSettings();
    platform::Bundle::setMain(nullptr);
    ASSERT_TRUE(read && read->userOptions);
    EXPECT_TRUE(read->userOptions->hiddenMode);
}
