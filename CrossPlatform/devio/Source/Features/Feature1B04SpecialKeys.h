#pragma once

#include "Feature.h"
#include "Features/IFeature1B04SpecialKeys.h"
#include "Features/StoredSettings.h"

namespace devio {

class Feature1B04SpecialKeys : public Feature,
                               public IFeature1B04SpecialKeys,
                               public Producer<IFeature1B04SpecialKeys::KeyReport>,
                               public Producer<IFeature1B04SpecialKeys::RawXYReport> {
  public:
    struct Setting1B04 {
        unsigned int controlId;
        Byte reporting;
        unsigned int remap;
        Byte analytics;
    };

    Feature1B04SpecialKeys(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool process_pending_changes(bool flag) override;
    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
    void onUnexpectedResponse(unsigned int function, unsigned int swid,
                              const std::vector<Byte>& payload) override;
    bool GetCount(unsigned int* count) override;
    bool GetCtrlIdInfo(unsigned int index, unsigned int* controlId, unsigned int* secondId, Byte* byte4,
                       unsigned int* byte5, unsigned int* byte6, Byte* byte7, Byte* capabilities) override;
    bool GetCtrlIdReporting(unsigned int controlId, Byte* reporting, unsigned int* remap,
                            Byte* analytics) override;
    bool SetCtrlIdReporting(unsigned int controlId, Byte reporting, unsigned int remap,
                            Byte analytics) override;

    bool SetCtrlIdReportingNow(unsigned int controlId, Byte reporting, unsigned int remap, Byte analytics);

    const std::vector<Setting1B04>& pendingSettings() const { return pending_.list(); }

  private:
    bool sendNow(const Setting1B04& s) {
        return SetCtrlIdReportingNow(s.controlId, s.reporting, s.remap, s.analytics);
    }

    StoredSettings<Setting1B04> pending_;
};

}  // namespace devio
