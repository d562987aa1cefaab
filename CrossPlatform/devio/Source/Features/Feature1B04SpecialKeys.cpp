#include "Features/Feature1B04SpecialKeys.h"

#include "Features/FeatureReply.h"
#include "Features/IFeature0000Root.h"
#include "Features/IFeature0001FeatureSet.h"
#include "Features/IFeature0003FirmwareInfo.h"
#include "Features/IFeature0005DeviceNameType.h"
#include "Features/IFeature1D4BWirelessStatus.h"

namespace devio {

namespace {
unsigned char inclusion_1B04 = 0;
}  // namespace

IFeatureForceInclusion1B04::IFeatureForceInclusion1B04() {
    if (inclusion_1B04 != 1) inclusion_1B04 = 1;
}

Feature1B04SpecialKeys::Feature1B04SpecialKeys(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

std::shared_ptr<Feature> Feature1B04SpecialKeys::create_feature(Byte index, std::weak_ptr<IDevice> device) {
    return std::make_shared<Feature1B04SpecialKeys>(index, std::move(device));
}

bool Feature1B04SpecialKeys::GetCount(unsigned int* count) {
    return queryFirstByte(0, {}, Cached::Yes, count);
}

bool Feature1B04SpecialKeys::GetCtrlIdInfo(unsigned int index, unsigned int* controlId,
                                           unsigned int* secondId, Byte* byte4, unsigned int* byte5,
                                           unsigned int* byte6, Byte* byte7, Byte* capabilities) {
    std::vector<Byte> payload;
    if (!reply::query(*this, 1, {B(index)}, Cached::Yes, 5, payload)) return false;
    // A short report leaves the last bytes out; they read as 0.
    if (payload.size() < 9) payload.resize(9, B(0));
    if (controlId) *controlId = reply::be16(payload, 0);
    if (secondId) *secondId = reply::be16(payload, 2);
    if (byte4) *byte4 = payload[4];
    if (byte5) *byte5 = U(payload[5]);
    if (byte6) *byte6 = U(payload[6]);
    if (byte7) *byte7 = payload[7];
    if (capabilities) *capabilities = payload[8];
    return true;
}

bool Feature1B04SpecialKeys::GetCtrlIdReporting(unsigned int controlId, Byte* reporting, unsigned int* remap,
                                                Byte* analytics) {
    std::vector<Byte> payload;
    if (!reply::query(*this, 2, {B(controlId >> 8), B(controlId)}, Cached::No, 3, payload)) return false;
    if (payload.size() < 6) payload.resize(6, B(0));
    if (reporting) *reporting = payload[2];
    if (remap) *remap = reply::be16(payload, 3);
    if (analytics) *analytics = B(U(payload[5]) & 1);
    return true;
}

bool Feature1B04SpecialKeys::SetCtrlIdReportingNow(unsigned int controlId, Byte reporting, unsigned int remap,
                                                   Byte analytics) {
    if (!set_configured()) return false;
    std::vector<Byte> payload;
    return sendFeatureCommand(
        3, {B(controlId >> 8), B(controlId), reporting, B(remap >> 8), B(remap), analytics}, payload,
        Cached::No);
}

bool Feature1B04SpecialKeys::SetCtrlIdReporting(unsigned int controlId, Byte reporting, unsigned int remap,
                                                Byte analytics) {
    return pending_.store(*this, Setting1B04{controlId, reporting, remap, analytics},
                          [this](const Setting1B04& s) { return sendNow(s); });
}

bool Feature1B04SpecialKeys::process_pending_changes(bool) {
    return pending_.replay([this](const Setting1B04& s) { return sendNow(s); });
}

void Feature1B04SpecialKeys::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (payload.size() < 8) return;
    switch (function) {
        case 0: {
            std::vector<unsigned int> ids{reply::be16(payload, 0), reply::be16(payload, 2), reply::be16(payload, 4),
                                          reply::be16(payload, 6)};
            Producer<KeyReport>::produce([ids](KeyReport* s) { s->onKeyChange(ids); },
                                         "Feature1B04SpecialKeys::KeyReport::onKeyChange");
            break;
        }
        case 1: {
            const int x = reply::sbe16(payload, 0), y = reply::sbe16(payload, 2);
            Producer<RawXYReport>::produce([x, y](RawXYReport* s) { s->onRawXY(x, y); },
                                           "Feature1B04SpecialKeys::RawXYReport::onRawXY");
            break;
        }
        case 2: {
            if (payload.size() < 15) return;
            std::vector<unsigned int> ids, events;
            for (std::size_t at = 0; at < 15; at += 3) {
                ids.push_back(reply::be16(payload, at));
                events.push_back(U(payload[at + 2]));
            }
            Producer<KeyReport>::produce(
                [ids, events](KeyReport* s) { s->onAnalyticsKeyEvents(ids, events); },
                "Feature1B04SpecialKeys::KeyReport::onAnalyticsKeyEvents");
            break;
        }
        default:
            break;
    }
}

void Feature1B04SpecialKeys::onUnexpectedResponse(unsigned int function, unsigned int swid,
                                                  const std::vector<Byte>& payload) {
    // Another program set a control's reporting: its reply echoes the parameters.
    if (function != 3 || payload.size() < 5) return;
    // Our own software id: the answer to one of our writes that came after its exchange gave up,
    // not a change made by someone else.
    if (const auto device = this->device(); device && static_cast<unsigned>(device->swid()) == swid) return;
    const unsigned controlId = reply::be16(payload, 0);
    const bool divertChanged = (U(payload[2]) & 2) != 0;
    const bool diverted = (U(payload[2]) & 1) != 0;
    const unsigned remap = reply::be16(payload, 3);
    Producer<KeyReport>::produce(
        [=](KeyReport* s) { s->OnKeyDiverted(swid, controlId, divertChanged, diverted, remap); },
        "Feature1B04SpecialKeys::KeyReport::OnKeyDiverted");
}

DEVIO_REGISTER_FEATURE(0x1B04, Feature1B04SpecialKeys)

}  // namespace devio
