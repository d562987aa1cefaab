#pragma once

#include <string>
#include <vector>

#include "Basics.h"

namespace devio {

// Feature 0x1815: what a device knows about its hosts: per-host information, descriptor, friendly name
// (in chunks, or assembled and cached) and operating-system version; moving and deleting host entries.
class IFeature1815HostsInfos {
  public:
    static constexpr int FEATURE_ID = 0x1815;

    virtual ~IFeature1815HostsInfos() = default;
    virtual bool GetFeatureInfos(int* o1, short* o2, short* o3) = 0;
    virtual bool GetHostInfos(short host, short* o1, short* o2, short* o3, short* o4, short* o5,
                              short* o6) = 0;
    virtual bool GetHostDescriptor(short host, short part, std::vector<Byte>* out) = 0;
    // One chunk of the host's friendly name from a byte position.
    virtual bool GetHostFriendlyName(short host, short position, std::vector<Byte>* out) = 0;
    virtual bool SetHostFriendlyName(short host, short position, std::vector<Byte> chunk) = 0;
    virtual bool MoveHost(short host, short p2) = 0;
    virtual bool DeleteHost(short host) = 0;
    virtual bool GetHostOSVersion(short host, short* o1, short* o2, short* o3, unsigned int* o4,
                                  unsigned int* o5) = 0;
    virtual bool SetHostOSVersion(short host, short p2, short p3, unsigned int w1, unsigned int w2) = 0;
    // The whole friendly name of host 0 to 19, kept per host until a call passes use_cache false.
    virtual bool GetHostFriendlyName(short host, std::string* name, bool use_cache) = 0;
};

class IFeatureForceInclusion1815 {
  public:
    IFeatureForceInclusion1815();
};
static IFeatureForceInclusion1815 ForceInclusion1815;

}  // namespace devio
