#include "portable-installer/CommonSettings.h"

#include <filesystem>
#include <vector>

#include "Mac/Daemon/Settings/PZSettingsKeysAndConstants.h"
#include "platform/core/BoundedJson.h"
#include "platform/core/Bundle.h"
#include "platform/core/FileUtil.h"
#include "platform/core/UserDefaults.h"

using platform::ObservableDictionary;
using platform::Value;

namespace {

constexpr const char* kLumenorKey = "0x4c2e1";
constexpr const char* kCorvexKey = "0x4c2e3";
constexpr int kDeepestSettingsLevel = 64;
// The widest object of a settings document has a few members. The document keeps its members in
// order, so finding one walks those before it: an object of thousands would cost their square.
constexpr std::size_t kWidestSettingsObject = 64;
// A settings document is a few kilobytes: a record for each of the two models and the user options.
constexpr std::size_t kLargestSettingsFile = 1u << 20;
constexpr std::size_t kMostSettingsValues = 50000;

std::string hexWithoutPrefix(std::uint64_t v) { return portableHexText(v).substr(2); }

std::optional<std::string> textAt(const PortableJson& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

// ---- device records

DeviceSettings::~DeviceSettings() {
    for (auto& [id, f] : features) f->setChangeHandler(nullptr);
}

void DeviceSettings::enter(std::shared_ptr<DevioFeature> feature) {
    if (!feature) return;
    feature->setChangeHandler([this] { setIsChanged(true); });
    std::string id = hexWithoutPrefix(feature->featureId);
    for (auto& [key, f] : features)
        if (key == id) {
            f = feature;
            return;
        }
    features.emplace_back(id, std::move(feature));
}

std::shared_ptr<DeviceSettings> DeviceSettings::deviceSettingsFromDictionary(const PortableJson& object) {
    auto d = std::make_shared<DeviceSettings>();
    d->image = textAt(object, "image");
    d->name = textAt(object, "name");
    d->bustype = textAt(object, "bustype");
    d->pairingmethod = textAt(object, "pairingmethod");
    d->devicetype = textAt(object, "devicetype");
    d->osversion = textAt(object, "osversion");
    if (object.is_object() && object.contains("features") && object["features"].is_object() &&
        object["features"].contains("feature") && object["features"]["feature"].is_array()) {
        for (const auto& f : object["features"]["feature"]) d->enter(DevioFeature::devioFeatureFromDictionary(f));
    }
    return d;
}

std::shared_ptr<DeviceSettings> DeviceSettings::defaultDeviceSettingsForModel(const std::string& modelKey) {
    auto d = std::make_shared<DeviceSettings>();
    if (modelKey == kLumenorKey) {
        d->image = "4c2e1.png";
        d->name = "LUMENOR";
    } else if (modelKey == kCorvexKey) {
        d->image = "4c2e3.png";
        d->name = "QUILLON";
    }
    d->bustype = "1";
    d->pairingmethod = "0";
    d->devicetype = "6";
    d->osversion = "10.0";
    for (std::uint64_t id : {0x1000ULL, 0x1B04ULL, 0x1A00ULL, 0x2205ULL})
        d->enter(DevioFeature::defaultDevioFeature(id, modelKey));
    return d;
}

std::shared_ptr<ObservableDictionary> DeviceSettings::getMacSettings() {
    auto dict = ObservableDictionary::create();
    for (auto& [id, f] : features) f->appendMacSettingsToDictionary(dict);
    return dict;
}

PortableJson DeviceSettings::save() {
    PortableJson o = PortableJson::object();
    const std::pair<const char*, const std::optional<std::string>*> texts[] = {
        {"image", &image},           {"name", &name},           {"bustype", &bustype},
        {"pairingmethod", &pairingmethod}, {"devicetype", &devicetype}, {"osversion", &osversion}};
    for (auto [key, value] : texts)
        if (*value) o[key] = **value;
    PortableJson list = PortableJson::array();
    for (auto& [id, f] : features) list.push_back(f->save());
    o["features"] = {{"feature", list}};
    setIsChanged(false);
    return o;
}

// ---- user options

UserOptions::~UserOptions() = default;

const std::vector<std::string>& UserOptions::keyPaths() {
    static const std::vector<std::string> keys = {kSoftwareAutoUpdateKey, kStartCorvalleOnStartupKey,
                                                  kAllowDataCollectionKey, firstTimeRunKey, kUIDKey};
    return keys;
}

std::shared_ptr<UserOptions> UserOptions::defaultUserOptions() {
    auto u = std::make_shared<UserOptions>();
    u->automaticCheckForUpdates = true;
    u->firstRun = true;
    return u;
}

std::shared_ptr<UserOptions> UserOptions::userOptionsFromDictionary(const PortableJson& object) {
    if (!object.is_object() || !object.contains("useroption") || !object["useroption"].is_array() ||
        object["useroption"].empty())
        return nullptr;
    auto u = std::make_shared<UserOptions>();
    const std::pair<const char*, bool*> flags[] = {
        {"automaticCheckForUpdates", &u->automaticCheckForUpdates}, {"lumenorOnStartUp", &u->lumenorOnStartUp},
        {"collectAnonymousData", &u->collectAnonymousData},         {"hiddenMode", &u->hiddenMode},
        {"analyticsTracker", &u->analyticsTracker},                 {"firstRun", &u->firstRun}};
    for (const auto& e : object["useroption"]) {
        auto name = textAt(e, "_name");
        auto value = textAt(e, "_value");
        if (!name || !value) continue;
        if (*name == "UID") {
            u->uid = *value;
            continue;
        }
        for (auto [n, field] : flags)
            if (*name == n) *field = std::strtoll(value->c_str(), nullptr, 10) != 0;
    }
    return u;
}

std::shared_ptr<ObservableDictionary> UserOptions::getApplicationSettings() {
    auto dict = ObservableDictionary::create();
    dict->setObject(kSoftwareAutoUpdateKey, Value(automaticCheckForUpdates));
    dict->setObject(kStartCorvalleOnStartupKey, Value(lumenorOnStartUp));
    dict->setObject(kAllowDataCollectionKey, Value(collectAnonymousData));
    dict->setObject(firstTimeRunKey, Value(firstRun));
    if (uid) dict->setObject(kUIDKey, Value(*uid));
    observations_.end();
    const std::pair<const char*, bool*> flags[] = {{kSoftwareAutoUpdateKey, &automaticCheckForUpdates},
                                                   {kStartCorvalleOnStartupKey, &lumenorOnStartUp},
                                                   {kAllowDataCollectionKey, &collectAnonymousData},
                                                   {firstTimeRunKey, &firstRun}};
    for (auto [key, field] : flags)
        observations_.observe(dict, key, [this, field = field](const Value& v) {
            *field = portableTruth(v);
            setIsChanged(true);
        });
    observations_.observe(dict, kUIDKey, [this](const Value& v) {
        if (v.isString())
            uid = v.string();
        else if (v.isNull())
            uid.reset();
        setIsChanged(true);
    });
    return dict;
}

PortableJson UserOptions::save() {
    PortableJson list = PortableJson::array();
    const std::pair<const char*, bool> flags[] = {
        {"automaticCheckForUpdates", automaticCheckForUpdates}, {"lumenorOnStartUp", lumenorOnStartUp},
        {"collectAnonymousData", collectAnonymousData},         {"hiddenMode", hiddenMode},
        {"analyticsTracker", analyticsTracker},                 {"firstRun", firstRun}};
    for (auto [name, on] : flags) list.push_back({{"_name", name}, {"_value", on ? "1" : "0"}});
    if (uid) list.push_back({{"_name", "UID"}, {"_value", *uid}});
    setIsChanged(false);
    return {{"useroption", list}};
}

// ---- the store

const std::vector<std::string>& CommonSettings::supportDevices() {
    static const std::vector<std::string> models = {kLumenorKey, kCorvexKey};
    return models;
}

CommonSettings::~CommonSettings() {
    // The records go with the store: no change report may reach it while it is taken apart.
    for (auto& [key, d] : devices) d->setChangeHandler(nullptr);
    if (userOptions) userOptions->setChangeHandler(nullptr);
    lumenorSettings.reset();
    corvexSettings.reset();
    applicationSettings.reset();
}

void CommonSettings::enterDevice(const std::string& key, std::shared_ptr<DeviceSettings> record) {
    record->setChangeHandler([this] { changeReported(); });
    devices[key] = std::move(record);
}

void CommonSettings::adoptUserOptions(std::shared_ptr<UserOptions> options) {
    userOptions = std::move(options);
    if (!userOptions) {
        applicationSettings = ObservableDictionary::create();
        return;
    }
    userOptions->setChangeHandler([this] { changeReported(); });
    applicationSettings = userOptions->getApplicationSettings();
}

void CommonSettings::changeReported() {
    if (!urlSettings.empty()) exportToURL(urlSettings);
}

std::shared_ptr<CommonSettings> CommonSettings::commonSettingsFromURL(const std::string& hostFile) {
    std::vector<std::uint8_t> bytes;
    if (!platform::readFile(hostFile, bytes, kLargestSettingsFile)) return nullptr;
    // Anything far past a settings document reads like any other unusable document: nested far
    // deeper (copying such a value would recurse once per level), an object far wider, or far more
    // values in all. Reading stops at the first value past a bound.
    auto read = platform::readBoundedJson<PortableJson>(
        bytes.begin(), bytes.end(),
        {.deepest = kDeepestSettingsLevel, .widestObject = kWidestSettingsObject, .mostValues = kMostSettingsValues});
    const PortableJson& doc = read.document;
    std::shared_ptr<CommonSettings> store(new CommonSettings);
    store->urlSettings = hostFile;
    for (const auto& key : supportDevices()) {
        PortableJson object = doc.is_object() && doc.contains(key) ? doc[key] : PortableJson();
        store->enterDevice(key, DeviceSettings::deviceSettingsFromDictionary(object));
    }
    store->adoptUserOptions(doc.is_object() && doc.contains("useroptions")
                                ? UserOptions::userOptionsFromDictionary(doc["useroptions"])
                                : nullptr);
    return store;
}

std::shared_ptr<CommonSettings> CommonSettings::commonSettings() {
    std::filesystem::path folder = platform::Bundle::main().bundlePath();
    folder = folder.parent_path().parent_path();
    const std::string file = (folder / "settings.json").string();
    std::error_code ec;
    if (std::filesystem::exists(file, ec))
        if (auto read = commonSettingsFromURL(file)) return read;
    return defaultCommonSettings(file);
}

std::shared_ptr<CommonSettings> CommonSettings::defaultCommonSettings(std::string urlSettings) {
    std::shared_ptr<CommonSettings> store(new CommonSettings);
    for (const auto& key : supportDevices()) store->enterDevice(key, DeviceSettings::defaultDeviceSettingsForModel(key));
    store->adoptUserOptions(UserOptions::defaultUserOptions());
    store->urlSettings = std::move(urlSettings);
    return store;
}

std::shared_ptr<ObservableDictionary> CommonSettings::settingsForModel(std::uint64_t modelId) {
    std::string key = portableHexText(modelId);
    std::shared_ptr<ObservableDictionary>* field = key == kLumenorKey ? &lumenorSettings
                                                   : key == kCorvexKey ? &corvexSettings
                                                                       : nullptr;
    if (!field) return nullptr;
    if (!*field) {
        auto it = devices.find(key);
        if (it == devices.end()) return nullptr;
        *field = it->second->getMacSettings();
    }
    return *field;
}

Value CommonSettings::objectForKey(const std::string& key) const { return applicationSettings->objectForKey(key); }
void CommonSettings::setObject(const Value& value, const std::string& key) { applicationSettings->setObject(key, value); }
void CommonSettings::removeObjectForKey(const std::string& key) { applicationSettings->removeObject(key); }
std::optional<Value::Dictionary> CommonSettings::dictionaryForKey(const std::string& key) const {
    Value v = objectForKey(key);
    if (!v.isDictionary()) return std::nullopt;
    return v.dictionary();
}
bool CommonSettings::boolForKey(const std::string& key) const { return portableTruth(objectForKey(key)); }
std::int64_t CommonSettings::integerForKey(const std::string& key) const {
    Value v = objectForKey(key);
    return v.isNumber() || v.isBool() ? v.integerValue() : 0;
}
void CommonSettings::setBool(bool value, const std::string& key) { setObject(Value(value), key); }

PortableJson CommonSettings::document() {
    PortableJson doc = PortableJson::object();
    for (auto& [key, d] : devices) doc[key] = d->save();
    doc["useroptions"] = userOptions ? userOptions->save() : PortableJson{{"useroption", PortableJson::array()}};
    return doc;
}

namespace {
std::vector<std::uint8_t> documentBytes(CommonSettings& store) {
    const std::string text = store.document().dump(4) + "\n";
    return std::vector<std::uint8_t>(text.begin(), text.end());
}
}  // namespace

bool CommonSettings::exportToURL(const std::string& hostFile) {
    return platform::writeFileAtomically(hostFile, documentBytes(*this));
}

// ---- the settings step

// The stores below have no file of their own: a change they report writes nothing by path, the
// copy to the drive writes the finished document where it belongs.
std::vector<std::uint8_t> portablePlainSettingsDocument(bool analyticsOn) {
    auto store = CommonSettings::defaultCommonSettings({});
    store->isImport = true;
    store->setObject(Value(analyticsOn), kAllowDataCollectionKey);
    store->setObject(Value(true), firstTimeRunKey);
    store->setObject(Value(true), kSoftwareAutoUpdateKey);
    return documentBytes(*store);
}

std::vector<std::uint8_t> portableExportSettingsDocument(const platform::UserDefaults& presenterSettings) {
    auto store = CommonSettings::defaultCommonSettings({});
    store->isImport = true;
    for (const char* model : {"4c2e1", "4c2e3"}) {
        auto values = presenterSettings.dictionaryForKey(model);
        auto id = portableParseHex(model);
        if (!values || !id || *id == 0) continue;
        auto dict = store->settingsForModel(*id);
        if (!dict) continue;
        // The presenter's own hold-next choice is carried like every other key.
        for (const auto& [key, value] : *values) dict->setObject(key, value);
    }
    for (const auto& key : UserOptions::keyPaths()) {
        Value v = presenterSettings.objectForKey(key);
        if (!v.isNull()) store->setObject(v, key);
    }
    return documentBytes(*store);
}
