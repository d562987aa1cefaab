#pragma once

#include <functional>
#include <string>

#include "Feature.h"
#include "Features/IFeature0007DeviceFriendlyName.h"

namespace devio {

class Feature0007DeviceFriendlyName : public Feature, public IFeature0007DeviceFriendlyName {
  public:
    Feature0007DeviceFriendlyName(Byte index, std::weak_ptr<IDevice> device);
    static std::shared_ptr<Feature> create_feature(Byte index, std::weak_ptr<IDevice> device);

    bool GetFriendlyNameLen(unsigned short* length, unsigned short* maxLength,
                            unsigned short* defaultLength) override;
    bool GetFriendlyName(unsigned short offset, std::vector<Byte>* chunk) override;
    bool GetDefaultFriendlyName(unsigned short offset, std::vector<Byte>* chunk) override;
    bool SetFriendlyName(unsigned short offset, const std::vector<Byte>& chunk) override;
    bool ResetFriendlyName() override;
    bool GetFriendlyName(std::string* name) override;
    bool GetDefaultFriendlyName(std::string* name) override;
    bool SetFriendlyName(const std::string& name) override;

    using ChunkReader = std::function<bool(unsigned short offset, std::vector<Byte>* chunk)>;

    // Number of bytes of `name` that fit into maxLength without splitting a UTF-8 character.
    static std::size_t fittingLength(const std::string& name, std::size_t maxLength);

  private:
    // One chunk of the current (function 1) or default (function 2) name.
    bool GetNameHelper(int function, unsigned short offset, std::vector<Byte>* chunk);
    // A whole name of the given length, chunk by chunk.
    bool GetNameHelper(unsigned short length, const ChunkReader& read, std::string* name);
};

}  // namespace devio
