// The security-and-privacy warning page: the check box stores the setting at once, both buttons close
// the window and only one opens the settings, the support link per region; its picture.
#include <gtest/gtest.h>

#include "ApplicationBundleSupport.h"
#include "UI/PZMojaveWarningViewController.h"
#include "platform/core/SystemInfo.h"
#include "platform/desktop/Desktop.h"
#include "platform/desktop/Events.h"
#include "platform/ui/Button.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"
#include "support/PictureCompare.h"
#include "support/TempRoot.h"
#include "support/VirtualClockTest.h"

namespace desktop = platform::desktop;
using Page = PZMojaveWarningViewController;

class SecurityWarningPageTest : public VirtualClockTest {
  protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        installApplicationBundle();
        desktop::resetEventsForTesting();
    }
    void TearDown() override {
        platform::setLocaleIdentifierForTesting("");
        platform::ui::resetEventsForTesting();
        removeApplicationBundle();
        VirtualClockTest::TearDown();
    }
    // Workspace calls since the start of the test as "open-url <url>" or "open-file <path>".
    static std::vector<std::string> calls() {
        std::vector<std::string> out;
        for (const auto& c : desktop::workspaceCalls())
            if (c.call == desktop::WorkspaceCall::OpenURL || c.call == desktop::WorkspaceCall::OpenFile)
                out.push_back((c.call == desktop::WorkspaceCall::OpenURL ? "open-url " : "open-file ") +
                              c.argument);
        return out;
    }
    TempRoot root_;
};

TEST_F(SecurityWarningPageTest, TheCheckBoxStoresTheChoiceAtOnce) {
    Page page;
    page.window().makeKeyAndOrderFront();
    EXPECT_FALSE(PZSettings::sharedInstance().boolForKey(kDontShowMojaveWarning));
    ASSERT_TRUE(platform::ui::clickView(page.checkButton()));
    EXPECT_TRUE(PZSettings::sharedInstance().boolForKey(kDontShowMojaveWarning));
    ASSERT_TRUE(platform::ui::clickView(page.checkButton()));
    EXPECT_FALSE(PZSettings::sharedInstance().boolForKey(kDontShowMojaveWarning));
}

TEST_F(SecurityWarningPageTest, BothButtonsCloseOnlyOpenOpensTheSettingsAndTheSupportLinkIsRegional) {
    const auto before = calls().size();
    for (bool open : {false, true}) {
        Page page;
        page.window().makeKeyAndOrderFront();
        ASSERT_TRUE(platform::ui::clickView(open ? page.openButton() : page.noButton()));
        EXPECT_FALSE(page.window().isVisible());
    }
    for (const char* locale : {"en_GB", "ja_JP"}) {
        platform::setLocaleIdentifierForTesting(locale);
        Page page;
        page.supportClick();
    }
    const auto all = calls();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
              (std::vector<std::string>{std::string("open-file ") + Page::kSecurityPane,
                                        std::string("open-url ") + Page::kSupportURL,
                                        std::string("open-url ") + Page::kRegionalSupportURL}));
}

TEST_F(SecurityWarningPageTest, PictureOfThePage) {
    Page page;
    EXPECT_EQ(
        page.mainTextField().stringValue(),
        "Some of your device features need access to work. Please enable Velmora Presentation in Security & "
        "Privacy section of System Preferences.");
    EXPECT_EQ(picture_compare::compareWithReference(page.window().picture(1), "daemon",
                                                    "security-warning-page", 48, 400),
              "");
}
