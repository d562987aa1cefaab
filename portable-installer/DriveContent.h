#pragma once

// What the copy knows of the drive's content, inside the installer: the files' digests (length and
// SHA-256), what a tree on the drive holds, the manifest that travels in the copy, and the record of
// what this user's runs made on the drive, kept beside the drive's lock. Only what is identical to a
// file the installer put there is ever removed.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "portable-installer/DriveFiles.h"

class DriveLock;

namespace portable_drive {

// The manifest at the top of the copy: the files the installer put into it, "<size> <sha-256> <path>"
// a line. It travels with the drive, so a run on any computer knows what the copy's own files are.
constexpr const char* kManifestName = ".vorn-installed";
// The settings document a plain installation or an export writes anew, and where it keeps the one
// the user changed.
constexpr const char* kSettingsPath = "Software/settings.json";
constexpr const char* kKeptSettingsPath = "Software/settings.json.previous";
// The largest record of what runs made on a drive, the most entries and installed files it holds.
constexpr std::size_t kRecordLimit = 16u << 20;
constexpr std::size_t kRecordEntries = 4096;
constexpr std::size_t kRecordFiles = 65536;

// An entry's identity on the drive: its device and inode, and its birth time where the file system
// keeps one. Inode numbers come back, and without a birth time (FUSE drivers, 128-byte ext inodes)
// an identity tells little: it is recorded for the working folders, and never decides what is
// removed (contents do).
struct EntryIdentity {
    std::uint64_t device = 0, inode = 0, birth = 0;
    bool operator==(const EntryIdentity&) const = default;
};

// The identity of the entry `name` of dirFd (a link not followed); none when nothing stands there
// or it is not this user's own.
std::optional<EntryIdentity> ownIdentityAt(int dirFd, const std::string& name);

// A file's content: its length and SHA-256 (hexadecimal).
struct FileContent {
    std::uint64_t size = 0;
    std::string hash;
};

// A file the installer put into a copy, as "<size> <hash> <path below the copy>": what may go again.
using InstalledFiles = std::set<std::string>;

std::string installedKey(const std::string& path, const FileContent& content);
FileContent contentOfBytes(const std::vector<std::uint8_t>& bytes);

// What a tree on the drive holds: its regular files of this user's by their path below the copy's
// top, and every other entry that is no folder (a link, a special file, another account's file).
struct TreeContent {
    std::map<std::string, FileContent> files;
    std::vector<std::string> others;
    // Those of `files` under part names: what a run cut short was writing where the installer writes
    // such files (PartPlaces), the user's elsewhere.
    std::set<std::string> parts;
    bool whole = true;  // false when the walk could not go through it all or a file not be read
};

// Where the installer writes files under part names below a copy: a part beside any file it puts into
// a folder, a document's temporary name beside the document.
struct PartPlaces {
    std::set<std::string> folders;  // by their path below the copy, "" for its top
    std::set<std::string> documents{kManifestName, kSettingsPath, kKeptSettingsPath};
    // The folder of the file at `path` is one the installer writes into.
    void addFolderOf(const std::string& path);
    // Whether the file at `path`, under a part name, is one the installer wrote there.
    bool holds(const std::string& path) const;
};

// The files of a tree under part names that the installer wrote there (what may go as parts).
std::vector<std::string> installersParts(const TreeContent& tree, const PartPlaces& places);

// The digests of one run: each file is read once, known again by its device, inode, length and
// change time.
struct Digests {
    std::vector<char> block = std::vector<char>(1u << 20);
    std::map<std::tuple<dev_t, ino_t, off_t, time_t, long>, FileContent> known;
};

// How many bytes the digests of this process read (tests count a run's reads).
std::uint64_t digestedBytesForTesting();

// Reads the entry `name` of dirFd into `into`: the copy's top itself when `top`, else an entry at the
// copy's top whose path is its name. Folders are walked one level at a time, as deep as walks go.
void readTree(int dirFd, const std::string& name, bool top, TreeContent& into, Digests& digests);

// What of a tree is neither a file the installer put there, nor a part the installer wrote, nor the twin
// (same content) of a file in `twins` at its path, or at the path a run moves it to (the settings document
// the user changed goes beside the new one, and the one kept beside comes from the document's place): the
// entries whose removal would lose something, "..." first when the tree could not be read whole.
std::vector<std::string> entriesOfTheirOwn(const TreeContent& tree, const InstalledFiles& installed,
                                           const std::map<std::string, FileContent>* twins,
                                           const std::set<std::string>& replaced, const PartPlaces& places);

// Up to three names of a list, and how many more, for a line.
std::string someNames(const std::vector<std::string>& names);

// Adds the files the manifest of the copy `name` of driveFd (shown as `shown`) names to `installed`,
// with the manifest itself: only from the user's own copy closed to others, and only the user's own
// manifest closed to others, at most as long and as many lines as the record; one line tells why a
// manifest there is not used, or not whole.
void addManifest(int driveFd, const std::string& name, const std::string& shown, InstalledFiles& installed);
// Writes the manifest of `files` at the top of the copy held by copyFd (beside, then renamed into
// place); the manifest's own line for the record, or none with errno.
std::optional<std::string> writeManifest(int copyFd, const InstalledFiles& files);

// What this user's runs made on one drive folder and recorded beside the drive's lock: the working
// folders' names with their identities, and the files the runs installed into the copy. Every change
// of an entry is written at once, before the drive is changed where it adds one, so a run cut short
// leaves nothing of its own unrecorded; entries dropped together are written once.
class MadeOnDrive {
  public:
    MadeOnDrive(const DriveLock& lock, const std::string& copyName);
    bool put(const std::string& name, const EntryIdentity& id) {
        entries_[name] = id;
        return save();
    }
    bool drop(const std::string& name) { return entries_.erase(name) == 0 || save(); }
    bool drop(const std::vector<std::string>& names);
    std::vector<std::string> names() const;
    const InstalledFiles& installed() const { return installed_; }
    // Adds what a run installed, written with the next change (the earlier versions' files go first
    // when the record would grow too long).
    void addInstalled(const InstalledFiles& files);

  private:
    bool save();
    const DriveLock& lock_;
    // Ordered by name: a drive's names cannot make lookups slow.
    std::map<std::string, EntryIdentity> entries_;
    InstalledFiles installed_;
};

}  // namespace portable_drive
