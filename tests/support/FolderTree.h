#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "support/FileText.h"

// Every entry below a folder with what it holds: folders as "/", links as "-> target" (never
// followed), files by their content, long ones by their size and start. Two trees compare equal when
// nothing below the folder changed.
inline std::map<std::string, std::string> folderTree(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto status = it->symlink_status(ec);
        std::string held;
        if (fs::is_symlink(status)) {
            held = "-> " + fs::read_symlink(it->path(), ec).string();
        } else if (fs::is_directory(status)) {
            held = "/";
        } else {
            held = readFileText(it->path().string());
            if (held.size() > 40)
                held = std::to_string(held.size()) + " bytes: " + held.substr(0, 24) + "...";
        }
        tree[fs::relative(it->path(), folder).string()] = held;
    }
    return tree;
}
