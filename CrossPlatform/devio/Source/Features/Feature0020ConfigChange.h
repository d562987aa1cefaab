#pragma once

#include "Feature.h"
#include "Features/IFeature0020ConfigChange.h"

namespace devio {

class Feature0020ConfigChange : public Feature,
                                public IFeature0020ConfigChange,
                                public Producer<IFeature0020ConfigChange::ConfigReport> {
  public:
    Feature0020ConfigChange(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    void onUnexpectedResponse(unsigned int function, unsigned int swid,
                              const std::vector<Byte>& payload) override;
    bool GetConfigurationCookie(unsigned short* cookie) override;
    bool SetConfigurationComplete(unsigned short cookie) override;
};

}  // namespace devio
