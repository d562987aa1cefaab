#include "installer/VLSettings.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "platform/core/Log.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"

using platform::Value;

namespace {

std::unique_ptr<VLSettings> gSettings;
std::string gOwningUser;

// The folder sits in a folder every user can write to: a link planted in the place of the folder
// or the file would lead the (root) installer's write elsewhere.
bool isSymbolicLink(const std::string& hostPath) {
    struct stat st;
    return ::lstat(hostPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

VLSettings& VLSettings::settings() {
    if (!gSettings) {
        gSettings.reset(new VLSettings());
        gSettings->initOnce();
    }
    return *gSettings;
}

void VLSettings::setOwningUser(const std::string& userName) {
    gOwningUser = userName;
}

void VLSettings::resetForTesting() {
    gSettings.reset();
    gOwningUser.clear();
}

VLSettings::VLSettings() = default;

void VLSettings::initOnce() {
    const std::string folder = platform::hostPath(kVLSettingsFolder);
    if (isSymbolicLink(folder)) {
        platform::logf(platform::LogLevel::Warning, "VLSettings initOnce refusing the symbolic link at %s",
                       kVLSettingsFolder);
        return;
    }
    // Only the user (and root) write here; the application reads the file as that user.
    platform::makeDirectories(folder, 0755);
    ::chmod(folder.c_str(), 0755);
    if (!gOwningUser.empty() && ::geteuid() == 0) {
        if (const passwd* pw = ::getpwnam(gOwningUser.c_str()))
            if (::chown(folder.c_str(), pw->pw_uid, pw->pw_gid) != 0)
                platform::logf(platform::LogLevel::Warning, "VLSettings initOnce could not hand %s to %s",
                               kVLSettingsFolder, gOwningUser.c_str());
    }
    const std::string file = platform::hostPath(kVLSettingsPath);
    if (isSymbolicLink(file)) return;
    if (auto value = platform::readPropertyList(file); value && value->isDictionary())
        dictionary_ = value->dictionary();
}

bool VLSettings::optIn() const {
    auto it = dictionary_.find(kVLOptInKey);
    if (it == dictionary_.end()) return false;
    if (it->second.isBool()) return it->second.boolValue();
    return it->second.isNumber() && it->second.integer() != 0;
}

void VLSettings::setOptIn(bool optIn) {
    dictionary_[kVLOptInKey] = Value(optIn);
}

std::optional<std::string> VLSettings::privacyVersion() const {
    auto it = dictionary_.find(kVLPrivacyPolicyVersionKey);
    if (it == dictionary_.end() || !it->second.isString()) return std::nullopt;
    return it->second.string();
}

void VLSettings::setPrivacyVersion(const std::string& version) {
    dictionary_[kVLPrivacyPolicyVersionKey] = Value(version);
}

std::uint64_t VLSettings::analyticOptionTracker() const {
    auto it = dictionary_.find(kVLAnalyticOptionTrackerKey);
    if (it == dictionary_.end() || !it->second.isNumber() || it->second.isBool()) return 0;
    return static_cast<std::uint64_t>(it->second.integer());
}

void VLSettings::setAnalyticOptionTracker(std::uint64_t tracker) {
    dictionary_[kVLAnalyticOptionTrackerKey] = Value(static_cast<long long>(tracker));
}

void VLSettings::incrementAnalyticOptionTracker() {
    setAnalyticOptionTracker(analyticOptionTracker() + 1);
}

bool VLSettings::saveSettings() {
    const std::string folder = platform::hostPath(kVLSettingsFolder);
    const std::string file = platform::hostPath(kVLSettingsPath);
    if (isSymbolicLink(folder) || isSymbolicLink(file)) {
        platform::logf(platform::LogLevel::Warning,
                       "VLSettings saveSettings refusing the symbolic link at %s", kVLSettingsPath);
        return false;
    }
    // Written beside and renamed into place: a reader never sees half a file, and the rename
    // replaces whatever was there instead of writing through it.
    if (!platform::writePropertyList(file, Value(dictionary_), platform::PropertyListFormat::Xml)) {
        platform::logf(platform::LogLevel::Warning, "VLSettings saveSettings could not write %s",
                       kVLSettingsPath);
        return false;
    }
    if (!gOwningUser.empty() && ::geteuid() == 0)
        if (const passwd* pw = ::getpwnam(gOwningUser.c_str()))
            (void)::chown(file.c_str(), pw->pw_uid, pw->pw_gid);
    return true;
}

bool VLSettings::recordChoice(bool optIn, const std::string& privacyVersion) {
    setPrivacyVersion(privacyVersion);
    incrementAnalyticOptionTracker();
    setOptIn(optIn);
    return saveSettings();
}

bool VLSettings::privacyVersionMatches(const std::string& version) const {
    auto stored = privacyVersion();
    return stored && *stored == version;
}
