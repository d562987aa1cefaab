#pragma once

#include <string>

#include "Feature.h"
#include "Features/IFeature0005DeviceNameType.h"

namespace devio {

class Feature0005DeviceNameType : public Feature, public IFeature0005DeviceNameType {
  public:
    Feature0005DeviceNameType(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetCount(unsigned int* length) override;
    bool GetDeviceName(Byte offset, std::vector<Byte>* chunk) override;
    bool GetDeviceType(Byte* type) override;
    bool GetDeviceType(Type& type) override;
    bool GetDeviceName(std::string* name) override;

  private:
    bool nameKnown_ = false;
    std::string name_;
};

}  // namespace devio
