#pragma once

#include "Feature.h"
#include "Features/IFeature00c2DFUControl.h"

namespace devio {

class Feature00c2DFUControl : public Feature,
                              public IFeature00c2DFUControl,
                              public Producer<IFeature00c2DFUControl::ConfigReport> {
  public:
    Feature00c2DFUControl(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    void onUnexpectedResponse(unsigned int function, unsigned int swid,
                              const std::vector<Byte>& payload) override;
    bool getDFUStatus(bool& status) override;
    bool startDFU(bool enter, unsigned int value) override;
};

}  // namespace devio
