#pragma once

#include <vector>

#include "Feature.h"

namespace devio {

// Settings a feature could not send while its device was away, in the order they were stored. The
// storing setter and the replay of 0x1B03, 0x1B04 and 0x2005 share this logic; each passes its
// immediate ("Now") setter.
template <class Setting>
class StoredSettings {
  public:
    // Sends at once; when the device is not connected, keeps the setting for the next connection and
    // reports success with a clear error record.
    template <class SendNow>
    bool store(Feature& feature, const Setting& setting, SendNow sendNow) {
        if (sendNow(setting)) return true;
        if (errcode != ERR_NOT_CONNECTED) return false;
        list_.push_back(setting);
        if (!feature.set_pending()) return false;
        clear_error();
        return true;
    }

    // Sends every stored setting again; at the first failure the whole list stays for the next replay.
    template <class SendNow>
    bool replay(SendNow sendNow) {
        for (const auto& setting : list_) {
            if (!sendNow(setting)) return false;
        }
        list_.clear();
        return true;
    }

    const std::vector<Setting>& list() const { return list_; }

  private:
    std::vector<Setting> list_;
};

}  // namespace devio
