#include "Features/Feature00c1DFUControl.h"

#include "Features/DFUControlGuard.h"
#include "Features/FeatureReply.h"
#include "Features/IFeature0000Root.h"
#include "Features/IFeature0001FeatureSet.h"
#include "Features/IFeature0003FirmwareInfo.h"
#include "Features/IFeature0005DeviceNameType.h"
#include "Features/IFeature1D4BWirelessStatus.h"

namespace devio {

namespace {
unsigned char inclusion_00c1 = 0;
}
IFeatureForceInclusion00c1::IFeatureForceInclusion00c1() {
    if (inclusion_00c1 != 1) inclusion_00c1 = 1;
}

Feature00c1DFUControl::Feature00c1DFUControl(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

std::shared_ptr<Feature> Feature00c1DFUControl::create_feature(Byte index, std::weak_ptr<IDevice> device) {
    return std::make_shared<Feature00c1DFUControl>(index, std::move(device));
}

void Feature00c1DFUControl::onUnexpectedResponse(unsigned int, unsigned int, const std::vector<Byte>&) {}

bool Feature00c1DFUControl::GetDFUControl(unsigned int* value) {
    std::vector<Byte> payload;
    if (!reply::query(*this, 0, {}, Cached::No, 2, payload)) return false;
    if (value) *value = U(payload[1]);
    return true;
}

bool Feature00c1DFUControl::SetDFUControl(bool enter, unsigned int value1, unsigned int value2,
                                          unsigned int value3) {
    std::vector<Byte> params{B(enter ? 1 : 0), B(value1), B(value2), B(value3)};
    appendDFUControlGuard(params);
    std::vector<Byte> payload;
    return sendFeatureCommand(1, params, payload, Cached::No);
}

DEVIO_REGISTER_FEATURE(0x00C1, Feature00c1DFUControl)

}  // namespace devio
