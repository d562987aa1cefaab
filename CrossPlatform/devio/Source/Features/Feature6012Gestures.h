#pragma once

#include "Feature.h"
#include "Features/IFeature6012Gestures.h"

namespace devio {

class Feature6012Gestures : public Feature,
                            public IFeature6012Gestures,
                            public Producer<IFeature6012Gestures::Report> {
  public:
    Feature6012Gestures(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetTouchpadWin8FWItems(Gestures6012& first, Gestures6012& second, Gestures6012& third,
                                Gestures6012& fourth) override;
    bool SetTouchpadWin8FWItems(Gestures6012 items) override;
    // Notifications of this feature carry nothing to report.
    void onFeatureReport(int, const std::vector<Byte>&) override {}
};

}  // namespace devio
