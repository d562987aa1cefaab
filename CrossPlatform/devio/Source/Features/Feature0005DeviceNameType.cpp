#include "Features/Feature0005DeviceNameType.h"

#include "Features/FeatureReply.h"
#include "Features/IFeature0000Root.h"
#include "Features/IFeature0001FeatureSet.h"
#include "Features/IFeature0003FirmwareInfo.h"
#include "Features/IFeature1D4BWirelessStatus.h"

namespace devio {

namespace {
unsigned char inclusion_0005 = 0;
}
IFeatureForceInclusion0005::IFeatureForceInclusion0005() {
    if (inclusion_0005 != 1) inclusion_0005 = 1;
}

Feature0005DeviceNameType::Feature0005DeviceNameType(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

std::shared_ptr<Feature> Feature0005DeviceNameType::create_feature(Byte index,
                                                                   std::weak_ptr<IDevice> device) {
    return std::make_shared<Feature0005DeviceNameType>(index, std::move(device));
}

bool Feature0005DeviceNameType::GetCount(unsigned int* length) {
    return queryFirstByte(0, {}, Cached::Yes, length);
}

bool Feature0005DeviceNameType::GetDeviceName(Byte offset, std::vector<Byte>* chunk) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(1, {offset}, payload, Cached::Yes)) return false;
    if (chunk) *chunk = std::move(payload);
    return true;
}

bool Feature0005DeviceNameType::GetDeviceType(Byte* type) {
    unsigned int value = 0;
    if (!queryFirstByte(2, {}, Cached::Yes, &value)) return false;
    if (type) *type = B(value);
    return true;
}

bool Feature0005DeviceNameType::GetDeviceType(Type& type) {
    unsigned int value = 0;
    if (!queryFirstByte(2, {}, Cached::Yes, &value)) return false;
    type = static_cast<Type>(value);
    return true;
}

bool Feature0005DeviceNameType::GetDeviceName(std::string* name) {
    if (!nameKnown_) {
        unsigned int length = 0;
        if (!GetCount(&length)) return false;
        name_.clear();
        for (unsigned int offset = 0; offset < length;) {
            std::vector<Byte> chunk;
            if (!GetDeviceName(B(offset), &chunk)) return false;
            if (chunk.empty()) {
                set_error(ERR_EMPTY_CHUNK);
                return false;
            }
            for (Byte b : chunk) name_.push_back(static_cast<char>(U(b)));
            offset += static_cast<unsigned int>(chunk.size());
        }
        // A chunk carries padding beyond the end of the name.
        if (name_.size() > length) name_.resize(length);
        nameKnown_ = true;
    }
    if (name) *name = name_;
    return true;
}

DEVIO_REGISTER_FEATURE(0x0005, Feature0005DeviceNameType)

}  // namespace devio
