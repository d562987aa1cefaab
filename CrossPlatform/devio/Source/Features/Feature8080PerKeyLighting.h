#pragma once

#include <optional>

#include "Feature.h"
#include "Features/IFeature8080PerKeyLighting.h"

namespace devio {

class Feature8080PerKeyLighting : public Feature, public IFeature8080PerKeyLighting {
  public:
    Feature8080PerKeyLighting(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetInfo(LightingInfo& info) override;
    bool GetKeyTypeInfo(KeyType type, KeyTypeInfo& info) override;
    bool GetKeyColors(KeyType type, std::vector<KeyColorCombination>& colors) override;
    bool GetKeyColors(KeyType type, unsigned short unused, PersistenceOptions persistence,
                      std::vector<KeyColorCombination>& colors) override;
    bool SetKeyColors(KeyType type, const std::vector<KeyColorCombination>& colors) override;
    bool SetAllKeysToColor(KeyType type, Byte red, Byte green, Byte blue) override;
    bool FlushLEDS() override;
    bool FlushLEDS(PersistenceOptions persistence) override;

  private:
    bool readColors(KeyType type, std::optional<PersistenceOptions> persistence,
                    std::vector<KeyColorCombination>& colors);
};

}  // namespace devio
