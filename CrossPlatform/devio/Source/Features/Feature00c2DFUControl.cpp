#include "Features/Feature00c2DFUControl.h"

#include "Features/DFUControlGuard.h"
#include "Features/FeatureReply.h"
#include "Features/IFeature0000Root.h"
#include "Features/IFeature0001FeatureSet.h"
#include "Features/IFeature0003FirmwareInfo.h"
#include "Features/IFeature0005DeviceNameType.h"
#include "Features/IFeature1D4BWirelessStatus.h"

namespace devio {

namespace {
unsigned char inclusion = 0;
}
IFeatureForceInclusion00c2::IFeatureForceInclusion00c2() {
    if (inclusion != 1) inclusion = 1;
}

Feature00c2DFUControl::Feature00c2DFUControl(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

std::shared_ptr<Feature> Feature00c2DFUControl::create_feature(Byte index, std::weak_ptr<IDevice> device) {
    return std::make_shared<Feature00c2DFUControl>(index, std::move(device));
}

void Feature00c2DFUControl::onUnexpectedResponse(unsigned int, unsigned int, const std::vector<Byte>&) {}

// A failed command keeps its own reason (time-out, not connected ...) rather than a general code 1, so
// that the caller can tell an absent remote from a refusal.
bool Feature00c2DFUControl::getDFUStatus(bool& status) {
    std::vector<Byte> payload;
    if (!reply::query(*this, 0, {}, Cached::No, 3, payload)) return false;
    status = (U(payload[2]) & 1) != 0;
    return true;
}

bool Feature00c2DFUControl::startDFU(bool enter, unsigned int value) {
    std::vector<Byte> params{B(enter ? 1 : 0), B(value), B(0), B(0)};
    appendDFUControlGuard(params);
    return sendFeatureCommand(1, params);
}

DEVIO_REGISTER_FEATURE(0x00C2, Feature00c2DFUControl)

}  // namespace devio
