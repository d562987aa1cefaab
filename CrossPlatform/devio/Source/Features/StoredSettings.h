#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "Feature.h"

namespace devio {

// Settings a feature could not send while its device was away, in the order they were stored. The
// storing setter and the replay of 0x1B03, 0x1B04 and 0x2005 share this logic; each passes its
// immediate ("Now") setter. A setter on a caller's thread and the replay on the thread that handles the
// reconnection may meet, so the list has a lock of its own; it is never held across a command.
template <class Setting>
class StoredSettings {
  public:
    // Sends at once; when the device is not connected, keeps the setting for the next connection and
    // reports success with a clear error record.
    template <class SendNow>
    bool store(Feature& feature, const Setting& setting, SendNow sendNow) {
        if (sendNow(setting)) return true;
        if (errcode != ERR_NOT_CONNECTED) return false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            list_.push_back(setting);
        }
        if (!feature.set_pending()) return false;
        clear_error();
        return true;
    }

    // Sends every stored setting again; at the first failure the whole list stays for the next replay.
    // Settings stored while the replay ran stay for the next one.
    template <class SendNow>
    bool replay(SendNow sendNow) {
        const std::vector<Setting> sending = snapshot();
        for (const auto& setting : sending) {
            if (!sendNow(setting)) return false;
        }
        std::lock_guard<std::mutex> guard(lock_);
        list_.erase(list_.begin(), list_.begin() + static_cast<std::ptrdiff_t>(sending.size()));
        return true;
    }

    // For a caller that knows no setter or replay runs meanwhile.
    const std::vector<Setting>& list() const { return list_; }
    std::vector<Setting> snapshot() const {
        std::lock_guard<std::mutex> guard(lock_);
        return list_;
    }

  private:
    mutable std::mutex lock_;
    std::vector<Setting> list_;
};

}  // namespace devio
