#include "installer/VLWindowController.h"

#include <unistd.h>

#include "Utils/TamberAdditions.h"
#include "installer/InstallerApplicationDelegate.h"
#include "installer/VLPages.h"
#include "installer/VLSettings.h"
#include "platform/core/Bundle.h"
#include "platform/core/Log.h"
#include "platform/core/Paths.h"
#include "platform/desktop/Workspace.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "platform/ui/DrawingContext.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

namespace ui = platform::ui;
using platform::Rect;

namespace {


// The window takes key and main status although it has no border.
class VLMainWindow : public ui::Window {
  public:
    using Window::Window;
    bool canBecomeKeyWindow() const override { return true; }
    bool canBecomeMainWindow() const override { return true; }
};

// The brand band at the window's left, drawn above the pages.
class VLBackView : public ui::View {
  public:
    VLBackView(Rect frame, std::string brand) : View(frame), brand_(std::move(brand)) {}
    bool isFlipped() const override { return true; }

  protected:
    void drawRect(ui::DrawingContext& c, Rect) override {
        const Rect b = bounds();
        c.fillRect(b, vornDarkGreyThreeColor());
        const platform::Font font = brownProBold(16).value_or(platform::Font{"Sans Bold", 16});
        c.drawTextInRect(attributedString(brand_, font, vornNeonYellowColor(), platform::TextAlignment::Center, 20, 0),
                         Rect{{0, 32}, b.width, 24});
    }

  private:
    std::string brand_;
};

}  // namespace

VLWindowController::VLWindowController(std::string country, std::string userName, std::unique_ptr<VLInstallTasks> tasks,
                                       std::string policyVersion)
    : country_(std::move(country)),
      userName_(std::move(userName)),
      tasks_(std::move(tasks)),
      policyVersion_(std::move(policyVersion)) {
    VLTextPage::Actions welcome{[this] { onDecline(); }, [this] { onAccept(); }, [this] { linkClicked(); }};
    VLTextPage::Actions analytics{[this] { onAnalyticsCancel(); }, [this] { onAnalyticsInstall(); },
                                  [this] { linkClicked(); }};
    analytics_ = std::make_unique<VLAnalyticsViewController>(country_, std::move(analytics));
    welcome_ = std::make_unique<VLWelcomeViewController>(country_, std::move(welcome));
    progress_ = std::make_unique<VLInstallerViewController>();
    platform::DistributedNotificationCenter::defaultCenter().addObserver(
        this, [this](const platform::DistributedNotification&) { onboardingIsReady(); },
        std::string(kVLOnboardingReadyNotification));
}

VLWindowController::~VLWindowController() {
    cleanUp();
    if (timer_) timer_->invalidate();
    if (obTimer_) obTimer_->invalidate();
}

void VLWindowController::cleanUp() { platform::DistributedNotificationCenter::defaultCenter().removeObserver(this); }

ui::Window& VLWindowController::window() {
    if (!window_) windowDidLoad();
    return *window_;
}

void VLWindowController::showWindow() { window().makeKeyAndOrderFront(); }

void VLWindowController::windowDidLoad() {
    window_ = std::make_unique<VLMainWindow>(Rect{{0, 0}, kWidth, kHeight}, ui::Window::kBorderlessStyle,
                                             ui::Window::kBufferedBacking, false);
    window_->setSnapshotName("VLMainWindow");
    const auto screens = ui::screens();
    const Rect screen = screens.empty() ? Rect{} : screens.front().frame;
    window_->setFrameOrigin(
        {screen.origin.x + (screen.width - kWidth) / 2, screen.origin.y + (screen.height - kHeight) / 2});
    window_->setLevel(ui::Window::kFloatingLevel);
    window_->setBackgroundColor(vornSilverColor());
    auto content = std::make_shared<ui::View>(Rect{{0, 0}, kWidth, kHeight});
    backView_ = std::make_shared<VLBackView>(Rect{{0, 0}, kBackWidth, kHeight}, country_ == "JP" ? "TARNELLE" : "VELMORA");
    content->addSubview(backView_);
    window_->setContentView(content);

    daemonExistedAtStart_ = tasks_->daemonExists();
    if (!daemonExistedAtStart_) {
        showPage(welcome_->view());
        return;
    }
    performingUpdate_ = true;
    if (VLSettings::settings().privacyVersionMatches(policyVersion_)) {
        progress_->setUpdating(true);
        showPage(progress_->view());
        tasks_->runUnInstaller();
        // The choice stands: nothing is written to the shared options file.
        startCopy(true, true, {});
        startProgress();
    } else {
        showPage(analytics_->view());
    }
}

void VLWindowController::showPage(const std::shared_ptr<ui::View>& page) {
    if (shownPage_) shownPage_->removeFromSuperview();
    shownPage_ = page;
    page->setFrame(Rect{{kBackWidth, 0}, kWidth - kBackWidth, kHeight});
    window_->contentView()->addSubview(page);
    window_->contentView()->setNeedsDisplay(true);
}

std::string VLWindowController::currentPage() const {
    if (shownPage_ == welcome_->view()) return "welcome";
    if (shownPage_ == analytics_->view()) return "analytics";
    if (shownPage_ == progress_->view()) return "progress";
    return {};
}

void VLWindowController::linkClicked() { window().setLevel(ui::Window::kNormalLevel); }

void VLWindowController::onAccept() {
    window().setLevel(ui::Window::kFloatingLevel);
    showPage(analytics_->view());
}

void VLWindowController::onDecline() {
    okToTerminate_ = true;
    terminate();
}

void VLWindowController::performInstallationWithAnalyticsOptIn(bool optIn) {
    if (currentPage() != "analytics") return;  // one choice per run
    window().setLevel(ui::Window::kFloatingLevel);
    tasks_->runUnInstaller();
    progress_->setUpdating(performingUpdate_);
    showPage(progress_->view());
    // Recorded on the worker once the application is in place and before it starts (it takes the
    // choice over at its first start): a failed installation leaves no choice behind. The main
    // thread does not use the shared options meanwhile.
    choiceMade_ = true;
    startCopy(daemonExistedAtStart_, optIn,
              [this, optIn] { choiceSaved_ = VLSettings::settings().recordChoice(optIn, policyVersion_); });
    startProgress();
}

void VLWindowController::startCopy(bool update, bool optIn, std::function<void()> onDone) {
    copyStarted_ = true;
    tasks_->copyInstallDirectory(update, optIn, std::move(onDone));
}

bool VLWindowController::endOnSignal() {
    const char* method = "-[VLWindowController endOnSignal]";
    if (finished_) return true;
    if (endingOnSignal_) {
        // Asked again while the copy stops: the run ends now. A copy not yet in place never will be
        // (what it left beside goes at the next run); one in place is completed first.
        installerTrace(method, " - - - - ++    asked again to end: ending now");
        exitStatus_ = kVLInstallFailedStatus;
        if (!tasks_->abandonBeforeSwap() && completeInstallation().empty()) exitStatus_ = 0;
        finished_ = true;
        okToTerminate_ = true;
        window().orderOut();
        return true;
    }
    endingOnSignal_ = true;
    exitStatus_ = kVLInstallFailedStatus;
    if (copyStarted_ && !tasks_->copyEnded()) {
        installerTrace(method, " - - - - ++    asked to end: the copy is abandoned");
        tasks_->cancelCopy();
        return false;
    }
    // The application is in place already: its companions follow, so the installation is whole.
    if (copyStarted_ && tasks_->copySucceeded() && completeInstallation().empty()) exitStatus_ = 0;
    installerTrace(method, " - - - - ++    asked to end");
    finished_ = true;
    okToTerminate_ = true;
    return true;
}

std::vector<std::string> VLWindowController::completeInstallation() {
    std::vector<std::string> failures;
    if (!tasks_->finishInstall())
        failures.push_back("The application is installed, but some of its parts could not be put in place.");
    if (choiceMade_ && !choiceSaved_)
        failures.push_back("Your choice about sharing analytics data could not be saved.");
    return failures;
}

void VLWindowController::startProgress() {
    timer_ = platform::Timer::scheduled(kTick, true, [this](platform::Timer&) { tick(); });
}

void VLWindowController::tick() {
    if (endingOnSignal_) {
        if (!tasks_->copyEnded()) return;
        if (timer_) timer_->invalidate();
        timer_.reset();
        // A copy that was in place before it could be abandoned is completed: the installation is
        // whole, or the previous one stays.
        if (tasks_->waitForCopy() && completeInstallation().empty()) exitStatus_ = 0;
        installerTrace("-[VLWindowController tick:]", " - - - - ++    the copy has stopped; ending");
        finished_ = true;
        okToTerminate_ = true;
        window().orderOut();
        if (endReply_)
            endReply_();
        else
            platform::Application::shared().replyToApplicationShouldTerminate(true);
        return;
    }
    // The circle follows the install worker: it never runs ahead of the steps done, and it shows
    // for at least its fixed span when the worker is quicker.
    const bool ended = tasks_->copyEnded();
    if (ended && !tasks_->copySucceeded()) {
        finish(false);
        return;
    }
    if (!progress_->updateCircle(tasks_->progressCeiling())) return;
    if (!ended) return;
    finish(true);
}

void VLWindowController::finish(bool placed) {
    if (timer_) timer_->invalidate();
    timer_.reset();
    tasks_->waitForCopy();
    finished_ = true;
    std::vector<std::string> failures;
    if (!placed) {
        failures.push_back(daemonExistedAtStart_ ? "The previous installation is unchanged." : "Nothing was installed.");
        if (!tasks_->spaceShortage().empty()) failures.push_back(tasks_->spaceShortage());
    } else
        failures = completeInstallation();
    if (placed && !tasks_->applicationStarted())
        failures.push_back("The application could not be started.");
    if (!failures.empty()) {
        // Nothing half-installed, unsaved or not started is reported as done: the user reads what
        // happened, and the launcher learns it from the exit status once the window is closed. An
        // application in place and started is not called a failed installation when only the choice
        // or one of its companions could not be stored: the lines below the caption say which.
        const bool inPlace = placed && tasks_->applicationStarted();
        installerTrace("-[VLWindowController tick:]",
                       inPlace ? "the installation is in place but not whole" : "the installation failed");
        exitStatus_ = kVLInstallFailedStatus;
        okToTerminate_ = true;
        std::string message;
        for (const auto& failure : failures) message += (message.empty() ? "" : "\n") + failure;
        const std::string caption = !inPlace            ? "INSTALLATION FAILED"
                                    : performingUpdate_ ? "UPDATE SUCCESSFUL"
                                                        : "INSTALLATION SUCCESSFUL";
        progress_->showFailure(
            message,
            [this] {
                window().orderOut();
                terminate();
            },
            caption);
        window().contentView()->setNeedsDisplay(true);
        return;
    }
    window().setBackgroundColor(vornNeonYellowColor());
    window().contentView()->setNeedsDisplay(true);
    if (performingUpdate_) {
        // The worker has started the application already, with "--update".
        window().orderOut();
        okToTerminate_ = true;
        terminate();
        return;
    }
    obTimer_ = platform::Timer::scheduled(kOnboardingCheck, true, [this](platform::Timer&) { quitIfOnboardingReady(); });
}

void VLWindowController::quitIfOnboardingReady() {
    if (!onboardingReady_ && onboardingChecks_++ < 11) return;
    if (obTimer_) obTimer_->invalidate();
    obTimer_.reset();
    installerTrace("-[VLWindowController quitIfOnboardingReady:]", " - - - - ++    VLWindowController:terminating");
    window().orderOut();
    okToTerminate_ = true;
    terminate();
}

void VLWindowController::terminate() {
    if (terminate_)
        terminate_();
    else
        platform::Application::shared().terminate();
}

AppDelegate::AppDelegate(std::string localeIdentifier, std::string userName)
    : localeIdentifier_(std::move(localeIdentifier)), userName_(std::move(userName)) {}

void AppDelegate::applicationDidFinishLaunching() {
    const char* method = "-[AppDelegate applicationDidFinishLaunching:]";
    const std::string country = VLCountryCode(localeIdentifier_);
    installerTrace(method, "### locale identifier: " + localeIdentifier_);
    installerTrace(method, "### locale region: " + country);
    if (::unlink(platform::hostPath(kInstallerUpdateMarkerPath).c_str()) != 0)
        installerTrace(method, "Did not delete temporary file. Error code: " + std::to_string(errno));
    ui::activateIgnoringOtherApps(true);
    installerTrace(method, "Vorn Presentation Installer: Will perform a normal install.");
    const auto& main = platform::Bundle::main();
    // The installer folder holds the main installer's bundle (the launcher's resources folder).
    const std::string bundle = main.bundlePath();
    const std::string folder = bundle.empty() ? std::string() : bundle.substr(0, bundle.rfind('/'));
    const platform::Value policy = main.objectForInfoDictionaryKey("VornPrivacyPolicyVersion");
    VLSettings::setOwningUser(userName_);
    char exe[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    auto tasks =
        std::make_unique<VLInstallTasks>(userName_, localeIdentifier_, folder, n > 0 ? std::string(exe, n) : "");
    tasks->setDesktopEntries(desktopEntries_);
    winCtlr_ = std::make_unique<VLWindowController>(country, userName_, std::move(tasks),
                                                    policy.isString() ? policy.string() : "1.0");
    winCtlr_->showWindow();
    installerTrace(method, "Trying to eject dmg volume in applicationDidFinishLaunching");
    platform::desktop::Workspace::shared().unmountAndEjectDeviceAtPath(kVLInstallerVolume);
}

platform::ApplicationDelegate::TerminateReply AppDelegate::applicationShouldTerminate() {
    return !winCtlr_ || winCtlr_->okToTerminate() ? TerminateReply::Now : TerminateReply::Cancel;
}

platform::ApplicationDelegate::TerminateReply AppDelegate::applicationShouldTerminateOnSignal() {
    if (!winCtlr_) return TerminateReply::Now;
    return winCtlr_->endOnSignal() ? TerminateReply::Now : TerminateReply::Later;
}

void AppDelegate::applicationWillTerminate() {
    if (winCtlr_) winCtlr_->cleanUp();
    platform::desktop::Workspace::shared().unmountAndEjectDeviceAtPath(kVLInstallerVolume);
}
