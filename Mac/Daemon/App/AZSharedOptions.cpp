#include "App/AZSharedOptions.h"

#include <optional>

#include "Settings/PZSettings.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "platform/core/Bundle.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"

using platform::Value;

namespace {

std::optional<Value::Dictionary> readOptions() {
    auto value = platform::readPropertyList(platform::hostPath(kAZSharedOptionsPath));
    if (!value || !value->isDictionary()) return std::nullopt;
    return value->dictionary();
}

Value lookup(const std::optional<Value::Dictionary>& options, const char* key) {
    if (!options) return Value();
    auto it = options->find(key);
    return it == options->end() ? Value() : it->second;
}

// A boolean of the file: a boolean or a number; anything else (or nothing) is NO.
bool boolOf(const Value& v) { return v.isBool() ? v.boolValue() : v.isNumber() && v.integer() != 0; }

std::uint64_t trackerOf(const Value& v) { return v.isNumber() ? std::uint64_t(v.integer()) : 0; }

}  // namespace

bool AZIsFirstRun() { return PZSettings::sharedInstance().boolForKey(firstTimeRunKey); }

void AZImportSharedOptions(bool firstRun) {
    auto& settings = PZSettings::sharedInstance();
    const auto options = readOptions();
    if (firstRun) {
        settings.setObject(Value(PZSettingsKeysAndConstants::newUuidString()), kUIDKey);
        settings.setObject(platform::Bundle::main().objectForInfoDictionaryKey("CFBundleVersion"), kSettingsVersionKey);
        // Consent is only what the installer recorded: a missing file or choice is no consent.
        if (settings.boolForKey(kAllowDataCollectionKey))
            settings.setBool(boolOf(lookup(options, kAZOptInKey)), kAllowDataCollectionKey);
        if (options) {
            for (const char* key : {kSoftwareAutoUpdateKey, kStartCorvalleOnStartupKey, kSilentRunningKey})
                if (auto v = lookup(options, key); !v.isNull()) settings.setObject(v, key);
            if (auto v = lookup(options, kAZAnalyticOptionTrackerKey); !v.isNull())
                settings.setObject(Value(static_cast<long long>(trackerOf(v))), kAZAnalyticOptionTrackerKey);
            const Value feature = lookup(options, kNewFeatureAvaliable);
            if (!feature.isNumber() && !feature.isBool())
                settings.setBool(true, kNewFeatureAvaliable);
            else if (settings.objectForKey(kNewFeatureAvaliable).isNull())
                settings.setBool(boolOf(feature), kNewFeatureAvaliable);
        }
        settings.setBool(false, firstTimeRunKey);
        return;
    }
    const std::uint64_t tracker = trackerOf(lookup(options, kAZAnalyticOptionTrackerKey));
    if (tracker != 0 && tracker != std::uint64_t(settings.integerForKey(kAZAnalyticOptionTrackerKey))) {
        settings.setObject(Value(static_cast<long long>(tracker)), kAZAnalyticOptionTrackerKey);
        settings.setBool(boolOf(lookup(options, kAZOptInKey)), kAllowDataCollectionKey);
    }
    if (settings.objectForKey(kNewFeatureAvaliable).isNull()) {
        const Value feature = lookup(options, kNewFeatureAvaliable);
        settings.setBool(feature.isNull() ? true : boolOf(feature), kNewFeatureAvaliable);
    }
    PZSettingsKeysAndConstants::updateSettings();
}
