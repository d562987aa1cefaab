#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Devices/AutoRepeatStateMachine.h"
#include "Devices/PZDevice.h"
#include "Devices/ZR1B04EventsListener.h"
#include "Devices/ZR1B04FeatureSingleton.h"
#include "Devices/ZR1B04_PresenterImplementation.h"
#include "Devices/ZRFeatureImplementation.h"
#include "platform/core/NotificationCenter.h"
#include "platform/desktop/Events.h"
#include "platform/ipc/DistributedNotification.h"

// Posted by the timer window when the user resets the presentation timer.
inline constexpr const char* kPresentationModeUserResetTimer = "kPresentationModeUserResetTimer";

namespace platform {
class DistributedNotificationCenter;
class Timer;
}  // namespace platform

// The special-keys bridge (0x1B04): turns the remote's pressed-control lists into presses and
// releases, posts the daemon's key notification for each, runs the bound task through its device
// object, writes the per-model diversion of the presenter controls, binds the pointer button's
// effect, and routes raw motion to whichever action holds it. Main thread only.
class ZR1B04FeatureImplementation : public ZRCachedFeatureImplementation,
                                    public ZR1B04EventsProtocol,
                                    public ZR1B04EventsProtocol2,
                                    public StateMachineActions,
                                    public ZR1B04DefaultActions {
  public:
    static constexpr int kFeatureID = 0x1B04;
    // Reporting flag bytes written to the remote.
    static constexpr std::uint8_t kReportingDivert = 0x03;
    static constexpr std::uint8_t kReportingUndivert = 0x02;
    static constexpr std::uint8_t kReportingDivertRawXY = 0x33;
    static constexpr std::uint8_t kReportingNone = 0x00;
    // Controls.
    static constexpr unsigned kCtrlPointer = 0xD8, kCtrlNext = 0xD9, kCtrlNextLong = 0xDA, kCtrlBack = 0xDB,
                              kCtrlBackLong = 0xDC, kCtrlPointerDouble = 0xDF, kCtrlLeftClick = 0x50,
                              kCtrlLaser = 0xFB, kCtrlLaserLong = 0xFC;

    static bool isFeatureSupportedForOrlentaDevice(ZROrlentaDevice& device);
    explicit ZR1B04FeatureImplementation(ZROrlentaDevice& device);
    ~ZR1B04FeatureImplementation() override;

    // The centre the bridges post and observe the daemon's key notification on (null: the default).
    static void setNotificationCenterForTesting(platform::DistributedNotificationCenter* center);
    static const std::map<unsigned, std::int32_t>& dictControlIdDownToNotification();
    static const std::map<unsigned, std::int32_t>& dictControlIdUpToNotification();

    // Feature-bridge protocol.
    int featureID() const override { return kFeatureID; }
    void onConnected(bool reconfigured) override;
    void setupDevice(const platform::Value& device, const platform::Value& pidDict) override;
    void postSetupDevice(const platform::Value& device, const platform::Value& pidDict) override;
    void onDisconnected() override;
    void onDeviceRemoved() override;

    // Key events (main thread, from the listeners).
    void onKeyChange(const std::vector<unsigned int>& controlIds) override;
    void onAnalyticsKeyEventsWithControlIds(const std::vector<unsigned int>& controlIds,
                                            const std::vector<unsigned int>& events) override;
    void onKeyDiverted(unsigned int, unsigned int, bool, bool, unsigned int) override {}
    void onRawX(int x, int y) override;

    // Press and release of one control (also each repeat of an auto-repeat machine).
    void onKeyPressed(std::int32_t controlId) override;
    void onKeyReleased(std::int32_t controlId);

    // The receiver of raw motion while a presenter action holds its button; not owned.
    ZR1B04EventsProtocol2* rawXYDelegate() const { return rawXYDelegate_; }
    void setRawXYDelegate(ZR1B04EventsProtocol2* delegate) { rawXYDelegate_ = delegate; }
    void divertShortPressesForASingleKeyPress();
    void undivertShortPressesForASingleKeyPress();
    void divertCursorClick(bool divert);
    bool configureDefaultActions() override;
    bool hasNextBackAnalyticsReporting();
    bool controlIDHasRawXY(unsigned controlId);
    void setupAutoRepeatForControlId(unsigned controlId, std::int32_t taskId);

    bool SetCtrlIdReporting(unsigned controlId, std::uint8_t reporting, unsigned remap = 0,
                            std::uint8_t analytics = 0);
    bool GetCtrlIdReporting(unsigned controlId, std::uint8_t* reporting, unsigned* remap = nullptr,
                            std::uint8_t* analytics = nullptr);

    // Bindings and the pointer button's effect.
    void applyUserDefaults();
    PZDevice::LiveDictionary uiDeviceSettings();
    int howManyHighlightsAreOn();
    bool highlightArray(std::vector<std::optional<std::int32_t>>& slots);
    void toggleNextHighlight();
    void updateHighlightFromSettings();
    void selectTopEnabledHighlight();
    void selectTemporaryHighlight(const platform::Notification& notification);
    void previewCurrentFeature();
    void stopPreviewingCurrentFeature();
    void freezeCurrentHighlight(bool freeze);
    static bool reinjectedFromMarvessaEvent(const platform::desktop::Event& event);
    // The event monitors' handler: the user's own input ends a frozen effect.
    void handleMonitoredEvent(const platform::desktop::Event& event);

    // Left-click diversion around slide shows and connections.
    void presentationStarted();
    void presentationEnded();
    void presentationTimerReset();
    void daemonNotificationArrived(const platform::DistributedNotification& notification);

    // Accessors.
    std::shared_ptr<PZDevice> uiDevice() const { return uiDevice_.lock(); }
    void setUiDevice(const std::shared_ptr<PZDevice>& device) { uiDevice_ = device; }
    std::optional<std::int32_t> savedHighlightTask() const { return savedHighlightTask_; }
    void setSavedHighlightTask(std::optional<std::int32_t> task) { savedHighlightTask_ = task; }
    bool nextBackAnalyticsSupport() const { return nextBackAnalyticsSupport_; }
    void setNextBackAnalyticsSupport(bool support) { nextBackAnalyticsSupport_ = support; }
    bool startPresentationKeyDiverted() const { return startPresentationKeyDiverted_; }
    bool readyToUnfreeze() const { return readyToUnfreeze_; }
    bool previewRunning() const { return timerCursorButton_ != nullptr; }
    const std::vector<unsigned>& lastKeyChangeControlIds() const { return lastKeyChangeControlIds_; }
    ZR1B04FeatureSingleton::CtrlIdToTask* dictionaryCtrlIdToTask() const { return dictionaryCtrlIdToTask_.get(); }
    ZR1B04FeatureSingleton::CtrlIdToTask* dictionaryCtrlIdToTaskOnboarding() const {
        return dictionaryCtrlIdToTaskOnboarding_.get();
    }
    ZR1B04FeatureSingleton::CtrlIdToAutoRepeatStateMachine* dictionaryCtrlIdToAutoRepeatStateMachine() const {
        return dictionaryCtrlIdToAutoRepeatStateMachine_.get();
    }
    ZR1B04FeatureSingleton::CtrlIdToReportingCache* dictionaryCtrlIdToReportingCache() const {
        return dictionaryCtrlIdToReportingCache_.get();
    }

  private:
    class SettingsObservation;
    void pressControl(unsigned controlId, bool repeat);
    void releaseControl(unsigned controlId);
    void announceKeyDown(unsigned controlId);
    void announceKeyUp(unsigned controlId, bool fromKeyChange);
    void postKeyNotification(const std::map<unsigned, std::int32_t>& table, unsigned controlId);
    std::optional<std::int32_t> taskForControl(unsigned controlId, bool onboarding) const;
    void bindPointer(std::optional<std::int32_t> task);
    void selectHighlight(bool fromCurrent, bool tellAnalytics);
    void postDoubleClick();
    std::uint32_t modelId() const;
    platform::DistributedNotificationCenter& center() const;

    ZROrlentaDevice& _orlentaDevice;
    std::shared_ptr<devio::IFeature1B04SpecialKeys> feature1B04_;
    std::shared_ptr<ZR1B04EventsListener> feature1B04EventsListener_;
    std::shared_ptr<ZR1B04EventsListener2> feature1B04EventsListener2_;
    std::shared_ptr<ZR1B04FeatureSingleton::CtrlIdToTask> dictionaryCtrlIdToTask_;
    std::shared_ptr<ZR1B04FeatureSingleton::CtrlIdToTask> dictionaryCtrlIdToTaskOnboarding_;
    std::shared_ptr<ZR1B04FeatureSingleton::CtrlIdToAutoRepeatStateMachine> dictionaryCtrlIdToAutoRepeatStateMachine_;
    std::vector<unsigned> lastKeyChangeControlIds_;
    std::shared_ptr<ZR1B04FeatureSingleton::CtrlIdToReportingCache> dictionaryCtrlIdToReportingCache_;
    std::shared_ptr<ZR1B04FeatureSingleton::CtrlIdToGestureTaskId> dictionaryCtrlIdToGestureTaskId_;
    std::shared_ptr<ZR1B04FeatureSingleton::TaskIdToGestureHandler> dictionaryTaskIdToGestureHandler_;
    ZR1B04EventsProtocol2* rawXYDelegate_ = nullptr;
    bool toIgnoreConsequentKeyUp_ = false;
    std::shared_ptr<platform::Timer> timerCursorButton_;
    bool startPresentationKeyDiverted_ = false;
    // The undivert write of the left click has gone out since the last divert.
    bool startPresentationKeyUndivertSent_ = false;
    bool readyToUnfreeze_ = false;
    // The event monitors have seen an input event since the bridge was made.
    bool inputSeen_ = false;
    // The left click went to the computer because an effect froze, and has not come back yet; and
    // this bridge is ending the frozen effect itself (it gives the click back then).
    bool clickDivertedForFreeze_ = false;
    bool endingFreeze_ = false;
    bool nextBackAnalyticsSupport_ = false;
    std::weak_ptr<PZDevice> uiDevice_;
    std::optional<std::int32_t> savedHighlightTask_;
    // A press may come both as a key change and in the remote's own key-event list: controls whose
    // press was announced and not yet released, and those whose release the key change announced.
    std::set<unsigned> keyDownAnnounced_;
    std::set<unsigned> keyUpAnnounced_;
    std::shared_ptr<SettingsObservation> settingsObservation_;
    std::vector<platform::ObserverToken> observers_;
    platform::desktop::MonitorId localMonitor_ = 0;
    platform::desktop::MonitorId globalMonitor_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A unit that includes this header keeps the 0x1B04 bridge unit, with its registration, in the program.
class ZRFeatureImplementationForceInclusion1B04 {
  public:
    ZRFeatureImplementationForceInclusion1B04();
};
static ZRFeatureImplementationForceInclusion1B04 ForceInclusion1B04Bridge;
