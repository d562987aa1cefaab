#include "Features/Feature8090ModeStatus.h"

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

Feature8090ModeStatus::Feature8090ModeStatus(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature8090ModeStatus::GetModeStatus(ModeStatus& status) {
    std::vector<Byte> p;
    if (!reply::query(*this, 0, {}, Cached::No, 2, p)) return false;
    status[0] = p[0];
    status[1] = p[1];
    return true;
}

bool Feature8090ModeStatus::SetModeStatus(ModeStatus& status) {
    std::vector<Byte> p;
    return sendFeatureCommand(1, {status[0], status[1], status[2], status[3]}, p, Cached::No);
}

bool Feature8090ModeStatus::GetDevConfig(DevCapability& config) {
    std::vector<Byte> p;
    if (!reply::query(*this, 2, {}, Cached::No, 2, p)) return false;
    config[0] = p[0];
    config[1] = p[1];
    return true;
}

void Feature8090ModeStatus::onFeatureReport(int function, const std::vector<Byte>& p) {
    // A status is four bytes; a shorter notification is dropped rather than completed with made-up bytes.
    if (function != 0 || p.size() < 4) return;
    const Byte a = p[0], b = p[1], c = p[2], d = p[3];
    Producer<Report>::produce([=](Report* s) { s->onStatusReport(a, b, c, d); },
                              "Feature8090ModeStatus::Report::onStatusReport");
}

DEVIO_FEATURE_UNIT(8090, Feature8090ModeStatus)

}  // namespace devio
