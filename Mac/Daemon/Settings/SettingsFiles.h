#pragma once

#include <optional>
#include <string>

#include "platform/core/Value.h"

// Reading and writing the daemon's settings files (binary property lists whose root is a dictionary).
struct SettingsFile {
    std::optional<platform::Value::Dictionary> dictionary;
    // The file exists but is not a property-list dictionary, or cannot be read; `why` says which.
    bool unreadable = false;
    std::string why;
};

SettingsFile loadSettingsFile(const std::string& hostFile);
// The file's dictionary; one that cannot be read is kept aside as ".unreadable" (so the next write
// does not replace what it held) with one line that `what` starts.
std::optional<platform::Value::Dictionary> loadSettingsFileKeepingDamaged(const std::string& hostFile,
                                                                          const char* what);
// Binary, atomically, making the folder when needed; false when the file was not written.
bool storeSettingsFile(const platform::Value::Dictionary& settings, const std::string& hostFile);
