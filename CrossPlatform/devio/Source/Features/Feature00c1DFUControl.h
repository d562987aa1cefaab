#pragma once

#include "Feature.h"
#include "Features/IFeature00c1DFUControl.h"

namespace devio {

class Feature00c1DFUControl : public Feature,
                              public IFeature00c1DFUControl,
                              public Producer<IFeature00c1DFUControl::ConfigReport> {
  public:
    Feature00c1DFUControl(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    void onUnexpectedResponse(unsigned int function, unsigned int swid,
                              const std::vector<Byte>& payload) override;
    bool GetDFUControl(unsigned int* value) override;
    bool SetDFUControl(bool enter, unsigned int value1, unsigned int value2, unsigned int value3) override;
};

}  // namespace devio
