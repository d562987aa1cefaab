#pragma once

#include <cstdint>
#include <string>

#include "platform/core/Value.h"

// The usage-analytics controller as the settings code reports to it. Its events are not built yet:
// the reports only log. It exists only once created (collection allowed); sharedInstance() never
// creates it, so reports while analytics is off have no effect.
class PZAnalyticsController {
  public:
    virtual ~PZAnalyticsController() = default;

    static PZAnalyticsController& sharedAnalytics();
    static PZAnalyticsController* sharedInstance();
    // Puts a recording controller in place of the shared one (null: none exists).
    static void setSharedInstanceForTesting(PZAnalyticsController* controller);

    virtual void reportEventForKey(const std::string& keyPath, const platform::Value& newValue,
                                   const platform::Value::Dictionary& settings);
    virtual void reportTimerAtIndex(std::uint64_t timerIndex);
    virtual void reportTimerAlertAtTimerIndex(std::uint64_t timerIndex, std::uint64_t alertIndex);
    virtual void reportClockAlertAtIndex(std::uint64_t clockAlertIndex);
};
