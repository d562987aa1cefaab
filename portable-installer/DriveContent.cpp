#include "portable-installer/DriveContent.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/core/Log.h"
#include "portable-installer/DriveLock.h"

namespace portable_drive {

// The identity of the entry `name` of dirFd (a link not followed); none when nothing stands there
// or it is not this user's own.
std::optional<EntryIdentity> ownIdentityAt(int dirFd, const std::string& name) {
    struct statx sx {};
    if (::statx(dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_UID | STATX_BTIME, &sx) != 0 ||
        sx.stx_uid != ::geteuid())
        return std::nullopt;
    EntryIdentity id;
    id.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    id.inode = sx.stx_ino;
    if (sx.stx_mask & STATX_BTIME)
        id.birth = static_cast<std::uint64_t>(sx.stx_btime.tv_sec) * 1000000000u + sx.stx_btime.tv_nsec;
    return id;
}

std::string installedKey(const std::string& path, const FileContent& content) {
    return std::to_string(content.size) + " " + content.hash + " " + path;
}

namespace {

std::atomic<std::uint64_t>& digestedBytes() {
    static std::atomic<std::uint64_t> bytes{0};
    return bytes;
}

// The content of what fd reads from its start; none when it cannot be read whole. The holes of a
// sparse file are digested as the zeros they read as, without reading them: a file gigabytes long
// with a few blocks of data costs the digest's time only, not also the kernel's filling of pages.
std::optional<FileContent> contentOfFile(int fd, std::vector<char>& block) {
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    static const std::vector<char> kZeros(1u << 20, 0);
    FileContent content;
    auto digestZerosTo = [&](off_t end) {
        while (static_cast<off_t>(content.size) < end) {
            const auto n = static_cast<std::size_t>(
                std::min<off_t>(end - static_cast<off_t>(content.size), static_cast<off_t>(kZeros.size())));
            if (EVP_DigestUpdate(digest.get(), kZeros.data(), n) != 1) return false;
            content.size += n;
        }
        return true;
    };
    bool holesKnown = true;  // false where the file system cannot tell holes: everything is read
    off_t dataEnd = 0;       // where the data being read ends: a hole or the end of the file follows
    for (;;) {
        const auto at = static_cast<off_t>(content.size);
        if (holesKnown && at >= dataEnd) {
            const off_t data = ::lseek(fd, at, SEEK_DATA);
            if (data < 0 && errno == ENXIO) {  // a hole up to the end, or the end
                struct stat st {};
                if (::fstat(fd, &st) != 0) return std::nullopt;
                if (st.st_size <= at) break;
                if (!digestZerosTo(st.st_size)) return std::nullopt;
                continue;
            }
            const off_t hole = data < 0 ? data : ::lseek(fd, data, SEEK_HOLE);
            if (hole < 0) {
                holesKnown = false;
                continue;
            }
            if (!digestZerosTo(data)) return std::nullopt;
            dataEnd = hole;
        }
        const auto want =
            holesKnown ? static_cast<std::size_t>(std::min<off_t>(dataEnd - static_cast<off_t>(content.size),
                                                                  static_cast<off_t>(block.size())))
                       : block.size();
        const ssize_t n = ::pread(fd, block.data(), want, static_cast<off_t>(content.size));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        if (EVP_DigestUpdate(digest.get(), block.data(), static_cast<std::size_t>(n)) != 1)
            return std::nullopt;
        content.size += static_cast<std::uint64_t>(n);
        digestedBytes() += static_cast<std::uint64_t>(n);
    }
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(digest.get(), bytes, &length) != 1) return std::nullopt;
    static const char* const kDigits = "0123456789abcdef";
    for (unsigned i = 0; i < length; ++i) {
        content.hash += kDigits[bytes[i] >> 4];
        content.hash += kDigits[bytes[i] & 15];
    }
    return content;
}

}  // namespace

std::uint64_t digestedBytesForTesting() {
    return digestedBytes();
}

FileContent contentOfBytes(const std::vector<std::uint8_t>& bytes) {
    FileContent content;
    content.size = bytes.size();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return content;
    static const char* const kDigits = "0123456789abcdef";
    for (unsigned i = 0; i < length; ++i) {
        content.hash += kDigits[digest[i] >> 4];
        content.hash += kDigits[digest[i] & 15];
    }
    return content;
}

void readTree(int dirFd, const std::string& name, bool top, TreeContent& into, Digests& digests) {
    using raised::TreeEntry;
    using raised::TreeStep;
    std::vector<std::string> below;  // the folders the walk is in, below the copy's top
    auto pathOf = [&](const TreeEntry& e) {
        std::string path;
        for (const auto& folder : below) path += folder + "/";
        return path + e.name;
    };
    raised::TreeVisitor read;
    read.reached = [&](const TreeEntry& e) {
        if (e.depth == 0 && top) return TreeStep::Go;
        if (S_ISDIR(e.st.st_mode)) return TreeStep::Go;
        const std::string path = pathOf(e);
        struct stat st {};
        UniqueFd file = S_ISREG(e.st.st_mode) ? openEntryAt(e.dirFd, e.name, st) : UniqueFd();
        if (!file.valid() || !S_ISREG(st.st_mode) || st.st_ino != e.st.st_ino || !ownEntry(st)) {
            into.others.push_back(path);
            return TreeStep::Go;
        }
        if (partName(e.name)) into.parts.insert(path);
        const auto key =
            std::make_tuple(st.st_dev, st.st_ino, st.st_size, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
        if (const auto known = digests.known.find(key); known != digests.known.end())
            into.files[path] = known->second;
        else if (const auto content = contentOfFile(file.get(), digests.block))
            into.files[path] = digests.known[key] = *content;
        else
            into.whole = false;
        return TreeStep::Go;
    };
    read.entered = [&](const TreeEntry& e) {
        if (e.depth > 0 || !top) below.push_back(e.name);
        return TreeStep::Go;
    };
    read.left = [&](const TreeEntry& e) {
        if (e.depth > 0 || !top) below.pop_back();
        return TreeStep::Go;
    };
    if (!raised::walkTreeAt(dirFd, name, read)) into.whole = false;
}

namespace {

bool twinAt(const std::map<std::string, FileContent>& twins, const std::string& path,
            const FileContent& content) {
    const auto twin = twins.find(path);
    return twin != twins.end() && twin->second.size == content.size && twin->second.hash == content.hash;
}

// Where a run moves the file at `path` of one copy in the other: a plain installation or an export
// keeps the settings document the user changed beside its own. Empty for every other file.
std::string movedBy(const std::string& path) {
    if (path == kSettingsPath) return kKeptSettingsPath;
    if (path == kKeptSettingsPath) return kSettingsPath;
    return {};
}

}  // namespace

std::vector<std::string> entriesOfTheirOwn(const TreeContent& tree, const InstalledFiles& installed,
                                           const std::map<std::string, FileContent>* twins,
                                           const std::set<std::string>& replaced, const PartPlaces& places) {
    std::vector<std::string> own;
    if (!tree.whole) own.push_back("...");
    for (const auto& [path, content] : tree.files) {
        if (installed.count(installedKey(path, content)) || replaced.count(path)) continue;
        if (tree.parts.count(path) && places.holds(path)) continue;
        if (twins && (twinAt(*twins, path, content) || twinAt(*twins, movedBy(path), content))) continue;
        own.push_back(path);
    }
    own.insert(own.end(), tree.others.begin(), tree.others.end());
    return own;
}

void PartPlaces::addFolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    folders.insert(slash == std::string::npos ? std::string() : path.substr(0, slash));
}

bool PartPlaces::holds(const std::string& path) const {
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    const auto document = documentOfPart(path.substr(slash == std::string::npos ? 0 : slash + 1));
    if (!document) return false;
    if (document->empty()) return folders.count(folder) != 0;
    return documents.count(folder.empty() ? *document : folder + "/" + *document) != 0;
}

std::vector<std::string> installersParts(const TreeContent& tree, const PartPlaces& places) {
    std::vector<std::string> found;
    for (const auto& path : tree.parts)
        if (places.holds(path)) found.push_back(path);
    return found;
}

// Up to three names of a list, and how many more, for a line.
std::string someNames(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < 3; ++i) text += (i ? ", " : "") + names[i];
    if (names.size() > 3) text += " and " + std::to_string(names.size() - 3) + " more";
    return text;
}

namespace {

// "<size> <64 hex digits> <path>", the path relative, without "." or ".." and not empty.
bool installedLine(const std::string& line) {
    const auto space = line.find(' ');
    if (space == std::string::npos || space == 0 || line.size() < space + 67 || line[space + 65] != ' ')
        return false;
    if (line.find_first_not_of("0123456789") < space) return false;
    if (line.substr(space + 1, 64).find_first_not_of("0123456789abcdef") != std::string::npos) return false;
    const std::string path = line.substr(space + 66);
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos) return false;
    for (std::size_t at = 0; at <= path.size();) {
        const auto slash = std::min(path.find('/', at), path.size());
        const std::string part = path.substr(at, slash - at);
        if (part.empty() || part == "." || part == "..") return false;
        at = slash + 1;
    }
    return true;
}

}  // namespace

// Adds the files the manifest of the copy `name` of driveFd names to `installed`, with the manifest
// itself: only from the user's own copy closed to others, and only the user's own manifest closed to
// others, at most as long and as many lines as the record.
void addManifest(int driveFd, const std::string& name, const std::string& shown, InstalledFiles& installed) {
    const UniqueFd copy(::openat(driveFd, name.c_str(), kFolderFlags));
    struct stat st {
    }, manifest{};
    if (!copy.valid() || ::fstat(copy.get(), &st) != 0) return;
    // A manifest not used is told: the earlier version's files it names then count as the user's.
    auto unused = [&](const std::string& why) {
        platform::logf(platform::LogLevel::Warning,
                       "Copy to the drive: the manifest %s/%s is not used (%s); the files it names are taken "
                       "for the user's unless this user's runs recorded them",
                       shown.c_str(), kManifestName, why.c_str());
    };
    if (!ownEntry(st) || (st.st_mode & 022) != 0) {
        if (::fstatat(copy.get(), kManifestName, &manifest, AT_SYMLINK_NOFOLLOW) == 0)
            unused(!ownEntry(st) ? "the copy is another account's" : "the copy is open to others");
        return;
    }
    std::string why;
    const auto bytes = raised::readOwnedFileAt(copy.get(), kManifestName, kRecordLimit, {::geteuid()}, &why);
    if (!bytes) {
        if (!why.empty()) unused(why);
        return;
    }
    const std::string text(bytes->begin(), bytes->end());
    std::vector<std::string> named;
    std::size_t lines = 0, start = 0;
    for (; start < text.size() && lines < kRecordFiles; ++lines) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (installedLine(line)) named.push_back(std::move(line));
    }
    // Every copy holds files the installer put there: a manifest naming none is no manifest of its.
    if (named.empty()) return unused("it names no file as the installer writes them");
    installed.insert(named.begin(), named.end());
    installed.insert(installedKey(kManifestName, contentOfBytes(*bytes)));
    if (start < text.size())
        platform::logf(
            platform::LogLevel::Warning,
            "Copy to the drive: the manifest %s/%s names more than %zu files; the rest are taken for "
            "the user's unless this user's runs recorded them",
            shown.c_str(), kManifestName, kRecordFiles);
}

// Writes the manifest of `files` at the top of the copy held by copyFd (beside, then renamed into
// place); the manifest's own line for the record, or none with errno.
std::optional<std::string> writeManifest(int copyFd, const InstalledFiles& files) {
    std::string text;
    for (const auto& file : files)
        if (file.compare(file.find(' ') + 66, std::string::npos, kManifestName) != 0) text += file + "\n";
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    if (!raised::writeFileAt(copyFd, kManifestName, bytes, 0644)) return std::nullopt;
    return installedKey(kManifestName, contentOfBytes(bytes));
}

MadeOnDrive::MadeOnDrive(const DriveLock& lock, const std::string& copyName) : lock_(lock) {
    std::string why;
    const std::string text = lock.readRecord(why);
    if (!why.empty())
        platform::logf(platform::LogLevel::Warning,
                       "Copy to the drive: the record of earlier runs is not used (%s); nothing they "
                       "left is removed but what holds only files this package installs",
                       why.c_str());
    // "<device> <inode> <birth> <name>" a line for a working folder, where a line that is none of
    // the copy's names counts not; "file <size> <sha-256> <path>" for an installed file.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.rfind("file ", 0) == 0) {
            if (installed_.size() < kRecordFiles && installedLine(line.substr(5)))
                installed_.insert(line.substr(5));
            continue;
        }
        unsigned long long device = 0, inode = 0, birth = 0;
        int used = 0;
        if (entries_.size() >= kRecordEntries ||
            std::sscanf(line.c_str(), "%llu %llu %llu %n", &device, &inode, &birth, &used) != 3 || used <= 0)
            continue;
        const std::string name = line.substr(static_cast<std::size_t>(used));
        if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos ||
            (name != copyName && name.rfind("." + copyName + ".", 0) != 0))
            continue;
        entries_[name] = {device, inode, birth};
    }
}

bool MadeOnDrive::drop(const std::vector<std::string>& names) {
    bool changed = false;
    for (const auto& name : names) changed = entries_.erase(name) != 0 || changed;
    return !changed || save();
}

std::vector<std::string> MadeOnDrive::names() const {
    std::vector<std::string> all;
    for (const auto& entry : entries_) all.push_back(entry.first);
    return all;
}

void MadeOnDrive::addInstalled(const InstalledFiles& files) {
    if (installed_.size() + files.size() > kRecordFiles) installed_.clear();
    for (const auto& file : files)
        if (installed_.size() < kRecordFiles) installed_.insert(file);
}

bool MadeOnDrive::save() {
    std::string text;
    for (const auto& [name, id] : entries_)
        text += std::to_string(id.device) + " " + std::to_string(id.inode) + " " + std::to_string(id.birth) +
                " " + name + "\n";
    for (const auto& file : installed_) text += "file " + file + "\n";
    if (lock_.writeRecord(text)) return true;
    platform::logf(platform::LogLevel::Error,
                   "Copy to the drive: cannot write the record of what it made in %s: %s",
                   DriveLock::folder().c_str(), std::strerror(errno));
    return false;
}

}  // namespace portable_drive
