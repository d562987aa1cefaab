#include "Updates/PathUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "Mac/VornMgrUpdater/VDemaluSession.h"
#include "platform/core/FileUtil.h"
#include "platform/core/Log.h"
#include "platform/core/Paths.h"

namespace Velmora::VDeviceMgr::VUpdater::PathUtils {

namespace {

constexpr const char* kUserUpdatesFolder = "~/Library/Caches/com.velmora.presenter/Updates";
constexpr std::size_t kUpdatesRecordLimit = platform::kDocumentFileLimit;

const char* entryKind(mode_t mode) {
    if (S_ISLNK(mode)) return "a link";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISREG(mode)) return "a file";
    return "not a regular file";
}

// What stands at `name` in the folder, without following a link; empty when nothing does.
std::string kindAt(int folderFd, const std::string& name) {
    struct stat st {};
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    return entryKind(st.st_mode);
}

}  // namespace

std::string GetUpdatesFolder() {
    const std::string folder = VDemaluSession::GetApplicationFolderPath();
    if (!folder.empty())
        return folder.find("Velmora.localized") != std::string::npos ? folder + "/Updates"
                                                                     : platform::hostPath(kUserUpdatesFolder);
    return platform::hostPath("/Library/Application Support") +
           "/Velmora.localized/Velmora Presentation.localized/Updates";
}

platform::raised::UniqueFd OpenUpdatesFolder(const std::string& folder) {
    using platform::raised::UniqueFd;
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 >= path.size()) return {};
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash), name = path.substr(slash + 1);
    // The parents are the user's home or the installed application's place: made by path.
    platform::makeDirectories(parent, 0700);
    UniqueFd parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parentFd.valid()) {
        platform::logf(platform::LogLevel::Warning, "update: cannot open the folder %s", parent.c_str());
        return {};
    }
    // mkdirat never follows a link in the folder's place: an entry there stays as it is.
    ::mkdirat(parentFd.get(), name.c_str(), 0700);
    UniqueFd fd(::openat(parentFd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    const char* why = nullptr;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        const std::string kind = kindAt(parentFd.get(), name);
        platform::logf(platform::LogLevel::Warning, "update: refusing the updates folder %s: %s",
                       path.c_str(), kind.empty() ? "it cannot be made" : kind.c_str());
        return {};
    }
    if (st.st_uid != ::geteuid()) why = "it is another user's";
    // Another account must not be able to swap a package once it is verified.
    else if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0)
        why = "its mode cannot be made 0700";
    if (why) {
        platform::logf(platform::LogLevel::Warning, "update: refusing the updates folder %s: %s",
                       path.c_str(), why);
        return {};
    }
    return fd;
}

bool ReadUpdatesRecord(int folderFd, const std::string& folder, const std::string& name, std::string& text) {
    platform::raised::UniqueFd fd(
        ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid() && errno == ENOENT) return false;
    std::string read;
    if (fd.valid() && platform::checkRegularFile(fd.get(), kUpdatesRecordLimit) == 0 &&
        platform::readToEnd(fd.get(), kUpdatesRecordLimit, read)) {
        text.swap(read);
        return true;
    }
    const std::string kind = kindAt(folderFd, name);
    platform::logf(platform::LogLevel::Warning, "refusing to open %s/%s: %s, not a record", folder.c_str(),
                   name.c_str(), kind == "a file" ? "too large or unreadable" : kind.c_str());
    errno = EINVAL;
    return false;
}

bool WriteUpdatesRecord(int folderFd, const std::string& folder, const std::string& name,
                        const std::string& text) {
    const std::string before = kindAt(folderFd, name);
    if (platform::raised::writeFileAt(folderFd, name, std::vector<std::uint8_t>(text.begin(), text.end()),
                                      0600)) {
        if (!before.empty() && before != "a file")
            platform::logf(platform::LogLevel::Warning, "update: %s/%s was %s: replaced by the record",
                           folder.c_str(), name.c_str(), before.c_str());
        return true;
    }
    platform::logf(platform::LogLevel::Warning, "update: cannot write %s/%s%s%s", folder.c_str(),
                   name.c_str(), before.empty() || before == "a file" ? "" : ": it is ",
                   before == "a file" ? "" : before.c_str());
    return false;
}

int OpenUpdatesRecordForAppending(int folderFd, const std::string& folder, const std::string& name) {
    constexpr int kFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    for (int attempt = 0; attempt < 2; ++attempt) {
        platform::raised::UniqueFd fd(::openat(folderFd, name.c_str(), kFlags | O_CREAT, 0600));
        if (fd.valid() && platform::checkRegularFile(fd.get(), SIZE_MAX) == 0) {
            // Regular files never block; the flag goes so that writes behave as usual.
            ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
            return fd.release();
        }
        const std::string kind = kindAt(folderFd, name);
        if (kind.empty() || kind == "a folder" || kind == "a file" || attempt > 0) {
            platform::logf(platform::LogLevel::Warning, "update: cannot open %s/%s%s%s", folder.c_str(),
                           name.c_str(), kind.empty() || kind == "a file" ? "" : ": it is ",
                           kind == "a file" ? "" : kind.c_str());
            return -1;
        }
        platform::logf(platform::LogLevel::Warning, "update: %s/%s was %s: replaced by a new file",
                       folder.c_str(), name.c_str(), kind.c_str());
        ::unlinkat(folderFd, name.c_str(), 0);
    }
    return -1;
}

}  // namespace Velmora::VDeviceMgr::VUpdater::PathUtils
