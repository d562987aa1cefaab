#pragma once

#include <cstdint>

#include "Feature.h"
#include "Features/IFeature2005ButtonSwapCancel.h"
#include "Features/StoredSettings.h"

namespace devio {

class Feature2005ButtonSwapCancel : public Feature,
                                    public IFeature2005ButtonSwapCancel,
                                    public Producer<IFeature2005ButtonSwapCancel::SettingChange> {
  public:
    Feature2005ButtonSwapCancel(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool process_pending_changes(bool flag) override;
    void onUnexpectedResponse(unsigned int function, unsigned int swid,
                              const std::vector<Byte>& payload) override;
    bool GetSwapMode(bool* swapMode) override;
    bool SetSwapMode(bool swapMode) override;

    bool SetSwapModeNow(bool swapMode);

    // Swap modes stored while the remote was away, one byte (0 or 1) each.
    const std::vector<std::uint8_t>& pendingModes() const { return pending_.list(); }

  private:
    StoredSettings<std::uint8_t> pending_;
};

}  // namespace devio
