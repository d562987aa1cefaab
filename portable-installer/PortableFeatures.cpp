#include "portable-installer/PortableFeatures.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "Mac/Daemon/Settings/PZSettingsKeysAndConstants.h"
#include "Mac/Daemon/Utils/PZAdditions.h"

using platform::ObservableDictionary;
using platform::Value;
using DictPtr = std::shared_ptr<ObservableDictionary>;

namespace {

// Every leaf of the document is text; numbers written by hand are taken as their text.
std::optional<std::string> leafText(const PortableJson& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
    return std::nullopt;
}

std::optional<std::int64_t> scanInteger(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const char* b = text->data();
    const char* e = b + text->size();
    while (b < e && *b == ' ') ++b;
    if (b < e && *b == '+') ++b;
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(b, e, v);
    if (ec != std::errc() || p == b) return std::nullopt;
    return v;
}

std::optional<double> scanReal(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    double v = 0;
    auto [p, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
    if (ec != std::errc() || p == text->data() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::string decimalText(double v) {
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, p) : "0";
}

const char* flagText(bool b) { return b ? "1" : "0"; }

}  // namespace

bool portableTruth(const Value& v) {
    if (v.isBool()) return v.boolValue();
    if (v.isInteger()) return v.integer() != 0;
    if (v.isReal()) return v.real() != 0;
    return false;
}

namespace {

// The elements of a list held as {"outer": {"inner": [...]}}; nothing when the shape differs.
std::vector<PortableJson> nestedList(const PortableJson& object, const char* outer, const char* inner) {
    if (!object.is_object()) return {};
    auto o = object.find(outer);
    if (o == object.end() || !o->is_object()) return {};
    auto i = o->find(inner);
    if (i == o->end() || !i->is_array()) return {};
    return std::vector<PortableJson>(i->begin(), i->end());
}

// Parameter lists: "params": {"param": [{"name": n, "value": v}, ...]}.
template <class F>
void readParams(const PortableJson& object, F&& take) {
    for (const auto& p : nestedList(object, "params", "param")) {
        auto name = leafText(p, "name");
        if (name) take(*name, scanInteger(leafText(p, "value")));
    }
}

void writeParams(PortableJson& object, const std::vector<std::pair<const char*, std::int64_t>>& params) {
    PortableJson list = PortableJson::array();
    for (auto& [name, value] : params) list.push_back({{"name", name}, {"value", std::to_string(value)}});
    object["params"] = {{"param", list}};
}

std::string holdKeyFor(std::uint8_t controlId) { return controlId == 0xDA ? kHoldNextActionKey : kHoldBackActionKey; }

}  // namespace

void DictionaryObservations::observe(const DictPtr& dict, const std::string& key,
                                     std::function<void(const Value&)> handler) {
    auto token = dict->addObserver(this, key, platform::kObserveNew,
                                   [handler = std::move(handler)](const std::string&, const platform::KeyValueChange& c) {
                                       handler(c.newValue);
                                   });
    tokens_.emplace_back(dict, token);
}

void DictionaryObservations::end() {
    for (auto& [weak, token] : tokens_)
        if (auto dict = weak.lock()) dict->removeObserver(token);
    tokens_.clear();
}

platform::Color CSColorAddition::csColorWithARGBValue(std::uint32_t argb) {
    auto byte = [&](int shift) { return ((argb >> shift) & 0xFF) / 255.0; };
    return platform::Color::rgba(byte(16), byte(8), byte(0), byte(24));
}

std::string CSColorAddition::csColorToARGBString(const platform::Color& color) {
    double r = color.components[0], g = color.components[1], b = color.components[2], a = color.components[3];
    if (color.space == platform::Color::Space::Grey) {
        r = g = b = color.components[0];
        a = color.components[1];
    }
    auto byte = [](double c) { return static_cast<unsigned>(std::clamp(c, 0.0, 1.0) * 255); };
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%02X%02X%02X%02X", byte(a), byte(r), byte(g), byte(b));
    return buf;
}

std::optional<std::uint64_t> portableParseHex(const std::string& text) {
    std::string_view s = text;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

std::string portableHexText(std::uint64_t value) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value));
    return buf;
}

// ---- tasks

std::shared_ptr<Task> Task::taskFromDictionary(const PortableJson& object) {
    auto idText = leafText(object, "id");
    auto id = idText ? portableParseHex(*idText) : std::nullopt;
    if (!id) return nullptr;
    std::shared_ptr<Task> task;
    switch (*id) {
    case 0xB7: task = std::make_shared<HighlightTask>(); break;
    case 0xB9: task = std::make_shared<FocusScreenTask>(); break;
    case 0x10000: task = std::make_shared<VirtualKeyTask>(); break;
    default: task = std::make_shared<Task>(); break;
    }
    task->initWitDictionary(object);
    if (*id == 0x1100 || *id == 0x1101) task->taskClass = "donothing";
    task->taskId = static_cast<std::int64_t>(*id);
    return task;
}

std::shared_ptr<Task> Task::defaultTaskFromName(const std::string& taskClass, std::int64_t taskId) {
    std::shared_ptr<Task> task;
    if (taskId == 0xB9) {
        auto focus = std::make_shared<FocusScreenTask>();
        focus->initWithMode(3);
        task = focus;
    } else if (taskId == 0xB7) {
        task = std::make_shared<HighlightTask>();
    } else {
        task = std::make_shared<Task>();
    }
    task->taskClass = taskClass;
    task->taskId = taskId;
    return task;
}

void Task::initWitDictionary(const PortableJson& object) { taskClass = leafText(object, "class"); }

void Task::appendMacSettingsToDictionary(const DictPtr& dict, std::uint8_t controlId) {
    if (taskClass == "donothing")
        dict->setObject(holdKeyFor(controlId), kHoldActionNoAction);
    else if (taskClass == "startpresentation")
        dict->setObject(holdKeyFor(controlId), kHoldActionPresentation);
}

PortableJson Task::save() {
    PortableJson o = PortableJson::object();
    // A task read without a class keeps having none rather than gaining an invented one.
    if (taskClass) o["class"] = *taskClass;
    o["id"] = portableHexText(static_cast<std::uint64_t>(taskId));
    return o;
}

void FocusScreenTask::initWitDictionary(const PortableJson& object) {
    Task::initWitDictionary(object);
    PortableJson params = object.is_object() && object.contains("params") ? object["params"] : PortableJson();
    if (auto m = scanInteger(leafText(params, "mode"))) mode = *m;
    if (auto a = scanInteger(leafText(params, "isActive"))) isActive = *a != 0;
}

void FocusScreenTask::appendMacSettingsToDictionary(const DictPtr& dict, std::uint8_t controlId) {
    static const char* const kModes[] = {kHoldActionScroll, kHoldActionNoAction, kHoldActionVolumeControl,
                                         kHoldActionBlank};
    if (mode >= 0 && mode < 4) dict->setObject(holdKeyFor(controlId), kModes[mode]);
}

PortableJson FocusScreenTask::save() {
    PortableJson o = Task::save();
    o["params"] = {{"mode", std::to_string(mode)}, {"isActive", flagText(isActive)}};
    return o;
}

void VirtualKeyTask::initWitDictionary(const PortableJson& object) {
    Task::initWitDictionary(object);
    PortableJson params = object.is_object() && object.contains("params") ? object["params"] : PortableJson();
    if (auto v = scanInteger(leafText(params, "vkey"))) vkey = *v;
    if (auto v = scanInteger(leafText(params, "extkey"))) extkey = *v;
    const std::pair<const char*, bool*> flags[] = {{"alt", &alt}, {"ctrl", &ctrl}, {"shift", &shift}, {"win", &win}};
    for (auto [name, field] : flags)
        if (auto v = scanInteger(leafText(params, name))) *field = *v != 0;
}

PortableJson VirtualKeyTask::save() {
    // The key and its modifiers are written back, so a document saved again keeps the task.
    PortableJson o = Task::save();
    o["params"] = {{"vkey", std::to_string(vkey)}, {"extkey", std::to_string(extkey)}, {"alt", flagText(alt)},
                   {"ctrl", flagText(ctrl)},       {"shift", flagText(shift)},       {"win", flagText(win)}};
    return o;
}

void HighlightTask::setDefaultValues() {
    diametervignette = 40;
    showcursorvignette = 1;
    vignettecolor = "0xB2000000";
    vignettecolorlocation = 70;
    freezevignette = 0;
    diametermagnifier = 40;
    showcursormagnifier = 1;
    magnifiercolor = "0xFFFFFFFF";
    magnifiercolorlocation = 0;
    freezemagnifier = 0;
    diametercircle = 3.99;
    showcursorcircle = 0;
    circlecolor = "0xFFFF0900";
    circlecolorlocation = 66;
    freezecircle = 0;
    highlightlist = "vignette";
    cursorCentering = 1;
    isactive = "vignette";
}

void HighlightTask::updateHighlightList(const std::vector<std::string>& names) {
    if (names.empty()) {
        highlightlist = "vignette";
        isactive = "none";
        return;
    }
    highlightlist.clear();
    for (const auto& n : names) highlightlist += n + ",";
    isactive = names.front();
}

const std::vector<std::string>& HighlightTask::keyPaths() {
    static const std::vector<std::string> keys = {
        kHighlightCircleInnerColorKey,         kHighlightCircleFreezeEffectKey,
        kHighlightCircleCursorKey,             kHighlightCircleDiameterKey,
        kHighlightCircleInnerColorIndexKey,    kHighlightVignetteColorKey,
        kHighlightVignetteFreezeEffectKey,     kHighlightVignetteCursorKey,
        kHighlightVignetteDiameterKey,         kHighlightVignetteColorIndexKey,
        kHighlightMagnifierInnerColorKey,      kHighlightMagnifierFreezeEffectKey,
        kHighlightMagnifierCursorKey,          kHighlightMagnifierDiameterKey,
        kHighlightMagnifierInnerColorIndexKey, kHighlightCircleOnKey,
        kHighlightVignetteOnKey,               kHighlightMagnifierOnKey,
        kCursorCenteringKey,                   kHighlightCircleDotDiameterKey,
        kHighlightCircleSetupKey,              kHighlightVignetteOrderKey,
        kHighlightMagnifierOrderKey,           kHighlightCircleOrderKey};
    return keys;
}

void HighlightTask::initWitDictionary(const PortableJson& object) {
    Task::initWitDictionary(object);
    setDefaultValues();
    PortableJson params = object.is_object() && object.contains("params") ? object["params"] : PortableJson();
    const std::pair<const char*, double*> reals[] = {
        {"diametervignette", &diametervignette}, {"diametermagnifier", &diametermagnifier}, {"diametercircle", &diametercircle}};
    for (auto [key, field] : reals)
        if (auto v = scanReal(leafText(params, key))) *field = *v;
    const std::pair<const char*, std::string*> texts[] = {{"vignettecolor", &vignettecolor}, {"magnifiercolor", &magnifiercolor},
                                                          {"circlecolor", &circlecolor},     {"highlightlist", &highlightlist},
                                                          {"isactive", &isactive}};
    for (auto [key, field] : texts)
        if (auto v = leafText(params, key)) *field = *v;
    const std::pair<const char*, std::int64_t*> integers[] = {
        {"showcursorvignette", &showcursorvignette},     {"freezevignette", &freezevignette},
        {"showcursormagnifier", &showcursormagnifier},   {"magnifiercolorlocation", &magnifiercolorlocation},
        {"freezemagnifier", &freezemagnifier},           {"showcursorcircle", &showcursorcircle},
        {"circlecolorlocation", &circlecolorlocation},   {"freezecircle", &freezecircle},
        {"cursorCentering", &cursorCentering}};
    for (auto [key, field] : integers)
        if (auto v = scanInteger(leafText(params, key))) *field = *v;
    if (auto text = leafText(params, "vignettecolorlocation")) vignettecolorlocation = scanInteger(text).value_or(0);
}

void HighlightTask::appendMacSettingsToDictionary(const DictPtr& dict, std::uint8_t) {
    auto colour = [&](const char* key, const std::string& text) {
        if (auto argb = portableParseHex(text))
            dict->setObject(key, Value(archivedColor(CSColorAddition::csColorWithARGBValue(static_cast<std::uint32_t>(*argb)))));
    };
    auto listed = [&](const char* name) { return highlightlist.find(name) != std::string::npos; };
    colour(kHighlightCircleInnerColorKey, circlecolor);
    dict->setObject(kHighlightCircleFreezeEffectKey, Value(freezecircle));
    dict->setObject(kHighlightCircleCursorKey, Value(showcursorcircle));
    dict->setObject(kHighlightCircleDiameterKey, Value(diametercircle));
    dict->setObject(kHighlightCircleInnerColorIndexKey, Value(circlecolorlocation));
    colour(kHighlightVignetteColorKey, vignettecolor);
    dict->setObject(kHighlightVignetteFreezeEffectKey, Value(freezevignette));
    dict->setObject(kHighlightVignetteCursorKey, Value(showcursorvignette));
    dict->setObject(kHighlightVignetteDiameterKey, Value(diametervignette));
    dict->setObject(kHighlightVignetteColorIndexKey, Value(vignettecolorlocation));
    colour(kHighlightMagnifierInnerColorKey, magnifiercolor);
    dict->setObject(kHighlightMagnifierFreezeEffectKey, Value(freezemagnifier));
    dict->setObject(kHighlightMagnifierCursorKey, Value(showcursormagnifier));
    dict->setObject(kHighlightMagnifierDiameterKey, Value(diametermagnifier));
    dict->setObject(kHighlightMagnifierInnerColorIndexKey, Value(magnifiercolorlocation));
    dict->setObject(kHighlightCircleOnKey, Value(listed("circle")));
    dict->setObject(kHighlightVignetteOnKey, Value(listed("vignette")));
    dict->setObject(kHighlightMagnifierOnKey, Value(listed("magnifier")));
    dict->setObject(kCursorCenteringKey, Value(cursorCentering != 0));
    dict->setObject(kHighlightCircleDotDiameterKey, Value(2.0));
    dict->setObject(kHighlightCircleSetupKey, Value(0.0));
    dict->setObject(kHighlightVignetteOrderKey, Value(0));
    dict->setObject(kHighlightMagnifierOrderKey, Value(1));
    dict->setObject(kHighlightCircleOrderKey, Value(2));
    for (const auto& key : keyPaths())
        observations_.observe(dict, key, [this, key](const Value& v) { changed(key, v); });
}

void HighlightTask::switchEffect(const std::string& name, bool on) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        auto comma = highlightlist.find(',', start);
        pieces.push_back(highlightlist.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // The text written last ends with a comma: its empty last piece is no effect, and keeping it
    // would add one more empty name at every change.
    std::erase_if(pieces, [&](const std::string& p) { return p == name || p.empty(); });
    // Turning on an effect already listed lists it once.
    if (on) pieces.push_back(name);
    updateHighlightList(pieces);
}

void HighlightTask::changed(const std::string& key, const Value& v) {
    auto colour = [&](std::string& field) {
        if (!v.isData()) return;
        if (auto c = unarchivedColor(v.data())) field = CSColorAddition::csColorToARGBString(*c);
    };
    auto integer = [&](std::int64_t& field) {
        if (v.isNumber() || v.isBool()) field = v.integerValue();
    };
    auto real = [&](double& field) {
        if (v.isNumber()) field = v.real();
    };
    if (key == kHighlightCircleInnerColorKey) colour(circlecolor);
    else if (key == kHighlightVignetteColorKey) colour(vignettecolor);
    else if (key == kHighlightMagnifierInnerColorKey) colour(magnifiercolor);
    else if (key == kHighlightCircleFreezeEffectKey) integer(freezecircle);
    else if (key == kHighlightCircleCursorKey) integer(showcursorcircle);
    else if (key == kHighlightCircleDiameterKey) real(diametercircle);
    else if (key == kHighlightCircleInnerColorIndexKey) integer(circlecolorlocation);
    else if (key == kHighlightVignetteFreezeEffectKey) integer(freezevignette);
    else if (key == kHighlightVignetteCursorKey) integer(showcursorvignette);
    else if (key == kHighlightVignetteDiameterKey) real(diametervignette);
    else if (key == kHighlightVignetteColorIndexKey) integer(vignettecolorlocation);
    else if (key == kHighlightMagnifierFreezeEffectKey) integer(freezemagnifier);
    else if (key == kHighlightMagnifierCursorKey) integer(showcursormagnifier);
    else if (key == kHighlightMagnifierDiameterKey) real(diametermagnifier);
    else if (key == kHighlightMagnifierInnerColorIndexKey) integer(magnifiercolorlocation);
    else if (key == kHighlightCircleOnKey) switchEffect("circle", portableTruth(v));
    else if (key == kHighlightVignetteOnKey) switchEffect("vignette", portableTruth(v));
    else if (key == kHighlightMagnifierOnKey) switchEffect("magnifier", portableTruth(v));
    else if (key == kCursorCenteringKey) integer(cursorCentering);
    setIsChanged(true);
}

PortableJson HighlightTask::save() {
    PortableJson o = Task::save();
    o["params"] = {{"diametervignette", decimalText(diametervignette)},
                   {"showcursorvignette", std::to_string(showcursorvignette)},
                   {"vignettecolor", vignettecolor},
                   {"vignettecolorlocation", std::to_string(vignettecolorlocation)},
                   {"freezevignette", std::to_string(freezevignette)},
                   {"diametermagnifier", decimalText(diametermagnifier)},
                   {"showcursormagnifier", std::to_string(showcursormagnifier)},
                   {"magnifiercolor", magnifiercolor},
                   {"magnifiercolorlocation", std::to_string(magnifiercolorlocation)},
                   {"freezemagnifier", std::to_string(freezemagnifier)},
                   {"diametercircle", decimalText(diametercircle)},
                   {"showcursorcircle", std::to_string(showcursorcircle)},
                   {"circlecolor", circlecolor},
                   {"circlecolorlocation", std::to_string(circlecolorlocation)},
                   {"freezecircle", std::to_string(freezecircle)},
                   {"highlightlist", highlightlist},
                   {"cursorCentering", std::to_string(cursorCentering)},
                   {"isactive", isactive}};
    setIsChanged(false);
    return o;
}

// ---- special keys

void SpecialKey::setTask(std::shared_ptr<Task> t) {
    task = std::move(t);
    if (auto h = std::dynamic_pointer_cast<HighlightTask>(task))
        h->setChangeHandler([this] { setIsChanged(true); });
}

void SpecialKey::initWitDictionary(const PortableJson& object) {
    if (auto id = leafText(object, "id")) {
        if (auto v = portableParseHex(*id)) controlId = static_cast<std::uint8_t>(*v & 0xFF);
    }
    if (auto v = scanInteger(leafText(object, "reprogrammable"))) reprogrammable = *v != 0;
    if (auto v = scanInteger(leafText(object, "rawxy"))) rawxy = *v != 0;
    if (auto v = scanInteger(leafText(object, "generic"))) generic = *v != 0;
    type = leafText(object, "type");
    if (object.is_object() && object.contains("task")) setTask(Task::taskFromDictionary(object["task"]));
}

void SpecialKey::initWitControlID(std::uint8_t id) {
    controlId = id;
    reprogrammable = true;
    type = "hotkey";
    rawxy = !(id == 0xD9 || id == 0xDB || id == 0xDF);
    if (id == 0xDF) generic = true;
    if (id == 0xD8) generic = false;
    switch (id) {
    case 0xD8: setTask(Task::defaultTaskFromName("highlight", 0xB7)); break;
    case 0xD9: setTask(Task::defaultTaskFromName("donothing", 0xB6)); break;
    // The long press of next does nothing by default: the no-action task it gets from the settings.
    case 0xDA: setTask(Task::defaultTaskFromName("donothing", 0xBC)); break;
    case 0xDB: setTask(Task::defaultTaskFromName("donothing", 0xB8)); break;
    case 0xDC: setTask(Task::defaultTaskFromName("donothing", 0xBD)); break;
    case 0xDF: setTask(Task::defaultTaskFromName("changehighlight", 0xBE)); break;
    default: break;
    }
}

void SpecialKey::holdActionChanged(const Value& value) {
    if (!value.isString()) return;
    const std::string& action = value.string();
    const bool next = controlId == 0xDA;
    std::shared_ptr<Task> t;
    if (action == kHoldActionNoAction)
        t = Task::defaultTaskFromName("donothing", next ? 0xBC : 0xBD);
    else if (action == kHoldActionPresentation)
        t = Task::defaultTaskFromName("startpresentation", 0xD0);
    else if (action == kHoldActionBlank)
        t = Task::defaultTaskFromName("focusscreen", 0xB9);
    else if (action == kHoldActionFast || action == kHoldActionScroll || action == kHoldActionVolumeControl ||
             action == kHoldActionCustomKeystroke)
        t = next ? Task::defaultTaskFromName("startpresentation", 0xD0) : Task::defaultTaskFromName("donothing", 0xBD);
    setTask(t);
    setIsChanged(true);
}

void SpecialKey::appendMacSettingsToDictionary(const DictPtr& dict) {
    if (controlId != 0xD8 && controlId != 0xDA && controlId != 0xDC) return;
    if (task) task->appendMacSettingsToDictionary(dict, controlId);
    if (controlId == 0xDA || controlId == 0xDC)
        observations_.observe(dict, controlId == 0xDA ? kHoldNextActionKey : kHoldBackActionKey,
                              [this](const Value& v) { holdActionChanged(v); });
}

PortableJson SpecialKey::save() {
    PortableJson o = PortableJson::object();
    o["id"] = portableHexText(controlId);
    o["reprogrammable"] = flagText(reprogrammable);
    o["rawxy"] = flagText(rawxy);
    if (controlId == 0xD8 || controlId == 0xDF) o["generic"] = flagText(generic.value_or(false));
    if (type) o["type"] = *type;
    if (task) {
        PortableJson t = task->save();
        if (!t.empty()) o["task"] = t;
    }
    setIsChanged(false);
    return o;
}

// ---- features

static std::shared_ptr<DevioFeature> makeFeature(std::uint64_t id) {
    switch (id) {
    case 0x1000: return std::make_shared<FeatureBatteryUnifiedLeveStatus>();
    case 0x1A00: return std::make_shared<FeaturePresenterControl>();
    case 0x1B04: return std::make_shared<FeatureSpecialKeys>();
    case 0x2205: return std::make_shared<FeaturePointerMotionScaling>();
    default: return nullptr;
    }
}

// gcc 12 at -Os does not see that a feature is made only when the id was read, and reports the id
// below as possibly uninitialised (a false report).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
std::shared_ptr<DevioFeature> DevioFeature::devioFeatureFromDictionary(const PortableJson& object) {
    auto idText = leafText(object, "id");
    auto id = idText ? portableParseHex(*idText) : std::nullopt;
    auto feature = id ? makeFeature(*id) : nullptr;
    if (!feature) return nullptr;
    feature->initWitDictionary(object);
    feature->featureId = *id;
    return feature;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

std::shared_ptr<DevioFeature> DevioFeature::defaultDevioFeature(std::uint64_t featureId, const std::string& model) {
    if (featureId == 0x2205 && model == "0x4c2e3") return nullptr;  // the second model has no pointer speed
    auto feature = makeFeature(featureId);
    if (!feature) return nullptr;
    feature->initDefaultForModel(model);
    feature->featureId = featureId;
    return feature;
}

PortableJson DevioFeature::save() {
    PortableJson o = PortableJson::object();
    o["id"] = portableHexText(featureId);
    saveBody(o);
    setIsChanged(false);
    return o;
}

void FeatureBatteryUnifiedLeveStatus::initWitDictionary(const PortableJson& object) {
    readParams(object, [&](const std::string& name, std::optional<std::int64_t> v) {
        if (!v) return;
        if (name == "numberOfLevels") numberOfLevels = *v;
        else if (name == "flags") flags = *v;
        else if (name == "nominalBatteryLife") nominalBatteryLife = *v;
        else if (name == "batteryCriticalLife") batteryCriticalLife = *v;
    });
}

void FeatureBatteryUnifiedLeveStatus::initDefaultForModel(const std::string&) {
    numberOfLevels = 4;
    flags = 4;
    nominalBatteryLife = 49272;
    batteryCriticalLife = 5;
}

void FeatureBatteryUnifiedLeveStatus::saveBody(PortableJson& o) {
    writeParams(o, {{"numberOfLevels", numberOfLevels}, {"flags", flags}, {"nominalBatteryLife", nominalBatteryLife},
                    {"batteryCriticalLife", batteryCriticalLife}});
}

void FeaturePresenterControl::initWitDictionary(const PortableJson& object) {
    readParams(object, [&](const std::string& name, std::optional<std::int64_t> v) {
        if (!v) return;
        if (name == "capability") capability = *v;
        else if (name == "timealert") timealert = *v != 0;
        else if (name == "batteryalert") batteryalert = *v != 0;
        else if (name == "vibrationintensity") vibrationintensity = *v;
    });
}

void FeaturePresenterControl::initDefaultForModel(const std::string& model) {
    if (model == "0x4c2e1") {
        capability = 3;
        vibrationintensity = 128;
    } else if (model != "0x4c2e3") {
        return;
    }
    timealert = batteryalert = true;
}

void FeaturePresenterControl::appendMacSettingsToDictionary(const DictPtr& dict) {
    dict->setObject(kVibrationIntensityKey, Value(vibrationintensity));
    dict->setObject(kBatteryAlertKey, Value(batteryalert));
    dict->setObject(kTimeManagementKey, Value(timealert));
    dict->setObject(kVibrationDurationKey, Value(1000));
    observations_.observe(dict, kBatteryAlertKey, [this](const Value& v) {
        batteryalert = portableTruth(v);
        setIsChanged(true);
    });
    observations_.observe(dict, kVibrationIntensityKey, [this](const Value& v) {
        vibrationintensity = v.integerValue();
        setIsChanged(true);
    });
    observations_.observe(dict, kTimeManagementKey, [this](const Value& v) {
        timealert = portableTruth(v);
        setIsChanged(true);
    });
}

void FeaturePresenterControl::saveBody(PortableJson& o) {
    writeParams(o, {{"capability", capability}, {"timealert", timealert}, {"batteryalert", batteryalert},
                    {"vibrationintensity", vibrationintensity}});
}

void FeatureSpecialKeys::add(std::shared_ptr<SpecialKey> key) {
    key->setChangeHandler([this] { setIsChanged(true); });
    controls.push_back(std::move(key));
}

void FeatureSpecialKeys::initWitDictionary(const PortableJson& object) {
    controls.clear();
    for (const auto& k : nestedList(object, "controlids", "controlid")) {
        auto key = std::make_shared<SpecialKey>();
        key->initWitDictionary(k);
        add(key);
    }
}

void FeatureSpecialKeys::initDefaultForModel(const std::string& model) {
    std::vector<std::uint8_t> ids;
    if (model == "0x4c2e1") ids = {0xD8, 0xDF, 0xD9, 0xDA, 0xDB, 0xDC};
    else if (model == "0x4c2e3") ids = {0xD9, 0xDA, 0xDB, 0xDC};
    for (auto id : ids) {
        auto key = std::make_shared<SpecialKey>();
        key->initWitControlID(id);
        add(key);
    }
}

void FeatureSpecialKeys::appendMacSettingsToDictionary(const DictPtr& dict) {
    for (auto& key : controls) key->appendMacSettingsToDictionary(dict);
}

void FeatureSpecialKeys::saveBody(PortableJson& o) {
    PortableJson keys = PortableJson::array();
    for (auto& key : controls) keys.push_back(key->save());
    o["controlids"] = {{"comment", PortableJson::array()}, {"controlid", keys}};
}

void FeaturePointerMotionScaling::initWitDictionary(const PortableJson& object) {
    readParams(object, [&](const std::string& name, std::optional<std::int64_t> v) {
        if (!v) return;
        if (name == "min") minimum = *v;
        else if (name == "max") maximum = *v;
        else if (name == "cur") current = *v;
    });
}

void FeaturePointerMotionScaling::initDefaultForModel(const std::string&) {
    minimum = 10;
    maximum = 30;
    current = 20;
}

void FeaturePointerMotionScaling::appendMacSettingsToDictionary(const DictPtr& dict) {
    dict->setObject(kCursorSpeedKey, Value(current));
    dict->setObject(kCursorCenteringKey, Value(true));
    observations_.observe(dict, kCursorSpeedKey, [this](const Value& v) {
        current = v.integerValue();
        setIsChanged(true);
    });
}

void FeaturePointerMotionScaling::saveBody(PortableJson& o) {
    writeParams(o, {{"min", minimum}, {"max", maximum}, {"cur", current}});
}
