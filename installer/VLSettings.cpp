#include "installer/VLSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include "platform/core/Log.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"

using platform::Value;

namespace {

std::unique_ptr<VLSettings> gSettings;
std::string gOwningUser;
std::function<void()> gFolderOpenedHook;

constexpr const char* kVLSettingsFileName = "com.velmora.presenter.plist";
// The options folder's place: its name in the shared folder.
constexpr const char* kVLSettingsSharedFolder = "/Users/Shared";
constexpr const char* kVLSettingsFolderName = ".vornshrd";

// The installing user, whose folder an earlier installer made: it is taken over, another user's is not.
std::optional<platform::raised::Owner> owningUser() {
    if (gOwningUser.empty() || ::geteuid() != 0) return std::nullopt;
    return platform::raised::ownerOfUser(gOwningUser);
}

// In a shared folder open to all with the sticky bit only root can move another account's entry:
// the one in the options folder's place goes aside under a name of its own, kept for its owner. False
// when it could not be moved.
bool moveForeignEntryAside(int sharedFd, const struct stat& entry) {
    struct stat shared {};
    if (::geteuid() != 0 || ::fstat(sharedFd, &shared) != 0 ||
        (shared.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH))
        return false;
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        const std::string aside = std::string(kVLSettingsFolderName) + ".aside-" + suffix;
        if (::renameat2(sharedFd, kVLSettingsFolderName, sharedFd, aside.c_str(), RENAME_NOREPLACE) == 0) {
            platform::logf(platform::LogLevel::Warning,
                           "VLSettings initOnce moved %s, which belongs to user id %u, aside to %s/%s",
                           kVLSettingsFolder, static_cast<unsigned>(entry.st_uid), kVLSettingsSharedFolder,
                           aside.c_str());
            return true;
        }
        if (errno != EEXIST) break;
    }
    platform::logf(platform::LogLevel::Warning, "VLSettings initOnce cannot move %s aside: %s",
                   kVLSettingsFolder, std::strerror(errno));
    return false;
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
    gFolderOpenedHook = nullptr;
}

void VLSettings::setFolderOpenedHookForTesting(std::function<void()> hook) { gFolderOpenedHook = std::move(hook); }

VLSettings::VLSettings() = default;

// The folder sits in a folder every user can write to and belongs to root (the installer's own, or
// the installing user's from an earlier installer, taken over): it is opened once without following
// a link and changed only through that descriptor, and the file is read and written relative to it,
// so nothing swapped in between the steps is touched. The application, which runs as the user, only
// reads the file, and refuses a folder that is not root's as the installer does. Another account's
// entry in the folder's place is moved aside when the shared folder lets root do so (open to all with
// the sticky bit), and refused otherwise.
void VLSettings::initOnce() {
    const platform::raised::UniqueFd shared =
        platform::raised::makeAndOpenDirectory(platform::hostPath(kVLSettingsSharedFolder), 0755);
    const auto earlier = owningUser();
    auto foreign = [&](const struct stat& st) {
        return st.st_uid != ::geteuid() && !(earlier && st.st_uid == earlier->uid);
    };
    // An entry moved aside can be made again by its owner at once: a few rounds, then it is refused.
    for (int round = 0; shared.valid() && round < 3; ++round) {
        struct stat entry {};
        if (::fstatat(shared.get(), kVLSettingsFolderName, &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
            !foreign(entry) || !moveForeignEntryAside(shared.get(), entry))
            break;
    }
    if (shared.valid())
        folder_ = platform::raised::openDirectoryAt(shared.get(), kVLSettingsFolderName, 0755);
    if (!folder_.valid()) {
        platform::logf(platform::LogLevel::Warning, "VLSettings initOnce cannot use %s (missing or not a folder)",
                       kVLSettingsFolder);
        return;
    }
    if (gFolderOpenedHook) gFolderOpenedHook();
    struct stat st {};
    if (::fstat(folder_.get(), &st) != 0 || foreign(st)) {
        platform::logf(platform::LogLevel::Warning, "VLSettings initOnce refusing %s: another user's folder",
                       kVLSettingsFolder);
        folder_ = platform::raised::UniqueFd();
        return;
    }
    // Only root writes here.
    const auto root = platform::raised::rootOwnerIfPrivileged();
    if ((root && ::fchown(folder_.get(), root->uid, root->gid) != 0) || ::fchmod(folder_.get(), 0755) != 0) {
        platform::logf(platform::LogLevel::Warning, "VLSettings initOnce cannot secure %s", kVLSettingsFolder);
        folder_ = platform::raised::UniqueFd();
        return;
    }
    // A FIFO, device or link in the file's place, or an oversized file, reads as no file.
    const auto bytes = platform::raised::readRegularFileAt(folder_.get(), kVLSettingsFileName, kMaximumFileSize);
    if (!bytes) return;
    if (auto value = platform::parsePropertyList(*bytes); value && value->isDictionary())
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
    // Written beside and renamed into place: a reader never sees half a file, and the rename
    // replaces whatever was there instead of writing through it. The new file is handed to root
    // through its own descriptor before it gets its name. A link in the file's place is refused
    // (it was not made by the installer or the application).
    struct stat st {};
    if (folder_.valid() && ::fstatat(folder_.get(), kVLSettingsFileName, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
        platform::logf(platform::LogLevel::Warning, "VLSettings saveSettings refusing the symbolic link at %s",
                       kVLSettingsPath);
        return false;
    }
    // Nothing is written that would not read again (the file would then stay as it was).
    const auto bytes = platform::serializePropertyList(Value(dictionary_), platform::PropertyListFormat::Xml);
    if (!folder_.valid() || bytes.empty() ||
        !platform::raised::writeFileAt(folder_.get(), kVLSettingsFileName, bytes, 0644,
                                       platform::raised::rootOwnerIfPrivileged())) {
        platform::logf(platform::LogLevel::Warning, "VLSettings saveSettings could not write %s", kVLSettingsPath);
        return false;
    }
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
