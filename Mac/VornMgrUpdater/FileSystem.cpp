#include "Mac/VornMgrUpdater/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/core/Log.h"
#include "platform/core/Paths.h"

namespace fs = std::filesystem;

namespace demalu {

namespace {

constexpr const char* kCacheFolder = "~/Library/Caches/com.Velmora.VornPresentationUpdater";

// $TMPDIR without its trailing "/"; empty when it is not set.
std::string environmentTemporary() {
    const char* t = std::getenv("TMPDIR");
    std::string dir = t ? t : "";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

bool isBelow(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (path[folder.size()] == '/' || folder == "/");
}

// Opens $TMPDIR when it is a folder (not a link to one) of this user's own that nobody else can
// write to; `why` says what it is otherwise.
platform::raised::UniqueFd openEnvironmentTemporary(const std::string& dir, std::string* why) {
    platform::raised::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const int openError = errno;
    struct stat st {};
    std::string reason;
    if (dir.empty() || dir[0] != '/')
        reason = "it is no full path";
    else if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
        reason = ::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode) ? "it is a link"
                 : openError == ENOENT                                 ? "it does not exist"
                 : openError == ENOTDIR
                     ? "it is no folder"
                     : std::string("it cannot be opened (") + std::strerror(openError) + ")";
    else if (st.st_uid != ::geteuid())
        reason = "it is another user's";
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        reason = "others can write to it";
    if (reason.empty()) return fd;
    if (why) *why = reason;
    return {};
}

}  // namespace

namespace systemEnvironment {

std::string getNativeDirectorySeparator() { return "/"; }

std::string getCacheDirectory() {
    return platform::hostPath(kCacheFolder);
}

std::string getTempDirectory(bool withSeparator) {
    std::string dir = environmentTemporary();
    if (!dir.empty()) {
        std::string why;
        if (!openEnvironmentTemporary(dir, &why).valid()) {
            static std::mutex toldMutex;
            static std::string told;
            std::lock_guard<std::mutex> lock(toldMutex);
            if (told != dir + why)
                platform::logf(
                    platform::LogLevel::Warning,
                    "VornPresentationUpdater: not using the temporary folder %s: %s; using %s instead",
                    dir.c_str(), why.c_str(), getCacheDirectory().c_str());
            told = dir + why;
            dir.clear();
        }
    }
    if (dir.empty()) dir = getCacheDirectory();
    if (withSeparator && dir.back() != '/') dir += "/";
    return dir;
}

}  // namespace systemEnvironment

namespace fileSystem {

bool deleteFile(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
    return !ec;
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

namespace {
void copyExtendedAttributes(int from, int to) {
    const ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size <= 0) return;
    std::vector<char> names(static_cast<std::size_t>(size));
    const ssize_t got = ::flistxattr(from, names.data(), names.size());
    for (ssize_t i = 0; i < got;) {
        const char* name = names.data() + i;
        const ssize_t len = ::fgetxattr(from, name, nullptr, 0);
        if (len >= 0) {
            std::vector<char> value(static_cast<std::size_t>(len) + 1);
            const ssize_t n = ::fgetxattr(from, name, value.data(), value.size());
            if (n >= 0) ::fsetxattr(to, name, value.data(), static_cast<std::size_t>(n), 0);
        }
        i += static_cast<ssize_t>(std::char_traits<char>::length(name)) + 1;
    }
}
}  // namespace

bool copyFile(const std::string& from, const std::string& to, bool, bool) {
    using platform::raised::UniqueFd;
    UniqueFd source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!source.valid() || ::fstat(source.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Written beside the destination and renamed over it: whatever stood there (a link, an older
    // copy) is replaced, never written through.
    std::string beside = to + ".copy.XXXXXX";
    UniqueFd copy(::mkstemp(beside.data()));
    if (!copy.valid()) return false;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    bool ok = platform::raised::copyFileData(source.get(), copy.get()) &&
              ::fchmod(copy.get(), st.st_mode & 07777) == 0;
    if (ok) {
        copyExtendedAttributes(source.get(), copy.get());
        ok = ::futimens(copy.get(), times) == 0;
    }
    ok = ::close(copy.release()) == 0 && ok;
    if (ok && ::rename(beside.c_str(), to.c_str()) == 0) return true;
    ::unlink(beside.c_str());
    return false;
}

bool moveFile(const std::string& from, const std::string& to, bool replace) {
    if (replace && !deleteFile(to)) return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool createDirectories(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    return fs::is_directory(path, ec);
}

platform::raised::UniqueFd openPrivateFolder(const std::string& path) {
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::string why;
    platform::raised::UniqueFd fd;
    const std::string temporary = environmentTemporary();
    const std::string cache = systemEnvironment::getCacheDirectory();
    if (!temporary.empty() && (folder == temporary || isBelow(folder, temporary))) {
        fd = openEnvironmentTemporary(temporary, &why);
        if (fd.valid() && folder != temporary)
            fd = platform::raised::openPrivateFolderAt(fd.get(), folder.substr(temporary.size()), 0700, &why);
        else if (!fd.valid() && (folder == cache || isBelow(folder, cache)))
            // The tool's own folder in place of a $TMPDIR it does not use, even when it lies below it.
            fd = platform::raised::openPrivateFolder(folder, 0700, &why);
        else if (!fd.valid())
            why = "the temporary folder " + temporary + ": " + why;
    } else {
        fd = platform::raised::openPrivateFolder(folder, 0700, &why);
    }
    if (!fd.valid())
        platform::logf(platform::LogLevel::Warning, "VornPresentationUpdater: refusing the folder %s: %s",
                       folder.c_str(), why.c_str());
    return fd;
}

bool removeDirectory(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    return !fs::exists(fs::symlink_status(path, ec));
}

bool copyTree(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks | fs::copy_options::overwrite_existing,
             ec);
    return !ec;
}

bool linksStayInside(const std::string& folder) {
    std::error_code ec;
    const fs::path base = fs::canonical(folder, ec);
    if (ec) return false;
    for (fs::recursive_directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_symlink(ec)) continue;
        const fs::path target = fs::weakly_canonical(it->path(), ec);
        if (ec) return false;
        const fs::path inside = target.lexically_relative(base);
        if (inside.empty() || *inside.begin() == "..") return false;
    }
    return !ec;
}

std::string parentFolder(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

void appendFolder(std::string& path, const std::string& part) {
    path += part;
    if (path.empty() || path.back() != '/') path += "/";
}

}  // namespace fileSystem

}  // namespace demalu
