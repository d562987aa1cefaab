#include "Analytics/PZAnalyticsController.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "Actions/HIDUtils.h"
#include "Devices/PZDevice.h"
#include "Devices/PZDeviceUIHooks.h"
#include "Devices/PZDeviceUIRep.h"
#include "Settings/PZSettings.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "Utils/PZAdditions.h"
#include "Utils/TamberAdditions.h"
#include "platform/core/Clock.h"
#include "platform/core/Dispatch.h"
#include "platform/core/Log.h"

using platform::Value;

namespace {

PZAnalyticsController*& current() {
    static PZAnalyticsController* controller = nullptr;
    return controller;
}

std::string textf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string textf(const char* format, ...) {
    char buf[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return n < 0 ? std::string() : std::string(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

std::string boolText(bool b) { return b ? "true" : "false"; }
std::string switchText(bool b) { return b ? "on" : "off"; }

const Value* member(const Value::Dictionary& d, const std::string& key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : &it->second;
}
std::int64_t numberIn(const Value::Dictionary& d, const std::string& key) {
    const Value* v = member(d, key);
    return v ? v->integerValue() : 0;
}
bool switchIn(const Value::Dictionary& d, const std::string& key) {
    const Value* v = member(d, key);
    return v && v->boolValue(v->integerValue() != 0);
}
const Value::Array* arrayIn(const Value::Dictionary& d, const std::string& key) {
    const Value* v = member(d, key);
    return v && v->isArray() ? &v->array() : nullptr;
}
// Entry i of an array of dictionaries; null when out of range or not a dictionary.
const Value::Dictionary* entryAt(const Value::Array* array, std::uint64_t index) {
    if (!array || index >= array->size() || !(*array)[index].isDictionary()) return nullptr;
    return &(*array)[index].dictionary();
}

Value::Dictionary userSettingsDictionary() {
    auto live = PZSettings::sharedInstance().userSettings();
    return live ? live->dictionary() : Value::Dictionary{};
}

std::string json(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// Text of a timer entry: "custom" for an editable one, else its minutes.
std::string timerEntryText(const Value::Dictionary& entry) {
    if (switchIn(entry, kTimerIsEditableKey)) return "custom";
    return textf("%d min", static_cast<int>(numberIn(entry, kTimerRemainingTimeKey)));
}

}  // namespace

// --- Creation ---

PZAnalyticsController& PZAnalyticsController::sharedAnalytics() {
    static PZAnalyticsController* controller = [] {
        auto* made = new PZAnalyticsController();  // lives as long as the process
        made->initOnce();
        // Registered after the main loop exists, so it runs before that loop is torn down.
        std::atexit([] { sharedAnalytics().endAgents(); });
        return made;
    }();
    if (!current()) {
        current() = controller;
        PZAnalyticsReports::setShared(controller);
    }
    return *current();
}

PZAnalyticsController* PZAnalyticsController::sharedInstance() { return current(); }

void PZAnalyticsController::setSharedInstanceForTesting(PZAnalyticsController* controller) {
    current() = controller;
    PZAnalyticsReports::setShared(controller);
}

std::vector<std::string> PZAnalyticsController::defaultsObservationKeyPaths() {
    return {kSoftwareAutoUpdateKey, kStartCorvalleOnStartupKey};
}

PZAnalyticsController::~PZAnalyticsController() {
    *alive_ = false;
    // A stand-in that goes leaves no report to reach it.
    if (current() == this) current() = nullptr;
    if (PZAnalyticsReports::shared() == this) PZAnalyticsReports::setShared(nullptr);
    for (auto id : defaultsObservers_) platform::UserDefaults::standard().removeObserver(id);
    for (auto token : notificationObservers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

void PZAnalyticsController::initOnce() {
    for (const auto& key : defaultsObservationKeyPaths()) observeDefault(key);
    auto& nc = platform::NotificationCenter::defaultCenter();
    notificationObservers_.push_back(nc.addObserver(this, kPresentationModeStartedNotification, nullptr,
                                                    [this](const platform::Notification& n) { onPresentationStart(n); }));
    notificationObservers_.push_back(nc.addObserver(this, kPresentationModeEndedNotification, nullptr,
                                                    [this](const platform::Notification& n) { onPresentationEnd(n); }));
}

void PZAnalyticsController::observeDefault(const std::string& key) {
    defaultsObservers_.push_back(platform::UserDefaults::standard().addObserver(
        key, [this, alive = std::weak_ptr<bool>(alive_)](const std::string& changed, const Value&) {
            if (!alive.lock()) return;
            const std::string value = boolStringForDefaultsWithKey(changed);
            if (changed == kSoftwareAutoUpdateKey)
                sendEvent({{categoryAnalyticsKey, "settings"}, {nameAnalyticsKey, "sw_auto_update"}, {dataAnalyticsKey, value}});
            else if (changed == kStartCorvalleOnStartupKey)
                sendEvent({{categoryAnalyticsKey, "settings"}, {nameAnalyticsKey, "start_sw_on_startup"}, {dataAnalyticsKey, value}});
        }));
}

// --- Life cycle ---

bool PZAnalyticsController::analyticsEnabled() const {
    return PZSettings::sharedInstance().boolForKey(kAllowDataCollectionKey);
}

bool PZAnalyticsController::launchApp() {
    std::lock_guard lock(launchMutex_);
    if (!analyticsEnabled()) return false;
    if (analytics_) return true;
    analytics_ = PZAnalytics::initWithBundleInfo();
    analytics_->setOnTerminate([this, alive = std::weak_ptr<bool>(alive_)](const std::shared_ptr<PZAnalytics>& ended) {
        // The agent's end is taken in on the main queue a second later: events of that second
        // still reach the ended bridge, which starts a new agent for them.
        std::weak_ptr<PZAnalytics> weakEnded = ended;
        platform::DispatchQueue::main().asyncAfter(std::chrono::seconds(1), [this, alive, weakEnded] {
            if (!alive.lock()) return;
            auto bridge = weakEnded.lock();
            if (!bridge) return;
            std::lock_guard lock(launchMutex_);
            if (analytics_ == bridge)
                analytics_.reset();
            else
                analyticsSet_.erase(bridge);
        });
    });
    return true;
}

void PZAnalyticsController::retire(void (PZAnalytics::*command)()) {
    std::lock_guard lock(launchMutex_);
    if (analytics_) {
        ((*analytics_).*command)();
        analyticsSet_.insert(analytics_);
    }
    analytics_.reset();
}

void PZAnalyticsController::endAgents(std::chrono::milliseconds grace) {
    std::lock_guard lock(launchMutex_);
    // One deadline for all: the agents end side by side, the program waits once.
    const auto deadline = std::chrono::steady_clock::now() + grace;
    if (analytics_) analytics_->releaseAgent();
    for (const auto& bridge : analyticsSet_) bridge->releaseAgent();
    if (analytics_) analytics_->endAgent(deadline);
    for (const auto& bridge : analyticsSet_) bridge->endAgent(deadline);
}

void PZAnalyticsController::shutoff() { retire(&PZAnalytics::shutoff); }

void PZAnalyticsController::closeAnalytics() {
    retire(&PZAnalytics::closeAnalytics);
    // The application is quitting: what was handed over reaches the agents before the pipes close.
    std::lock_guard lock(launchMutex_);
    for (const auto& bridge : analyticsSet_) bridge->flush();
}

void PZAnalyticsController::sendAnalyticsWithDictionary(const PZAnalyticsEvent& event) {
    if (!analytics_) launchApp();
    std::shared_ptr<PZAnalytics> bridge;
    {
        std::lock_guard lock(launchMutex_);
        bridge = analytics_;
    }
    std::string description;
    for (const auto& [key, value] : event)
        description += (description.empty() ? "" : ", ") + key + " = " + value;
    // An event that is not collected (no consent) is told only at the debug level, so that a run
    // without consent shows none of its usage.
    platform::logf(bridge ? platform::LogLevel::Info : platform::LogLevel::Debug, "analytics : {%s}",
                   description.c_str());
    if (bridge) bridge->addEventWithDictionary(event);
}

void PZAnalyticsController::onUserOptedIn(bool optedIn) {
    auto& settings = PZSettings::sharedInstance();
    const PZAnalyticsEvent consent{{categoryAnalyticsKey, "settings"},
                                   {nameAnalyticsKey, "collect_anonymous_data"},
                                   {dataAnalyticsKey, boolText(optedIn)}};
    if (optedIn) {
        settings.setBool(true, kAllowDataCollectionKey);
        launchApp();
        sendEvent(consent);
        return;
    }
    // Still allowed while the withdrawal itself is reported; nothing after it reaches the agent.
    sendEvent(consent);
    shutoff();
    settings.setBool(false, kAllowDataCollectionKey);
}

std::string PZAnalyticsController::groupIdAsString() const { return textf("%ld", static_cast<long>(groupId_)); }

void PZAnalyticsController::setCurrentHighlight(const std::string& name) { currentHighlight_ = name; }

std::chrono::system_clock::time_point PZAnalyticsController::now() { return platform::clock().wallNow(); }

void PZAnalyticsController::onKeystrokeReceived(int code, PZDevice* device, bool onlyWhileInPresentation) {
    if (onlyWhileInPresentation && !presentationRunning_) return;
    auto holdSeconds = [&]() -> std::optional<std::string> {
        if (!device || !device->highlightStartTime()) return std::nullopt;
        std::chrono::duration<double> held = now() - *device->highlightStartTime();
        return textf("%f", held.count());
    };
    switch (code) {
        case 0: ++nextActionCount_; break;
        case 1: ++backActionCount_; break;
        case 2:
        case 9:
            if (device) device->setHighlightStartTime(now());
            break;
        case 3: {
            auto held = holdSeconds();
            if (!held) break;
            std::string effect;
            if (currentHighlight_ == kCurrentHighlightVignetteValue) effect = "highlight";
            else if (currentHighlight_ == kCurrentHighlightMagnifierValue) effect = "magnifier";
            else if (currentHighlight_ == kCurrentHighlightCircleValue) effect = "circle";
            else break;
            sendEvent({{categoryAnalyticsKey, "action"}, {nameAnalyticsKey, "highlight_key_usage"},
                       {dataAnalyticsKey, *held}, {data2AnalyticsKey, device->udid()},
                       {statusAnalyticsKey, effect}, {groupAnalyticsKey, groupIdAsString()}});
            break;
        }
        case 4: ++pointerDoubleClickCount_; break;
        case 7: ++nextClickCount_; break;
        case 8: ++backClickCount_; break;
        case 10: {
            auto held = holdSeconds();
            if (!held) break;
            sendEvent({{categoryAnalyticsKey, "action"}, {nameAnalyticsKey, "highlight_key_usage"},
                       {dataAnalyticsKey, *held}, {data2AnalyticsKey, device->udid()},
                       {statusAnalyticsKey, "laser_pointer"},
                       {groupAnalyticsKey, presentationRunning_ ? groupIdAsString() : std::string()}});
            break;
        }
        default: break;
    }
}

void PZAnalyticsController::onPresentationStart(const platform::Notification& notification) {
    groupId_ = std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
    presentationRunning_ = true;
    backActionCount_ = nextActionCount_ = pointerDoubleClickCount_ = backClickCount_ = nextClickCount_ = 0;
    if (!notification.userInfo.isDictionary()) return;
    const auto& info = notification.userInfo.dictionary();
    const Value::Array* screens = arrayIn(info, PZPresentationInfoKeys::screens);
    if (!screens) return;
    auto text = [&](const char* key) {
        const Value* v = member(info, key);
        return v && v->isString() ? v->string() : std::string();
    };
    const std::string appTitle = text(PZPresentationInfoKeys::applicationTitle);
    const std::string appVersion = text(PZPresentationInfoKeys::applicationVersion);
    const std::string browser = text(PZPresentationInfoKeys::browserTitle);
    const std::string browserVersion = text(PZPresentationInfoKeys::browserVersion);
    nlohmann::json extra = nlohmann::json::object();
    if (!browser.empty()) {
        extra["browser"] = browser;
        if (!browserVersion.empty()) extra["version"] = browserVersion;
    }
    const std::string group = groupIdAsString();
    sendEvent({{categoryAnalyticsKey, "action"}, {nameAnalyticsKey, "presentation_start"},
               {dataAnalyticsKey, !appTitle.empty() ? appTitle : browser},
               {statusAnalyticsKey, !appVersion.empty() ? appVersion : browserVersion},
               {groupAnalyticsKey, group}, {extraAnalyticsKey, json(extra)}});
    sendEvent({{categoryAnalyticsKey, "status"}, {nameAnalyticsKey, "screen_count"},
               {dataAnalyticsKey, textf("%lu", static_cast<unsigned long>(screens->size()))}, {groupAnalyticsKey, group}});
    const std::int64_t audience = numberIn(info, PZPresentationInfoKeys::presentationScreenIndex);
    for (std::size_t i = 0; i < screens->size(); ++i) {
        const auto& s = (*screens)[i];
        platform::Rect frame;
        if (s.isDictionary()) {
            const auto& d = s.dictionary();
            auto real = [&](const char* key) {
                const Value* v = member(d, key);
                return v ? v->real(static_cast<double>(v->integerValue())) : 0.0;
            };
            frame = platform::Rect{{real("x"), real("y")}, real("width"), real("height")};
        }
        std::string role = static_cast<std::int64_t>(i) == audience ? "presentation" : i == 0 ? "primary" : "";
        sendEvent({{categoryAnalyticsKey, "status"}, {nameAnalyticsKey, "screen_size"}, {dataAnalyticsKey, role},
                   {groupAnalyticsKey, group}, {extraAnalyticsKey, stringForRect(frame)}});
    }
    auto device = PZDeviceUIRep::sharedInstance().currentDevice2();
    if (device && device->connectState() == 1) {
        reportPresentationWithDevice(*device);
        presentationWithDeviceHasBeenReported_ = true;
    } else {
        presentationWithDeviceHasBeenReported_ = false;
    }
    reportTimersAndClockAlerts();
}

void PZAnalyticsController::onPresentationEnd(const platform::Notification&) {
    presentationRunning_ = false;
    const std::string group = groupIdAsString();
    sendEvent({{categoryAnalyticsKey, "action"}, {nameAnalyticsKey, "presentation_end"}, {statusAnalyticsKey, "end"},
               {groupAnalyticsKey, group}});
    const std::pair<std::uint64_t, const char*> counters[] = {
        {backActionCount_, "longpress_back_count"},        {nextActionCount_, "longpress_next_count"},
        {pointerDoubleClickCount_, "pointer_double_click_count"}, {backClickCount_, "back_key_click_count"},
        {nextClickCount_, "next_key_click_count"}};
    for (const auto& [count, name] : counters) {
        if (count == 0) continue;
        sendEvent({{categoryAnalyticsKey, "action"}, {nameAnalyticsKey, "key_usage_count"}, {dataAnalyticsKey, name},
                   {statusAnalyticsKey, textf("%lu", static_cast<unsigned long>(count))}, {groupAnalyticsKey, group}});
    }
    presentationWithDeviceHasBeenReported_ = false;
}

// --- The catalogue ---

void PZAnalyticsController::onAppStarted() { sendEvent({{categoryAnalyticsKey, "app"}, {nameAnalyticsKey, "open"}}); }

void PZAnalyticsController::onAppQuit() { sendEvent({{categoryAnalyticsKey, "app"}, {nameAnalyticsKey, "close"}}); }

void PZAnalyticsController::onSilentRunWithFirstTimeRun(bool) {
    nlohmann::json extra{{"allow_updates", boolStringForDefaultsWithKey(kSoftwareAutoUpdateKey)},
                         {"start_on_login", boolStringForDefaultsWithKey(kStartCorvalleOnStartupKey)}};
    sendEvent({{categoryAnalyticsKey, "app"}, {nameAnalyticsKey, "silent_run"}, {statusAnalyticsKey, "true"},
               {extraAnalyticsKey, json(extra)}});
}

void PZAnalyticsController::reportEventForKey(const std::string& keyPath, const Value&,
                                              const Value::Dictionary& settings) {
    if (keyPath != kTimerIndexKey && keyPath != kTimerEnabledKey) return;
    sendEvent({{categoryAnalyticsKey, "settings"}, {nameAnalyticsKey, "timer_value"},
               {dataAnalyticsKey, timerChoiceText(numberIn(settings, kTimerIndexKey))},
               {statusAnalyticsKey, switchText(switchIn(settings, kTimerEnabledKey))}});
}

void PZAnalyticsController::reportEventForKey(const std::string& key, const std::string& udid, const Value& newValue,
                                              const Value::Dictionary& settings) {
    struct Entry {
        const char* key;
        const char* name;
        enum Kind { Bool, Number, Color, HoldNext, HoldBack, KeyNext, KeyBack } kind;
    };
    static const Entry table[] = {
        {kHighlightVignetteOnKey, "lumenor_on", Entry::Bool},
        {kHighlightMagnifierOnKey, "magnifier_on", Entry::Bool},
        {kHighlightCircleOnKey, "circle_on", Entry::Bool},
        {kHighlightVignetteCursorKey, "lumenor_cursor_on", Entry::Bool},
        {kHighlightVignetteFreezeEffectKey, "lumenor_freeze_on", Entry::Bool},
        {kHighlightMagnifierCursorKey, "magnifier_cursor_on", Entry::Bool},
        {kHighlightMagnifierFreezeEffectKey, "magnifier_freeze_on", Entry::Bool},
        {kHighlightCircleCursorKey, "circle_cursor_on", Entry::Bool},
        {kHighlightCircleFreezeEffectKey, "circle_freeze_on", Entry::Bool},
        {kHighlightVignetteDiameterKey, "lumenor_size", Entry::Number},
        {kHighlightMagnifierDiameterKey, "magnifier_size", Entry::Number},
        {kHighlightCircleDiameterKey, "circle_size", Entry::Number},
        {kHighlightVignetteColorKey, "lumenor_color", Entry::Color},
        {kHighlightMagnifierInnerColorKey, "magnifier_color", Entry::Color},
        {kHighlightCircleInnerColorKey, "circle_color", Entry::Color},
        {kHoldNextActionKey, "holdnext_action", Entry::HoldNext},
        {kHoldBackActionKey, "holdback_action", Entry::HoldBack},
        {kCursorSpeedKey, "cursor_speed", Entry::Number},
        {kCursorCenteringKey, "cursor_centering", Entry::Bool},
        {kVibrationIntensityKey, "vibration_intensity", Entry::Number},
        {kTimeManagementKey, "time_management_vibration", Entry::Bool},
        {kBatteryAlertKey, "battery_alert_vibration", Entry::Bool},
        {kHoldNextKeystrokeKey, "holdnext_custom_key", Entry::KeyNext},
        {kHoldNextKeystrokeModifiersKey, "holdnext_custom_key", Entry::KeyNext},
        {kHoldBackKeystrokeKey, "holdback_custom_key", Entry::KeyBack},
        {kHoldBackKeystrokeModifiersKey, "holdback_custom_key", Entry::KeyBack},
    };
    const Entry* entry = nullptr;
    for (const auto& e : table)
        if (key == e.key) entry = &e;
    if (!entry) return;
    std::string data;
    switch (entry->kind) {
        case Entry::Bool: data = boolText(newValue.boolValue(newValue.integerValue() != 0)); break;
        case Entry::Number: data = std::to_string(newValue.integerValue()); break;
        case Entry::Color: {
            if (!newValue.isData()) return;
            auto color = unarchivedColor(newValue.data());
            if (!color) return;
            data = RGBAString(*color);
            break;
        }
        case Entry::HoldNext:
        case Entry::HoldBack:
            data = stringForHoldValue(newValue.isString() ? newValue.string() : std::string(), entry->kind == Entry::HoldNext);
            break;
        case Entry::KeyNext:
        case Entry::KeyBack: {
            const bool next = entry->kind == Entry::KeyNext;
            const Value* modifiers = member(settings, next ? kHoldNextKeystrokeModifiersKey : kHoldBackKeystrokeModifiersKey);
            data = HIDUtils::getDisplayedKeyCombinationWithModifiers(
                modifiers ? *modifiers : Value(),
                static_cast<std::int32_t>(numberIn(settings, next ? kHoldNextKeystrokeKey : kHoldBackKeystrokeKey)));
            break;
        }
    }
    sendEvent({{categoryAnalyticsKey, "settings"}, {nameAnalyticsKey, entry->name}, {dataAnalyticsKey, data},
               {data2AnalyticsKey, udid}});
}

void PZAnalyticsController::reportClockAlertAtIndex(std::uint64_t index) {
    const auto settings = userSettingsDictionary();
    const auto* alert = entryAt(arrayIn(settings, kClockAlertsKey), index);
    if (!alert) return;
    sendEvent({{categoryAnalyticsKey, "settings"}, {nameAnalyticsKey, "clock_alert"},
               {dataAnalyticsKey, clockAlertText(numberIn(*alert, kClockAlertTimeKey))},
               {statusAnalyticsKey, switchText(switchIn(*alert, kClockAlertEnabledKey))}});
}

void PZAnalyticsController::reportTimerAtIndex(std::uint64_t index) {
    const auto settings = userSettingsDictionary();
    const auto* timer = entryAt(arrayIn(settings, kTimerValuesArrayKey), index);
    if (!timer) return;
    sendEvent({{categoryAnalyticsKey, "settings"}, {nameAnalyticsKey, "timer_custom_value"},
               {dataAnalyticsKey, std::to_string(numberIn(*timer, kTimerRemainingTimeKey))}});
}

void PZAnalyticsController::reportTimerAlertAtTimerIndex(std::uint64_t timerIndex, std::uint64_t alertIndex) {
    const auto settings = userSettingsDictionary();
    const auto* timer = entryAt(arrayIn(settings, kTimerValuesArrayKey), timerIndex);
    if (!timer) return;
    const auto* alert = entryAt(arrayIn(*timer, kTimerAlertsKey), alertIndex);
    if (!alert) return;
    sendEvent({{categoryAnalyticsKey, "settings"}, {nameAnalyticsKey, "countdown_timer_alert"},
               {dataAnalyticsKey, std::to_string(numberIn(*alert, kTimerAlertMinutesKey))},
               {statusAnalyticsKey, switchText(switchIn(*alert, kTimerAlertEnabledKey))},
               {extraAnalyticsKey, timerEntryText(*timer)}});
}

void PZAnalyticsController::reportTimersAndClockAlerts() {
    const auto settings = userSettingsDictionary();
    const std::int64_t index = numberIn(settings, kTimerIndexKey);
    std::string text;
    nlohmann::json countdown = nlohmann::json::array(), clock = nlohmann::json::array();
    const auto* timers = arrayIn(settings, kTimerValuesArrayKey);
    if (index == TimerIndexClock) {
        text = "clock";
        if (const auto* alerts = arrayIn(settings, kClockAlertsKey))
            for (const auto& a : *alerts) {
                if (!a.isDictionary() || !switchIn(a.dictionary(), kClockAlertEnabledKey)) continue;
                const std::int64_t m = numberIn(a.dictionary(), kClockAlertTimeKey);
                clock.push_back(textf("%02d:%02d", static_cast<int>(m / 60), static_cast<int>(m % 60)));
            }
    } else if (const auto* timer = index >= 0 ? entryAt(timers, static_cast<std::uint64_t>(index)) : nullptr) {
        text = timerEntryText(*timer);
        if (const auto* alerts = arrayIn(*timer, kTimerAlertsKey))
            for (const auto& a : *alerts)
                if (a.isDictionary() && switchIn(a.dictionary(), kTimerAlertEnabledKey))
                    countdown.push_back(std::to_string(numberIn(a.dictionary(), kTimerAlertMinutesKey)));
    }
    nlohmann::json extra{{"countdown_alerts", countdown}, {"clock_alerts", clock}};
    sendEvent({{categoryAnalyticsKey, "action"}, {nameAnalyticsKey, "presentation_timer_status"},
               {dataAnalyticsKey, text}, {statusAnalyticsKey, switchText(switchIn(settings, kTimerEnabledKey))},
               {groupAnalyticsKey, groupIdAsString()}, {extraAnalyticsKey, json(extra)}});
}

void PZAnalyticsController::onEventForWindow(const std::string& windowName, const std::string& status) {
    sendEvent({{categoryAnalyticsKey, "ui"}, {nameAnalyticsKey, "window"}, {dataAnalyticsKey, windowName},
               {statusAnalyticsKey, status}});
}

void PZAnalyticsController::onEventForPane(const std::string& paneName, const std::string& windowName,
                                           const std::string& status) {
    sendEvent({{categoryAnalyticsKey, "ui"}, {nameAnalyticsKey, "pane"}, {dataAnalyticsKey, windowName + ":" + paneName},
               {statusAnalyticsKey, status}});
}

void PZAnalyticsController::onTimerResetEvent(std::int64_t minutes) {
    sendEvent({{categoryAnalyticsKey, "ui"}, {nameAnalyticsKey, "timer_reset"},
               {dataAnalyticsKey, textf("%ld", static_cast<long>(minutes))}});
}

void PZAnalyticsController::onBatteryEvent(int type, PZDevice& device) {
    const std::int64_t level = device.batteryPercentage();
    std::string status;
    switch (type) {
        case 1:
            status = level <= 5 ? "critical" : device.isCharging() ? "recharging" : "discharging";
            break;
        case 2: status = "critical"; break;
        case 3: {
            auto& settings = PZSettings::sharedInstance();
            const bool flagged = settings.boolForKey("recharging");
            if (!flagged && device.isCharging()) {
                settings.setBool(true, "recharging");
                status = "recharging";
            } else if (flagged && !device.isCharging()) {
                settings.removeObjectForKey("recharging");
                status = "chargecompleted";
            } else {
                return;
            }
            break;
        }
        default: return;
    }
    sendEvent({{categoryAnalyticsKey, "status"}, {nameAnalyticsKey, "battery"},
               {dataAnalyticsKey, textf("%ld", static_cast<long>(level))}, {data2AnalyticsKey, device.udid()},
               {statusAnalyticsKey, status}});
}

void PZAnalyticsController::onboardingClosedEvent(const std::string& state) {
    sendEvent({{categoryAnalyticsKey, "app"}, {nameAnalyticsKey, "onboarding"}, {dataAnalyticsKey, onboardingStateName(state)},
               {statusAnalyticsKey, "close"}});
}

void PZAnalyticsController::onDeviceArrivedEvent(PZDevice& device) {
    sendEvent({{categoryAnalyticsKey, "status"}, {nameAnalyticsKey, "arrival"},
               {dataAnalyticsKey, textf("%05lx", static_cast<unsigned long>(device.modelId()))},
               {data2AnalyticsKey, device.udid()}, {statusAnalyticsKey, busTypeName(device.busType())},
               {extraAnalyticsKey, json({{"serialid", device.hashedUnitId()}})}});
    onBatteryEvent(1, device);
    if (presentationRunning_ && !presentationWithDeviceHasBeenReported_) {
        reportPresentationWithDevice(device);
        presentationWithDeviceHasBeenReported_ = true;
    }
}

void PZAnalyticsController::reportPresentationWithDevice(PZDevice& device) {
    sendEvent({{categoryAnalyticsKey, "status"}, {nameAnalyticsKey, "presentation_with_device"},
               {dataAnalyticsKey, textf("%05lx", static_cast<unsigned long>(device.modelId()))},
               {data2AnalyticsKey, device.udid()}, {statusAnalyticsKey, busTypeName(device.busType())},
               {groupAnalyticsKey, groupIdAsString()}, {extraAnalyticsKey, json({{"serialid", device.hashedUnitId()}})}});
}

void PZAnalyticsController::onSoftwareUpdateCurrentVersion(const std::string& currentVersion,
                                                           const std::string& updateVersion) {
    sendEvent({{categoryAnalyticsKey, "app"}, {nameAnalyticsKey, "software_update"}, {dataAnalyticsKey, updateVersion},
               {statusAnalyticsKey, currentVersion}});
}

void PZAnalyticsController::onDFUStartUpdateVersion(const std::string& version, PZDevice& device) {
    std::string firmware = device.firmwareVersionString();
    sendEvent({{categoryAnalyticsKey, "app"}, {nameAnalyticsKey, "dfu_start"}, {dataAnalyticsKey, version},
               {data2AnalyticsKey, device.udid()}, {statusAnalyticsKey, firmware.empty() ? "0.00.00" : firmware}});
}

void PZAnalyticsController::onDFUCompletionEvent(const std::string& result, PZDevice& device) {
    sendEvent({{categoryAnalyticsKey, "app"}, {nameAnalyticsKey, "dfu_completion"}, {dataAnalyticsKey, result},
               {data2AnalyticsKey, device.udid()}});
}

// --- Texts ---

std::string PZAnalyticsController::stringForHoldValue(const std::string& holdValue, bool forNext) {
    if (holdValue == kHoldActionFast) return forNext ? "fast_forward" : "fast_backward";
    if (holdValue == kHoldActionPresentation) return forNext ? "start_presentation" : "back_to_presentation";
    if (holdValue == kHoldActionBlank) return "blank_screen";
    if (holdValue == kHoldActionScroll) return "scroll";
    if (holdValue == kHoldActionVolumeControl) return "volume_control";
    if (holdValue == kHoldActionCustomKeystroke) return "custom_keystroke";
    return "no_action";
}

std::string PZAnalyticsController::stringForRect(const platform::Rect& rect) {
    return json({{"screenwidth", textf("%f", rect.width)},
                 {"screenheight", textf("%f", rect.height)},
                 {"originx", textf("%f", rect.origin.x)},
                 {"originy", textf("%f", rect.origin.y)}});
}

std::string PZAnalyticsController::boolStringForDefaultsWithKey(const std::string& key) {
    return boolText(PZSettings::sharedInstance().boolForKey(key));
}

std::string PZAnalyticsController::clockAlertText(std::int64_t m) {
    // The hour stays on the 24-hour scale beside its am/pm: 785 minutes read "13:05 pm".
    return textf("%02d:%02d %s", static_cast<int>(m / 60), static_cast<int>(m % 60), m < 720 ? "am" : "pm");
}

std::string PZAnalyticsController::timerChoiceText(std::int64_t index) {
    switch (index) {
        case 0: return "15 min";
        case 1: return "30 min";
        case 2: return "60 min";
        case 3: return "custom";
        case TimerIndexClock: return "clock";
        default: return {};
    }
}

std::string PZAnalyticsController::busTypeName(int busType) {
    static const char* names[] = {"Unknown", "BLE", "Omnira", "USB", "OmniraReady"};
    return busType >= 0 && busType <= 4 ? names[busType] : std::string();
}

std::string PZAnalyticsController::onboardingStateName(const std::string& state) {
    static const std::pair<const char*, const char*> table[] = {
        {"POIntroducingState", "introducing_state"},   {"POChargeState", "charge_state"},
        {"POChargingState", "charging_state"},         {"POChargedState", "charged_state"},
        {"pulsingState", "pulsing_state"},             {"POPulsingQueryState", "pulsing_state"},
        {"POPlugReceiverState", "plug_receiver_state"}, {"POConnectState", "connect_state"},
        {"POConnectedState", "connected_state"},       {"POHoldButtonsState", "hold_buttons_state"},
        {"POCorvallePairingState", "turn_on_bluetooth_state"}, {"POStartTourState", "start_tour_state"},
        {"PONextSlideState", "next_slide_state"},      {"POPreviousSlideState", "previous_slide_state"},
        {"POHighlightState", "cursor_state"},          {"POLinkState", "link_state"},
        {"POShowTimeState", "presentation_state"},     {"POGotBasicsState", "got_basics_state"},
        {"PODevicePickerState", "device_picker_state"},
    };
    for (const auto& [reported, name] : table)
        if (state == reported) return name;
    return {};
}
