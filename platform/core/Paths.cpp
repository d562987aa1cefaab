#include "platform/core/Paths.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace platform {

std::string rootDirectory() {
    if (const char* r = std::getenv("VELMORA_ROOT"); r && *r) return r;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/share/velmora/root";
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
