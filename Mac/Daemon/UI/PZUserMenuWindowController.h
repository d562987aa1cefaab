#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UI/PZUserMenuBaseViewController.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/Process.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/StatusItem.h"
#include "platform/ui/TimingFunction.h"

class PZClearOfTimerWindow;

class PZDevice;
class PZDeviceUIRep;
class PZUserMenuViewController;
class PZUserMenuDeviceViewController;
class PZUserMenuSubHighlightViewController;
class PZUserMenuSubMagnifyViewController;
class PZUserMenuSubCircleViewController;
class PZUserMenuTimerViewController;
class PZUserMenuTimerAlertViewController;
class PZUserMenuTimerClockAlertViewController;
class PZUserMenuCustomViewController;
class PZUserMenuHighlightViewController;
class PZAdvancedSettingsWindowController;
class PZVornActionWindowController;
class PZTestWindowController;

// The menu-bar menu: the status item, the borderless menu window under it and every page of the
// four-level page tree, with the slides between levels, the window height following the page
// shown, and the rules that close it. It also takes the device arrivals and removals and the
// changes of the current device, and starts the windows and programs the menu offers. One for the
// process, made by the application at start-up; main thread.
class PZUserMenuWindowController {
  public:
    static constexpr const char* kCloseMainMenuKey = "kCloseMainMenuKey";
    static constexpr double kSlideDuration = 0.3;
    // Slow off the old page, fast through the middle, slow onto the new one.
    static constexpr platform::ui::TimingFunction kSlideTiming{1.0, 0.0, 0.0, 1.0};
    static constexpr double kHeightDuration = 0.1;
    static constexpr double kTopAreaHeight = 15;
    // The maker's support pages.
    static constexpr const char* kSupportURL = "https://support.velmora.com/";
    static constexpr const char* kProductSiteURL = "https://www.velmora.com";
    static constexpr const char* kRegionalSupportURL = "https://support.tarnelle.jp";

    // `settingsWindow` gives the settings window's controller the application keeps (none: the
    // menu makes its own on first use).
    explicit PZUserMenuWindowController(std::function<PZAdvancedSettingsWindowController&()> settingsWindow = nullptr);
    ~PZUserMenuWindowController();
    PZUserMenuWindowController(const PZUserMenuWindowController&) = delete;
    PZUserMenuWindowController& operator=(const PZUserMenuWindowController&) = delete;

    // State.
    bool menuShowing() const { return menuShowing_; }
    int menuLevel() const { return menuLevel_; }
    bool firstRun() const { return firstRun_; }
    PZUserMenuBaseViewController* currentViewController() const { return current_.lock().get(); }
    platform::ui::StatusItem& statusItem() const { return *statusItem_; }
    PZUserMenuWindow& window() const { return *window_; }
    PZUserMenuTopView& topView() const { return *topView_; }
    platform::ui::StackView& stackView() const { return *stackView_; }
    PZMenuColorView& backgroundView() const { return *backgroundView_; }
    platform::ui::LayoutConstraint& heightConstraint() const { return *heightConstraint_; }
    platform::ui::LayoutConstraint& leftConstraint() const { return *leftConstraint_; }
    platform::ui::LayoutConstraint& rightConstraint() const { return *rightConstraint_; }
    bool clickMonitorsInstalled() const { return localMonitor_ != 0 && globalMonitor_ != 0; }

    // Pages: every page of the tree, made with the menu.
    PZUserMenuViewController& userMenuController() const { return *userMenuController_; }
    PZUserMenuDeviceViewController& deviceMenuController() const { return *deviceMenuController_; }
    PZUserMenuTimerViewController& timerController() const { return *timerController_; }
    PZUserMenuHighlightViewController& highlightController() const { return *highlightController_; }
    PZUserMenuCustomViewController& holdNextController() const { return *holdNextController_; }
    PZUserMenuCustomViewController& holdBackController() const { return *holdBackController_; }
    PZUserMenuSubHighlightViewController& subHighlightViewController() const { return *subHighlightViewController_; }
    PZUserMenuSubMagnifyViewController& subMagnifyViewController() const { return *subMagnifyViewController_; }
    PZUserMenuSubCircleViewController& subCircleViewController() const { return *subCircleViewController_; }
    PZUserMenuTimerAlertViewController& alertController() const { return *alertController_; }
    PZUserMenuTimerClockAlertViewController& alarmController() const { return *alarmController_; }
    PZAdvancedSettingsWindowController& advancedSettingsController();
    // The maker pop-up last opened (null before the first), and the test window (made on first use).
    PZVornActionWindowController* actionController() const { return actionController_.get(); }
    PZTestWindowController* testController() const { return testController_.get(); }

    // Opening, closing, navigation.
    void showPresenterUI();
    void togglePresenterUI();
    // The status item's click: a frozen effect or the focus screen that covers the screen ends, as at
    // a click anywhere, and the menu then opens (or stays open) over what is left on the screen.
    void onStatusItemClick();
    void closeWindows();
    void closeMenuWindow();
    // Escape in the menu or its pop-up closes both, unless a keystroke being recorded keeps the key.
    void closeOnEscape();
    bool showMenuForController(PZUserMenuBaseViewController& page);
    void animateHeightForViewController(PZUserMenuBaseViewController& page, int level);
    void updateTopViewColor();
    void enableClickMonitor();
    void disableClickMonitor();
    void closeWindowAsNeededForEvent(const platform::ui::Event& event);
    void mouseDown(const platform::ui::Event& event);

    void onTimerMenuAction();
    void onHighlightMenuAction();
    void onHoldNextMenuAction();
    void onHoldBackMenuAction();
    void onOpenSubHighlightMenu();
    void onOpenSubMagnifyMenu();
    void onOpenSubCircleMenu();
    void onReturnToMenu();
    void onTimerAlertSelection(int tag);
    void onClockAlarmSelection(int tag);

    // Device events.
    void onDeviceArrival(PZDevice* device);
    void onDeviceRemovedWithModel(std::uint64_t modelId);
    void onBlankReceiverArrival(std::uint32_t receiverPid);
    void updateConnectState();
    void dfuNotificationHandler();
    void onLumenorSelection();
    void onCorvexSelection();
    void onReturnToSelect();

    // Launches.
    void onvornMenuAction();
    // "about", "ConnectivityOmniraPair" or none (a control).
    void onAdvancedSettings(const std::optional<std::string>& what = std::nullopt);
    void onSupportRequest();
    void onFeatureTour();
    void launchOnboardingWithArguments(const std::optional<std::vector<std::string>>& args);
    void onOpenPortableExport();
    void onPerformTest();
    bool onboardingRunning() const { return onboardingTask_ != nullptr; }
    bool portableExportRunning() const { return liteInstallerTask_ != nullptr; }
    // Where the programs the menu starts are looked for: the folder holding the application bundle
    // (the onboarding program) and the folder of the running program (the portable installer).
    std::string onboardingProgramPath() const;
    std::string portableInstallerPath() const;
    static void setProgramFoldersForTesting(std::optional<std::string> bundleFolder,
                                            std::optional<std::string> executableFolder);

  private:
    void buildWindow();
    void observe();
    void observeRegistry();
    void observeCurrentDevice(const std::shared_ptr<PZDevice>& device);
    void stopObservingDevice(const std::shared_ptr<PZDevice>& device);
    void registryChanged(const std::string& keyPath);
    void deviceChanged(const std::string& keyPath);
    void setContentHeight(double height);
    platform::Rect menuFrameForHeight(double height) const;
    void pointArrowAtItem(const platform::Rect& frame);
    void selectModel(std::uint64_t modelId);
    // Both hold pages offer the actions of the remote's model.
    void updateHoldPagesForModel(std::uint64_t modelId);
    std::vector<PZUserMenuBaseViewController*> pages() const;
    void followHeight(PZUserMenuBaseViewController& page, const char* key);
    void runTask(std::shared_ptr<platform::Process> task, bool isExport);

    std::shared_ptr<platform::ui::StatusItem> statusItem_;
    bool menuShowing_ = false;
    int menuLevel_ = 0;
    bool firstRun_ = true;
    platform::ui::MonitorId localMonitor_ = 0, globalMonitor_ = 0;
    std::weak_ptr<PZUserMenuBaseViewController> current_;
    std::shared_ptr<PZUserMenuViewController> userMenuController_;
    std::shared_ptr<PZUserMenuDeviceViewController> deviceMenuController_;
    std::shared_ptr<PZUserMenuTimerViewController> timerController_;
    std::shared_ptr<PZUserMenuCustomViewController> holdNextController_, holdBackController_;
    std::shared_ptr<PZUserMenuTimerClockAlertViewController> alarmController_;
    std::shared_ptr<PZUserMenuTimerAlertViewController> alertController_;
    std::shared_ptr<PZUserMenuHighlightViewController> highlightController_;
    std::shared_ptr<PZUserMenuSubHighlightViewController> subHighlightViewController_;
    std::shared_ptr<PZUserMenuSubMagnifyViewController> subMagnifyViewController_;
    std::shared_ptr<PZUserMenuSubCircleViewController> subCircleViewController_;
    std::unique_ptr<PZAdvancedSettingsWindowController> advancedSettingsController_;
    std::function<PZAdvancedSettingsWindowController&()> settingsWindow_;
    std::unique_ptr<PZUserMenuWindow> window_;
    // In front of the timer window while both show.
    std::unique_ptr<PZClearOfTimerWindow> clearOfTimer_;
    std::shared_ptr<PZUserMenuTopView> topView_;
    std::shared_ptr<platform::ui::StackView> stackView_;
    std::shared_ptr<PZMenuColorView> backgroundView_;
    platform::ui::ConstraintPtr heightConstraint_, leftConstraint_, rightConstraint_;
    // The arrow's strip above the pages (the menu hangs under its item) or under them (it stands
    // above the item).
    std::vector<platform::ui::ConstraintPtr> stripAbove_, stripBelow_;
    // The status item's frame when the menu opened, and its button's width: the menu hangs from it.
    std::optional<platform::Rect> menuAnchor_;
    double anchorButtonWidth_ = 0;
    std::weak_ptr<PZDevice> observedDevice_;
    std::weak_ptr<PZDeviceUIRep> observedRegistry_;
    std::shared_ptr<platform::Process> onboardingTask_, liteInstallerTask_;
    std::unique_ptr<PZVornActionWindowController> actionController_;
    platform::ObserverToken actionWindowClosing_;
    std::unique_ptr<PZTestWindowController> testController_;
    std::vector<platform::ObserverToken> notifications_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
