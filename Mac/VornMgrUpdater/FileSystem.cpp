#include "Mac/VornMgrUpdater/FileSystem.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace demalu {

namespace systemEnvironment {

std::string getNativeDirectorySeparator() { return "/"; }

std::string getTempDirectory(bool withSeparator) {
    const char* t = std::getenv("TMPDIR");
    std::string dir = t && *t ? t : "/tmp";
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
void copyExtendedAttributes(const std::string& from, const std::string& to) {
    const ssize_t size = ::listxattr(from.c_str(), nullptr, 0);
    if (size <= 0) return;
    std::vector<char> names(static_cast<std::size_t>(size));
    const ssize_t got = ::listxattr(from.c_str(), names.data(), names.size());
    for (ssize_t i = 0; i < got;) {
        const char* name = names.data() + i;
        const ssize_t len = ::getxattr(from.c_str(), name, nullptr, 0);
        if (len >= 0) {
            std::vector<char> value(static_cast<std::size_t>(len) + 1);
            const ssize_t n = ::getxattr(from.c_str(), name, value.data(), value.size());
            if (n >= 0) ::setxattr(to.c_str(), name, value.data(), static_cast<std::size_t>(n), 0);
        }
        i += static_cast<ssize_t>(std::char_traits<char>::length(name)) + 1;
    }
}
}  // namespace

bool copyFile(const std::string& from, const std::string& to, bool, bool) {
    std::error_code ec;
    if (!fs::is_regular_file(from, ec)) return false;
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) return false;
    fs::permissions(to, fs::status(from, ec).permissions(), ec);
    fs::last_write_time(to, fs::last_write_time(from, ec), ec);
    copyExtendedAttributes(from, to);
    return true;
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
