#pragma once

#include <memory>

#include "Basics.h"

namespace devio {

class IDevice;

// Feature 0x1814: the device's host slots: which host is current, switching to another, and the
// per-host cookies.
class IFeature1814ChangeHost {
  public:
    static constexpr int FEATURE_ID = 0x1814;

    virtual ~IFeature1814ChangeHost() = default;
    virtual bool GetHostInfo(short* a, short* b, short* c) = 0;
    // Without waitForReply the request is only written (the device may leave at once for the new host).
    virtual bool SetCurrentHost(short host, bool waitForReply) = 0;
    // count holds, on entry, how many entries cookies can take; on success, how many were written.
    virtual bool GetCookies(short* count, short* cookies) = 0;
    virtual bool SetCookie(short host, short cookie) = 0;

    // Raised for a cookie this program set; changes by other software are not reported.
    class CookieChange {
      public:
        virtual void onCookieChange(std::shared_ptr<IDevice> /*device*/, short /*host*/, short /*cookie*/) {}
        virtual ~CookieChange() = default;
    };
};

class IFeatureForceInclusion1814 {
  public:
    IFeatureForceInclusion1814();
};
static IFeatureForceInclusion1814 ForceInclusion1814;

}  // namespace devio
