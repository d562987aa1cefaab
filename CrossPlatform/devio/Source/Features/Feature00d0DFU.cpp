#include "Features/Feature00d0DFU.h"

#include "Features/FeatureReply.h"
#include "Features/IFeature0000Root.h"
#include "Features/IFeature0001FeatureSet.h"
#include "Features/IFeature0003FirmwareInfo.h"
#include "Features/IFeature0005DeviceNameType.h"
#include "Features/IFeature1D4BWirelessStatus.h"

namespace devio {

namespace {
unsigned char inclusion_00d0 = 0;
}
IFeatureForceInclusion00d0::IFeatureForceInclusion00d0() {
    if (inclusion_00d0 != 1) inclusion_00d0 = 1;
}

Feature00d0DFU::Feature00d0DFU(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

std::shared_ptr<Feature> Feature00d0DFU::create_feature(Byte index, std::weak_ptr<IDevice> device) {
    return std::make_shared<Feature00d0DFU>(index, std::move(device));
}

bool Feature00d0DFU::statusCommand(int function, const std::vector<Byte>& params, DfuStatus& status,
                                   std::vector<Byte>* reply) {
    std::vector<Byte> payload;
    if (!reply::query(*this, function, params, Cached::No, 5, payload)) return false;
    status = U(payload[4]);
    if (reply) *reply = std::move(payload);
    return true;
}

void Feature00d0DFU::produceStatus(unsigned int packet, const std::vector<Byte>& status) {
    Producer<IFeature00d0DFU::Report>::produce(
        [packet, status](IFeature00d0DFU::Report* s) { s->onDfuStatus(packet, status); },
        "IFeature00d0DFU::Report::onDfuStatus");
}

bool Feature00d0DFU::DfuStart(std::vector<Byte> header, DfuStatus& status, std::vector<Byte>* reply) {
    return statusCommand(4, header, status, reply);
}

bool Feature00d0DFU::DFUSendPacket(unsigned int packet, std::vector<Byte> data) {
    std::vector<Byte> payload;
    if (!sendFeatureCommand(static_cast<int>((packet + 1) % 4), data, payload, Cached::No)) return false;
    produceStatus(packet + 1, payload);
    return true;
}

bool Feature00d0DFU::Restart(int mode) {
    std::vector<Byte> payload;
    return sendFeatureCommand(5, {B(static_cast<unsigned>(mode))}, payload, Cached::No);
}

bool Feature00d0DFU::DfuCmdData0(std::vector<Byte> data, DfuStatus& status, std::vector<Byte>* reply) {
    return statusCommand(0, data, status, reply);
}
bool Feature00d0DFU::DfuCmdData1(std::vector<Byte> data, DfuStatus& status, std::vector<Byte>* reply) {
    return statusCommand(1, data, status, reply);
}
bool Feature00d0DFU::DfuCmdData2(std::vector<Byte> data, DfuStatus& status, std::vector<Byte>* reply) {
    return statusCommand(2, data, status, reply);
}
bool Feature00d0DFU::DfuCmdData3(std::vector<Byte> data, DfuStatus& status, std::vector<Byte>* reply) {
    return statusCommand(3, data, status, reply);
}

void Feature00d0DFU::onFeatureReport(int, const std::vector<Byte>& payload) {
    // Every notification of the feature is a status report, whatever its event number.
    if (payload.size() < 4) {
        set_error(ERR_SHORT_REPLY);
        return;
    }
    produceStatus(reply::be16(payload, 2), payload);
}

DEVIO_REGISTER_FEATURE(0x00D0, Feature00d0DFU)

}  // namespace devio
