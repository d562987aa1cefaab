#pragma once

#include "Feature.h"
#include "Features/IFeature1814ChangeHost.h"

namespace devio {

class Feature1814ChangeHost : public Feature,
                              public IFeature1814ChangeHost,
                              public Producer<IFeature1814ChangeHost::CookieChange> {
  public:
    Feature1814ChangeHost(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetHostInfo(short* a, short* b, short* c) override;
    bool SetCurrentHost(short host, bool waitForReply) override;
    bool GetCookies(short* count, short* cookies) override;
    bool SetCookie(short host, short cookie) override;
};

}  // namespace devio
