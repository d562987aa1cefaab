#pragma once

#include <array>

#include "Feature.h"
#include "Features/IFeature1815HostsInfos.h"

namespace devio {

class Feature1815HostsInfos : public Feature, public IFeature1815HostsInfos {
  public:
    static constexpr unsigned kHosts = 20;

    Feature1815HostsInfos(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetFeatureInfos(int* o1, short* o2, short* o3) override;
    bool GetHostInfos(short host, short* o1, short* o2, short* o3, short* o4, short* o5, short* o6) override;
    bool GetHostDescriptor(short host, short part, std::vector<Byte>* out) override;
    bool GetHostFriendlyName(short host, short position, std::vector<Byte>* out) override;
    bool SetHostFriendlyName(short host, short position, std::vector<Byte> chunk) override;
    bool MoveHost(short host, short p2) override;
    bool DeleteHost(short host) override;
    bool GetHostOSVersion(short host, short* o1, short* o2, short* o3, unsigned int* o4,
                          unsigned int* o5) override;
    bool SetHostOSVersion(short host, short p2, short p3, unsigned int w1, unsigned int w2) override;
    bool GetHostFriendlyName(short host, std::string* name, bool use_cache) override;

  private:
    struct CachedName {
        bool valid = false;
        std::string text;
    };
    // Assembles the name of one host from its chunks; the entry is valid only when every chunk came.
    bool assembleName(short host, CachedName& entry);

    std::array<CachedName, kHosts> names_;
};

}  // namespace devio
