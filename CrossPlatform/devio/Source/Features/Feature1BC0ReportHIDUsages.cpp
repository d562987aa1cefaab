#include "Features/Feature1BC0ReportHIDUsages.h"

#include <algorithm>

#include "Features/FeatureReply.h"
#include "Features/FeatureUnit.h"

namespace devio {

namespace {
constexpr std::size_t kUsagesPerPiece = 6;
}

Feature1BC0ReportHIDUsages::Feature1BC0ReportHIDUsages(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature1BC0ReportHIDUsages::getInfo() {
    return true;
}

bool Feature1BC0ReportHIDUsages::reportUsages(Byte b, UsagePackage package) {
    if (package.usages.size() < 2) {
        set_error(ERR_INVALID_ARGUMENT);
        return false;
    }
    // The two-usage minimum is for the package as a whole: the last piece of an accepted package may
    // hold a single usage (7, 13 ... usages), so it is sent rather than refused after the first pieces.
    for (std::size_t at = 0; at < package.usages.size(); at += kUsagesPerPiece) {
        std::vector<Byte> params{b};
        reply::putBe16(params, static_cast<unsigned>(package.usagePage));
        const std::size_t end = std::min(package.usages.size(), at + kUsagesPerPiece);
        for (std::size_t i = at; i < end; ++i) reply::putBe16(params, package.usages[i]);
        std::vector<Byte> payload;
        if (!sendFeatureCommand(1, params, payload, Cached::No)) return false;
    }
    return true;
}

bool Feature1BC0ReportHIDUsages::resetAllUsages() {
    std::vector<Byte> payload;
    return sendFeatureCommand(2, {}, payload, Cached::No);
}

void Feature1BC0ReportHIDUsages::onFeatureReport(int function, const std::vector<Byte>& payload) {
    if (function != 0 || payload.size() < 2) return;
    UsagePackage package{static_cast<std::int32_t>(reply::be16(payload, 0)), {}};
    for (std::size_t i = 2; i < payload.size(); ++i) package.usages.push_back(U(payload[i]));
    Producer<Report>::produce([package](Report* s) { s->OnUsageEvent(package); },
                              "IFeature1BC0ReportHIDUsages::Report::OnUsageEvent");
}

DEVIO_FEATURE_UNIT(1BC0, Feature1BC0ReportHIDUsages)

}  // namespace devio
