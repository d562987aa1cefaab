#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Devices/ZR1B04FeatureImplementation.h"
#include "platform/core/Clock.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/Observable.h"
#include "platform/core/Value.h"
#include "platform/desktop/Desktop.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Text.h"
#include "platform/ui/Window.h"

namespace platform {
class Timer;
namespace ui {
class FrameAnimation;
class TextField;
class View;
}  // namespace ui
}  // namespace platform
class PZDevice;
class PZDeviceUIRep;
class PZTimerWindow;
class PZTimerGlyphView;
class PZTimerGlyphButton;
class PZVornMenuButton;

// kPresentationModeUserResetTimer, posted (object the controller) when the user resets the countdown,
// is named with the presenter-key bridge that observes it.

// The presentation timer: a small borderless window on the presenter's own screen that counts down
// the length chosen in the menu (or shows the time of day), starts at the first remote button press
// after a slide show starts, runs into red overtime and closes when the slide show ends. It also
// plays the alert and battery banners and can fill its screen. One per process; main thread only.
class PZTimerWindowController : public platform::ui::WindowController {
  public:
    // Timer states.
    static constexpr std::int32_t kStateOff = 0;
    static constexpr std::int32_t kStateReady = 1;
    static constexpr std::int32_t kStateRunning = 2;
    static constexpr std::int32_t kStatePaused = 3;
    static constexpr std::int32_t kStateClock = 4;
    // Warning (banner) types.
    static constexpr std::int32_t kWarningNone = 0;
    static constexpr std::int32_t kWarningBattery = 1;
    static constexpr std::int32_t kWarningTimerAlert = 2;
    static constexpr std::int32_t kWarningClockAlert = 3;

    static constexpr std::int64_t kTimerWindowLevel = 14;
    // A press that came before detection knew of the show: detection may need two sightings of a show
    // to believe in it, so a press is forgotten only once two cycles asked after it found none; and a
    // show found later than this after the press was not the one the press turned.
    static constexpr int kEmptyCyclesForgetAPress = 2;
    static constexpr std::chrono::seconds kPressKeptFor{3};
    // A show whose end detection doubted (the application was not heard) and that is found again
    // within this keeps its countdown: it most likely never stopped.
    static constexpr std::chrono::seconds kDoubtfulEndKeptFor{10};
    static constexpr std::int64_t kFullScreenWindowLevel = 2147483631;
    static constexpr std::uint64_t kFullScreenPrimaryBehavior = 128;
    // The window as its layout makes it: read-out below a title bar.
    static constexpr double kWindowWidth = 340;
    static constexpr double kWindowHeight = 200;
    static constexpr double kTitleHeight = 30;

    // Hidden application switches (no writer in the application: test and tuning).
    static constexpr const char* kAcceleratedTimerKey = "com.velmora.presenter.acceleratedTimer";
    static constexpr const char* kVisibleWithOneScreenKey = "com.velmora.presenter.timerWindowVisibleWithOneScreenOnly";
    static constexpr const char* kTestBatteryWarningKey = "com.velmora.presenter.testBatteryWarningAlert";
    static constexpr const char* kTestBatteryWarningAtTimeKey = "com.velmora.presenter.testBatteryWarningAlertAtTime";

    // Queued warning request keys.
    static constexpr const char* kWarningRequestTitleMessageKey = "warningRequestTitleMessageKey";
    static constexpr const char* kWarningRequestBodyMessageKey = "warningRequestBodyMessageKey";
    static constexpr const char* kWarningRequestMessageKey = "warningRequestMessageKey";

    static PZTimerWindowController& sharedInstance();
    // Whether the one controller exists (without making it).
    static bool exists();
    // Drops the controller with its window and timers; the next sharedInstance() makes it afresh.
    static void resetForTesting();
    // Ends the controller and its window while the window system is still there (the program's exit).
    static void shutDown();
    // How many presenter remotes are connected (the device pairing's count unless a test sets one).
    static std::function<int()>& connectedDevicesHook();
    ~PZTimerWindowController() override;

    static std::vector<std::string> deviceObservationKeyPaths();

    // Told of each timer or clock alert as it fires: its text ("1 MIN LEFT", the clock's "09:30") and
    // whether the remote vibrated for it (the scenario's story).
    void setAlertObserver(std::function<void(const std::string& alert, bool vibrated)> observer) {
        alertObserver_ = std::move(observer);
    }

    // Timer state and display (read by tests and the scenario's story).
    std::int32_t state() const { return state_; }
    std::int64_t remaining() const { return remaining_; }
    std::int32_t timerIndex() const { return timerIndex_; }
    std::int32_t timerInSeconds() const { return timerInSeconds_; }
    bool timersAndAlertsEnabled() const { return timersAndAlertsEnabled_; }
    const platform::Value::Array& timerAlerts() const { return timerAlerts_; }
    const std::optional<platform::Value::Array>& clockAlerts() const { return clockAlerts_; }
    bool presentationRunning() const { return presentationRunning_; }
    bool waitingForStart() const { return waitingForStart_; }
    bool windowVisible() const { return windowVisible_; }
    bool vibrationZeroMinComplete() const { return vibrationZeroMinComplete_; }
    bool isTicking() const;
    double tickInterval() const;
    // When the running countdown started: the press that started it (none before the first start).
    const std::optional<platform::Clock::time_point>& countdownStart() const { return countdownStart_; }

    const std::string& highTimeDigits() const { return highTimeDigits_; }
    const std::string& lowTimeDigits() const { return lowTimeDigits_; }
    // The read-out as one text ("14:58", "-00:03").
    std::string timeText() const { return highTimeDigits_ + ":" + lowTimeDigits_; }
    const platform::Color& timeColor() const { return timeColor_; }
    const platform::Font& bigTimeFont() const { return bigTimeFont_; }
    const platform::Font& smallTimeFont() const { return smallTimeFont_; }
    const std::string& menuText() const { return menuText_; }
    bool showResetButton() const { return showResetButton_; }
    bool showAMPM() const { return showAMPM_; }
    bool amLit() const { return amLit_; }
    const platform::Color& fontColor() const { return fontColor_; }
    const std::string& playPauseImage() const { return playPauseImage_; }
    const std::string& cancelImage() const { return cancelImage_; }
    const std::string& swapImage() const { return swapImage_; }
    const std::string& fullScreenImage() const { return fullScreenImage_; }
    const std::string& smallBatteryImage() const { return smallBatteryImage_; }
    const std::string& batteryLevelString() const { return batteryLevelString_; }
    const std::string& timerWindowTitleWarnMessage() const { return timerWindowTitleWarnMessage_; }
    const std::string& notificationHighTimeDigits() const { return notificationHighTimeDigits_; }
    const std::string& notificationLowTimeDigits() const { return notificationLowTimeDigits_; }
    const platform::Font& notificationLabelFont() const { return notificationLabelFont_; }
    std::string notificationLabelText() const;

    // Warnings and battery.
    bool showingWarning() const { return showingWarning_; }
    std::int32_t warningType() const { return warningType_; }
    std::int32_t titleWarningType() const { return titleWarningType_; }
    const std::deque<platform::Value::Dictionary>& warningRequestsQueue() const { return warningRequestsQueue_; }
    // A LOW BATTERY notice was raised for this remote's current low period.
    bool batteryNoticeRaised(const PZDevice& device) const;

    // Geometry.
    bool fullScreen() const { return fullScreen_; }
    const platform::Rect& normalFrame() const { return normalFrame_; }
    const platform::Rect& targetFrame() const { return targetFrame_; }
    std::int64_t normalWindowLevel() const { return normalWindowLevel_; }
    bool isAnimatingFullScreen() const;
    // The layout values the window's constraints take.
    double heightConstraint() const { return heightConstraint_; }
    double batteryImageWidthConstraint() const { return batteryImageWidthConstraint_; }
    double notificationLabelWidthConstraint() const { return notificationLabelWidthConstraint_; }
    double movementConstant() const { return movementConstant_; }
    double titleBackgroundAlpha() const;

    PZTimerWindow& timerWindow();
    // The window's views, for tests and pictures (null before the window loads).
    platform::ui::View* titleView() const { return titleView_.get(); }
    platform::ui::View* warningBackView() const { return warningBackView_.get(); }
    platform::ui::View* timerView() const { return timerView_.get(); }
    PZVornMenuButton* playPauseButton() const { return playPauseButton_.get(); }
    PZVornMenuButton* resetButton() const { return resetButtonNew_.get(); }
    PZTimerGlyphButton* closeButton() const { return closeButton_.get(); }
    PZTimerGlyphButton* fullScreenButton() const { return fullScreenButton_.get(); }

    // Timer operations.
    void setTimerStatusFromDefaults();
    void setTimerTitle();
    void runTimer();
    void startTimer();
    void stopTimer();
    void startTimerRunning();
    // The first press of a show that detection learnt of only after the press: the countdown counts
    // from that press, as if it had started then.
    void startTimerRunningFrom(platform::Clock::time_point press);
    void closeTimer();
    // One tick of the rhythm: a running countdown counts one second.
    void tick();
    void showTimerValue();
    void onPlayPause();
    void onResetAction();
    void onClose();
    void handlePresentationStart();
    void handlePresentationEnd();

    // Alerts. The countdown has just passed from `passedFrom` to `remaining()`: each alert whose time
    // lies between them (after passedFrom, down to remaining) fires once.
    void checkAndFireTimersForCurrentRemainingTime(std::int64_t passedFrom);
    void checkAndFireClockAlertsForCurrentTime();

    // Warnings and battery.
    void showWarningWithTitleWarnMessage(const std::string& title, const std::string& body, std::int32_t type);
    void processQueuedTimerAlerts();
    void useNormalDisplay();
    void updateBatteryImage();
    void updateBatteryLevel();
    // The notices of every connected remote: one per low period each, as it becomes low or connects
    // low; the timer's own remote warns in the window instead while the window shows.
    void checkBatteryLevel();

    // Placement and full screen.
    bool timerWindowVisibleWithOneScreenOnly() const;
    bool timerWindowShouldBeShown() const;
    void makeTimerVisible();
    void makeTimerInvisible();
    void handleDisplaySwapped();
    void screenConfigurationChanged();
    void onSwapFullScreen() { internalToggleFullScreen(); }
    void internalToggleFullScreen();
    void animationStep(float progress);
    void exitFullScreen();
    void restoreToNormalSize();
    void selectfullScreenIcon();

    void windowDidLoad() override;

  private:
    PZTimerWindowController();
    void initOnce();
    std::shared_ptr<PZDevice> lastUsedDevice() const;
    void observeValueForKeyPath(const std::string& keyPath);
    void observeRegistry();
    void setState(std::int32_t state);
    void setWindowVisible(bool visible);
    void invalidateTimer();
    // The tick every `interval` seconds, the first one `first` from now (a whole interval by default).
    void scheduleTick(double interval, std::optional<platform::Clock::duration> first = std::nullopt);
    platform::Clock::duration tickEvery() const;
    // The tick timer fires in `wait`, the rhythm's next tick falling due then.
    void armTick(platform::Clock::duration wait);
    // The tick timer fired: every tick of the rhythm due by now is counted (a timer held back by a
    // busy main loop fires once, late), and the next fires when it falls due.
    void tickTimerFired();
    // Counts the ticks due by now whose timer has not fired yet (the main loop was held), so that a
    // pause, a resume, a stop or a kept countdown starts from what the clock says.
    void countDueTicks();
    // The tick's work for `ticks` ticks at once.
    void countTicks(std::int64_t ticks);
    // A press while no slide show is known asks detection for a cycle at once, and again after a cycle
    // that found none, until the press is forgotten.
    void pressWithoutKnownShow();
    void askDetectionAfterPress(platform::Clock::time_point press, int emptyCycles);
    void setTimeColor(const platform::Color& color);
    // The countdown as a doubtful end left it, and its return when the show is found again.
    struct KeptCountdown {
        std::int32_t state = kStateOff;
        std::int64_t remaining = 0;
        platform::Clock::time_point countdownStart;
        double tickSeconds = 0;
        bool vibrated = false;
        platform::Clock::time_point endedAt;
    };
    void keepCountdownIfEndDoubtful();
    bool resumeKeptCountdown(const KeptCountdown& kept);
    // Pushes the display values into the window's views (what the interface's bindings do).
    void bindDisplay();
    void layoutViews();
    void buildViews();
    void startBanner(const std::string& title, const std::string& body, std::int32_t type);
    void bannerShown(std::uint64_t generation);
    void bannerGone(std::uint64_t generation, std::int32_t type, const std::string& title);
    void raiseLowBatteryNotice(const std::shared_ptr<PZDevice>& device);
    // Follows every remote of the registry (their levels and connections), not only the last used.
    void watchRemotes();
    // A battery banner or look left from another remote ends at once.
    void dropBatteryWarning();
    std::optional<platform::desktop::Screen> screenOfWindow() const;

    std::int32_t state_ = kStateOff;
    std::shared_ptr<platform::Timer> timer_;
    std::int64_t remaining_ = 0;
    std::int32_t timerIndex_ = 0;
    std::int32_t timerInSeconds_ = 0;
    bool timersAndAlertsEnabled_ = false;
    platform::Value::Array timerAlerts_;
    std::optional<platform::Value::Array> clockAlerts_;
    bool presentationRunning_ = false;
    bool waitingForStart_ = false;
    // A press came while no slide show was known; kept until a show is found, the cycles asked after it
    // found none kEmptyCyclesForgetAPress times, or kPressKeptFor has passed.
    std::optional<platform::Clock::time_point> pressBeforeShowKnown_;
    std::optional<platform::Clock::time_point> countdownStart_;
    std::optional<KeptCountdown> keptCountdown_;
    double tickSeconds_ = 0;
    // When the rhythm's next tick falls due (while the tick timer runs).
    platform::Clock::time_point nextTickDue_;
    bool windowVisible_ = false;
    // The window has been placed on a screen once: from then on a place inside the screen stays.
    bool placed_ = false;
    bool vibrationZeroMinComplete_ = false;
    std::int64_t testBatteryWarningAlertAtTime_ = 0;

    std::string highTimeDigits_ = "00";
    std::string lowTimeDigits_ = "00";
    platform::Color timeColor_;
    platform::Font bigTimeFont_;
    platform::Font smallTimeFont_;
    std::string menuText_;
    bool showResetButton_ = false;
    bool showAMPM_ = false;
    bool amLit_ = true;
    platform::Color fontColor_;
    platform::Font infoFont_;
    platform::Font buttonFont_;
    platform::Color notificationTimeColor_;
    std::string playPauseImage_ = "PauseDefault";
    std::string cancelImage_ = "timer-icon-mini-close-white";
    std::string swapImage_ = "timer-icon-mini-swapscreen-white";
    std::string fullScreenImage_ = "timer-icon-mini-fullscreen-white";
    std::string smallBatteryImage_;
    std::string batteryLevelString_;
    std::string timerWindowTitleWarnMessage_;
    std::string notificationHighTimeDigits_;
    std::string notificationLowTimeDigits_;
    platform::Font notificationLabelFont_;
    std::string notificationLabelText_;

    bool showingWarning_ = false;
    std::int32_t warningType_ = kWarningNone;
    std::int32_t titleWarningType_ = kWarningNone;
    // Newest first, as the banner takes the oldest from the back.
    std::deque<platform::Value::Dictionary> warningRequestsQueue_;
    struct WatchedRemote {
        std::weak_ptr<PZDevice> device;
        std::vector<platform::ObservationToken> tokens;
        bool noticeRaised = false;
    };
    std::vector<WatchedRemote> watchedRemotes_;
    // The in-window battery warning was raised for the current low period of this remote.
    bool batteryWarningRaised_ = false;
    std::weak_ptr<PZDevice> batteryWarningDevice_;
    std::uint64_t bannerGeneration_ = 0;
    std::string bannerTitle_;
    std::unique_ptr<platform::ui::FrameAnimation> bannerAnimation_;
    double titleBackgroundMix_ = 0;  // 0 black, 1 the accent colour
    double bannerAlpha_ = 0;
    double contentAlpha_ = 1;
    double bannerLift_ = 0;  // how far the banner has moved up, in its own heights

    bool fullScreen_ = false;
    platform::Rect normalFrame_;
    platform::Rect targetFrame_;
    std::int64_t normalWindowLevel_ = kTimerWindowLevel;
    std::unique_ptr<platform::ui::FrameAnimation> fullScreenAnimation_;
    double heightConstraint_ = kWindowHeight - kTitleHeight;
    double batteryImageWidthConstraint_ = 170;
    double notificationLabelWidthConstraint_ = kWindowWidth;
    double movementConstant_ = 0;
    double movementStart_ = 0;
    double movementTarget_ = 0;

    std::vector<platform::ObservationToken> registryTokens_;
    std::weak_ptr<PZDeviceUIRep> observedRegistry_;
    std::vector<platform::ObserverToken> notificationTokens_;
    std::function<void(const std::string&, bool)> alertObserver_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    // Views of the window (owned by their superviews).
    std::shared_ptr<platform::ui::View> titleView_;
    std::shared_ptr<platform::ui::View> backgroundView_;
    std::shared_ptr<platform::ui::View> timerView_;
    std::shared_ptr<platform::ui::View> warningBackView_;
    std::shared_ptr<PZTimerGlyphView> batteryView_;
    std::shared_ptr<PZTimerGlyphView> smallBatteryView_;
    std::shared_ptr<platform::ui::TextField> batteryLevelField_;
    std::shared_ptr<platform::ui::TextField> menuTextField_;
    std::shared_ptr<platform::ui::TextField> titleWarnField_;
    std::shared_ptr<platform::ui::TextField> highDigitsField_;
    std::shared_ptr<platform::ui::TextField> colonField_;
    std::shared_ptr<platform::ui::TextField> lowDigitsField_;
    std::shared_ptr<platform::ui::TextField> amTextField_;
    std::shared_ptr<platform::ui::TextField> pmTextField_;
    std::shared_ptr<platform::ui::TextField> notificationLabel_;
    std::shared_ptr<platform::ui::View> notificationClockAlertView_;
    std::shared_ptr<platform::ui::TextField> notificationHighDigitsTextField_;
    std::shared_ptr<platform::ui::TextField> notificationLowDigitsTextField_;
    std::shared_ptr<PZVornMenuButton> playPauseButton_;
    std::shared_ptr<PZVornMenuButton> resetButtonNew_;
    std::shared_ptr<PZTimerGlyphButton> closeButton_;
    std::shared_ptr<PZTimerGlyphButton> swapButton_;
    std::shared_ptr<PZTimerGlyphButton> fullScreenButton_;
};
