#include "UI/PZAdvancedSettingsWindowController.h"

#include <chrono>

#include "Devices/PZDevice.h"
#include "Devices/PZDeviceIdentification.h"
#include "Devices/PZDeviceUIRep.h"
#include "Devices/ZRDaemonNotification.h"
#include "UI/PZClearOfTimerWindow.h"
#include "UI/PZMenuViews.h"
#include "UI/PZUserNotification.h"
#include "Utils/PZAnalyticsReports.h"
#include "Utils/TamberAdditions.h"
#include "platform/bluetooth/LowEnergy.h"
#include "platform/core/Bundle.h"
#include "platform/core/Dispatch.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/Timer.h"
#include "platform/desktop/Events.h"
#include "platform/desktop/Workspace.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "platform/ui/Button.h"
#include "platform/ui/Slider.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"

namespace le = platform::bluetooth::le;
using Controller = PZAdvancedSettingsWindowController;

namespace {


// The localized text of the key; the default when the strings have none.

// The format with its "%@" filled in.
std::string fill(std::string format, const std::string& value) {
    if (auto at = format.find("%@"); at != std::string::npos) format.replace(at, 2, value);
    return format;
}

}  // namespace

class PZConnectivityBluetoothDelegate : public le::CentralManagerDelegate {
  public:
    explicit PZConnectivityBluetoothDelegate(Controller& c) : controller_(c) {}
    void centralManagerDidUpdateState(const std::shared_ptr<le::CentralManager>&) override {
        controller_.centralManagerDidUpdateState();
    }

  private:
    Controller& controller_;
};

std::function<void()>& Controller::checkForUpdatesNow() {
    static std::function<void()> f;
    return f;
}

Controller::PZAdvancedSettingsWindowController(platform::DistributedNotificationCenter* center)
    : center_(center) {
    auto& local = platform::NotificationCenter::defaultCenter();
    local.addObserver(this, DFUWillStartNotification, nullptr,
                      [this](const platform::Notification&) { showUpdatingViewPage(); });
    local.addObserver(this, DFUDidEndNotification, nullptr,
                      [this](const platform::Notification&) { leaveUpdatingViewPage(); });
    bleDelegate_ = std::make_shared<PZConnectivityBluetoothDelegate>(*this);
    bleManager_ = le::CentralManager::create(bleDelegate_);
    // The connectivity set-up of the window's load sequence ends on the start page.
    setCurrentConnectivityView(kPairOptions);
    updateConnectivityPage();
}

Controller::~PZAdvancedSettingsWindowController() {
    *alive_ = false;
    if (window_) PZDeviceUIRep::sharedInstance().removeObserver(this);
    stopTimer();
    stopObserving();
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

platform::DistributedNotificationCenter& Controller::center() const {
    return center_ ? *center_ : platform::DistributedNotificationCenter::defaultCenter();
}

std::string Controller::text(const std::string& outlet) const {
    auto it = texts_.find(outlet);
    return it == texts_.end() ? std::string() : it->second;
}

bool Controller::isEnabled(const std::string& control) const {
    auto it = enabled_.find(control);
    return it == enabled_.end() || it->second;
}

bool Controller::isVisible(const std::string& view) const {
    auto it = visible_.find(view);
    return it == visible_.end() || it->second;
}

// ---- the window and its tabs ----------------------------------------------------------------------

void Controller::showWindow() {
    window();
    finishSlide();
    updateWindowTitle();
    updateVersionString();
    updateVisibleTabs();
    if (visibleTabs_ != 2) {
        setActiveTab(kPointerTab);
        placeSelector();
    }
    window_->makeKeyAndOrderFront();
    windowShown_ = true;
    if (auto* analytics = PZAnalyticsReports::shared()) {
        analytics->onEventForWindow("Advanced Settings", "open");
        analytics->onEventForPane(activeTab_ == kPointerTab ? "Pointer" : "Connectivity", "Advanced Settings", "open");
    }
}

void Controller::windowWillClose() {
    lockReceiverIfNeeded();
    setCurrentConnectivityView(kPairOptions);
    windowShown_ = false;
}

void Controller::onWindowClose() {
    // A tab chosen just before is chosen all the same; the next opening starts afresh below.
    finishSlide();
    lockReceiverIfNeeded();
    cleanupTimerAndObserving();
    if (window_) window_->close();
    windowShown_ = false;
    setActiveTab(kPointerTab);
    setCurrentConnectivityView(kPairOptions);
    if (auto* analytics = PZAnalyticsReports::shared())
        analytics->onEventForWindow("Advanced Settings", "close");
}

void Controller::selectTab(int tab) {
    if (tab < kPointerTab || tab > kAboutTab) tab = kPointerTab;
    // A tab chosen a moment ago is chosen first, so leaving it cannot undo what this choice starts.
    finishSlide();
    if (tab == kConnectivityTab)
        showInitialConnectivityPage();
    else
        cleanupTimerAndObserving();
    // The tab itself is chosen once the bar is under its button.
    slideSelectorTo(tab, [this, tab] {
        setActiveTab(tab);
        static const char* const panes[4] = {"Pointer", "Alert", "Connectivity", "About"};
        if (auto* analytics = PZAnalyticsReports::shared())
            analytics->onEventForPane(panes[tab], "Advanced Settings", "open");
    });
}

void Controller::setActiveTab(int tab) {
    const int before = activeTab_;
    activeTab_ = tab;
    if (before == kConnectivityTab && tab != kConnectivityTab) {
        // Leaving the tab ends a receiver pairing: its lock closes.
        lockReceiverIfNeeded();
        setCurrentConnectivityView(kPairingIsDone);
    }
    showTabContent();
}

void Controller::showPairWithReceiverTab() {
    selectTab(kConnectivityTab);
    onPairWithReceiver();
}

// ---- pages ------------------------------------------------------------------------------------

void Controller::setCurrentConnectivityView(int page) {
    if (page == currentConnectivityView_) return;
    currentConnectivityView_ = page;
    switchConnectivityView();
}

void Controller::switchConnectivityView() {
    shownPage_ = kNoPage;
    if (currentConnectivityView_ >= kPairOptions && currentConnectivityView_ <= kReceiverTimedOut) {
        if (currentConnectivityView_ == kMultipleReceivers) lockReceiverIfNeeded();
        shownPage_ = currentConnectivityView_;
    }
    showConnectivityPage();
    showTabContent();
}

void Controller::showInitialConnectivityPage() {
    cleanupTimerAndObserving();
    if (PZDeviceUIRep::sharedInstance().dfuInProgress()) {
        showUpdatingViewPage();
        return;
    }
    setCurrentConnectivityView(kPairOptions);
    updateConnectivityPage();
}

void Controller::updateConnectivityPage() {
    setEnabled("pairViaBluetoothButton", bleIsAvailable_);
    setEnabled("pairNewReceiverButton", true);
    visible_["connectivityTurnOnYourBluetoothLabel"] = bleManager_->state() == le::ManagerState::PoweredOff;
    setEnabled("cursorButton", true);
    setEnabled("vibrationButton", true);
    showTabContent();
}

bool Controller::isLECapableHardware() const {
    // Only a radio that is on can pair; one this program may not use cannot.
    return bleManager_->state() == le::ManagerState::PoweredOn;
}

void Controller::centralManagerDidUpdateState() {
    bleIsAvailable_ = isLECapableHardware();
    updateConnectivityPage();
    if (shownPage_ == kPairViaBluetooth && !bleIsAvailable_) setCurrentConnectivityView(kPairOptions);
}

// ---- receiver pairing -------------------------------------------------------------------------

void Controller::onBackAction() {
    showInitialConnectivityPage();
}

void Controller::onPairWithReceiver() {
    cleanupTimerAndObserving();
    const int r = PZDevicePairing::howManyReceiversAvailable();
    const int p = devicePairing_.pairedReceiverCount();
    if (r >= 2) {
        setCurrentConnectivityView(kMultipleReceivers);
        observeDistributedNotifications();
    } else if (p <= 0) {
        pairWithReceiverForceUnpair(false);
    } else if (p == 1) {
        updateAlreadyPairedDeviceName();
        setCurrentConnectivityView(kAlreadyPaired);
        observeDistributedNotifications();
    }
}

void Controller::pairWithReceiverForceUnpair(bool force) {
    setCurrentConnectivityView(kConnectNewReceiver);
    updateAlreadyPairedDeviceName();
    if (!checkReceiver(force)) {
        if (timer_) timer_->invalidate();
        observeDistributedNotifications();
    }
}

void Controller::onUnpairAction() {
    pairWithReceiverForceUnpair(true);
}

bool Controller::checkReceiver(bool force) {
    const int r = PZDevicePairing::howManyReceiversAvailable();
    if (r == 0) {
        if (shownPage_ == kAlreadyPaired) setCurrentConnectivityView(kConnectNewReceiver);
        return false;
    }
    if (r >= 2) {
        if (shownPage_ != kMultipleReceivers) {
            setCurrentConnectivityView(kMultipleReceivers);
            observeDistributedNotifications();
        }
        return false;
    }
    if (devicePairing_.pairedReceiverCount() == 1 && !force) {
        setCurrentConnectivityView(kAlreadyPaired);
        return false;
    }
    stopTimer();
    setCurrentConnectivityView(kHoldTwoButtonsToPair);
    devicePairing_.unlockReceiver();
    observeDistributedNotifications();
    timer_ = platform::Timer::scheduledOn(platform::RunLoop::main(), platform::secondsDuration(kPairingTimeout), false,
                                          [this](platform::Timer&) { checkNoPairedDevice(); });
    connectionType_ = kConnectionReceiver;
    return true;
}

void Controller::checkNoPairedDevice() {
    if (hasBeenPaired_) {
        stopTimer();
        return;
    }
    setCurrentConnectivityView(kReceiverTimedOut);
    setText("pairedTimedOutOKText", "OK");
    setText("pairedTimedOutTitleText", localizedText("RECEIVER_TIMEDOUT_TITLE", "PAIRING TIMEOUT"));
    const bool first = PZDevicePairing::receiverPid() == PZDeviceIdentification::kLumenorReceiverPid;
    setText("pairedTimedOutBodyText",
            fill(localizedText("RECEIVER_TIMEDOUT_BODY", "Receiver pairing timed out on your %@"),
                 first ? "LUMENOR" : "CORVEX"));
    // Nothing pairs any more: the receiver does not stay open to any remote nearby.
    lockReceiverIfNeeded();
}

void Controller::onReceiverTimedOutOKButtonPressed() {
    selectTab(kConnectivityTab);
}

void Controller::pairingCompleted() {
    stopTimer();
    stopObserving();
    if (connectionType_ == kConnectionBluetooth) {
        setText("yourCorvalleIsNowPairedReceiverLabel",
                localizedText("DEVICE_NOW_CONNECTED_BLUETOOTH", "Your device is now connected via Bluetooth"));
    } else if (connectionType_ == kConnectionReceiver) {
        devicePairing_.lockReceiver();
        setText("yourCorvalleIsNowPairedReceiverLabel",
                localizedText("DEVICE_NOW_CONNECTED_OMNIRA", "Your new receiver is now paired to your device"));
    }
    hasBeenPaired_ = true;
    setCurrentConnectivityView(kPairingIsDone);
}

void Controller::observeDistributedNotifications() {
    if (observing_) return;
    observing_ = true;
    center().addObserver(
        this, [this](const platform::DistributedNotification& n) { daemonNotification(n); },
        kZRDaemonDeviceNotification);
}

void Controller::stopObserving() {
    if (!observing_) return;
    center().removeObserver(this, kZRDaemonDeviceNotification);
    observing_ = false;
}

void Controller::stopTimer() {
    if (timer_) timer_->invalidate();
    timer_.reset();
}

void Controller::daemonNotification(const platform::DistributedNotification& n) {
    const auto* type =
        n.userInfo.count(kZRDaemonNotifKeyType) ? &n.userInfo.at(kZRDaemonNotifKeyType) : nullptr;
    if (!type || !type->isNumber()) return;
    const auto code = type->integerValue();
    const int r = PZDevicePairing::howManyReceiversAvailable();
    if (code == ZRDaemonNotifUnpairedRcvrRemoved) {
        if (shownPage_ == kMultipleReceivers) {
            if (r == 0) {
                pairWithReceiverForceUnpair(false);
            } else if (r == 1) {
                updateAlreadyPairedDeviceName();
                checkReceiver(false);
            }
        } else if (shownPage_ == kAlreadyPaired) {
            checkReceiver(false);
        } else if (r == 0) {
            pairWithReceiverForceUnpair(false);
        }
        return;
    }
    if (code == ZRDaemonNotifUnpairedRcvrArrived || code == ZRDaemonNotifPairedRcvrArrived) {
        if (shownPage_ == kConnectNewReceiver) {
            // The receiver's slots are known a moment after its arrival.
            std::weak_ptr<bool> alive = alive_;
            platform::DispatchQueue::main().asyncAfter(platform::secondsDuration(kReceiverSettleDelay), [this, alive] {
                if (alive.lock() && *alive.lock()) checkReceiver(false);
            });
        } else if (shownPage_ == kHoldTwoButtonsToPair || shownPage_ == kAlreadyPaired) {
            stopTimer();
            setCurrentConnectivityView(kMultipleReceivers);
        }
        return;
    }
    if (code != ZRDaemonNotifNewDeviceArrived) return;
    auto at = [&](const char* key) { return n.userInfo.count(key) ? &n.userInfo.at(key) : nullptr; };
    const auto* bus = at(kZRDaemonNotifKeyBusType);
    const std::int64_t b = bus ? bus->integerValue() : 0;
    if ((b == 1 && shownPage_ == kHoldTwoButtonsToPair) || (b == 2 && shownPage_ == kPairViaBluetooth))
        return;
    if (shownPage_ == kHoldTwoButtonsToPair || shownPage_ == kPairViaBluetooth ||
        shownPage_ == kPairingIsDone) {
        const auto* pid = at(kZRDaemonNotifKeyProductId);
        const auto* address = at(kZRDaemonNotifKeyAddress);
        updatePairedDeviceName(pid ? static_cast<std::uint32_t>(pid->unsignedValue()) : 0,
                               static_cast<int>(b), address ? address->text() : "");
    }
    if (r >= 2) {
        setCurrentConnectivityView(kMultipleReceivers);
        observeDistributedNotifications();
    } else if ((shownPage_ == kHoldTwoButtonsToPair || shownPage_ == kPairViaBluetooth) &&
               PZDevicePairing::howManyDevicesAreConnected() >= 1) {
        pairingCompleted();
    }
}

void Controller::cleanupTimerAndObserving() {
    stopTimer();
    stopObserving();
    connectionType_ = kConnectionNone;
    hasBeenPaired_ = false;
    visible_["insertYourReceiverLabel"] = true;
}

void Controller::lockReceiverIfNeeded() {
    if (devicePairing_.receiverUnlocked()) devicePairing_.lockReceiver();
}

void Controller::updatePairedDeviceName(std::uint32_t productId, int busType,
                                        const std::string& deviceAddress) {
    const std::string format = busType == 2 ? localizedText("DEVICE_PAIRED", "%@ PAIRED")
                                            : localizedText("DEVICE_CONNECTED", "%@ CONNECTED");
    std::string name;
    if (auto device = PZDeviceUIRep::sharedInstance().findDeviceWithPath(deviceAddress))
        name = device->deviceName();
    if (name.empty()) name = PZDeviceIdentification::deviceNameForPid(productId).value_or("");
    setText("corvallePairedReceiverLabel", fill(format, name));
}

void Controller::updateAlreadyPairedDeviceName() {
    const auto name = PZDevicePairing::firstPairedDeviceName();
    if (!name) return;
    setText("alreadyPairedLabel", fill(localizedText("DEVICE_ALREADY_PAIRED_TITLE", "%@ ALREADY PAIRED"), *name));
    setText("alreadyPairedText", fill(localizedText("DEVICE_ALREADY_PAIRED_TEXT",
                                                "Do you want to remove the %@\npaired with this receiver?"),
                                      *name));
}

// ---- Bluetooth pairing ------------------------------------------------------------------------

void Controller::onPairViaBluetooth() {
    cleanupTimerAndObserving();
    setCurrentConnectivityView(kPairViaBluetooth);
    observeDistributedNotifications();
    connectionType_ = kConnectionBluetooth;
    showBluetoothPreferencePane();
    stopTimer();
}

void Controller::showBluetoothPreferencePane() {
    platform::desktop::runAppleScript(
        "tell application \"System Preferences\"\n"
        "activate\n"
        "set current pane to pane \"com.apple.preferences.Bluetooth\"\n"
        "end tell");
    auto& workspace = platform::desktop::Workspace::shared();
    if (!workspace.runningApplicationsWithBundleIdentifier("com.apple.systempreferences").empty())
        workspace.setFrontmostApplication("com.apple.systempreferences");
}

// ---- firmware update and new receivers ---------------------------------------------------------

void Controller::showUpdatingViewPage() {
    // The page shows the update; the tab is the connectivity tab until it ends.
    finishSlide();
    setEnabled("pairNewReceiverButton", false);
    setEnabled("pairViaBluetoothButton", false);
    setCurrentConnectivityView(kUpdating);
    slideSelectorTo(kConnectivityTab, [this] {
        setEnabled("cursorButton", false);
        setEnabled("vibrationButton", false);
        setEnabled("updatesButton", false);
        setActiveTab(kConnectivityTab);
    });
}

void Controller::leaveUpdatingViewPage() {
    // An update that ends at once still took the tab first.
    finishSlide();
    setEnabled("pairNewReceiverButton", true);
    setEnabled("pairViaBluetoothButton", true);
    if (shownPage_ == kUpdating) setCurrentConnectivityView(kPairOptions);
    setEnabled("cursorButton", true);
    setEnabled("vibrationButton", true);
    setEnabled("updatesButton", true);
    showTabContent();
}

void Controller::onBlankReceiverArrival(std::uint32_t receiverPid) {
    if (shownPage_ == kConnectNewReceiver || shownPage_ == kHoldTwoButtonsToPair ||
        shownPage_ == kMultipleReceivers)
        return;
    if (!PZDeviceIdentification::isPresenterReceiverForPid(receiverPid)) return;
    const std::string model = PZDeviceIdentification::deviceNameForReceiverPid(receiverPid).value_or("");
    std::weak_ptr<bool> alive = alive_;
    auto notice = PZUserNotification::notificationWithMessageText(
        localizedText("NEW RECEIVER DETECTED", "NEW RECEIVER DETECTED"),
        fill(localizedText("NEW_RECEIVER_DETECTED_BODY", "We have detected you plugged in\na new %@ receiver"),
             model),
        localizedText("PAIR NOW", "PAIR NOW"), localizedText("LATER", "LATER"), [this, alive](int code) {
            if (code != 1 || !alive.lock() || !*alive.lock()) return;
            showWindow();
            showPairWithReceiverTab();
        });
    notice->setTimeoutTime(0);
    notice->setShowWhenPresenting(true);
    PZUserNotificationCenter::sharedInstance().submitNotification(notice);
}
