#include "platform/core/FileUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {

bool readFile(const std::string& hostFile, std::vector<std::uint8_t>& out) {
    int fd = ::open(hostFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<std::uint8_t> data;
    std::uint8_t buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        data.insert(data.end(), buf, buf + n);
    }
    ::close(fd);
    out.swap(data);
    return true;
}

bool writeFileAtomically(const std::string& hostFile, const std::vector<std::uint8_t>& bytes, unsigned mode) {
    if (hostFile.empty()) return false;
    std::string tmpl = hostFile + ".tmp.XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<std::size_t>(n);
    }
    if (ok) ok = ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok) ok = ::rename(tmpl.c_str(), hostFile.c_str()) == 0;
    if (!ok) ::unlink(tmpl.c_str());
    return ok;
}

bool setUserExtendedAttribute(const std::string& hostPath, const std::string& name,
                              const std::vector<std::uint8_t>& value) {
    const std::string key = "user." + name;
    return ::lsetxattr(hostPath.c_str(), key.c_str(), value.data(), value.size(), 0) == 0;
}

}  // namespace platform
