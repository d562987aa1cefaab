#pragma once

#include <atomic>
#include <mutex>

#include "Feature.h"
#include "Features/FeatureUnit.h"
#include "Features/IFeature8070ColorLEDEffects.h"

namespace devio {

// Creating the feature sends nothing: a feature may be made on its device's reader thread, which alone
// delivers replies. The zone table and the version are read by the first operation that needs them,
// and kept under a lock that is never held across a command.
class Feature8070ColorLEDEffects : public Feature,
                                   public IFeature8070ColorLEDEffects,
                                   public Producer<IFeature8070ColorLEDEffects::Report> {
  public:
    struct ZoneItem {
        ZoneLocation location = 0;
        std::vector<EffectInfo> effects;
    };

    Feature8070ColorLEDEffects(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    unsigned int version() override;
    void onFeatureReport(int function, const std::vector<Byte>& payload) override;

    bool GetInfo(int& zoneCount, NvCapability& nv, ExtCapability& ext) override;
    bool GetZoneInfo(int zone, ZoneInfo& info) override;
    bool GetZoneEffect(int zone, int& effect, std::vector<Byte>& params, bool flag) override;
    bool GetZoneEffectInfo(int zone, int effect, EffectInfo& info) override;
    bool SetZoneEffectByIndex(int zone, int effect, const std::vector<Byte>& params) override;
    bool SetZoneEffect(const ZoneLocation& location, const EffectId& effect,
                       const std::vector<Byte>& params) override;
    bool isVersion1OrLater() override;
    bool GetNvConfig(NvCapability capability, unsigned char* a, unsigned char* b, unsigned char* c) override;
    bool SetNvConfig(NvCapability capability, unsigned char a, unsigned char b, unsigned char c) override;
    bool GetLEDBinInfo(int zone, const LedBinIndex& bin, LedBinInfo& info) override;
    bool GetSWControl(bool& first, bool& second) override;
    bool SetSWControl(bool first, bool second) override;
    bool GetEffectSettings(int zone, int& value, std::vector<Byte>& settings) override;
    bool ClearEffectSettings(int zone) override;
    bool SetCyclingSense(int sense) override;
    bool GetCurrentColor(int zone, int& red, int& green, int& blue) override;
    bool SynchronizeEffect(int zone, int value) override;

    std::vector<ZoneItem> zones();

  private:

    bool enumerate_zones();
    bool known_zone(int zone);
    bool zone_info(int zone, ZoneInfo& info);
    bool command(int function, const std::vector<Byte>& params);

    std::mutex lock_;
    std::vector<ZoneItem> zones_;
    LazyFeatureVersion version_;
};

}  // namespace devio
