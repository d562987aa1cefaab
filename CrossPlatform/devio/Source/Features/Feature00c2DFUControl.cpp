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
unsigned char inclusion_00c2 = 0;
}
IFeatureForceInclusion00c2::IFeatureForceInclusion00c2() {
    if (inclusion_00c2 != 1) inclusion_00c2 = 1;
}

Feature00c2DFUControl::Feature00c2DFUControl(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

std::shared_ptr<Feature> Feature00c2DFUControl::create_feature(Byte index, std::weak_ptr<IDevice> device) {
    return std::make_shared<Feature00c2DFUControl>(index, std::move(device));
}

void Feature00c2DFUControl::onUnexpectedResponse(unsigned int, unsigned int, const std::vector<Byte>&) {}

// Any failure of the command itself is a general failure (1), whatever its own reason: the
// firmware update only asks whether the remote is in update mode yet.
bool Feature00c2DFUControl::getDFUStatus(bool& status) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(0, {}, payload, Cached::No)) {
        set_error(ERR_GENERAL);
        return false;
    }
    if (payload.size() < 3) {
        set_error(ERR_SHORT_REPLY);
        return false;
    }
    status = (U(payload[2]) & 1) != 0;
    return true;
}

bool Feature00c2DFUControl::startDFU(bool enter, unsigned int value) {
    std::vector<Byte> params{B(enter ? 1 : 0), B(value), B(0), B(0)};
    appendDFUControlGuard(params);
    if (sendFeatureCommand(1, params)) return true;
    set_error(ERR_GENERAL);
    return false;
}

DEVIO_REGISTER_FEATURE(0x00C2, Feature00c2DFUControl)

}  // namespace devio
