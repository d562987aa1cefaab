#pragma once

#include <cstdint>
#include <string>

#include "platform/core/Value.h"

class PZDevice;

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

    // Device reports of the user-interface device objects and their registry.
    // type 1 status, 2 critical, 3 charging change.
    virtual void onBatteryEvent(int type, PZDevice& device);
    void onKeystrokeReceived(int code, PZDevice* device) { onKeystrokeReceived(code, device, true); }
    virtual void onKeystrokeReceived(int code, PZDevice* device, bool onlyWhileInPresentation);
    // The pointer button's effect changed (its name: one of the kCurrentHighlight...Value texts).
    virtual void setCurrentHighlight(const std::string& name);
    // Usage events of the windows: a window opened, closed (or another status); a countdown reset
    // with its length in minutes.
    virtual void onEventForWindow(const std::string& windowName, const std::string& status);
    virtual void onTimerResetEvent(std::int64_t minutes);
    // A changed per-model setting of the device with this analytics id.
    virtual void reportEventForKey(const std::string& key, const std::string& udid, const platform::Value& newValue,
                                   const platform::Value::Dictionary& settings);
};
