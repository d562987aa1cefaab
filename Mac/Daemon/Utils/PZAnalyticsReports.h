#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/core/Value.h"

class PZDevice;

// The usage reports the settings, the device objects, the menu and windows and the updates send to
// analytics, which lives in the layer above them. The analytics controller puts itself in place when it
// is made (a test puts its stand-in); until then there is none, and a report goes nowhere. Main thread.
class PZAnalyticsReports {
  public:
    virtual ~PZAnalyticsReports() = default;

    // The one in place, or null.
    static PZAnalyticsReports* shared();
    static void setShared(PZAnalyticsReports* reports);
    // The user's consent from the settings window: to the one in place, else to the one `make`
    // brings into being (the application installs it at start; without it the choice goes nowhere).
    static void userOptedIn(bool optedIn);
    static std::function<PZAnalyticsReports&()>& make();

    virtual bool analyticsEnabled() const = 0;
    virtual void onUserOptedIn(bool optedIn) = 0;
    // A setting changed: of the application (by key path) or of one remote (by its udid).
    virtual void reportEventForKey(const std::string& keyPath, const platform::Value& newValue,
                                   const platform::Value::Dictionary& settings) = 0;
    virtual void reportEventForKey(const std::string& key, const std::string& udid,
                                   const platform::Value& newValue,
                                   const platform::Value::Dictionary& settings) = 0;
    virtual void reportClockAlertAtIndex(std::uint64_t clockAlertIndex) = 0;
    virtual void reportTimerAtIndex(std::uint64_t timerIndex) = 0;
    virtual void reportTimerAlertAtTimerIndex(std::uint64_t timerIndex, std::uint64_t alertIndex) = 0;
    virtual void setCurrentHighlight(const std::string& name) = 0;
    void onKeystrokeReceived(int code, PZDevice* device) { onKeystrokeReceived(code, device, true); }
    virtual void onKeystrokeReceived(int code, PZDevice* device, bool onlyWhileInPresentation) = 0;
    virtual void onEventForWindow(const std::string& windowName, const std::string& status) = 0;
    virtual void onEventForPane(const std::string& paneName, const std::string& windowName,
                                const std::string& status) = 0;
    virtual void onTimerResetEvent(std::int64_t minutes) = 0;
    // type 1 status (after an arrival), 2 critical, 3 charging change.
    virtual void onBatteryEvent(int type, PZDevice& device) = 0;
    virtual void onDeviceArrivedEvent(PZDevice& device) = 0;
    virtual void onDFUStartUpdateVersion(const std::string& version, PZDevice& device) = 0;
    virtual void onDFUCompletionEvent(const std::string& result, PZDevice& device) = 0;
};
