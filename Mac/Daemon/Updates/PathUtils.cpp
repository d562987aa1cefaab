#include "Updates/PathUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "Mac/VornMgrUpdater/VDemaluSession.h"
#include "platform/core/FileUtil.h"
#include "platform/core/Log.h"
#include "platform/core/Paths.h"

namespace Velmora::VDeviceMgr::VUpdater::PathUtils {

namespace {

constexpr const char* kUserUpdatesFolder = "~/Library/Caches/com.velmora.presenter/Updates";
constexpr std::size_t kUpdatesRecordLimit = platform::kDocumentFileLimit;

std::string kindAt(int folderFd, const std::string& name) {
    return platform::raised::entryKindAt(folderFd, name);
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
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Every folder on the way is opened without following a link and must be the user's own (or
    // the system's): a link at ~/Library/Caches, or a folder another account owns, would let the
    // records and packages land where that account decides, or be swapped once verified.
    std::string why;
    auto fd = platform::raised::openPrivateFolder(path, 0700, &why);
    if (!fd.valid())
        platform::logf(platform::LogLevel::Warning, "update: refusing the updates folder %s: %s",
                       path.c_str(), why.c_str());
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

std::string KeepUpdatesRecordAside(int folderFd, const std::string& name, const std::string& suffix) {
    for (int n = 1; n < 1000; ++n) {
        std::string aside = name + suffix;
        if (n > 1) aside.append("-").append(std::to_string(n));
        if (::renameat2(folderFd, name.c_str(), folderFd, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
        if (errno != EEXIST) break;
    }
    return {};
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
