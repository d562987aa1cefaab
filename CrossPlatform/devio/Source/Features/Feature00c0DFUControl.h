#pragma once

#include "Feature.h"
#include "Features/IFeature00c0DFUControl.h"

namespace devio {

class Feature00c0DFUControl : public Feature,
                              public IFeature00c0DFUControl,
                              public Producer<IFeature00c0DFUControl::ConfigReport> {
  public:
    Feature00c0DFUControl(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    void onUnexpectedResponse(unsigned int function, unsigned int swid,
                              const std::vector<Byte>& payload) override;
    bool SetDFUMode() override;
};

}  // namespace devio
