#include "UI/PZUserPermissionsWindowController.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <utility>

#include "UI/PZClearOfTimerWindow.h"
#include "UI/PZMenuViews.h"
#include "UI/PZTextLinkView.h"
#include "Utils/SystemVersionUtil.h"
#include "Utils/TamberAdditions.h"
#include "platform/core/Bundle.h"
#include "platform/core/SystemInfo.h"
#include "platform/core/Timer.h"
#include "platform/desktop/Desktop.h"
#include "platform/desktop/Events.h"
#include "platform/desktop/Workspace.h"
#include "platform/hid/HIDAccess.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "platform/ui/Button.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace hidaccess = platform::hid::hidaccess;
using platform::ui::Window;

namespace {

std::unique_ptr<PZUserPermissionsWindowController>& theController() {
    static std::unique_ptr<PZUserPermissionsWindowController> controller;
    return controller;
}

platform::DistributedNotificationCenter*& testCenter() {
    static platform::DistributedNotificationCenter* center = nullptr;
    return center;
}



std::string upperCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

void replaceAllIn(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The window's size and the places of its parts (points, origin at the bottom left).
constexpr double kPermissionsWidth = 560, kPermissionsHeight = 400;

}  // namespace

PZUserPermissionsWindowController& PZUserPermissionsWindowController::sharedInstance() {
    static std::mutex made;
    std::lock_guard lock(made);
    auto& c = theController();
    if (!c) c = std::make_unique<PZUserPermissionsWindowController>(Key{});
    return *c;
}

void PZUserPermissionsWindowController::resetForTesting(platform::DistributedNotificationCenter* center) {
    theController().reset();
    testCenter() = center;
}

PZUserPermissionsWindowController::PZUserPermissionsWindowController(Key) {}

PZUserPermissionsWindowController::~PZUserPermissionsWindowController() {
    unObserveApplications();
    if (accessibilityTimer_) accessibilityTimer_->invalidate();
    if (timer_) timer_->invalidate();
}

platform::DistributedNotificationCenter& PZUserPermissionsWindowController::center() const {
    return testCenter() ? *testCenter() : platform::DistributedNotificationCenter::defaultCenter();
}

// ---- the access states -------------------------------------------------------------------------

void PZUserPermissionsWindowController::saveInputMonitoringState() {
    savedState_ = inputMonitoringState();
}

int PZUserPermissionsWindowController::inputMonitoringState() const {
    return hidaccess::checkAccess(hidaccess::kRequestTypeListenEvent).value_or(hidaccess::kAccessGranted);
}

bool PZUserPermissionsWindowController::requestInputMonitoring() {
    return hidaccess::requestAccess(hidaccess::kRequestTypeListenEvent).value_or(false);
}

bool PZUserPermissionsWindowController::requestApprovalsIfNeeded() {
    if (inputMonitoringState() == hidaccess::kAccessGranted) return false;
    promptState_ = 2;
    return requestInputMonitoringIfNeeded();
}

bool PZUserPermissionsWindowController::requestInputMonitoringIfNeeded() {
    // A state the system has not decided yet is the system's to ask about; only a denial that
    // stood at launch and still stands brings the prompt up.
    if (inputMonitoringState() != hidaccess::kAccessDenied || savedState_ != hidaccess::kAccessDenied)
        return false;
    showWindow();
    showPrompt(kPromptInputMonitoring);
    return true;
}

bool PZUserPermissionsWindowController::isAccessibilityApproved() const {
    if (SystemVersionUtil::packedOSVersion() < 0x101400) return true;
    return platform::desktop::isProcessTrusted(false);
}

bool PZUserPermissionsWindowController::requestAccessibilityIfNeeded() {
    if (!isAccessibilityApproved()) {
        promptState_ = 1;
        showWindow();
        showPrompt(kPromptAccessibility);
        return false;
    }
    if (accessibilityBlocked_) handleAccessibilityGrant();
    return true;
}

void PZUserPermissionsWindowController::registerForAccessibilityResponse(std::function<void()> block) {
    accessibilityBlocked_ = true;
    if (!block) return;
    accessibilityObjects_.push_back(std::move(block));
    if (!accessibilityTimer_)
        accessibilityTimer_ =
            platform::Timer::scheduledOn(platform::RunLoop::main(), platform::secondsDuration(kPollInterval), true,
                                         [this](platform::Timer&) { onAccessibilityTimer(); });
}

void PZUserPermissionsWindowController::onAccessibilityTimer() {
    if (!isAccessibilityApproved()) return;
    if (accessibilityTimer_) accessibilityTimer_->invalidate();
    accessibilityTimer_.reset();
    handleAccessibilityGrant();
}

void PZUserPermissionsWindowController::accessibilityCheck() {
    if (isAccessibilityApproved()) handleAccessibilityGrant();
}

void PZUserPermissionsWindowController::handleAccessibilityGrant() {
    if (!accessibilityBlocked_) return;
    accessibilityBlocked_ = false;
    // A block may register again; it waits for the next grant.
    auto blocks = std::exchange(accessibilityObjects_, {});
    for (auto& block : blocks) block();
}

// ---- showing ----------------------------------------------------------------------------------

void PZUserPermissionsWindowController::showWindow() {
    showWindow(kPromptAccessibility);
}

void PZUserPermissionsWindowController::showWindow(int prompt) {
    prompt_ = prompt;
    if (!platform::desktop::Workspace::shared()
             .runningApplicationsWithBundleIdentifier(kInstallerBundleIdentifier)
             .empty()) {
        // The installer's own windows come first: ask again in a moment.
        if (timer_) timer_->invalidate();
        timer_ = platform::Timer::scheduledOn(platform::RunLoop::main(), platform::secondsDuration(kInstallerDeferral), false,
                                              [this](platform::Timer&) { timeout(); });
        return;
    }
    window().setLevel(Window::kModalPanelLevel);
    showingWindow_ = true;
    observeApplications();
    window().makeKeyAndOrderFront();
    showPrompt(prompt_);
}

void PZUserPermissionsWindowController::timeout() {
    timer_.reset();
    const int pending = prompt_;
    showWindow(pending);
    showPrompt(pending);
}

platform::ui::Window& PZUserPermissionsWindowController::window() {
    if (!window_) {
        window_ = std::make_unique<Window>(platform::Rect{{0, 0}, kPermissionsWidth, kPermissionsHeight}, Window::kBorderlessStyle,
                                           Window::kBufferedBacking, false);
        window_->center();
        // The background panel is the window's whole content.
        skinnedView_ = std::make_shared<PZColoredBGView>(platform::Rect{{0, 0}, kPermissionsWidth, kPermissionsHeight});
        window_->setContentView(skinnedView_);
        auto& content = *skinnedView_;
        messageText_ = platform::ui::TextField::label({{30, 220}, kPermissionsWidth - 60, 56}, "");
        informativeText_ = platform::ui::TextField::label({{40, 140}, kPermissionsWidth - 80, 64}, "");
        supportLinkText_ = std::make_shared<PZTextView>(platform::Rect{{30, 96}, kPermissionsWidth - 60, 28});
        supportLinkText_->setLinkClickHandler(
            [this](const std::string& link, std::size_t) { return textViewClickedOnLink(link); });
        supportLinkText_->setEditable(false);
        supportLinkText_->setBackgroundColor(platform::Color::rgba(0, 0, 0, 0));
        supportLinkText_->setLinkTextAttributes(
            {platform::Font{"BrownPro-Regular", 14}, vornNeonYellowColor(), std::nullopt, 0, std::nullopt});
        for (auto* field : {&messageText_, &informativeText_}) {
            (*field)->setAlignment(platform::TextAlignment::Center);
            (*field)->setLineBreakMode(platform::LineBreakMode::WordWrapping);
        }
        okButton_ = std::make_shared<platform::ui::Button>(platform::Rect{{290, 30}, 240, 40});
        cancelButton_ = std::make_shared<platform::ui::Button>(platform::Rect{{30, 30}, 240, 40});
        okButton_->setAction([this](platform::ui::Control&) { onOK(); });
        cancelButton_->setAction([this](platform::ui::Control&) { onCancel(); });
        // The prompt's picture above its title.
        imageView_ = std::make_shared<platform::ui::ImageView>(platform::Rect{{(kPermissionsWidth - 80) / 2, 296}, 80, 80});
        for (const auto& v : std::initializer_list<std::shared_ptr<platform::ui::View>>{
                 imageView_, messageText_, informativeText_, supportLinkText_, okButton_, cancelButton_})
            content.addSubview(v);
        windowDidLoad();
        clearOfTimer_ = std::make_unique<PZClearOfTimerWindow>(*window_, PZClearOfTimerWindow::Way::WhereCovered);
    }
    return *window_;
}

void PZUserPermissionsWindowController::windowDidLoad() {
    const int asked = prompt_;
    showPrompt(kPromptAccessibility);
    prompt_ = asked;
}

void PZUserPermissionsWindowController::showPrompt(int prompt) {
    const bool regional = platform::countryCode() == "JP";
    prompt_ = prompt;
    auto& w = window();
    prompt_ = prompt;
    w.setLevel(Window::kModalPanelLevel);
    skinnedView_->setBackgroundColor(vornBackgroundColor());
    std::string titleKey, explanationKey;
    switch (prompt) {
        case kPromptAccessibility:
            titleKey = "NEED ACCESSIBILITY PERMISSIONS FOR VELMORA PRESENTATION";
            explanationKey =
                "Please select VornPresentation under Accessibility section of System Preferences for some "
                "of "
                "your device features to work.";
            imageName_ = "SecurityImage";
            break;
        case kPromptInputMonitoring:
            titleKey = "NEED INPUT MONITORING PERMISSIONS FOR VELMORA PRESENTATION";
            explanationKey =
                "Please select VornPresentation under Input Monitoring section of System Preferences for "
                "some "
                "of your device features to work.";
            imageName_ = "InputMonitoringImage";
            break;
        default:
            return;
    }
    imageView_->setImage(platform::ui::imageNamed(imageName_));
    title_ = localizedText(titleKey);
    if (regional) replaceAllIn(title_, "VELMORA", "TARNELLE");
    title_ = upperCase(title_);
    explanation_ = localizedText(explanationKey);

    const platform::ParagraphStyle centred{platform::TextAlignment::Center, 4, 20};
    messageText_->setAttributedStringValue(attributedString(
        title_, {"BrownPro-Bold", 18}, vornNeonYellowColor(), platform::TextAlignment::Center, 22, 0));
    informativeText_->setAttributedStringValue(attributedString(explanation_, {"BrownPro-Regular", 14},
                                                                platform::Color::grey(1, 1),
                                                                platform::TextAlignment::Center, 20, 4));
    auto support = htmlAttributedStringFromString(
        localizedText("If you have any issues completing this step, please |visit our support page|"), '|',
        {"BrownPro-Regular", 14}, platform::Color::grey(1, 1), {"BrownPro-Regular", 14}, "get_support",
        centred);
    supportLinkText_->setAttributedString(support);
    auto styleButton = [](platform::ui::Button& b, platform::Color fill, const std::string& label,
                          platform::Color labelColor) {
        b.buttonCell().setBackgroundColor(fill);
        b.buttonCell().setBordered(false);
        b.setAttributedTitle(attributedString(label, {"BrownPro-Bold", 16}, labelColor,
                                              platform::TextAlignment::Center, 20, 0));
    };
    styleButton(*okButton_, vornNeonYellowColor(), localizedText("OPEN SYSTEM PREFERENCES"),
                platform::Color::grey(0, 1));
    styleButton(*cancelButton_, vornDarkGreyThreeColor(), localizedText("CANCEL"), platform::Color::grey(1, 1));
}

const std::optional<platform::ui::Image>& PZUserPermissionsWindowController::image() const {
    static const std::optional<platform::ui::Image> none;
    return imageView_ ? imageView_->image() : none;
}

void PZUserPermissionsWindowController::closeWindow() {
    if (window_) window_->close();
}

void PZUserPermissionsWindowController::openPane(const char* url) {
    platform::desktop::workspaceOpenURL(url);
}

void PZUserPermissionsWindowController::completeApprovals() {
    if (approvalsCompleted_) approvalsCompleted_();
}

void PZUserPermissionsWindowController::onOK() { answer(true); }

void PZUserPermissionsWindowController::onCancel() { answer(false); }

// Cancel moves on exactly like OK, without opening a settings pane.
void PZUserPermissionsWindowController::answer(bool openPane) {
    switch (promptState_) {
        case 0:
            if (openPane) this->openPane(kAccessibilityPaneURL);
            unObserveApplications();
            showingWindow_ = false;
            closeWindow();
            break;
        case 1:
            if (openPane) this->openPane(kAccessibilityPaneURL);
            unObserveApplications();
            showingWindow_ = false;
            promptState_ = 2;
            if (requestInputMonitoringIfNeeded()) return;
            closeWindow();
            completeApprovals();
            break;
        case 2:
            if (openPane) this->openPane(kInputMonitoringPaneURL);
            // Still denied: the prompt comes up again (or is deferred while the installer runs).
            requestInputMonitoringIfNeeded();
            unObserveApplications();
            showingWindow_ = false;
            closeWindow();
            completeApprovals();
            break;
        default:
            break;
    }
}

bool PZUserPermissionsWindowController::textViewClickedOnLink(const std::string& link) {
    window().setLevel(Window::kNormalLevel);
    if (link != "get_support") return false;
    platform::desktop::workspaceOpenURL(platform::countryCode() == "JP" ? kRegionalSupportURL : kSupportURL);
    return true;
}

// ---- staying in front ---------------------------------------------------------------------------

void PZUserPermissionsWindowController::observeApplications() {
    if (observingApplications_) return;
    observingApplications_ = true;
    platform::desktop::Workspace::shared().notificationCenter().addObserver(
        this, platform::desktop::Workspace::kDidActivateApplicationNotification, nullptr,
        [this](const platform::Notification& n) {
            const platform::Value* app = n.userInfo.find("NSWorkspaceApplicationKey");
            frontmostApplicationChanged(app && app->isString() ? app->string() : "");
        });
}

void PZUserPermissionsWindowController::unObserveApplications() {
    platform::desktop::Workspace::shared().notificationCenter().removeObserver(this);
    observingApplications_ = false;
}

void PZUserPermissionsWindowController::frontmostApplicationChanged(const std::string& bundleIdentifier) {
    if (!showingWindow_) return;
    // The maker's own device manager and configuration product may sit over the prompt's steps.
    if (bundleIdentifier == "com.velmora.manager.daemon" || bundleIdentifier == "com.velmora.Vorn-Sendrel") {
        window().setLevel(Window::kModalPanelLevel);
        window().contentView()->setNeedsDisplay(true);
        return;
    }
    window().setLevel(Window::kNormalLevel);
    window().orderBack();
    window().contentView()->setNeedsDisplay(true);
    center().post(kLevelChangeNotification, std::string("Lower"), {}, true);
}

void PZUserPermissionsWindowController::applicationDidBecomeActive() {
    if (showingWindow_) window().setLevel(Window::kModalPanelLevel);
}
