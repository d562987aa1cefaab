#include "Utils/PZAnalyticsReports.h"

namespace {
PZAnalyticsReports*& inPlace() {
    static PZAnalyticsReports* reports = nullptr;
    return reports;
}
}  // namespace

PZAnalyticsReports* PZAnalyticsReports::shared() {
    return inPlace();
}

void PZAnalyticsReports::setShared(PZAnalyticsReports* reports) {
    inPlace() = reports;
}

std::function<PZAnalyticsReports&()>& PZAnalyticsReports::make() {
    static std::function<PZAnalyticsReports&()> f;
    return f;
}

void PZAnalyticsReports::userOptedIn(bool optedIn) {
    if (auto* reports = shared()) return reports->onUserOptedIn(optedIn);
    if (make()) make()().onUserOptedIn(optedIn);
}
