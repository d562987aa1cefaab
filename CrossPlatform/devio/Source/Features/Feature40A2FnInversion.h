#pragma once

#include <mutex>

#include "Feature.h"
#include "Features/IFeature40A2FnInversion.h"
#include "Features/StoredSettings.h"

namespace devio {

class Feature40A2FnInversion : public Feature,
                               public IFeature40A2FnInversion,
                               public Producer<IFeature40A2FnInversion::SettingChange> {
  public:
    Feature40A2FnInversion(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetGlobalFnInversion(bool& firstFlag, bool& secondFlag) override;
    bool SetGlobalFnInversion(bool value) override;
    bool SetGlobalFnInversionNow(bool value);

    bool process_pending_changes(bool flag) override;
    void onUnexpectedResponse(unsigned int function, unsigned int swid,
                              const std::vector<Byte>& payload) override;

    std::vector<Byte> pendingValues() const { return pending_.snapshot(); }

  private:
    // Written by setters on a caller's thread, replayed on the thread that handles the reconnection.
    StoredSettings<Byte> pending_;
};

}  // namespace devio
