#pragma once

#include "Feature.h"
#include "Features/IFeature1B03SpecialKeys.h"
#include "Features/StoredSettings.h"

namespace devio {

class Feature1B03SpecialKeys : public Feature,
                               public IFeature1B03SpecialKeys,
                               public Producer<IFeature1B03SpecialKeys::KeyReport> {
  public:
    struct Setting1B03 {
        unsigned int controlId;
        Byte flags;
    };

    Feature1B03SpecialKeys(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool process_pending_changes(bool flag) override;
    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
    void onUnexpectedResponse(unsigned int function, unsigned int swid,
                              const std::vector<Byte>& payload) override;
    bool GetCount(unsigned int* count) override;
    bool GetCtrlIdInfo(unsigned int index, unsigned int* controlId, unsigned int* taskId,
                       Byte* flags) override;
    bool GetCtrlIdReporting(unsigned int controlId, Byte* flags) override;
    bool SetCtrlIdReporting(unsigned int controlId, Byte flags) override;

    bool SetCtrlIdReportingNow(unsigned int controlId, Byte flags);

    const std::vector<Setting1B03>& pendingSettings() const { return pending_.list(); }

  private:
    StoredSettings<Setting1B03> pending_;
};

}  // namespace devio
