#include "Analytics/PZAnalyticsController.h"

#include "platform/core/Log.h"

namespace {

PZAnalyticsController*& current() {
    static PZAnalyticsController* controller = nullptr;
    return controller;
}

}  // namespace

PZAnalyticsController& PZAnalyticsController::sharedAnalytics() {
    static PZAnalyticsController controller;
    if (!current()) current() = &controller;
    return *current();
}

PZAnalyticsController* PZAnalyticsController::sharedInstance() {
    return current();
}

void PZAnalyticsController::setSharedInstanceForTesting(PZAnalyticsController* controller) {
    current() = controller;
}

void PZAnalyticsController::reportEventForKey(const std::string& keyPath, const platform::Value&,
                                              const platform::Value::Dictionary&) {
    platform::logf(platform::LogLevel::Debug, "analytics: reportEventForKey %s (not built yet)",
                   keyPath.c_str());
}

void PZAnalyticsController::reportTimerAtIndex(std::uint64_t timerIndex) {
    platform::logf(platform::LogLevel::Debug, "analytics: reportTimerAtIndex %llu (not built yet)",
                   static_cast<unsigned long long>(timerIndex));
}

void PZAnalyticsController::reportTimerAlertAtTimerIndex(std::uint64_t timerIndex, std::uint64_t alertIndex) {
    platform::logf(platform::LogLevel::Debug,
                   "analytics: reportTimerAlertAtTimerIndex %llu %llu (not built yet)",
                   static_cast<unsigned long long>(timerIndex), static_cast<unsigned long long>(alertIndex));
}

void PZAnalyticsController::reportClockAlertAtIndex(std::uint64_t clockAlertIndex) {
    platform::logf(platform::LogLevel::Debug, "analytics: reportClockAlertAtIndex %llu (not built yet)",
                   static_cast<unsigned long long>(clockAlertIndex));
}

void PZAnalyticsController::onBatteryEvent(int type, PZDevice&) {
    platform::logf(platform::LogLevel::Debug, "analytics: onBatteryEvent %d (not built yet)", type);
}

void PZAnalyticsController::onKeystrokeReceived(int code, PZDevice*, bool onlyWhileInPresentation) {
    platform::logf(platform::LogLevel::Debug, "analytics: onKeystrokeReceived %d %d (not built yet)", code,
                   onlyWhileInPresentation ? 1 : 0);
}

void PZAnalyticsController::setCurrentHighlight(const std::string& name) {
    platform::logf(platform::LogLevel::Debug, "analytics: setCurrentHighlight %s (not built yet)", name.c_str());
}

void PZAnalyticsController::reportEventForKey(const std::string& key, const std::string& udid, const platform::Value&,
                                              const platform::Value::Dictionary&) {
    platform::logf(platform::LogLevel::Debug, "analytics: reportEventForKey %s of %s (not built yet)", key.c_str(),
                   udid.c_str());
}

void PZAnalyticsController::onEventForWindow(const std::string& windowName, const std::string& status) {
    platform::logf(platform::LogLevel::Debug, "analytics: onEventForWindow %s %s (not built yet)", windowName.c_str(),
                   status.c_str());
}

void PZAnalyticsController::onTimerResetEvent(std::int64_t minutes) {
    platform::logf(platform::LogLevel::Debug, "analytics: onTimerResetEvent %lld (not built yet)",
                   static_cast<long long>(minutes));
}
