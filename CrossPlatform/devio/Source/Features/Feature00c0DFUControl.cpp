#include "Features/Feature00c0DFUControl.h"

#include "Features/DFUControlGuard.h"
#include "Features/FeatureReply.h"
#include "Features/IFeature0000Root.h"
#include "Features/IFeature0001FeatureSet.h"
#include "Features/IFeature0003FirmwareInfo.h"
#include "Features/IFeature0005DeviceNameType.h"
#include "Features/IFeature1D4BWirelessStatus.h"

namespace devio {

namespace {
unsigned char inclusion_00c0 = 0;
}
IFeatureForceInclusion00c0::IFeatureForceInclusion00c0() {
    if (inclusion_00c0 != 1) inclusion_00c0 = 1;
}

Feature00c0DFUControl::Feature00c0DFUControl(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

std::shared_ptr<Feature> Feature00c0DFUControl::create_feature(Byte index, std::weak_ptr<IDevice> device) {
    return std::make_shared<Feature00c0DFUControl>(index, std::move(device));
}

bool Feature00c0DFUControl::SetDFUMode() {
    std::vector<Byte> params;
    appendDFUControlGuard(params);
    std::vector<Byte> payload;
    return sendFeatureCommand(0, params, payload, Cached::No);
}

void Feature00c0DFUControl::onUnexpectedResponse(unsigned int function, unsigned int swid,
                                                 const std::vector<Byte>& payload) {
    if (function != 1 || payload.size() < 2) return;
    const auto value = static_cast<unsigned short>(reply::be16(payload, 0));
    // Straight to the immediate subscribers on the reading thread; nothing goes through the run-loop queue.
    using Events = Producer<IFeature00c0DFUControl::ConfigReport>;
    std::lock_guard<std::recursive_mutex> guard(Events::lock_);
    for (auto* s : Events::immediate_) s->onConfigReport(swid, value);
}

DEVIO_REGISTER_FEATURE(0x00C0, Feature00c0DFUControl)

}  // namespace devio
