#pragma once

#include <array>

#include "Feature.h"
#include "Features/IFeature4521DisableKeys.h"
#include "Features/StoredSettings.h"

namespace devio {

class Feature4521DisableKeys : public Feature,
                               public IFeature4521DisableKeys,
                               public Producer<IFeature4521DisableKeys::SettingChange> {
  public:
    // key1 to key5, 0 or 1 each.
    using Keys = std::array<Byte, 5>;

    Feature4521DisableKeys(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetCapabilities(bool& key1, bool& key2, bool& key3, bool& key4, bool& key5) override;
    bool GetDisabledKeys(bool& key1, bool& key2, bool& key3, bool& key4, bool& key5) override;
    bool SetDisabledKeys(bool& key1, bool& key2, bool& key3, bool& key4, bool& key5) override;
    bool SetDisabledKeysNow(bool& key1, bool& key2, bool& key3, bool& key4, bool& key5);

    bool process_pending_changes(bool flag) override;
    void onUnexpectedResponse(unsigned int function, unsigned int swid,
                              const std::vector<Byte>& payload) override;

    std::vector<Keys> pendingSettings() const { return pending_.snapshot(); }

  private:
    bool readKeys(int function, Cached cached, bool& key1, bool& key2, bool& key3, bool& key4, bool& key5);
    bool sendNow(const Keys& k);

    StoredSettings<Keys> pending_;
};

}  // namespace devio
