#pragma once

#include "Feature.h"
#include "Features/IFeature6010Gestures.h"

namespace devio {

class Feature6010Gestures : public Feature,
                            public IFeature6010Gestures,
                            public Producer<IFeature6010Gestures::Report> {
  public:
    Feature6010Gestures(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetTouchpadFWItems(Gestures6010& first, Gestures6010& second, Gestures6010& third,
                            Gestures6010& fourth) override;
    bool SetTouchpadFWItems(Gestures6010 items) override;
    // Notifications of this feature carry nothing to report.
    void onFeatureReport(int, const std::vector<Byte>&) override {}
};

}  // namespace devio
