#pragma once

#include <string>
#include <vector>

#include "Basics.h"

namespace devio {

// Feature 0x0003: firmware entities (main firmware, bootloader ...), unit id and model ids.
class IFeature0003FirmwareInfo {
  public:
    static constexpr int FEATURE_ID = 0x0003;
    // Kind of firmware whose formatted version is asked for; other values find nothing.
    enum firmwareType : int { MainFirmware = 0, Bootloader = 1 };

    virtual ~IFeature0003FirmwareInfo() = default;
    virtual bool GetEntityCount(unsigned int* count, unsigned int* unitId, unsigned int* transportId,
                                unsigned int* modelId1, unsigned int* modelId2, unsigned int* modelId3,
                                unsigned int* extendedModelId, Cached cached) = 0;
    virtual bool GetFwInfo(int entity, int* type, std::string* prefix, unsigned short* version,
                           unsigned short* build, unsigned int* flags, std::vector<Byte>* further,
                           Cached cached) = 0;
    // Version and build as four upper-case hexadecimal digits each.
    virtual bool GetFwInfo(int entity, int* type, std::string* prefix, std::string* version,
                           std::string* build, unsigned int* flags, std::vector<Byte>* further,
                           Cached cached) = 0;
    // Dotted version (12.3.45) of the first entity of type 0.
    virtual bool GetFwFormattedVersion(std::string* text) = 0;
    // Dotted version of the first entity whose prefix marks the kind; build comes before version.
    virtual bool GetFwFormattedVersion(firmwareType kind, std::string* text, unsigned short* build,
                                       unsigned short* version, unsigned int* flags) = 0;
    virtual bool GetFwVersionInfo(int type, std::string* prefix, unsigned short* version,
                                  unsigned short* build, unsigned int* flags, std::vector<Byte>* further) = 0;
    virtual bool GetModelId(unsigned int* modelId) = 0;
    virtual bool GetExtendedModelId(unsigned int* extendedModelId, Cached cached) = 0;
};

class IFeatureForceInclusion0003 {
  public:
    IFeatureForceInclusion0003();
};
static IFeatureForceInclusion0003 ForceInclusion0003;

}  // namespace devio
