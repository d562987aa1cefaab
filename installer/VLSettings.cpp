#include "installer/VLSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "installer/VLInstallTasks.h"
#include "platform/core/Log.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"

using platform::Value;

namespace {

std::unique_ptr<VLSettings> gSettings;
std::string gOwningUser;
std::function<void()> gFolderOpenedHook;
std::function<void()> gMovedAsideHook;
std::function<void()> gLookedHook;

constexpr const char* kVLSettingsFileName = "com.velmora.presenter.plist";
// The options folder's place: its name in the shared folder.
constexpr const char* kVLSettingsSharedFolder = "/Users/Shared";
constexpr const char* kVLSettingsFolderName = ".vornshrd";

// The installing user, whose folder an earlier installer made: it is taken over, another user's is not.
std::optional<platform::raised::Owner> owningUser() {
    if (gOwningUser.empty() || ::geteuid() != 0) return std::nullopt;
    return platform::raised::ownerOfUser(gOwningUser);
}

// A name beside the options folder no other account can guess: ".vornshrd.<kind>-<random>".
std::string unguessableName(const char* kind) {
    std::random_device random;
    char name[64];
    std::snprintf(name, sizeof name, "%s.%s-%08x", kVLSettingsFolderName, kind,
                  static_cast<unsigned>(random()));
    return name;
}

// In a shared folder open to all with the sticky bit only root can move another account's entry, and
// that account cannot move root's: there an entry in the options folder's place may be replaced.
bool rootMayReplaceEntries(int sharedFd) {
    struct stat shared {};
    return ::geteuid() == 0 && ::fstat(sharedFd, &shared) == 0 &&
           (shared.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
}

// What held the options folder's place, now under the private name `held`, is kept for its owner
// under a name of its own.
void keepAside(int sharedFd, const std::string& held, const struct stat& entry) {
    std::string aside = held;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = unguessableName("aside");
        if (::renameat2(sharedFd, held.c_str(), sharedFd, name.c_str(), RENAME_NOREPLACE) == 0) {
            aside = name;
            break;
        }
        if (errno != EEXIST) break;
    }
    platform::logf(platform::LogLevel::Warning,
                   "VLSettings initOnce moved %s, which belongs to user id %u, aside to %s/%s",
                   kVLSettingsFolder, static_cast<unsigned>(entry.st_uid), kVLSettingsSharedFolder,
                   aside.c_str());
}

// Puts a new folder of ours in the options folder's place. It is made under a private name, made
// root's and closed to others through its descriptor, and only then renamed into place: while
// `replaced` is none it takes the name only when nothing holds it (errno EEXIST otherwise); else
// it swaps places with the entry `replaced` describes in one step, and that entry is kept aside. The
// name is never free between the steps for another account to take.
platform::raised::UniqueFd placeNewFolder(int sharedFd, const struct stat* replaced) {
    std::string made;
    for (int attempt = 0; attempt < 16 && made.empty(); ++attempt) {
        const std::string name = unguessableName("new");
        if (::mkdirat(sharedFd, name.c_str(), 0700) == 0)
            made = name;
        else if (errno != EEXIST)
            break;
    }
    if (made.empty()) return {};
    platform::raised::UniqueFd folder = platform::raised::openDirectoryAt(sharedFd, made);
    const auto root = platform::raised::rootOwnerIfPrivileged();
    struct stat st {};
    bool ok = folder.valid() && ::fstat(folder.get(), &st) == 0 && st.st_uid == ::geteuid() &&
              (!root || ::fchown(folder.get(), root->uid, root->gid) == 0) &&
              ::fchmod(folder.get(), 0755) == 0 &&
              ::renameat2(sharedFd, made.c_str(), sharedFd, kVLSettingsFolderName,
                          replaced ? RENAME_EXCHANGE : RENAME_NOREPLACE) == 0;
    const int error = errno;
    if (!ok) {
        ::unlinkat(sharedFd, made.c_str(), AT_REMOVEDIR);
        errno = error;
        return {};
    }
    if (replaced) {
        if (gMovedAsideHook) gMovedAsideHook();
        keepAside(sharedFd, made, *replaced);
    }
    // The name must lead to the folder held (a shared folder without the sticky bit lets others move it).
    struct stat placed {};
    if (::fstatat(sharedFd, kVLSettingsFolderName, &placed, AT_SYMLINK_NOFOLLOW) != 0 ||
        placed.st_dev != st.st_dev || placed.st_ino != st.st_ino) {
        errno = EAGAIN;
        return {};
    }
    return folder;
}

// Entries in the options folder that are not the installer's own were left by another account
// while the folder was open to it (or was that account's): they go before anything is read, and
// what cannot be removed is set aside in a folder of root's alone.
void removeForeignEntries(int folderFd) {
    for (const auto& name : platform::raised::entryNames(folderFd).value_or(std::vector<std::string>{})) {
        struct stat st {};
        if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid == ::geteuid())
            continue;
        const bool removed = platform::raised::removeTreeAt(folderFd, name);
        platform::logf(platform::LogLevel::Warning,
                       "VLSettings initOnce %s %s/%s, which belongs to user id %u",
                       removed ? "removed" : "cannot remove", kVLSettingsFolder, name.c_str(),
                       static_cast<unsigned>(st.st_uid));
        if (!removed) VLSetAsideAt(folderFd, name, kVLSettingsFolder);
    }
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
    gMovedAsideHook = nullptr;
    gLookedHook = nullptr;
}

void VLSettings::setFolderOpenedHookForTesting(std::function<void()> hook) { gFolderOpenedHook = std::move(hook); }

void VLSettings::setMovedAsideHookForTesting(std::function<void()> hook) {
    gMovedAsideHook = std::move(hook);
}

void VLSettings::setLookedHookForTesting(std::function<void()> hook) {
    gLookedHook = std::move(hook);
}

VLSettings::VLSettings() = default;

// The folder sits in a folder every user can write to and belongs to root (the installer's own, or
// the installing user's from an earlier installer, taken over): it is opened once without following
// a link and changed only through that descriptor, and the file is read and written relative to it,
// so nothing swapped in between the steps is touched. A missing folder is made under a private name
// and renamed into place; another account's entry in its place is exchanged for such a folder in one
// step and kept aside, when the shared folder lets root do so (open to all with the sticky bit), and
// refused otherwise. Whatever another account left in the folder goes, and the file is read only
// when it is root's and closed to others, so nobody else's file is taken for the user's choice. The
// application, which runs as the user, only reads the file, with the same checks.
void VLSettings::initOnce() {
    const platform::raised::UniqueFd shared =
        platform::raised::makeAndOpenDirectory(platform::hostPath(kVLSettingsSharedFolder), 0755);
    const auto earlier = owningUser();
    auto foreign = [&](const struct stat& st) {
        return st.st_uid != ::geteuid() && !(earlier && st.st_uid == earlier->uid);
    };
    // Another account may take the name again and again: each round takes what it finds, a few
    // rounds, then the folder is refused.
    for (int round = 0; shared.valid() && !folder_.valid() && round < kFolderRounds; ++round) {
        struct stat entry {};
        const bool present = ::fstatat(shared.get(), kVLSettingsFolderName, &entry, AT_SYMLINK_NOFOLLOW) == 0;
        const int lookError = errno;
        if (gLookedHook) gLookedHook();
        errno = lookError;
        if (!present) {
            if (errno != ENOENT) break;
            folder_ = placeNewFolder(shared.get(), nullptr);
            if (!folder_.valid() && errno != EEXIST) break;
        } else if (S_ISDIR(entry.st_mode) && !foreign(entry)) {
            platform::raised::UniqueFd found =
                platform::raised::openDirectoryAt(shared.get(), kVLSettingsFolderName);
            struct stat opened {};
            if (found.valid() && ::fstat(found.get(), &opened) == 0 && opened.st_dev == entry.st_dev &&
                opened.st_ino == entry.st_ino)
                folder_ = std::move(found);
        } else if (rootMayReplaceEntries(shared.get())) {
            folder_ = placeNewFolder(shared.get(), &entry);
            if (!folder_.valid() && errno != ENOENT) break;
        } else {
            break;
        }
    }
    if (!folder_.valid()) {
        platform::logf(
            platform::LogLevel::Warning,
            "VLSettings initOnce cannot use %s (another user's, not a folder, or it cannot be made)",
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
    removeForeignEntries(folder_.get());
    // A FIFO, device or link in the file's place, an oversized file, or one another account may have
    // written, reads as no file: the user is asked.
    std::string why;
    const auto bytes = platform::raised::readOwnedFileAt(folder_.get(), kVLSettingsFileName, kMaximumFileSize,
                                                         {static_cast<unsigned>(::geteuid())}, &why);
    if (!bytes) {
        if (!why.empty())
            platform::logf(platform::LogLevel::Warning, "VLSettings initOnce takes no choice from %s: %s",
                           kVLSettingsPath, why.c_str());
        return;
    }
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
