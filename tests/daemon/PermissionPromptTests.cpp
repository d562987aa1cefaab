// The permission prompts on the simulated desktop: input monitoring and accessibility as the desktop
// answers them, the installer deferral and the accessibility polls on the virtual clock, the
// buttons of each step, staying in front, and the screen-recording check of start-up.
#include <gtest/gtest.h>

#include "App/AZDefaultApplicationServices.h"
#include "ApplicationBundleSupport.h"
#include "ColoredBackgroundSupport.h"
#include "UI/PZMenuViews.h"
#include "UI/PZTextLinkView.h"
#include "UI/PZUserPermissionsWindowController.h"
#include "Utils/SystemVersionUtil.h"
#include "Utils/TamberAdditions.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "platform/core/SystemInfo.h"
#include "platform/desktop/Desktop.h"
#include "platform/desktop/DisplayCapture.h"
#include "platform/desktop/Events.h"
#include "platform/desktop/Workspace.h"
#include "platform/hid/HIDAccess.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "platform/ui/Button.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/Window.h"
#include "support/LinkPoint.h"
#include "support/PictureCompare.h"
#include "support/TempRoot.h"
#include "support/VirtualClockTest.h"

namespace hidaccess = platform::hid::hidaccess;
namespace desktop = platform::desktop;
using Controller = PZUserPermissionsWindowController;

class PermissionPromptTest : public VirtualClockTest {
  protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        setSystemVersion("10.15.7");
        hidaccess::resetForTesting();
        desktop::resetEventsForTesting();
        desktop::Workspace::shared().resetForTesting();
        center_ = std::make_unique<platform::DistributedNotificationCenter>(
            "unix:path=/nonexistent/velmora-permission-bus");
        center_->setPostRecorder(
            [this](const platform::DistributedNotification& n) { posted_.push_back(n); });
        Controller::resetForTesting(center_.get());
        permissions().setApprovalsCompletedHandler([this] { ++completed_; });
    }
    void TearDown() override {
        Controller::resetForTesting();
        removeApplicationBundle();
        platform::setLocaleIdentifierForTesting("");
        hidaccess::resetForTesting();
        desktop::resetEventsForTesting();
        desktop::Workspace::shared().resetForTesting();
        SystemVersionUtil::resetForTesting();
        VirtualClockTest::TearDown();
    }
    static void setSystemVersion(const std::string& version) {
        platform::makeDirectories(platform::hostPath("/System/Library/CoreServices"));
        platform::writePropertyList(
            platform::hostPath("/System/Library/CoreServices/SystemVersion.plist"),
            platform::Value(platform::Value::Dictionary{{"ProductVersion", platform::Value(version)}}));
        SystemVersionUtil::resetForTesting();
    }
    Controller& permissions() { return Controller::sharedInstance(); }
    bool promptUp() { return permissions().isWindowLoaded() && permissions().window().isVisible(); }
    void runFor(double seconds) {
        platform::RunLoop::main()->runFor(
            std::chrono::duration_cast<platform::Clock::duration>(std::chrono::duration<double>(seconds)));
    }
    static std::vector<std::string> openedURLs() {
        std::vector<std::string> out;
        for (const auto& c : desktop::workspaceCalls())
            if (c.call == desktop::WorkspaceCall::OpenURL) out.push_back(c.argument);
        return out;
    }

    TempRoot root_;
    std::unique_ptr<platform::DistributedNotificationCenter> center_;
    std::vector<platform::DistributedNotification> posted_;
    int completed_ = 0;
};

TEST_F(PermissionPromptTest, TheInputMonitoringPromptComesUpOnlyForADenialThatStoodAtLaunch) {
    struct Case {
        const char* name;
        bool functions;
        int atLaunch, now;
        bool prompt;
        int promptState;
    };
    const Case cases[] = {
        {"granted", true, hidaccess::kAccessGranted, hidaccess::kAccessGranted, false, 0},
        {"not yet decided: the system asks itself", true, hidaccess::kAccessUnknown,
         hidaccess::kAccessUnknown, false, 2},
        {"revoked while running", true, hidaccess::kAccessGranted, hidaccess::kAccessDenied, false, 2},
        {"denied at launch and now", true, hidaccess::kAccessDenied, hidaccess::kAccessDenied, true, 2},
        {"a system without the check", false, hidaccess::kAccessDenied, hidaccess::kAccessDenied, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Controller::resetForTesting(center_.get());
        hidaccess::setAccessFunctionsAvailable(c.functions);
        hidaccess::setListenEventAccess(c.atLaunch);
        permissions().saveInputMonitoringState();
        hidaccess::setListenEventAccess(c.now);
        EXPECT_EQ(permissions().requestApprovalsIfNeeded(), c.prompt);
        EXPECT_EQ(promptUp(), c.prompt);
        EXPECT_EQ(permissions().promptState(), c.promptState);
        if (!c.prompt) continue;
        EXPECT_EQ(permissions().prompt(), Controller::kPromptInputMonitoring);
        EXPECT_EQ(permissions().window().level(), platform::ui::Window::kModalPanelLevel);
        EXPECT_EQ(permissions().titleText(), "NEED INPUT MONITORING PERMISSIONS FOR VELMORA PRESENTATION");
        EXPECT_EQ(permissions().imageName(), "InputMonitoringImage");
    }
}

TEST_F(PermissionPromptTest, WhileTheInstallerRunsThePromptWaitsInFiveSecondStepsWithTheSamePrompt) {
    hidaccess::setListenEventAccess(hidaccess::kAccessDenied);
    permissions().saveInputMonitoringState();
    const int installer = desktop::Workspace::shared().launchApplication(
        {0, Controller::kInstallerBundleIdentifier, "/Applications/Installer.app", "Installer", {}});
    EXPECT_TRUE(permissions().requestApprovalsIfNeeded());
    EXPECT_FALSE(promptUp());
    runFor(12);
    EXPECT_FALSE(promptUp()) << "still deferred at 5 and 10 s";
    desktop::Workspace::shared().terminateApplication(installer);
    runFor(2.9);
    EXPECT_FALSE(promptUp());
    runFor(0.2);
    ASSERT_TRUE(promptUp()) << "up at the first step after the installer quit";
    EXPECT_EQ(permissions().prompt(), Controller::kPromptInputMonitoring);
    EXPECT_EQ(permissions().titleText(), "NEED INPUT MONITORING PERMISSIONS FOR VELMORA PRESENTATION");
}

TEST_F(PermissionPromptTest, BlocksWaitingForAccessibilityRunOnceAtTheFirstPollAfterTheGrant) {
    desktop::setProcessTrusted(false);
    int ran = 0;
    permissions().registerForAccessibilityResponse([&] { ++ran; });
    permissions().registerForAccessibilityResponse([&] { ran += 10; });
    EXPECT_TRUE(permissions().accessibilityBlocked());
    runFor(10);
    EXPECT_EQ(ran, 0);
    desktop::setProcessTrusted(true);
    runFor(4.9);
    EXPECT_EQ(ran, 0);
    runFor(0.2);
    EXPECT_EQ(ran, 11);
    EXPECT_FALSE(permissions().accessibilityBlocked());
    EXPECT_FALSE(permissions().accessibilityPolling());
    runFor(20);
    EXPECT_EQ(ran, 11);
}

TEST_F(PermissionPromptTest, AccessibilityCountsAsApprovedBeforeTenFourteenWithoutAskingTheSystem) {
    desktop::setProcessTrusted(false);
    EXPECT_FALSE(permissions().isAccessibilityApproved());
    setSystemVersion("10.13.6");
    EXPECT_TRUE(permissions().isAccessibilityApproved());
    EXPECT_TRUE(permissions().requestAccessibilityIfNeeded());
    EXPECT_FALSE(permissions().isWindowLoaded());
}

TEST_F(PermissionPromptTest, TheAccessibilityStepLeadsToTheInputMonitoringStepByOKOrCancel) {
    for (bool ok : {true, false}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        Controller::resetForTesting(center_.get());
        permissions().setApprovalsCompletedHandler([this] { ++completed_; });
        completed_ = 0;
        desktop::resetEventsForTesting();
        desktop::setProcessTrusted(false);
        hidaccess::setListenEventAccess(hidaccess::kAccessDenied);
        permissions().saveInputMonitoringState();
        const auto before = openedURLs().size();

        EXPECT_FALSE(permissions().requestAccessibilityIfNeeded());
        ASSERT_TRUE(promptUp());
        EXPECT_EQ(permissions().promptState(), 1);
        EXPECT_EQ(permissions().titleText(), "NEED ACCESSIBILITY PERMISSIONS FOR VELMORA PRESENTATION");
        (ok ? permissions().okButton() : permissions().cancelButton()).performClick();
        EXPECT_EQ(permissions().promptState(), 2);
        ASSERT_TRUE(promptUp()) << "input monitoring is still denied";
        EXPECT_EQ(permissions().prompt(), Controller::kPromptInputMonitoring);
        EXPECT_EQ(completed_, 0);

        (ok ? permissions().okButton() : permissions().cancelButton()).performClick();
        EXPECT_FALSE(promptUp());
        EXPECT_FALSE(permissions().showingWindow());
        EXPECT_EQ(completed_, 1);
        const auto urls = openedURLs();
        const std::vector<std::string> opened(urls.begin() + static_cast<std::ptrdiff_t>(before), urls.end());
        if (ok)
            EXPECT_EQ(opened, (std::vector<std::string>{Controller::kAccessibilityPaneURL,
                                                        Controller::kInputMonitoringPaneURL}));
        else
            EXPECT_TRUE(opened.empty());
    }
}

TEST_F(PermissionPromptTest, TheRegionalBrandNamesThePromptAndItsSupportSite) {
    for (const auto& [locale, title, url] :
         {std::tuple{"ja_JP", "NEED ACCESSIBILITY PERMISSIONS FOR TARNELLE PRESENTATION",
                     Controller::kRegionalSupportURL},
          std::tuple{"en_US", "NEED ACCESSIBILITY PERMISSIONS FOR VELMORA PRESENTATION",
                     Controller::kSupportURL}}) {
        SCOPED_TRACE(locale);
        platform::setLocaleIdentifierForTesting(locale);
        Controller::resetForTesting(center_.get());
        desktop::setProcessTrusted(false);
        permissions().requestAccessibilityIfNeeded();
        EXPECT_EQ(permissions().titleText(), title);
        // A click on the support line's link, in the brand's yellow and not underlined.
        auto& support = permissions().supportLinkTextView();
        const auto onLink = link_point::onLink(support, "get_support");
        ASSERT_TRUE(onLink);
        EXPECT_EQ(support.cursorAtPoint(*onLink), platform::ui::Cursor::PointingHand);
        const auto linked =
            platform::ui::attributesAtIndex(support.text(), *support.characterIndexAtPoint(*onLink));
        EXPECT_EQ(linked.color, vornNeonYellowColor());
        EXPECT_EQ(linked.underlineStyle, 0);
        EXPECT_EQ(linked.font, (platform::Font{"BrownPro-Regular", 14}));
        ASSERT_TRUE(platform::ui::clickView(support, *onLink));
        ASSERT_FALSE(openedURLs().empty());
        EXPECT_EQ(openedURLs().back(), url);
        EXPECT_EQ(permissions().window().level(), platform::ui::Window::kNormalLevel);
        EXPECT_FALSE(permissions().textViewClickedOnLink("elsewhere"));
    }
}

TEST_F(PermissionPromptTest, TheMakersOwnProgramsKeepThePromptOnTopAnyOtherSendsItBehind) {
    desktop::setProcessTrusted(false);
    permissions().requestAccessibilityIfNeeded();
    ASSERT_TRUE(permissions().observingApplications());
    auto& workspace = desktop::Workspace::shared();
    for (const char* own : {"com.velmora.manager.daemon", "com.velmora.Vorn-Sendrel"}) {
        workspace.setFrontmostApplication(own);
        EXPECT_EQ(permissions().window().level(), platform::ui::Window::kModalPanelLevel) << own;
    }
    EXPECT_TRUE(posted_.empty());
    workspace.setFrontmostApplication("com.example.editor");
    EXPECT_EQ(permissions().window().level(), platform::ui::Window::kNormalLevel);
    ASSERT_EQ(posted_.size(), 1u);
    EXPECT_EQ(posted_[0].name, Controller::kLevelChangeNotification);
    EXPECT_EQ(posted_[0].object, std::optional<std::string>("Lower"));
    permissions().applicationDidBecomeActive();
    EXPECT_EQ(permissions().window().level(), platform::ui::Window::kModalPanelLevel);
    // Once the prompt is answered, activations are no longer followed.
    permissions().cancelButton().performClick();
    EXPECT_FALSE(permissions().observingApplications());
    workspace.setFrontmostApplication("com.example.other");
    EXPECT_EQ(posted_.size(), 1u);
}

TEST_F(PermissionPromptTest, StartUpsScreenRecordingCheckSetsUpAStreamOfTheMainDisplay) {
    desktop::resetDisplayImagesForTesting();
    AZDefaultApplicationServices services([] {});
    services.checkForScreenCapturePermission();
    const auto main = desktop::mainScreen();
    ASSERT_TRUE(main);
    EXPECT_EQ(desktop::displayStreams(),
              (std::vector<desktop::DisplayStreamRecord>{{main->displayId, 1920, 1080, 0x42475241}}));
}

TEST_F(PermissionPromptTest, PictureOfTheInputMonitoringPrompt) {
    installApplicationBundle();  // the prompts' pictures
    // Each prompt shows its own picture, not only its name.
    for (int prompt : {Controller::kPromptAccessibility, Controller::kPromptInputMonitoring}) {
        permissions().showPrompt(prompt);
        ASSERT_TRUE(permissions().image()) << permissions().imageName();
        EXPECT_EQ(permissions().image()->rgba, platform::ui::imageNamed(permissions().imageName())->rgba);
    }
    hidaccess::setListenEventAccess(hidaccess::kAccessDenied);
    permissions().saveInputMonitoringState();
    ASSERT_TRUE(permissions().requestApprovalsIfNeeded());
    // Text drawn by the font library may differ by a little antialiasing between machines.
    EXPECT_EQ(picture_compare::compareWithReference(permissions().window().picture(1), "daemon",
                                                    "permission-input-monitoring", 48, 400),
              "");
    // Its background panel lights up under the pointer, and looks the same lit (no highlight colour).
    EXPECT_EQ(permissions().skinnedView().backgroundColor(), vornBackgroundColor());
    EXPECT_EQ(permissions().window().contentView().get(), &permissions().skinnedView());
    EXPECT_EQ(colored_background::litOnlyUnderThePointer(permissions().skinnedView(), permissions().window(),
                                                         {10, 10}, [this] { runFor(0.01); }),
              "");
}
