#include "Features/Feature8060ReportRate.h"

#include "Features/FeatureUnit.h"

namespace devio {

namespace {
bool validRate(unsigned rate) {
    return rate >= 1 && rate <= 8;
}
}  // namespace

Feature8060ReportRate::Feature8060ReportRate(Byte index, std::weak_ptr<IDevice> device)
    : Feature(FEATURE_ID, index, std::move(device)) {}

bool Feature8060ReportRate::GetReportRateList(unsigned char* list) {
    if (!list) return false;
    unsigned int value = 0;
    if (!queryFirstByte(0, {}, Cached::No, &value)) return false;
    *list = static_cast<unsigned char>(value);
    return true;
}

bool Feature8060ReportRate::GetReportRate(unsigned char* rate) {
    if (!rate) return false;
    unsigned int value = 0;
    if (!queryFirstByte(1, {}, Cached::No, &value)) return false;
    if (!validRate(value)) return false;
    *rate = static_cast<unsigned char>(value);
    return true;
}

bool Feature8060ReportRate::SetReportRate(unsigned char rate) {
    if (!validRate(rate)) return false;
    std::vector<Byte> p;
    return sendFeatureCommand(2, {B(rate)}, p, Cached::No);
}

DEVIO_FEATURE_UNIT(8060, Feature8060ReportRate)

}  // namespace devio
