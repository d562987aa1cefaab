#include "Features/Feature1B03SpecialKeys.h"

#include "Features/FeatureReply.h"
#include "Features/IFeature0000Root.h"
#include "Features/IFeature0001FeatureSet.h"
#include "Features/IFeature0003FirmwareInfo.h"
#include "Features/IFeature0005DeviceNameType.h"
#include "Features/IFeature1D4BWirelessStatus.h"

namespace devio {

namespace {
unsigned char inclusion_1B03 = 0;
using reply::be16;
}  // namespace

IFeatureForceInclusion1B03::IFeatureForceInclusion1B03() {
    if (inclusion_1B03 != 1) inclusion_1B03 = 1;
}

Feature1B03SpecialKeys::Feature1B03SpecialKeys(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

std::shared_ptr<Feature> Feature1B03SpecialKeys::create_feature(Byte index, std::weak_ptr<IDevice> device) {
    return std::make_shared<Feature1B03SpecialKeys>(index, std::move(device));
}

bool Feature1B03SpecialKeys::GetCount(unsigned int* count) {
    return queryFirstByte(0, {}, Cached::Yes, count);
}

bool Feature1B03SpecialKeys::GetCtrlIdInfo(unsigned int index, unsigned int* controlId, unsigned int* taskId,
                                           Byte* flags) {
    std::vector<Byte> payload;
    if (!reply::query(*this, 1, {B(index)}, Cached::Yes, 5, payload)) return false;
    if (controlId) *controlId = be16(payload, 0);
    if (taskId) *taskId = be16(payload, 2);
    if (flags) *flags = payload[4];
    return true;
}

bool Feature1B03SpecialKeys::GetCtrlIdReporting(unsigned int controlId, Byte* flags) {
    std::vector<Byte> payload;
    if (!reply::query(*this, 4, {B(controlId >> 8), B(controlId)}, Cached::No, 3, payload)) return false;
    if (flags) *flags = payload[2];
    return true;
}

bool Feature1B03SpecialKeys::SetCtrlIdReportingNow(unsigned int controlId, Byte flags) {
    if (!set_configured()) return false;
    std::vector<Byte> payload;
    return sendFeatureCommand(5, {B(controlId >> 8), B(controlId), flags}, payload, Cached::No);
}

bool Feature1B03SpecialKeys::SetCtrlIdReporting(unsigned int controlId, Byte flags) {
    return pending_.store(*this, Setting1B03{controlId, flags}, [this](const Setting1B03& s) {
        return SetCtrlIdReportingNow(s.controlId, s.flags);
    });
}

bool Feature1B03SpecialKeys::process_pending_changes(bool) {
    return pending_.replay(
        [this](const Setting1B03& s) { return SetCtrlIdReportingNow(s.controlId, s.flags); });
}

void Feature1B03SpecialKeys::onFeatureReport(int, const std::vector<Byte>& payload) {
    if (payload.size() < 8) return;
    std::vector<unsigned int> ids{be16(payload, 0), be16(payload, 2), be16(payload, 4), be16(payload, 6)};
    Producer<IFeature1B03SpecialKeys::KeyReport>::produce(
        [ids](IFeature1B03SpecialKeys::KeyReport* s) { s->onKeyChange(ids); },
        "Feature1B03SpecialKeys::KeyReport::onKeyChange");
}

void Feature1B03SpecialKeys::onUnexpectedResponse(unsigned int function, unsigned int swid,
                                                  const std::vector<Byte>& payload) {
    // Another program changed a control's reporting; a framed reply carries at least three bytes.
    if (function != 5 || payload.size() < 3) return;
    const unsigned controlId = be16(payload, 0);
    const bool diverted = (U(payload[2]) & 1) == 1;
    Producer<IFeature1B03SpecialKeys::KeyReport>::produce(
        [=](IFeature1B03SpecialKeys::KeyReport* s) { s->OnKeyDiverted(swid, controlId, diverted); },
        "Feature1B03SpecialKeys::KeyReport::OnKeyDiverted");
}

DEVIO_REGISTER_FEATURE(0x1B03, Feature1B03SpecialKeys)

}  // namespace devio
