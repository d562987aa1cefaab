#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"

// Model id of every device the daemon has listed, keyed "SERNUM-" + device path, in
// "~/Library/Preferences/com.velmora.presentation.devinfo.plist" (binary). Loaded once; written whole
// after every change.
class ZRDeviceInfoManager {
  public:
    static ZRDeviceInfoManager& instance();

    std::vector<std::string> getAllKeys() const;
    std::optional<platform::Value> getValueByKeyFromDeviceInfo(const std::string& key) const;
    // With a value, sets it; without (null), removes the key. True when the file was written; false
    // without a key, with nothing to remove, or when the write failed.
    bool setValueByKeyFromDeviceInfo(const std::string& key, const platform::Value& value);

    static std::string filePath();
    static void resetForTesting();

  private:
    ZRDeviceInfoManager();
    mutable std::recursive_mutex mutex_;
    platform::Value::Dictionary info_;
};
