#include "portable-installer/DriveCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "platform/core/Dispatch.h"
#include "platform/core/Log.h"
#include "platform/core/Timer.h"
#include "platform/volumes/Volumes.h"
#include "portable-installer/CommonSettings.h"
#include "portable-installer/DriveContent.h"
#include "portable-installer/DriveFiles.h"
#include "portable-installer/PortablePackages.h"

namespace fs = std::filesystem;

namespace portable_drive {

// What the stages of one copy share: the drive's folder and its record, what is installed, the
// previous copy and the new copy's folder.
struct CopyState {
    // The copy's path, its folder on the drive and its name there, and its working names, drawn anew
    // for each run: ".<name>.incoming-<random>" for the new copy's folder, ".<name>.previous-<random>"
    // for the previous copy while the new one takes its place, ".<name>.leftover-<random>" for what is
    // in the way and kept.
    fs::path target;
    std::string drivePath, name, copyNames, stagingPrefix, asidePrefix, leftoverPrefix;

    // The drive's folder, held from the start (a link in its place is not followed), the lock that
    // keeps other runs off it, and the record of what this user's runs made there.
    UniqueFd drive;
    struct stat driveStat {};
    std::shared_ptr<DriveLock> driveLock;
    std::optional<MadeOnDrive> record;
    bool foldersMove = true;  // false where the driver loses what a folder holds when it moves it

    // What is installed: the package's files, the files earlier runs installed and the copy's
    // manifest names, and what this run installs.
    UniqueFd source;
    Digests block;
    TreeContent package;
    InstalledFiles installed, thisRun;
    PartPlaces places;               // where the installer writes files under part names
    std::set<std::string> replaced;  // paths whose file this run writes anew whatever it held
    std::optional<std::vector<std::uint8_t>> settings;  // the new copy's settings document, if any

    // The previous copy (the swap): held from here on, and what of it is the user's.
    UniqueFd previous;
    struct stat previousStat {};
    std::string notReplaced;              // why the entry at the copy's name is kept rather than removed
    std::vector<std::string> usersFiles;  // the files of the user's in the previous copy, carried over
    std::uint64_t usersBytes = 0;
    bool changedSettings = false;  // a plain installation finds a settings document the user changed
    std::vector<std::string> carried;

    // The new copy's folder: its name while it is this run's to remove, its stat as made, what it
    // holds once complete.
    std::string stagingName;
    struct stat made {};
    UniqueFd staging;
    std::optional<EntryIdentity> stagingId;
    TreeContent newCopy;
    std::string aside;       // the previous copy's working name while the new copy takes its place
    bool exchanged = false;  // the new copy and the previous one exchanged their names at once
};

// One copy to the drive, as its stages: the drive's folder and its lock; what is installed and what
// is the user's; the sweep of what earlier runs left; then either the update in place (where folders
// cannot move) or the room, the working folder, the carry of what the user keeps and the swap.
class CopyRun : private CopyState {
  public:
    explicit CopyRun(CopyBundle& bundle) : bundle_(bundle), walk{bundle.stop_, bundle.copiedBytes_, {}} {}

    std::string run() {
        target = bundle_.targetPath_;
        drivePath = target.parent_path().string();
        name = target.filename().string();
        copyNames = "." + name + ".";
        stagingPrefix = copyNames + "incoming-";
        asidePrefix = copyNames + "previous-";
        leftoverPrefix = copyNames + "leftover-";
        bundle_.copiedBytes_ = 0;
        bundle_.driveTooSmall_ = false;
        {
            std::lock_guard lock(bundle_.mutex_);
            bundle_.obstacle_ = {};
            bundle_.keptAside_.clear();
        }
        const std::string unlisted = openSource();
        if (!openDrive()) return failure_;
        putBackPreviousCopy();
        if (!unlisted.empty()) return fail(unlisted), failure_;
        learnWhatIsInstalled();
        sweepEarlierRuns();
        chooseSettings();
        if (!foldersMove) {
            if (!updateInPlace()) return failure_;
            return {};
        }
        if (!judgePreviousCopy() || !checkPreviousCopyWalkable() ||
            !roomFor(roomForNewCopy(source.get(), drive.get(), previous.valid() ? previous.get() : -1) +
                     usersBytes) ||
            !makeWorkingFolder() || !fillNewCopy() || !completeNewCopy() || !swapIn())
            return failure_;
        removePreviousCopy();
        keepBundles(staging.get());
        return {};
    }

  private:
    // The packages' folder, held from here on; why it cannot be listed, empty when it can. Such a
    // run ends before anything is removed from the drive (a previous copy a cut swap left aside is
    // put back first, so the drive keeps a working copy).
    std::string openSource() {
        source = raised::openDirectory(bundle_.sourcePath_);
        if (source.valid() && raised::entryNames(source.get())) return {};
        return "cannot list " + bundle_.sourcePath_ + ": " + std::strerror(errno);
    }

    // The drive's folder, held from here on; refused where others may rename in it; this user's lock
    // on it; leaves the record of what earlier runs made there.
    bool openDrive() {
        drive = raised::openDirectory(drivePath);
        if (!drive.valid() || ::fstat(drive.get(), &driveStat) != 0)
            return fail("cannot open the drive's folder " + drivePath + ": " + std::strerror(errno));
        // Where another account may rename the user's folders, any of them could stand under the
        // copy's names: nothing is installed there (as nothing is started from there).
        if (othersMayRenameIn(driveStat)) {
            obstruct([&](CopyObstacle& o) { o.openDriveFolder = drivePath; });
            return fail(
                "other users may write to the drive's folder " + drivePath +
                " (it is not this user's, or open to others without the sticky bit); nothing is installed");
        }
        // One installation at a time on a drive: two would take each other's new copy and settings.
        // The lock is this user's alone and held until the copy ends (or, taken by the caller, its run).
        driveLock = std::exchange(bundle_.heldLock_, nullptr);
        if (!driveLock || !driveLock->covers(driveStat.st_dev, driveStat.st_ino)) {
            bool busy = false;
            std::string why;
            driveLock = DriveLock::take(drive.get(), busy, why);
            if (!driveLock && busy) {
                obstruct([](CopyObstacle& o) { o.driveBusy = true; });
                return fail("another installation runs on the drive " + drivePath);
            }
            if (!driveLock) {
                obstruct([](CopyObstacle& o) { o.lockFolder = DriveLock::folder(); });
                return fail(why);
            }
        }
        if (walk.stopped()) return fail(walk.failure);
        record.emplace(*driveLock, name);
        return true;
    }

    // What may go from the drive is what the installer put there: the files earlier runs installed
    // (recorded with their size and SHA-256) and those of this package. A settings document that a
    // plain installation or an export writes anew replaces the one at its place. Leaves `package`,
    // `thisRun`, `installed`, `replaced` and `places`.
    void learnWhatIsInstalled() {
        installed = record->installed();
        for (const auto& entry : raised::entryNames(source.get()).value_or(std::vector<std::string>{}))
            if (!hidden(entry)) readTree(source.get(), entry, false, package, block);
        for (const auto& [path, content] : package.files) thisRun.insert(installedKey(path, content));
        installed.insert(thisRun.begin(), thisRun.end());
        // What the copy's manifest names travels with the drive: a run on another computer, without
        // this user's record, knows the earlier version's files by it.
        addManifest(drive.get(), name, bundle_.targetPath_, installed);
        if (bundle_.options_.mode != PortableInstallMode::Update) replaced.insert(kSettingsPath);
        // Parts are written beside the files the installer puts into a copy: elsewhere a file under a
        // part name is the user's.
        for (const auto& key : installed) places.addFolderOf(key.substr(key.find(' ') + 66));
    }

    // A previous copy that a cut-short swap left aside goes back to its place first, so that a failing
    // copy leaves it working and an update keeps its settings: the one this user's runs recorded, or,
    // where nothing stands at the copy's name and no record names one (a run from another home), the
    // user's own closed folder under the previous copy's working name that holds a manifest. Leaves
    // the record without the entries found gone.
    void putBackPreviousCopy() {
        struct stat st {};
        bool copyThere =
            ::fstatat(drive.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
        foldersMove = movesFoldersWhole(drive.get());
        std::vector<std::string> gone;
        auto putBack = [&](const std::string& entry) {
            if (!foldersMove || copyThere || entry.rfind(asidePrefix, 0) != 0 || !ownClosedFolder(entry) ||
                !renameNoReplace(drive.get(), entry, name))
                return false;
            if (const auto id = ownIdentityAt(drive.get(), name)) record->put(name, *id);
            gone.push_back(entry);
            copyThere = true;
            platform::logf(platform::LogLevel::Warning,
                           "Copy to the drive: the previous copy left aside as %s/%s is back at %s",
                           drivePath.c_str(), entry.c_str(), bundle_.targetPath_.c_str());
            return true;
        };
        for (const auto& entry : record->names()) {
            if (entry == name) continue;
            if (::fstatat(drive.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
                gone.push_back(entry);
            else
                putBack(entry);
        }
        if (!copyThere) {
            auto entries = raised::entryNames(drive.get()).value_or(std::vector<std::string>{});
            std::sort(entries.begin(), entries.end());
            for (const auto& entry : entries) {
                const UniqueFd folder(::openat(drive.get(), entry.c_str(), kFolderFlags));
                if (entry.rfind(asidePrefix, 0) == 0 && folder.valid() &&
                    ::fstatat(folder.get(), kManifestName, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISREG(st.st_mode) && ownEntry(st) && putBack(entry))
                    break;
            }
        }
        record->drop(gone);
    }

    // What earlier runs left beside the copy under its names goes when it holds only what the
    // installer put there (by the record, this package, the copy's manifest or its own), parts runs
    // cut short left, and copies of what the copy at the name holds, whatever its device, inode or
    // birth time; one line names each folder that goes, and why. Nothing else is removed: what stands
    // under the copy's names otherwise (files of the user's, a neighbour's entries, the user's own
    // folder a neighbour renamed there) stays, and one line names it. Leaves the run's digests of
    // what stays, forgotten only when something went (a new file may get a removed one's inode).
    void sweepEarlierRuns() {
        std::vector<std::string> kept, gone;
        // A file of a working folder identical to the file the copy at the copy's name holds for it,
        // at its path or where a run moved it (the settings document the user changed, kept beside the
        // new one), is a copy of that one (a run cut short while it carried the user's files, or once
        // the previous copy left the name), not the user's only one. A run writes parts beside every
        // file it carries from there, and the settings documents an update keeps at their places.
        std::optional<TreeContent> copyAtName;
        PartPlaces placesHere = places;
        // A settings document there is replaced by nothing: it goes only as the installer wrote it.
        const std::set<std::string> noneReplaced;
        for (const auto& entry : raised::entryNames(drive.get()).value_or(std::vector<std::string>{})) {
            if (entry.rfind(copyNames, 0) != 0) continue;
            if (!copyAtName) {
                copyAtName.emplace();
                if (ownClosedFolder(name)) readTree(drive.get(), name, true, *copyAtName, block);
                for (const auto& [path, content] : copyAtName->files) {
                    placesHere.addFolderOf(path);
                    if (path.substr(path.rfind('/') + 1) == "settings.json")
                        placesHere.documents.insert(path);
                }
            }
            InstalledFiles installedHere = installed;
            const std::string shown = drivePath + "/" + entry;
            if (ownClosedFolder(entry)) addManifest(drive.get(), entry, shown, installedHere);
            const auto judged =
                judgeFolder(entry, &copyAtName->files, noneReplaced, placesHere, installedHere);
            if (!judged.removable || !raised::removeTreeAt(drive.get(), entry)) {
                kept.push_back(entry);
                continue;
            }
            gone.push_back(entry);
            platform::logf(
                platform::LogLevel::Warning,
                "Copy to the drive: %s is removed: it holds only files the installer put there and "
                "copies of what %s holds%s%s",
                shown.c_str(), bundle_.targetPath_.c_str(),
                judged.parts.empty() ? "" : ", with parts of files that runs cut short were writing: ",
                someNames(judged.parts).c_str());
        }
        // The entries gone are dropped from the record at once, in one write however many they are.
        record->drop(gone);
        if (!gone.empty()) block.known.clear();
        if (!kept.empty())
            platform::logf(
                platform::LogLevel::Warning,
                "Copy to the drive: what stands beside the copy under its names and holds more "
                "than the installer put there, or cannot be removed whole, is kept in %s (%zu): %s",
                drivePath.c_str(), kept.size(), someNames(kept).c_str());
    }

    // The new copy's settings document: a plain installation's or an export's (an update keeps the
    // one the copy has, wherever it is). Leaves `settings`.
    void chooseSettings() {
        const auto& options = bundle_.options_;
        if (options.mode == PortableInstallMode::Plain)
            settings = portablePlainSettingsDocument(options.analyticsOn);
        else if (options.mode == PortableInstallMode::Export && options.presenterSettings)
            settings = portableExportSettingsDocument(*options.presenterSettings);
    }

    // Where folders cannot move, the copy is made and updated in place, file by file: each new file
    // is written under a part name and renamed over the old one, the settings document an update
    // keeps never leaves its place, and the earlier version's files go only once every new one is in
    // place. Whatever stops the run leaves a copy whose every file is whole, which the next run
    // finishes.
    bool updateInPlace() {
        TreeContent previousTree;
        struct stat st {};
        const bool there =
            ::fstatat(drive.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
        if (there && !judgeCopyInPlace(previousTree)) return false;
        auto same = [&](const std::string& path) {
            const auto old = previousTree.files.find(path), now = package.files.find(path);
            return old != previousTree.files.end() && now != package.files.end() &&
                   old->second.size == now->second.size && old->second.hash == now->second.hash;
        };
        if (!roomFor(roomInPlace(same))) return false;
        if (!there && ::mkdirat(drive.get(), name.c_str(), 0755) != 0)
            return fail("cannot make the copy's folder " + bundle_.targetPath_ + ": " + std::strerror(errno));
        UniqueFd copy(::openat(drive.get(), name.c_str(), kFolderFlags));
        if (!copy.valid() || ::fstat(copy.get(), &made) != 0 || made.st_dev != driveStat.st_dev ||
            !ownEntry(made))
            return fail("cannot open the copy's folder " + bundle_.targetPath_ + ": " + std::strerror(errno));
        // A copy made by this run goes again when the run fails; one that was there stays.
        if (!there) stagingName = name;
        const auto copyId = ownIdentityAt(drive.get(), name);
        // While it changes, the copy's manifest names the earlier version's files and the new ones.
        InstalledFiles during = thisRun;
        for (const auto& [path, content] : previousTree.files)
            if (installed.count(installedKey(path, content))) during.insert(installedKey(path, content));
        const auto duringManifest = writeManifest(copy.get(), during);
        if (duringManifest) thisRun.insert(*duringManifest);
        record->addInstalled(thisRun);
        if (!duringManifest || !copyId || !record->put(name, *copyId))
            return fail("cannot record what is installed into " + bundle_.targetPath_ + ": " +
                        std::strerror(errno));
        // The parts runs cut short left go first: they hold room the new parts need.
        std::vector<WrittenPart> written, left;
        for (const auto& part : installersParts(previousTree, places))
            left.push_back({part, part.substr(part.rfind('/') + 1)});
        removeParts(copy.get(), left, true);
        const InPlace inPlace{bundle_.targetPath_, same, &written};
        const bool whole =
            copyFolderContent(source.get(), copy.get(), walk, bundle_.targetPath_, true, false, &inPlace);
        if (!whole || walk.stopped() || !renameParts(copy.get(), written)) {
            removeParts(copy.get(), written);
            return fail(walk.failure);
        }
        if (!writeSettingsInPlace(copy.get(), previousTree)) return false;
        if (walk.stopped()) return fail(walk.failure);
        removeEarlierFiles(copy.get(), previousTree);
        const auto manifest = writeManifest(copy.get(), thisRun);
        if (manifest) thisRun.insert(*manifest);
        record->addInstalled(thisRun);
        if (!manifest || !record->put(name, *copyId))
            platform::logf(
                platform::LogLevel::Warning,
                "Copy to the drive: what is installed into %s is not all recorded; a later run keeps "
                "what it cannot tell for the installer's",
                bundle_.targetPath_.c_str());
        stagingName.clear();
        if (!raised::setModeWhereKept(copy.get(), 0755))
            return fail("cannot open the copy's folder " + bundle_.targetPath_ +
                        " to reading: " + std::strerror(errno));
        keepBundles(copy.get());
        return true;
    }

    // Only the user's own folder closed to others that holds files of the installer's (or parts its
    // runs left) is updated in place, and only when no file of the user's stands at a path the package
    // writes; anything else at the name stops the run untouched. `previousTree` gets what it holds.
    bool judgeCopyInPlace(TreeContent& previousTree) {
        std::vector<std::string> own;
        bool ours = false;
        if (ownClosedFolder(name)) {
            readTree(drive.get(), name, true, previousTree, block);
            ours = !installersParts(previousTree, places).empty();
            if (!previousTree.whole) own.push_back("...");
            for (const auto& [path, content] : previousTree.files) {
                const bool installedFile = installed.count(installedKey(path, content)) != 0;
                ours = ours || installedFile;
                if (!installedFile && package.files.count(path)) own.push_back(path);
            }
            for (const auto& other : previousTree.others)
                if (package.files.count(other)) own.push_back(other);
        }
        if (ours && own.empty()) return true;
        obstruct([&](CopyObstacle& o) { o.folder = bundle_.targetPath_; });
        return fail(
            "cannot update " + bundle_.targetPath_ +
            " in place (the drive's driver loses what a folder holds when it moves it): " +
            (ours ? "files of the user's stand where the new copy puts its own (" + someNames(own) + ")"
                  : std::string("it holds nothing the installer put there")));
    }

    // Every changed file is written whole beside the old one before any is renamed over it: the most
    // the drive holds at once beyond the copy is every changed file's new length, then the settings.
    std::uint64_t roomInPlace(const std::function<bool(const std::string&)>& same) {
        std::uint64_t parts = settings ? settings->size() : 0;
        for (const auto& [path, content] : package.files)
            if (!same(path)) parts += content.size;
        return parts;
    }

    // The folder the file at `path` below `copy` lies in; invalid when it is missing.
    static UniqueFd folderOfPath(int copy, const std::string& path) {
        const auto slash = path.rfind('/');
        return folderBelow(copy, slash == std::string::npos ? "" : path.substr(0, slash), false);
    }

    // Renames each part written over the file at its path, once all are written: whatever stops the
    // run before leaves the earlier version whole. False with the failure told.
    bool renameParts(int copy, std::vector<WrittenPart>& written) {
        while (!written.empty()) {
            const auto& [path, part] = written.back();
            const UniqueFd folder = folderOfPath(copy, path);
            const std::string file = path.substr(path.rfind('/') + 1);
            if (!folder.valid() || ::renameat(folder.get(), part.c_str(), folder.get(), file.c_str()) != 0)
                return walk.fail("cannot put " + bundle_.targetPath_ + "/" + path + " in place", errno);
            written.pop_back();
        }
        return true;
    }

    // Removes parts: those this run wrote and did not rename, or those runs cut short left (named in
    // a line; a part is never the user's).
    void removeParts(int copy, const std::vector<WrittenPart>& parts, bool leftByEarlierRuns = false) {
        std::vector<std::string> removed;
        for (const auto& [path, part] : parts) {
            const UniqueFd folder = folderOfPath(copy, path);
            if (folder.valid() && ::unlinkat(folder.get(), part.c_str(), 0) == 0 && leftByEarlierRuns)
                removed.push_back(path);
        }
        if (!removed.empty())
            platform::logf(
                platform::LogLevel::Warning,
                "Copy to the drive: %zu parts of files that runs cut short were writing are removed "
                "from %s: %s",
                removed.size(), bundle_.targetPath_.c_str(), someNames(removed).c_str());
    }

    // The settings document a plain installation or an export writes into the copy in place; one the
    // user changed is kept beside it.
    bool writeSettingsInPlace(int copy, const TreeContent& previousTree) {
        if (!settings) return true;
        UniqueFd software = raised::openDirectoryAt(copy, "Software", 0755);
        const auto old = previousTree.files.find(kSettingsPath);
        if (software.valid() && old != previousTree.files.end() &&
            !installed.count(installedKey(old->first, old->second)) &&
            ::renameat(software.get(), "settings.json", software.get(), "settings.json.previous") == 0)
            platform::logf(platform::LogLevel::Warning,
                           "Copy to the drive: the settings document the user changed is kept as %s/%s",
                           bundle_.targetPath_.c_str(), kKeptSettingsPath);
        if (!software.valid() || !raised::writeFileAt(software.get(), "settings.json", *settings, 0644)) {
            walk.fail("cannot write the settings document", errno);
            return fail(walk.failure);
        }
        thisRun.insert(installedKey(kSettingsPath, contentOfBytes(*settings)));
        return true;
    }

    // Every new file is in place: the earlier version's files go (what the user changed stays), and
    // the folders left empty. An earlier file that cannot go stays named in the manifest and the
    // record, for a later run.
    void removeEarlierFiles(int copy, const TreeContent& previousTree) {
        std::vector<std::string> goes, stays;
        for (const auto& [path, content] : previousTree.files)
            if (!package.files.count(path) && path != kSettingsPath && path != kManifestName &&
                installed.count(installedKey(path, content)))
                goes.push_back(path);
        for (const auto& path : goes) {
            bool removed = false;
            for (std::string at = path;;) {
                const auto slash = at.rfind('/');
                const UniqueFd folder =
                    folderBelow(copy, slash == std::string::npos ? "" : at.substr(0, slash), false);
                const std::string entry = at.substr(slash == std::string::npos ? 0 : slash + 1);
                if (!folder.valid() ||
                    ::unlinkat(folder.get(), entry.c_str(), at == path ? 0 : AT_REMOVEDIR) != 0)
                    break;
                removed = removed || at == path;
                if (slash == std::string::npos) break;
                at.erase(slash);
            }
            const auto file = previousTree.files.find(path);
            if (!removed && file != previousTree.files.end()) {
                thisRun.insert(installedKey(path, file->second));
                stays.push_back(path);
            }
        }
        if (!stays.empty())
            platform::logf(
                platform::LogLevel::Warning,
                "Copy to the drive: %zu files of the earlier version cannot be removed from %s (%s); "
                "the manifest names them still, and a later run removes them",
                stays.size(), bundle_.targetPath_.c_str(), someNames(stays).c_str());
    }

    // The previous copy, held from here on: only this user's own folder closed to others is one. A
    // link, a file or another account's folder in its place passes nothing on; another account's goes
    // out of the way at once (it is never the user's to keep working). Leaves `previous` and
    // `previousStat`, `notReplaced` when the entry there is no previous copy, and what
    // findUsersFiles leaves.
    bool judgePreviousCopy() {
        if (::fstatat(drive.get(), name.c_str(), &previousStat, AT_SYMLINK_NOFOLLOW) != 0) return true;
        struct stat opened {};
        if (!ownEntry(previousStat))
            return keepAside(previousStat, "belongs to " + accountName(previousStat.st_uid));
        if (!S_ISDIR(previousStat.st_mode)) {
            notReplaced = "is no folder but a link or a file, and nothing is kept from it";
            return true;
        }
        previous = UniqueFd(::openat(drive.get(), name.c_str(), kFolderFlags));
        if (!previous.valid() || ::fstat(previous.get(), &opened) != 0)
            return fail("cannot open the previous copy " + bundle_.targetPath_ + ": " + std::strerror(errno));
        if (!ownEntry(opened) || (opened.st_mode & 022) != 0 || !sameEntry(opened, previousStat)) {
            notReplaced = "is open to others, and nothing is kept from it in the new copy";
            previous = UniqueFd();
            return true;
        }
        findUsersFiles();
        return true;
    }

    // A copy is what holds files the installer put there: its other files are the user's and come
    // along into the new copy. A folder without any is the user's own, kept whole. Leaves
    // `usersFiles`, `usersBytes` and `changedSettings`.
    void findUsersFiles() {
        TreeContent tree;
        readTree(drive.get(), name, true, tree, block);
        bool holdsInstalled = false;
        for (const auto& [path, content] : tree.files) {
            if (tree.parts.count(path) && places.holds(path)) continue;  // goes with the previous copy
            if (installed.count(installedKey(path, content))) {
                holdsInstalled = true;
            } else if (path == kSettingsPath && replaced.count(path)) {
                changedSettings = true;
            } else if (!replaced.count(path) && !hidden(path.substr(0, path.find('/'))) && !inBundle(path) &&
                       !(bundle_.options_.mode == PortableInstallMode::Update &&
                         path.substr(path.rfind('/') + 1) == "settings.json")) {
                usersFiles.push_back(path);
                // The room a copy takes: a sparse file's data only, where the drive keeps holes.
                const auto slash = path.rfind('/');
                const UniqueFd folder = folderBelow(
                    previous.get(), slash == std::string::npos ? "" : path.substr(0, slash), false);
                usersBytes += folder.valid() ? raised::dataBytesAt(folder.get(), path.substr(slash + 1),
                                                                   raised::targetWritesHoles(drive.get()))
                                             : content.size;
            }
        }
        if (!holdsInstalled && !entriesOfTheirOwn(tree, installed, nullptr, replaced, places).empty()) {
            notReplaced = "holds nothing the installer put there";
            usersFiles.clear();
            usersBytes = 0;
        }
    }

    // What the copy carries over from the previous copy is walked through before anything is
    // written: a tree no walk goes through whole fails the copy here, and names the folder.
    bool checkPreviousCopyWalkable() {
        if (!previous.valid()) return true;
        std::string failure;
        const std::string entry =
            entryNotWalkable(previous.get(), bundle_.options_.mode == PortableInstallMode::Update, failure);
        if (entry.empty()) return true;
        obstruct([&](CopyObstacle& o) { o.folder = bundle_.targetPath_ + "/" + entry; });
        return fail("cannot keep " + bundle_.targetPath_ + "/" + entry + ": " + failure);
    }

    // The new copy's folder is made fresh, closed to others until it is complete, under a name nobody
    // could plant ahead, recorded before it fills and held by its descriptor: whatever later takes its
    // name receives nothing. Leaves `stagingName`, `staging`, `made` and `stagingId`.
    bool makeWorkingFolder() {
        const auto madeName = takeFreeName(stagingPrefix, [&](const std::string& free) {
            return ::mkdirat(drive.get(), free.c_str(), 0700) == 0;
        });
        if (!madeName)
            return fail("cannot make the new copy's folder in " + drivePath + ": " + std::strerror(errno));
        const std::string shownStaging = drivePath + "/" + *madeName;
        staging = UniqueFd(::openat(drive.get(), madeName->c_str(), kFolderFlags));
        if (!staging.valid() || ::fstat(staging.get(), &made) != 0 || made.st_dev != driveStat.st_dev ||
            !ownEntry(made))
            return fail("the new copy's folder " + shownStaging + " was replaced as it was made");
        stagingName = *madeName;
        stagingId = ownIdentityAt(drive.get(), stagingName);
        if (!stagingId || stagingId->inode != made.st_ino)
            return fail("the new copy's folder " + shownStaging + " was replaced as it was made");
        if (!record->put(stagingName, *stagingId))
            return fail("cannot record the new copy's folder in " + DriveLock::folder());
        return true;
    }

    // The package's files, then what the previous copy passes on: its hidden entries, the settings
    // an update keeps, the user's files, and a settings document the user changed kept beside the
    // new one. Leaves `carried`, and lets go of `previous`.
    bool fillNewCopy() {
        const std::string shownStaging = drivePath + "/" + stagingName;
        if (!copyFolderContent(source.get(), staging.get(), walk, shownStaging, true, false))
            return fail(walk.failure);
        if (previous.valid() &&
            !carryOver(previous.get(), staging.get(), bundle_.options_.mode == PortableInstallMode::Update,
                       walk, bundle_.targetPath_,
                       [&](const std::string& entry) { return places.holds(entry); }))
            return fail(walk.failure);
        if (previous.valid() && notReplaced.empty() &&
            !carryFiles(previous.get(), staging.get(), usersFiles, walk, bundle_.targetPath_, carried))
            return fail(walk.failure);
        if (previous.valid() && notReplaced.empty() && changedSettings) {
            const UniqueFd from = folderBelow(previous.get(), "Software", false);
            const UniqueFd to = folderBelow(staging.get(), "Software", true);
            const auto bytes = from.valid()
                                   ? raised::readRegularFileAt(from.get(), "settings.json", kSettingsLimit)
                                   : std::nullopt;
            if (!bytes || !to.valid() ||
                !raised::writeFileAt(to.get(), "settings.json.previous", *bytes, 0644)) {
                walk.fail("cannot keep " + bundle_.targetPath_ + "/Software/settings.json",
                          errno ? errno : EFBIG);
                return fail(walk.failure);
            }
            platform::logf(platform::LogLevel::Warning,
                           "Copy to the drive: the settings document the user changed is kept as %s/%s",
                           bundle_.targetPath_.c_str(), kKeptSettingsPath);
        }
        previous = UniqueFd();
        return true;
    }

    // The new copy's settings document and its manifest; what it holds is read (the previous copy's
    // files are compared with it before it goes) and it opens to reading. Leaves `newCopy`, and
    // `thisRun` and `installed` with the settings document and the manifest.
    bool completeNewCopy() {
        const std::string shownStaging = drivePath + "/" + stagingName;
        if (settings) {
            UniqueFd software = raised::openDirectoryAt(staging.get(), "Software", 0755);
            if (!software.valid() || !raised::writeFileAt(software.get(), "settings.json", *settings, 0644)) {
                walk.fail("cannot write the settings document", errno);
                return fail(walk.failure);
            }
            bundle_.copiedBytes_ += settings->size();
            thisRun.insert(installedKey(kSettingsPath, contentOfBytes(*settings)));
        }
        // The manifest of what the new copy's own files are, which travels with it.
        if (const auto manifest = writeManifest(staging.get(), thisRun))
            thisRun.insert(*manifest);
        else
            return fail("cannot write the manifest of " + shownStaging + ": " + std::strerror(errno));
        if (walk.stopped()) return fail(walk.failure);
        readTree(drive.get(), stagingName, true, newCopy, block);
        record->addInstalled(thisRun);
        installed.insert(thisRun.begin(), thisRun.end());
        if (!raised::setModeWhereKept(staging.get(), 0755))
            return fail("cannot open the new copy's folder " + shownStaging +
                        " to reading: " + std::strerror(errno));
        return true;
    }

    // The new copy is complete: only now does the previous one step aside, and only when the folder
    // under the new copy's name is still the one made, on a drive still at its place. Only the
    // previous copy, still the folder looked at, is replaced; anything else at the copy's name is
    // kept whole out of the way. Leaves `aside`, the previous copy's working name, and `exchanged`.
    bool swapIn() {
        UniqueFd driveNow = raised::openDirectory(drivePath);
        struct stat driveNowStat {};
        struct stat st {};
        if (!driveNow.valid() || ::fstat(driveNow.get(), &driveNowStat) != 0 ||
            !sameEntry(driveNowStat, driveStat))
            return fail("the drive's folder " + drivePath + " is gone");
        if (::fstatat(drive.get(), stagingName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !sameEntry(st, made))
            return fail("the new copy's folder " + drivePath + "/" + stagingName +
                        " was replaced while it filled");
        if (::fstatat(drive.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            const auto previousId = ownIdentityAt(drive.get(), name);
            if (!notReplaced.empty() || !sameEntry(st, previousStat) || !previousId) {
                if (!keepAside(st, notReplaced.empty() ? "was put there during the copy" : notReplaced))
                    return false;
            } else if (!exchangeCopies(*previousId) && !movePreviousCopyAside(*previousId)) {
                return false;
            }
        }
        if (const auto hook = copyHooks().swap.get(); hook && !aside.empty()) hook();
        if (!exchanged && !renameNoReplace(drive.get(), stagingName, name)) {
            const int error = errno;
            if (!aside.empty() && renameNoReplace(drive.get(), aside, name)) record->drop(aside);
            return fail("cannot put the new copy in place: " + std::string(std::strerror(error)));
        }
        // The new copy is recorded under its name; the previous one goes (it stays recorded, for a
        // later run, when it cannot go whole).
        if (!record->put(name, *stagingId))
            platform::logf(
                platform::LogLevel::Warning,
                "Copy to the drive: %s is not recorded; a later run keeps it whole rather than remove it",
                bundle_.targetPath_.c_str());
        if (aside != stagingName) record->drop(stagingName);  // unless the previous copy stayed there
        stagingName.clear();
        if (!carried.empty())
            platform::logf(
                platform::LogLevel::Warning,
                "Copy to the drive: %zu files of the user's in the previous copy are carried into the "
                "new copy %s: %s",
                carried.size(), bundle_.targetPath_.c_str(), someNames(carried).c_str());
        return true;
    }

    // Where the file system exchanges two names at once, the new copy and the previous one trade
    // places, and the copy's name never stands empty; the previous copy then goes on from the new
    // copy's working name to one of its own kind, as after a swap in two renames (where that rename
    // fails it stays there, recorded). False where names cannot be exchanged (FUSE drivers answer
    // EINVAL).
    bool exchangeCopies(const EntryIdentity& previousId) {
        if (noReplaceRefused() ||
            ::renameat2(drive.get(), stagingName.c_str(), drive.get(), name.c_str(), RENAME_EXCHANGE) != 0)
            return false;
        exchanged = true;
        record->put(stagingName, previousId);
        const auto taken = recordedAside(stagingName, previousId);
        aside = taken ? *taken : stagingName;
        return true;
    }

    // Elsewhere the previous copy goes to a working name first.
    bool movePreviousCopyAside(const EntryIdentity& previousId) {
        if (const auto taken = recordedAside(name, previousId)) {
            aside = *taken;
            return true;
        }
        const int error = errno;
        obstruct([&](CopyObstacle& o) {
            if (o.folder.empty()) o.folder = bundle_.targetPath_;
        });
        return fail("cannot move the previous copy aside: " + std::string(std::strerror(error)));
    }

    // Renames the previous copy at `from` to a new working name of its kind, recorded first: a run cut
    // short after the rename still finds it. The name, or none with errno.
    std::optional<std::string> recordedAside(const std::string& from, const EntryIdentity& previousId) {
        return takeFreeName(asidePrefix, [&](const std::string& free) {
            if (!record->put(free, previousId)) {
                errno = EIO;
                return false;
            }
            if (renameNoReplace(drive.get(), from, free)) return true;
            const int error = errno;
            record->drop(free);
            errno = error;
            return false;
        });
    }

    // The previous copy goes when it holds nothing but what the installer put there and what came
    // along; else it is kept whole, under a name that says so.
    void removePreviousCopy() {
        if (aside.empty()) return;
        const auto judged = judgeFolder(aside, &newCopy.files, replaced, places, installed);
        const auto& own = judged.own;
        if (judged.removable) {
            if (!raised::removeTreeAt(drive.get(), aside)) return;
            record->drop(aside);
            if (!judged.parts.empty())
                platform::logf(platform::LogLevel::Warning,
                               "Copy to the drive: %zu parts of files that runs cut short were writing are "
                               "removed with the previous copy: %s",
                               judged.parts.size(), someNames(judged.parts).c_str());
        } else if (judged.readWhole) {
            // Files of the user's that could not come along (a changed file of the package's, a link).
            const auto leftover = takeFreeName(leftoverPrefix, [&](const std::string& free) {
                return renameNoReplace(drive.get(), aside, free);
            });
            if (leftover) record->drop(aside);
            platform::logf(platform::LogLevel::Warning,
                           "Copy to the drive: the previous copy holds what the new one does not (%s); it is "
                           "kept whole as %s/%s",
                           someNames(own).c_str(), drivePath.c_str(), (leftover ? *leftover : aside).c_str());
            keptAside(drivePath + "/" + (leftover ? *leftover : aside));
        }
    }

    // Ends the run with `why`: room that ran out during the copy (a drive that told more than it has,
    // or filled meanwhile) is told as the check before the copy tells it; the new copy's folder goes
    // while it is the one made, otherwise, or when it cannot go whole, it stays recorded for the next
    // run. Always false.
    bool fail(const std::string& why) {
        if (walk.noSpace) bundle_.driveTooSmall_ = true;
        struct stat now {};
        if (!stagingName.empty() &&
            ::fstatat(drive.get(), stagingName.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameEntry(now, made) && raised::removeTreeAt(drive.get(), stagingName) && record)
            record->drop(stagingName);
        platform::logf(platform::LogLevel::Error, "Copy to the drive: %s", why.c_str());
        failure_ = why;
        return false;
    }

    // Nothing is copied that would not fit on the drive (the simulated drives tell their own room):
    // false, the run failed, when `needed` does not fit; true where it does or the drive tells no room.
    bool roomFor(std::uint64_t needed) {
        std::optional<std::uint64_t> room = raised::freeBytesAt(drive.get());
        if (const auto told = platform::volumes::availableCapacity(drivePath))
            room = static_cast<std::uint64_t>(std::max<std::int64_t>(*told, 0));
        if (!room || needed <= *room) return true;
        bundle_.driveTooSmall_ = true;
        return fail("not enough free space on the drive: the new copy needs " + raised::sizeText(needed) +
                    ", " + raised::sizeText(*room) + " are free");
    }

    // What stands at the copy's name and is not to be replaced goes out of the way under a new
    // leftover name, kept whole, with one line saying where; another account's entry that cannot be
    // moved (in a sticky folder) ends the run, and the page names its owner.
    bool keepAside(const struct stat& entry, const std::string& why) {
        const auto leftover = takeFreeName(leftoverPrefix, [&](const std::string& free) {
            return renameNoReplace(drive.get(), name, free);
        });
        if (!leftover) {
            const int error = errno;
            obstruct([&](CopyObstacle& o) {
                o.folder = bundle_.targetPath_;
                if (!ownEntry(entry)) o.owner = accountName(entry.st_uid);
            });
            return fail("cannot move " + bundle_.targetPath_ + " out of the way (it " + why +
                        "): " + std::strerror(error));
        }
        platform::logf(platform::LogLevel::Warning, "Copy to the drive: %s %s; it is kept whole as %s/%s",
                       bundle_.targetPath_.c_str(), why.c_str(), drivePath.c_str(), leftover->c_str());
        keptAside(drivePath + "/" + *leftover);
        return true;
    }

    // The application bundles at the top of the copy held by copyFd, for the run to start.
    void keepBundles(int copyFd) {
        std::vector<CopiedBundle> bundles;
        for (const auto& entry : raised::entryNames(copyFd).value_or(std::vector<std::string>{})) {
            struct stat st {};
            if (hidden(entry) || !isBundleName(entry)) continue;
            if (::fstatat(copyFd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
                bundles.push_back({(target / entry).string(), st.st_dev, st.st_ino});
        }
        std::sort(bundles.begin(), bundles.end(),
                  [](const auto& a, const auto& b) { return a.path < b.path; });
        std::lock_guard lock(bundle_.mutex_);
        bundle_.copiedBundles_ = std::move(bundles);
    }

    // Whether the folder `entry` of the drive is the user's own, closed to others.
    bool ownClosedFolder(const std::string& entry) {
        struct stat at {};
        return ::fstatat(drive.get(), entry.c_str(), &at, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(at.st_mode) &&
               ownEntry(at) && (at.st_mode & 022) == 0;
    }

    // What a folder of the drive holds beyond what may go.
    struct Judgement {
        // The user's own folder closed to others that holds only what the installer put there (or its
        // twins): it goes, and nothing is lost.
        bool removable = false;
        bool readWhole = false;
        std::vector<std::string> own;    // what else it holds
        std::vector<std::string> parts;  // the parts runs cut short left in it
    };
    Judgement judgeFolder(const std::string& entry, const std::map<std::string, FileContent>* twins,
                          const std::set<std::string>& replacedHere, const PartPlaces& placesHere,
                          const InstalledFiles& installedHere) {
        Judgement judged;
        if (!ownClosedFolder(entry)) return judged;
        TreeContent tree;
        readTree(drive.get(), entry, true, tree, block);
        judged.readWhole = tree.whole;
        judged.own = entriesOfTheirOwn(tree, installedHere, twins, replacedHere, placesHere);
        judged.parts = installersParts(tree, placesHere);
        judged.removable = judged.own.empty();
        return judged;
    }

    void obstruct(const std::function<void(CopyObstacle&)>& set) {
        std::lock_guard lock(bundle_.mutex_);
        set(bundle_.obstacle_);
    }

    // A folder this run kept whole out of the copy's way, for the page to name.
    void keptAside(const std::string& folder) {
        std::lock_guard lock(bundle_.mutex_);
        bundle_.keptAside_ = folder;
    }

    CopyBundle& bundle_;
    TreeWalk walk;
    std::string failure_;
};

}  // namespace portable_drive

CopyBundle::CopyBundle(std::weak_ptr<CopyBundleDelegate> delegate, Options options)
    : delegate_(std::move(delegate)), options_(options) {}

CopyBundle::~CopyBundle() {
    if (timer_) timer_->invalidate();
}

void CopyBundle::checkFileSize() {
    if (sourceSize_ == 0) return;
    if (auto d = delegate_.lock())
        d->setCopyProgress(static_cast<double>(copiedBytes_.load()) / static_cast<double>(sourceSize_));
}

void CopyBundle::prepare(const std::string& sourcePath, const std::string& targetPath) {
    sourcePath_ = sourcePath;
    targetPath_ = targetPath;
    sourceSize_ = sizeForFolderAtPath(sourcePath);
}

std::string CopyBundle::copyNow(const std::string& sourcePath, const std::string& targetPath) {
    prepare(sourcePath, targetPath);
    return copyPrepared();
}

void CopyBundle::stop() {
    stop_ = true;
    if (const auto hook = portable_drive::copyHooks().stop.get()) hook();
}

std::string CopyBundle::keptAside() const {
    std::lock_guard lock(mutex_);
    return keptAside_;
}

CopyObstacle CopyBundle::obstacle() const {
    std::lock_guard lock(mutex_);
    return obstacle_;
}

std::string CopyBundle::copyPrepared() {
    return portable_drive::CopyRun(*this).run();
}

std::vector<CopiedBundle> CopyBundle::copiedBundles() const {
    std::lock_guard lock(mutex_);
    return copiedBundles_;
}

void CopyBundle::setEntryHookForTesting(std::function<void(const std::string&)> hook) {
    portable_drive::copyHooks().entry.set(std::move(hook));
}
void CopyBundle::setStopHookForTesting(std::function<void()> hook) {
    portable_drive::copyHooks().stop.set(std::move(hook));
}
void CopyBundle::setBlockHookForTesting(std::function<void(const std::string&)> hook) {
    portable_drive::copyHooks().block.set(std::move(hook));
}
void CopyBundle::setWorkingNameHookForTesting(std::function<void(const std::string&)> hook) {
    portable_drive::copyHooks().workingName.set(std::move(hook));
}
void CopyBundle::setSwapHookForTesting(std::function<void()> hook) {
    portable_drive::copyHooks().swap.set(std::move(hook));
}

void CopyBundle::setNoReplaceRefusedForTesting(bool refused) {
    portable_drive::noReplaceRefused() = refused;
}

void CopyBundle::copyBundleAtPath(const std::string& sourcePath, const std::string& targetPath) {
    // Measured here, before the worker and the progress timer exist; both only read it afterwards.
    prepare(sourcePath, targetPath);
    std::weak_ptr<CopyBundle> weak = weak_from_this();
    platform::DispatchQueue::main().async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->timer_ =
            platform::Timer::scheduled(std::chrono::milliseconds(100), true, [weak](platform::Timer& t) {
                if (auto s = weak.lock())
                    s->checkFileSize();
                else
                    t.invalidate();
            });
    });
    platform::DispatchQueue::global(platform::QueuePriority::Background).async([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::string failure = self->copyPrepared();
        platform::DispatchQueue::main().async([weak] {
            if (auto s = weak.lock(); s && s->timer_) {
                s->timer_->invalidate();
                s->timer_.reset();
            }
        });
        if (auto d = self->delegate_.lock()) d->didFinishedCopyWithError(failure);
    });
}
