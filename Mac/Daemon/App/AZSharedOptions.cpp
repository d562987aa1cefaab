#include "App/AZSharedOptions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "Settings/PZSettings.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "platform/core/Bundle.h"
#include "platform/core/FileUtil.h"
#include "platform/core/Log.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "platform/core/RaisedRights.h"

using platform::Value;

namespace {

// The file lies in a folder of a folder every user can write to: only a folder that is root's (the
// installer's) or this user's own is read, never one reached through a link, and in it only a
// regular file of bounded size that is root's (or this user's, in this user's own folder) and that
// nobody else may write, opened through the folder without following a link, so another user cannot
// plant a choice for this one. Anything else counts as no file.
std::optional<Value::Dictionary> readOptions() {
    const std::string path = platform::hostPath(kAZSharedOptionsPath);
    const auto slash = path.rfind('/');
    const platform::raised::UniqueFd folder = platform::raised::openDirectory(path.substr(0, slash));
    struct stat st {};
    if (!folder.valid() || ::fstat(folder.get(), &st) != 0) return std::nullopt;
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
        platform::logf(platform::LogLevel::Warning, "refusing to open %s: its folder is another user's (uid %u)",
                       path.c_str(), static_cast<unsigned>(st.st_uid));
        return std::nullopt;
    }
    std::vector<unsigned> owners{0};
    if (st.st_uid != 0) owners.push_back(static_cast<unsigned>(st.st_uid));
    std::string why;
    const auto bytes = platform::raised::readOwnedFileAt(folder.get(), path.substr(slash + 1),
                                                         platform::kPropertyListFileLimit, owners, &why);
    if (!bytes) {
        if (!why.empty())
            platform::logf(platform::LogLevel::Warning, "refusing to open %s: %s", path.c_str(), why.c_str());
        return std::nullopt;
    }
    auto dictionary = platform::parsePropertyListDictionary(*bytes, why);
    if (!dictionary) platform::keepDamagedFileAside(path, "shared options file", why);
    return dictionary;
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
