#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"

// Model id of every device the daemon has listed, keyed "SERNUM-" + device path, in
// "~/Library/Preferences/com.velmora.presentation.devinfo.plist" (binary). Loaded once; written whole
// after every change. Device paths compare without regard to letter case, so a path has one key, its
// letters in lower case, whatever spelling a caller uses; a file's other spellings of one path are
// merged when it is read.
class ZRDeviceInfoManager {
  public:
    static constexpr const char* kSerialNumberKeyPrefix = "SERNUM-";

    static ZRDeviceInfoManager& instance();
    // The key that stands for `key`: a serial-number key with its path in lower case, any other as
    // it is.
    static std::string canonicalKey(const std::string& key);

    std::vector<std::string> getAllKeys() const;
    std::optional<platform::Value> getValueByKeyFromDeviceInfo(const std::string& key) const;
    // With a value, sets it; without (null), removes the key. True when the file was written; false
    // without a key, with nothing to remove, or when the write failed.
    bool setValueByKeyFromDeviceInfo(const std::string& key, const platform::Value& value);
    // Removes every key given that is there and writes the file once. True when the file was
    // written; false when none was there or the write failed.
    bool removeKeysFromDeviceInfo(const std::vector<std::string>& keys);
    // How many times this store has written its file.
    std::size_t fileWrites() const;

    static std::string filePath();
    static void resetForTesting();

  private:
    ZRDeviceInfoManager();
    bool store();

    mutable std::recursive_mutex mutex_;
    platform::Value::Dictionary info_;
    std::size_t writes_ = 0;
};
