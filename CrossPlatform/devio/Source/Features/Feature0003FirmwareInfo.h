#pragma once

#include "Feature.h"
#include "Features/IFeature0003FirmwareInfo.h"

namespace devio {

class Feature0003FirmwareInfo : public Feature, public IFeature0003FirmwareInfo {
  public:
    Feature0003FirmwareInfo(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetEntityCount(unsigned int* count, unsigned int* unitId, unsigned int* transportId,
                        unsigned int* modelId1, unsigned int* modelId2, unsigned int* modelId3,
                        unsigned int* extendedModelId, Cached cached) override;
    bool GetFwInfo(int entity, int* type, std::string* prefix, unsigned short* version, unsigned short* build,
                   unsigned int* flags, std::vector<Byte>* further, Cached cached) override;
    bool GetFwInfo(int entity, int* type, std::string* prefix, std::string* version, std::string* build,
                   unsigned int* flags, std::vector<Byte>* further, Cached cached) override;
    bool GetFwFormattedVersion(std::string* text) override;
    bool GetFwFormattedVersion(firmwareType kind, std::string* text, unsigned short* build,
                               unsigned short* version, unsigned int* flags) override;
    bool GetFwVersionInfo(int type, std::string* prefix, unsigned short* version, unsigned short* build,
                          unsigned int* flags, std::vector<Byte>* further) override;
    bool GetModelId(unsigned int* modelId) override;
    bool GetExtendedModelId(unsigned int* extendedModelId, Cached cached) override;

    // A number already in four BCD digits is kept; any other is clamped to 9999 and converted.
    static unsigned short convertToBCDIfNeeded(unsigned short value);
    static std::string toBCDString(unsigned short value);
    // "U" followed by a blank or digit and a blank: a USB prefix whose digit leads the major number.
    static bool isUSBPrefix(const std::string& prefix);

  private:
    static std::string dotted(const std::string& prefix, unsigned short version, unsigned short build,
                              bool usbMajor);
    bool entityCount(unsigned int* count);
};

}  // namespace devio
