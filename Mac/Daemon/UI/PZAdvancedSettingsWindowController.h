#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Devices/PZDevicePairing.h"
#include "platform/ui/Window.h"

#include "UI/PZVornSlider.h"

class PZVornMenuButton;
class PZBlockAnimation;
class PZClearOfTimerWindow;
class PZTextLinkView;

namespace platform {
class DistributedNotificationCenter;
struct DistributedNotification;
class Timer;
namespace ui {
class Button;
class Control;
class Slider;
class TextField;
class View;
class Window;
}  // namespace ui
namespace bluetooth::le {
class CentralManager;
}
}  // namespace platform
class PZConnectivityBluetoothDelegate;

// The settings window: it has no title bar, so a press in its header (above 214 pt from the bottom)
// and a drag move it with the mouse.
//
// It works with the keyboard as every desktop's windows do: Tab and Shift-Tab move a focus ring
// through its controls that show and can be used (in their order in the window), Space or Return
// works the focused one, and the arrow keys move a focused slider by one step.
class PZAdvancedSettingsWindow : public platform::ui::Window {
  public:
    static constexpr double kDragAreaBottom = 214;
    using Window::Window;
    void mouseDown(const platform::ui::Event& event) override;
    void mouseDragged(const platform::ui::Event& event) override;
    void mouseUp(const platform::ui::Event& event) override;
    void keyDown(const platform::ui::Event& event) override;
    bool dragOK() const { return dragOK_; }
    // The control the keyboard works, while one has the focus ring.
    platform::ui::Control* keyboardFocus() const;

  private:
    // The controls Tab goes through, in the window's order.
    std::vector<platform::ui::Control*> keyboardControls() const;
    void focusControl(platform::ui::Control* control);

    bool dragOK_ = false;
    platform::Size dragDiff_;
    std::weak_ptr<platform::ui::View> keyboardFocus_;
    std::shared_ptr<platform::ui::View> focusRing_;
};
class PZMenuColorView;
class PZColoredBGView;

// The advanced settings window's controller: which tab is active and the connectivity tab's pages,
// chosen from the presenter receivers plugged in, the daemon's device notifications, the 30 s
// receiver-pairing time-out and the Bluetooth state. Main thread.
class PZAdvancedSettingsWindowController {
  public:
    enum Page {
        kNoPage = 0,
        kPairOptions = 1,
        kConnectNewReceiver = 2,
        kHoldTwoButtonsToPair = 3,
        kPairViaBluetooth = 4,
        kPairingIsDone = 5,
        kAlreadyPaired = 6,
        kUpdating = 7,
        kMultipleReceivers = 8,
        kReceiverTimedOut = 9,
    };
    enum ConnectionType { kConnectionBluetooth = 7, kConnectionReceiver = 8, kConnectionNone = 9 };
    enum Tab { kPointerTab = 0, kAlertTab = 1, kConnectivityTab = 2, kAboutTab = 3 };
    static constexpr double kPairingTimeout = 30;
    static constexpr double kReceiverSettleDelay = 0.5;

    // "Check now" on the about tab: the update controller, which lives in the layer above, installs
    // it at start; until then the link does nothing.
    static std::function<void()>& checkForUpdatesNow();

    // `center`: where the daemon's device notifications come from (null: the default centre).
    explicit PZAdvancedSettingsWindowController(platform::DistributedNotificationCenter* center = nullptr);
    ~PZAdvancedSettingsWindowController();
    PZAdvancedSettingsWindowController(const PZAdvancedSettingsWindowController&) = delete;
    PZAdvancedSettingsWindowController& operator=(const PZAdvancedSettingsWindowController&) = delete;

    // The window.
    void showWindow();
    bool isWindowShown() const { return windowShown_; }
    void windowWillClose();
    // The close control: closes the window, ending a pairing; the next opening starts afresh.
    void onWindowClose();
    PZVornMenuButton& closeButton() { return *closeButton_; }
    void selectTab(int tab);
    // The window, loaded on first use.
    platform::ui::Window& window();
    bool isWindowLoaded() const { return window_ != nullptr; }
    // Which tab buttons the bar shows (2: connectivity and about; 4: all) for the current device.
    void updateVisibleTabs();
    void updateWindowTitle();
    int visibleTabCount() const { return visibleTabs_; }
    std::string titleText() const;
    PZVornMenuButton& tabButton(int tag) { return *tabButtons_[tag]; }
    double selectorPosition() const;
    static constexpr const char* kPrivacyURL = "https://www.velmora.com/presentation/privacy";
    static constexpr const char* kRegionalPrivacyURL = "https://www.tarnelle.jp/presentation/privacy";
    static constexpr const char* kLicenceURL = "https://www.velmora.com/presentation/eula.pdf";
    static constexpr const char* kSupportURL = "https://support.velmora.com/presentation";
    static constexpr const char* kFirstModelSupportURL = "https://support.velmora.com/presentation/lumenor";
    static constexpr const char* kSecondModelSupportURL = "https://support.velmora.com/presentation/corvex";
    static constexpr const char* kRegionalSupportURL = "https://support.tarnelle.jp/presentation";
    static constexpr const char* kRegionalFirstModelSupportURL = "https://support.tarnelle.jp/presentation/lumenor";
    static constexpr const char* kRegionalSecondModelSupportURL = "https://support.tarnelle.jp/presentation/corvex";
    PZTextLinkView& checkUpdateLink() { return *checkUpdateLink_; }
    PZTextLinkView& privacyPolicyTextView() { return *privacyLink_; }
    PZTextLinkView& eulaTextView() { return *eulaLink_; }
    PZTextLinkView& viewWebSiteTextView() { return *websiteLink_; }
    // The about tab's links: "check_update" and "get_support" are handled here, others open as they are.
    bool textViewClickedOnLink(const std::string& link);

    // Pointer and alert tabs.
    platform::ui::Slider& cursorSpeedSlider() { return *cursorSpeedSlider_; }
    platform::ui::Slider& vibrationIntensitySlider() { return *vibrationIntensitySlider_; }
    platform::ui::Button& cursorCenteringToggleButton() { return *cursorCenteringToggle_; }
    platform::ui::Button& dataCollectionButton() { return *dataCollectionToggle_; }
    platform::ui::Button& startCorvalleOnStartupButton() { return *startupToggle_; }
    platform::ui::TextField& allowDataCollectionLabel() { return *dataCollectionLabel_; }
    platform::ui::TextField& startCorvalleOnStartupLabel() { return *startupLabel_; }
    platform::ui::Button& softwareAutoUpdateButton() { return *autoUpdateToggle_; }
    // The hint beside the automatic-update switch: bright while updates are off.
    platform::ui::TextField& activateText() { return *activateText_; }
    void onCursorSpeedChanged();
    void onVibrationIntensityChanged();
    void speedSliderEnded();
    void vibSliderEnded();

    // About tab.
    void onSoftwareUpdate();
    void updateVersionString();
    const std::string& versionString() const { return versionString_; }
    void fixVelmoraStrings();
    int activeTab() const { return activeTab_; }
    void showPairWithReceiverTab();

    // Connectivity actions.
    void onPairWithReceiver();
    void onPairViaBluetooth();
    void onBackAction();
    void onUnpairAction();
    void onReceiverTimedOutOKButtonPressed();

    void switchConnectivityView();
    void showInitialConnectivityPage();
    void updateConnectivityPage();
    void pairWithReceiverForceUnpair(bool force);
    bool checkReceiver(bool force);
    void checkNoPairedDevice();
    void pairingCompleted();
    void observeDistributedNotifications();
    void daemonNotification(const platform::DistributedNotification& notification);
    void cleanupTimerAndObserving();
    void lockReceiverIfNeeded();
    void updatePairedDeviceName(std::uint32_t productId, int busType, const std::string& deviceAddress);
    void updateAlreadyPairedDeviceName();
    void showBluetoothPreferencePane();
    void showUpdatingViewPage();
    void leaveUpdatingViewPage();
    void onBlankReceiverArrival(std::uint32_t receiverPid);
    void centralManagerDidUpdateState();
    bool isLECapableHardware() const;

    int currentConnectivityView() const { return currentConnectivityView_; }
    void setCurrentConnectivityView(int page);
    // The page in the tab's container (0: none).
    int shownPage() const { return shownPage_; }
    int connectionType() const { return connectionType_; }
    bool observingDistributedNotifications() const { return observing_; }
    bool hasBeenPaired() const { return hasBeenPaired_; }
    bool bleIsAvailable() const { return bleIsAvailable_; }
    bool timerRunning() const { return timer_ != nullptr; }
    PZDevicePairing& devicePairing() { return devicePairing_; }

    // What the pages show.
    std::string text(const std::string& outlet) const;
    bool isEnabled(const std::string& control) const;
    bool isVisible(const std::string& view) const;
    // The page buttons: the two pairing buttons of the options page, Back, UNPAIR and the time-out's OK.
    PZVornMenuButton& pairNewReceiverButton() { return *pairNewReceiverButton_; }
    PZVornMenuButton& pairViaBluetoothButton() { return *pairViaBluetoothButton_; }
    PZVornMenuButton& backButton() { return *backButton_; }
    PZVornMenuButton& unpairButton() { return *unpairButton_; }
    PZVornMenuButton& okButton() { return *okButton_; }
    // The connectivity page's heading and text as shown, the option labels under the two pairing
    // buttons, the time-out page's panel and the updating page's veil with its text.
    platform::ui::TextField& pageTitle() { return *pageTitle_; }
    platform::ui::TextField& pageText() { return *pageText_; }
    platform::ui::TextField& connectivityPairNewReceiverLabel() { return *pairNewReceiverLabel_; }
    platform::ui::TextField& connectivityPairViaBluetoothLabel() { return *pairViaBluetoothLabel_; }
    PZMenuColorView& notificationBodyArea() { return *notificationBodyArea_; }
    PZColoredBGView& connectivityUpdatingView() { return *connectivityPages_[kUpdating]; }
    // The tab's page area and the pages (1 to 9) it shows one at a time.
    platform::ui::View& connectivityTabPage() { return *connectivityTabPage_; }
    PZColoredBGView& connectivityPage(int page) { return *connectivityPages_[page]; }
    platform::ui::TextField& connectivityUpdatingTextfield() { return *connectivityUpdatingTextfield_; }

  private:
    void windowDidLoad();
    void showTabContent();
    void loadTabViews();
    void loadConnectivityButtons();
    void showConnectivityButtons();
    void showConnectivityPage();
    void setActiveTab(int tab);
    void slideSelectorTo(int tag, std::function<void()> done);
    void finishSlide();
    void placeSelector();
    // A page text changes; the shown page follows at once.
    void setText(const std::string& outlet, std::string text) {
        texts_[outlet] = std::move(text);
        showTabContent();
    }
    void setEnabled(const std::string& control, bool enabled) { enabled_[control] = enabled; }
    void stopTimer();
    void stopObserving();
    platform::DistributedNotificationCenter& center() const;

    platform::DistributedNotificationCenter* center_;
    int currentConnectivityView_ = kNoPage;
    int shownPage_ = kNoPage;
    int connectionType_ = kConnectionNone;
    bool observing_ = false;
    bool hasBeenPaired_ = false;
    bool bleIsAvailable_ = false;
    bool windowShown_ = false;
    int activeTab_ = kPointerTab;
    std::shared_ptr<platform::Timer> timer_;
    PZDevicePairing devicePairing_;
    std::shared_ptr<PZConnectivityBluetoothDelegate> bleDelegate_;
    std::shared_ptr<platform::bluetooth::le::CentralManager> bleManager_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unique_ptr<platform::ui::Window> window_;
    // In front of the full-screen timer, as every window the presenter opens.
    std::unique_ptr<PZClearOfTimerWindow> clearOfTimer_;
    std::shared_ptr<platform::ui::TextField> titleField_;
    std::shared_ptr<PZVornMenuButton> closeButton_;
    std::shared_ptr<PZVornMenuButton> tabButtons_[4];
    std::shared_ptr<PZMenuColorView> selector_;
    std::unique_ptr<PZBlockAnimation> selectorAnimation_;
    std::shared_ptr<platform::ui::View> tabViews_[4];
    std::shared_ptr<platform::ui::TextField> pageTitle_, pageText_;
    std::shared_ptr<PZMenuColorView> notificationBodyArea_;
    std::shared_ptr<platform::ui::View> connectivityTabPage_;
    std::shared_ptr<PZColoredBGView> connectivityPages_[kReceiverTimedOut + 1];
    // Each page's own controls, in the order they lie on it.
    std::vector<std::shared_ptr<platform::ui::View>> pageControls_[kReceiverTimedOut + 1];
    std::shared_ptr<platform::ui::TextField> connectivityUpdatingTextfield_;
    std::shared_ptr<PZVornMenuButton> pairNewReceiverButton_, pairViaBluetoothButton_, backButton_, unpairButton_,
        okButton_;
    std::shared_ptr<platform::ui::TextField> pairNewReceiverLabel_, pairViaBluetoothLabel_, turnOnBluetoothLabel_;
    std::shared_ptr<PZVornSlider> cursorSpeedSlider_, vibrationIntensitySlider_;
    std::shared_ptr<platform::ui::Button> cursorCenteringToggle_, timeManagementToggle_, batteryAlertToggle_;
    std::shared_ptr<platform::ui::Button> autoUpdateToggle_, startupToggle_, dataCollectionToggle_;
    std::shared_ptr<platform::ui::TextField> versionField_, copyrightField_, startupLabel_, activateText_;
    std::shared_ptr<platform::ui::TextField> autoUpdateLabel_, dataCollectionLabel_;
    std::shared_ptr<PZTextLinkView> checkUpdateLink_, privacyLink_, eulaLink_, websiteLink_;
    int visibleTabs_ = 0;
    std::string versionString_;
    std::string country_;
    std::map<std::string, std::string> texts_;
    std::map<std::string, bool> enabled_;
    std::map<std::string, bool> visible_;
};
