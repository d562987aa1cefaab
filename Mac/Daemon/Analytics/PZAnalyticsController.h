#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Analytics/PZAnalytics.h"
#include "Utils/PZAnalyticsReports.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"
#include "platform/core/Value.h"
#include "platform/ui/Geometry.h"

class PZDevice;

inline constexpr const char* openStatusKey = "open";
inline constexpr const char* closeStatusKey = "close";
inline constexpr const char* fullScreenStatusKey = "full screen";
inline constexpr const char* restoreStatusKey = "restore";

// What a presentation start carries for analytics, in the user info of the started notification
// (the presentation monitor fills it): the slide show's application or browser, the screens and the
// audience screen's index.
namespace PZPresentationInfoKeys {
inline constexpr const char* applicationTitle = "applicationTitle";
inline constexpr const char* applicationVersion = "applicationVersion";
inline constexpr const char* browserTitle = "browserTitle";
inline constexpr const char* browserVersion = "browserVersion";
inline constexpr const char* presentationScreenIndex = "indexOfPresentationScreen";
// An array of {"x", "y", "width", "height"} dictionaries, in screen order.
inline constexpr const char* screens = "screens";
}  // namespace PZPresentationInfoKeys

// The application's producer of usage events. It holds the user's consent, owns the bridge to the
// agent and retires old ones, keeps the state of the current presentation and offers one method per
// kind of event; every event leaves through sendAnalyticsWithDictionary. Nothing is started, written
// or sent while collection is not allowed. The layers below reach it as their PZAnalyticsReports.
// Main thread, except where a method says otherwise.
class PZAnalyticsController : public PZAnalyticsReports {
  public:
    // A plain controller observes nothing (recording stand-ins in tests derive from it);
    // sharedAnalytics() makes the real one with initOnce().
    PZAnalyticsController() = default;
    ~PZAnalyticsController() override;
    PZAnalyticsController(const PZAnalyticsController&) = delete;
    PZAnalyticsController& operator=(const PZAnalyticsController&) = delete;

    // Made on first use and kept for the life of the process.
    static PZAnalyticsController& sharedAnalytics();
    // The controller when it exists; producers use it, so their events go nowhere until then.
    static PZAnalyticsController* sharedInstance();
    // Puts a controller in place of the shared one (null: none exists).
    static void setSharedInstanceForTesting(PZAnalyticsController* controller);
    static std::vector<std::string> defaultsObservationKeyPaths();

    // Observes the two application settings and the presentation notifications.
    void initOnce();

    // --- Life cycle ---
    bool analyticsEnabled() const override;
    // False without consent; otherwise makes the current bridge when there is none.
    bool launchApp();
    void shutoff();
    void closeAnalytics();
    // The program is ending: its agents' inputs close; agents that have not ended within `grace`
    // are ended, so none outlives the program.
    void endAgents(std::chrono::milliseconds grace = std::chrono::seconds(5));
    virtual void sendAnalyticsWithDictionary(const PZAnalyticsEvent& event);
    void onUserOptedIn(bool optedIn) override;
    std::string groupIdAsString() const;
    void setCurrentHighlight(const std::string& name) override;
    const std::string& currentHighlight() const { return currentHighlight_; }
    using PZAnalyticsReports::onKeystrokeReceived;
    void onKeystrokeReceived(int code, PZDevice* device, bool onlyWhileInPresentation) override;
    void onPresentationStart(const platform::Notification& notification);
    void onPresentationEnd(const platform::Notification& notification);

    // --- Events ---
    void onAppStarted();
    void onAppQuit();
    void onSilentRunWithFirstTimeRun(bool firstRun);
    void reportEventForKey(const std::string& keyPath, const platform::Value& newValue,
                           const platform::Value::Dictionary& settings) override;
    void reportEventForKey(const std::string& key, const std::string& udid, const platform::Value& newValue,
                           const platform::Value::Dictionary& settings) override;
    void reportClockAlertAtIndex(std::uint64_t clockAlertIndex) override;
    void reportTimerAtIndex(std::uint64_t timerIndex) override;
    void reportTimerAlertAtTimerIndex(std::uint64_t timerIndex, std::uint64_t alertIndex) override;
    void reportTimersAndClockAlerts();
    void onEventForWindow(const std::string& windowName, const std::string& status) override;
    void onEventForPane(const std::string& paneName, const std::string& windowName,
                        const std::string& status) override;
    void onTimerResetEvent(std::int64_t minutes) override;
    void onBatteryEvent(int type, PZDevice& device) override;
    void onboardingClosedEvent(const std::string& state);
    void onDeviceArrivedEvent(PZDevice& device) override;
    void reportPresentationWithDevice(PZDevice& device);
    void onSoftwareUpdateCurrentVersion(const std::string& currentVersion, const std::string& updateVersion);
    void onDFUStartUpdateVersion(const std::string& version, PZDevice& device) override;
    void onDFUCompletionEvent(const std::string& result, PZDevice& device) override;

    // --- Texts ---
    static std::string stringForHoldValue(const std::string& holdValue, bool forNext);
    static std::string stringForRect(const platform::Rect& rect);
    static std::string boolStringForDefaultsWithKey(const std::string& key);
    static std::string clockAlertText(std::int64_t minutes);
    static std::string timerChoiceText(std::int64_t index);
    static std::string busTypeName(int busType);
    static std::string onboardingStateName(const std::string& state);

    // State, for the application and tests.
    const std::shared_ptr<PZAnalytics>& analytics() const { return analytics_; }
    std::size_t retiringBridgeCount() const { return analyticsSet_.size(); }
    std::int64_t groupId() const { return groupId_; }
    bool presentationRunning() const { return presentationRunning_; }
    bool presentationWithDeviceHasBeenReported() const { return presentationWithDeviceHasBeenReported_; }

  private:
    void retire(void (PZAnalytics::*command)());
    void observeDefault(const std::string& key);
    void sendEvent(PZAnalyticsEvent event) { sendAnalyticsWithDictionary(event); }
    static std::chrono::system_clock::time_point now();

    std::shared_ptr<PZAnalytics> analytics_;
    std::set<std::shared_ptr<PZAnalytics>> analyticsSet_;
    std::int64_t groupId_ = 0;
    bool presentationRunning_ = false;
    bool presentationWithDeviceHasBeenReported_ = false;
    std::string currentHighlight_;
    std::uint64_t backActionCount_ = 0, nextActionCount_ = 0, pointerDoubleClickCount_ = 0, backClickCount_ = 0,
                  nextClickCount_ = 0;
    std::recursive_mutex launchMutex_;
    std::vector<platform::UserDefaults::ObserverId> defaultsObservers_;
    std::vector<platform::ObserverToken> notificationObservers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
