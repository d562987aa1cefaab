#include "portable-installer/DriveLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/core/Log.h"
#include "platform/core/Paths.h"
#include "portable-installer/DriveContent.h"
#include "portable-installer/DriveFiles.h"

std::string DriveLock::folder() {
    return platform::hostPath("~/Library/Caches/com.velmora.presenterlite.installer");
}

namespace {

std::atomic<std::size_t> recordWrites{0};

// Moves what stands at `name` in the private folder and is not this user's own regular file with one
// link (a link, a pipe, a folder, another account's file, a second link of a file, left while the
// folder was open to others) aside there, kept; false with the reason when it cannot.
bool keepAsideUnlessOwnFile(int place, const std::string& name, const char* what, std::string& why) {
    struct stat st {};
    if (::fstatat(place, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        (S_ISREG(st.st_mode) && portable_drive::ownEntry(st) && st.st_nlink == 1))
        return true;
    const auto aside = portable_drive::takeFreeName(name + ".aside-", [&](const std::string& free) {
        return portable_drive::renameNoReplace(place, name, free);
    });
    if (!aside) {
        why = "cannot move " + platform::raised::entryKindAt(place, name) + " of " +
              portable_drive::accountName(st.st_uid) + " out of the place of the drive's " + what + " " +
              DriveLock::folder() + "/" + name + ": " + std::strerror(errno);
        return false;
    }
    platform::logf(
        platform::LogLevel::Warning,
        "Drive %s: %s/%s was no file of this user's alone (it is %s of %s's); it is kept as %s/%s", what,
        DriveLock::folder().c_str(), name.c_str(), platform::raised::entryKindAt(place, *aside).c_str(),
        portable_drive::accountName(st.st_uid).c_str(), DriveLock::folder().c_str(), aside->c_str());
    return true;
}

constexpr const char* kDriveIdName = ".vorn-drive-id";

}  // namespace

std::string DriveLock::nameOf(int driveFd) {
    struct stat drive {};
    if (::fstat(driveFd, &drive) != 0) return {};
    const std::string byDevice = "drive-" + std::to_string(drive.st_dev) + "-" + std::to_string(drive.st_ino);
    // Only the user's own id file closed to others counts: another one could tie two drives' records.
    std::string refusal;
    const auto bytes = platform::raised::readOwnedFileAt(driveFd, kDriveIdName, 64, {::geteuid()}, &refusal);
    std::string id = bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    while (!id.empty() && id.back() == '\n') id.pop_back();
    if (id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string::npos)
        return "drive-" + id;
    // Nothing is written into a drive folder others may change (no copy goes there either).
    struct stat st {};
    if (portable_drive::othersMayRenameIn(drive)) return byDevice;
    const bool there = ::fstatat(driveFd, kDriveIdName, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!there && errno != ENOENT) return byDevice;
    // Another account's entry, or a folder, stays as it is; an unusable file of the user's (empty, too
    // long, a link, a pipe, open to others) is replaced.
    const std::string kind = there ? platform::raised::entryKindAt(driveFd, kDriveIdName) : std::string();
    if (there && (!portable_drive::ownEntry(st) || S_ISDIR(st.st_mode))) {
        platform::logf(platform::LogLevel::Warning,
                       "Drive id: %s at the top of the drive is %s of %s, no id of this user's; the drive is "
                       "named by its device and inode",
                       kDriveIdName, kind.c_str(), portable_drive::accountName(st.st_uid).c_str());
        return byDevice;
    }
    std::random_device random;
    char made[40];
    std::snprintf(made, sizeof made, "%08x%08x%08x%08x", static_cast<unsigned>(random()),
                  static_cast<unsigned>(random()), static_cast<unsigned>(random()),
                  static_cast<unsigned>(random()));
    const std::string text = std::string(made) + "\n";
    if (!platform::raised::writeFileAt(driveFd, kDriveIdName,
                                       std::vector<std::uint8_t>(text.begin(), text.end()), 0644))
        return byDevice;
    if (there)
        platform::logf(platform::LogLevel::Warning,
                       "Drive id: %s at the top of the drive was %s (%s); a new id replaces it", kDriveIdName,
                       kind.c_str(), refusal.empty() ? "no id" : refusal.c_str());
    return "drive-" + std::string(made);
}

std::size_t DriveLock::recordWritesForTesting() {
    return recordWrites.load();
}

std::shared_ptr<DriveLock> DriveLock::take(int driveFd, bool& busy, std::string& why) {
    busy = false;
    struct stat drive {};
    if (::fstat(driveFd, &drive) != 0) {
        why = std::string("cannot look at the drive's folder: ") + std::strerror(errno);
        return nullptr;
    }
    // In a folder only this user can reach: nobody else can hold the lock or swap its file.
    std::string refusal;
    portable_drive::UniqueFd place = platform::raised::openPrivateFolder(folder(), 0700, &refusal);
    if (!place.valid()) {
        why = "cannot use " + folder() + " for the drive's lock: " + refusal;
        return nullptr;
    }
    const std::string base = nameOf(driveFd);
    const std::string name = base + ".lock";
    // The folder is the user's alone now, but it may have been open to others once: what one left at
    // the lock's or the record's name is kept aside, never written, locked or removed.
    if (!keepAsideUnlessOwnFile(place.get(), name, "lock", why) ||
        !keepAsideUnlessOwnFile(place.get(), base + ".made", "record", why))
        return nullptr;
    struct stat st {};
    portable_drive::UniqueFd file(
        ::openat(place.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !portable_drive::ownEntry(st) || st.st_nlink != 1 ||
        ((st.st_mode & 077) != 0 && ::fchmod(file.get(), 0600) != 0)) {
        why = "cannot open the drive's lock " + folder() + "/" + name + ": " +
              std::strerror(file.valid() ? EINVAL : errno);
        return nullptr;
    }
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        busy = errno == EWOULDBLOCK;
        why = std::string("cannot take the drive's lock: ") + std::strerror(errno);
        return nullptr;
    }
    const int held = file.release();
    return std::shared_ptr<DriveLock>(new DriveLock(held, place.release(), drive.st_dev, drive.st_ino, base));
}

DriveLock::~DriveLock() {
    ::close(fd_);
    ::close(place_);
}

std::string DriveLock::readRecord(std::string& why) const {
    why.clear();
    const auto bytes = platform::raised::readOwnedFileAt(place_, recordName(), portable_drive::kRecordLimit,
                                                         {::geteuid()}, &why);
    if (!bytes) return {};
    return std::string(bytes->begin(), bytes->end());
}

bool DriveLock::writeRecord(const std::string& text) const {
    ++recordWrites;
    return platform::raised::writeFileAt(place_, recordName(),
                                         std::vector<std::uint8_t>(text.begin(), text.end()), 0600);
}
