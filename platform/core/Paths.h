#pragma once

#include <string>
#include <string_view>

namespace platform {

// Root under which the system's literal paths live: $VELMORA_ROOT, else
// ~/.local/share/velmora/root ($HOME, or without it the account's home folder).
std::string rootDirectory();
// Whether $VELMORA_ROOT names the root.
bool rootIsChosen();
// The account's home folder: $HOME, or without it the one of its account entry; empty when that is
// "/" or unknown.
std::string accountHome();
// Maps a path as the programs write it ("/tmp/...", "~/Library/...", "/Users/Shared/...") to
// the host file system under rootDirectory(); "~" is the root's home folder.
std::string hostPath(std::string_view path);
// The folder "~" stands for.
std::string homeDirectory();
// mkdir -p with the given mode for the folders it creates. Returns false when a folder could
// not be made.
bool makeDirectories(const std::string& hostDir, unsigned mode = 0700);

}  // namespace platform
