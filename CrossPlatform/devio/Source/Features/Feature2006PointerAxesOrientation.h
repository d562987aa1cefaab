#pragma once

#include "Feature.h"
#include "Features/IFeature2006PointerAxesOrientation.h"

namespace devio {

class Feature2006PointerAxesOrientation : public Feature, public IFeature2006PointerAxesOrientation {
  public:
    Feature2006PointerAxesOrientation(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetOrientation(unsigned short* orientation) override;
    bool SetOrientation(unsigned short orientation, unsigned short* out) override;

  private:
    bool exchange(int function, const std::vector<Byte>& params, unsigned short* out);
};

}  // namespace devio
