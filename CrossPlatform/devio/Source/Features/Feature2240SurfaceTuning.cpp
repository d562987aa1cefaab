#include "Features/Feature2240SurfaceTuning.h"

#include <algorithm>

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

Feature2240SurfaceTuning::Feature2240SurfaceTuning(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature2240SurfaceTuning::GetCalibrationData(CalibrationData* data) {
    if (!data) {
        set_error(ERR_INVALID_ARGUMENT);
        return false;
    }
    std::vector<Byte> payload;
    if (!reply::query(*this, 0, {}, Cached::No, 9, payload)) return false;
    std::copy_n(payload.begin(), data->bytes.size(), data->bytes.begin());
    return true;
}

bool Feature2240SurfaceTuning::SetCalibrationData(CalibrationData* data) {
    if (!data) {
        set_error(ERR_INVALID_ARGUMENT);
        return false;
    }
    std::vector<Byte> payload;
    return sendFeatureCommand(1, {data->bytes[0], data->bytes[1], data->bytes[2], B(0x01)}, payload,
                              Cached::No);
}

bool Feature2240SurfaceTuning::step(int function) {
    std::vector<Byte> payload;
    return sendFeatureCommand(function, {}, payload, Cached::No);
}

bool Feature2240SurfaceTuning::InitializeCalibration() {
    return step(2);
}
bool Feature2240SurfaceTuning::CalibrateShutter() {
    return step(3);
}
bool Feature2240SurfaceTuning::CalibrateSqual() {
    return step(4);
}
bool Feature2240SurfaceTuning::StopCalibration() {
    return step(5);
}
bool Feature2240SurfaceTuning::ExitCalibrationMode() {
    return step(6);
}

void Feature2240SurfaceTuning::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (payload.size() < 3) return;
    const bool ok = U(payload[0]) == 0;
    const Byte b1 = payload[1], b2 = payload[2];
    if (function == 0) {
        Producer<Report>::produce([=](Report* s) { s->onShutterCalibrationDone(ok, b1); },
                                  "Feature2240SurfaceTuning::Report::onShutterCalibrationDone");
    } else if (function == 1) {
        Producer<Report>::produce([=](Report* s) { s->onSqualCalibrationDone(ok, b1, b2); },
                                  "Feature2240SurfaceTuning::Report::onSqualCalibrationDone");
    }
}

DEVIO_FEATURE_UNIT(2240, Feature2240SurfaceTuning)

}  // namespace devio
