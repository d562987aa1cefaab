#pragma once

#include "Feature.h"
#include "Features/IFeature6100TouchPadRawXY.h"

namespace devio {

class Feature6100TouchPadRawXY : public Feature,
                                 public IFeature6100TouchPadRawXY,
                                 public Producer<IFeature6100TouchPadRawXY::Report> {
  public:
    Feature6100TouchPadRawXY(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetTouchPadInfo(touchPadInfo_s* info) override;
    bool GetRawReportState(Byte* state) override;
    bool SetRawReportState(Byte state) override;
    bool SetRawReportStateNow(Byte state);

    void onFeatureReport(int function, const std::vector<Byte>& payload) override;
    void onUnexpectedResponse(unsigned int function, unsigned int swid,
                              const std::vector<Byte>& payload) override;

    static DualXYData decode(const std::vector<Byte>& payload);
};

}  // namespace devio
