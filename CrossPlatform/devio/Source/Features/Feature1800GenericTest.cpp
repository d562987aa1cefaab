#include "Features/Feature1800GenericTest.h"

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

Feature1800GenericTest::Feature1800GenericTest(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature1800GenericTest::sendCommand(Byte command, std::vector<Byte> data, std::vector<Byte>* out) {
    data.insert(data.begin(), command);
    std::vector<Byte> payload;
    if (!reply::query(*this, 0, data, Cached::No, 1, payload)) return false;
    if (payload[0] != command) {
        set_error(ERR_ECHO_MISMATCH);
        return false;
    }
    if (out) *out = std::move(payload);
    return true;
}

void Feature1800GenericTest::onFeatureReport(int function, const std::vector<Byte>& payload) {
    Producer<GenericResponse>::produce(
        [function, payload](GenericResponse* s) { s->onTestResponse(function, payload); },
        "Feature1800GenericTest::GenericResponse::onTestResponse");
}

DEVIO_FEATURE_UNIT(1800, Feature1800GenericTest)

}  // namespace devio
