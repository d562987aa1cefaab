#include "platform/core/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace platform {

std::string accountHome() {
    // Without $HOME the account's own home folder from its entry, never a shared folder such as /tmp
    // where another account could make the root (and so every file of the user's) first.
    if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) == "/" ? std::string() : h;
    passwd entry{}, *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir && std::string(found->pw_dir) != "/")
        return found->pw_dir;
    return {};
}

bool rootIsChosen() {
    const char* r = std::getenv("VELMORA_ROOT");
    return r && *r;
}

std::string rootDirectory() {
    if (rootIsChosen()) return std::getenv("VELMORA_ROOT");
    return accountHome() + "/.local/share/velmora/root";
}

std::string homeDirectory() { return rootDirectory() + "/Users/user"; }

std::string hostPath(std::string_view path) {
    if (path == "~") return homeDirectory();
    if (path.substr(0, 2) == "~/") return homeDirectory() + std::string(path.substr(1));
    if (!path.empty() && path[0] == '/') return rootDirectory() + std::string(path);
    return std::string(path);
}

bool makeDirectories(const std::string& dir, unsigned mode) {
    if (dir.empty()) return false;
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = dir.find('/', pos + 1);
        partial = dir.substr(0, pos);
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace platform
