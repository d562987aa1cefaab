// In-app notices: one at a time, each with its time-out on the virtual clock, buttons that end a
// notice once, the presentation rule, and the picture of a notice window.
#include <gtest/gtest.h>

#include "Devices/PZDeviceUIHooks.h"
#include "UI/PZTextLinkView.h"
#include "UI/PZUserNotification.h"
#include "Utils/TamberAdditions.h"
#include "platform/core/NotificationCenter.h"
#include "platform/desktop/Desktop.h"
#include "platform/ui/Button.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/TextLayout.h"
#include "support/LinkPoint.h"
#include "support/PictureCompare.h"
#include "support/VirtualClockTest.h"

namespace {

class InAppNoticeTest : public VirtualClockTest {
  protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        platform::desktop::setScreens({platform::desktop::Screen{1, {{0, 0}, 1440, 900}, {{0, 0}, 1440, 875}}});
        center().resetForTesting();
    }
    void TearDown() override {
        center().resetForTesting();
        platform::ui::resetEventsForTesting();
        VirtualClockTest::TearDown();
    }
    static PZUserNotificationCenter& center() { return PZUserNotificationCenter::sharedInstance(); }
    std::shared_ptr<PZUserNotification> notice(const std::string& name, double timeout, std::string yellow = "OK",
                                               std::string black = "") {
        auto n = PZUserNotification::notificationWithMessageText(name, "Some text", std::move(yellow), std::move(black),
                                                                 [this, name](int code) { ends.push_back(name + " " + std::to_string(code)); });
        n->setTimeoutTime(timeout);
        return n;
    }
    bool onScreen(const std::shared_ptr<PZUserNotification>& n) const { return n->window() && n->window()->isVisible(); }
    void seconds(double s) {
        platform::RunLoop::main()->runFor(std::chrono::duration_cast<platform::Clock::duration>(std::chrono::duration<double>(s)));
    }
    std::vector<std::string> ends;
};

}  // namespace

TEST_F(InAppNoticeTest, ThreeNoticesShowOneAtATimeEachForItsTimeOut) {
    auto a = notice("A", 30), b = notice("B", 10), c = notice("C", 0, "YES", "NO");
    for (auto& n : {a, b, c}) center().submitNotification(n);
    EXPECT_TRUE(onScreen(a));
    EXPECT_FALSE(b->window());
    seconds(29.9);
    EXPECT_TRUE(ends.empty());
    seconds(0.1);
    EXPECT_EQ(ends, std::vector<std::string>{"A 2"});
    EXPECT_FALSE(onScreen(a));
    ASSERT_TRUE(onScreen(b));
    // In the same place.
    EXPECT_EQ(b->window()->frame().maxY(), 900 - 31);
    EXPECT_EQ(b->window()->frame().origin.x, 1440 - 310);
    seconds(10);
    EXPECT_TRUE(onScreen(c));
    seconds(3600);  // no time-out: it waits for a button
    EXPECT_TRUE(onScreen(c));
    ASSERT_TRUE(c->blackButton());
    EXPECT_TRUE(platform::ui::clickView(*c->blackButton()));
    EXPECT_EQ(ends, (std::vector<std::string>{"A 2", "B 2", "C 0"}));
    EXPECT_TRUE(center().array().empty());
}

TEST_F(InAppNoticeTest, AButtonStopsTheTimeOutSoTheNoticeEndsOnce) {
    auto a = notice("A", 30, "OK", "LATER"), b = notice("B", 30);
    center().submitNotification(a);
    center().submitNotification(b);
    ASSERT_TRUE(a->yellowButton());
    EXPECT_TRUE(platform::ui::clickView(*a->yellowButton()));
    seconds(29.9);
    EXPECT_EQ(ends, std::vector<std::string>{"A 1"});
    // B's own 30 s ran from the click; A's time-out, due at the same moment, is gone.
    seconds(60);
    EXPECT_EQ(ends, (std::vector<std::string>{"A 1", "B 2"}));
}

TEST_F(InAppNoticeTest, DuringASlideShowOnlyNoticesMarkedForItAreTaken) {
    platform::NotificationCenter::defaultCenter().post(kPresentationModeStartedNotification);
    auto dropped = notice("dropped", 5);
    center().submitNotification(dropped);
    EXPECT_EQ(center().submitNotificationWithMessageText("x", "", "OK", "", [](int) {}), nullptr);
    auto battery = notice("battery", 5);
    battery->setShowWhenPresenting(true);
    center().submitNotification(battery);
    EXPECT_EQ(center().array().size(), 1u);
    EXPECT_TRUE(onScreen(battery));
    platform::NotificationCenter::defaultCenter().post(kPresentationModeEndedNotification);
    seconds(60);
    EXPECT_EQ(ends, std::vector<std::string>{"battery 2"});
    EXPECT_FALSE(dropped->window());
    // The same notice after the show is shown.
    center().submitNotification(dropped);
    EXPECT_TRUE(onScreen(dropped));
}

TEST_F(InAppNoticeTest, TheNoticeWindowNeverTakesTheFocusAndShowsItsButtons) {
    struct Row {
        const char *yellow, *black;
        bool hasYellow, hasBlack;
    } rows[] = {{"OK", "", true, false}, {"", "", false, false}, {"PAIR NOW", "LATER", true, true}};
    for (const auto& row : rows) {
        auto n = notice("T", 0, row.yellow, row.black);
        n->showNotificationWithDoneBlock([](int) {});
        EXPECT_EQ(n->yellowButton() != nullptr, row.hasYellow);
        EXPECT_EQ(n->blackButton() != nullptr, row.hasBlack);
        EXPECT_TRUE(n->window()->preventsActivation());
        EXPECT_FALSE(n->window()->canBecomeKeyWindow());
        EXPECT_EQ(n->window()->level(), platform::ui::Window::kFloatingLevel);
    }
    // The link "about" of the content view.
    PZNotificationViewController content;
    int about = 0;
    content.showInfoViewWithAttributedString(PZNotificationViewController::formatInformativeTextForString("x"),
                                             [&] { ++about; });
    EXPECT_TRUE(content.textViewClickedOnLink("about"));
    EXPECT_FALSE(content.textViewClickedOnLink("https://example.invalid"));
    EXPECT_EQ(about, 1);
}

// A click on the informative text's link: "about" reaches the done block, any other link opens.
TEST_F(InAppNoticeTest, TheInformativeTextsLinkReachesTheAboutHandlerOrOpens) {
    struct Case {
        const char* url;
        int abouts;
        std::vector<std::string> opened;
    } const cases[] = {{"about", 1, {}},
                       {"https://example.invalid/help", 0, {"https://example.invalid/help"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        platform::desktop::resetForTesting();
        platform::desktop::setScreens(
            {platform::desktop::Screen{1, {{0, 0}, 1440, 900}, {{0, 0}, 1440, 875}}});
        auto n = notice("UPDATE", 0);
        n->setInformativeText("Click here to change your auto update settings");
        int abouts = 0;
        const platform::Font regular{"BrownPro-Regular", 14};
        n->noticeViewController().showInfoViewWithAttributedString(
            htmlAttributedStringFromString("Click here to change your |auto update settings|", '|', regular,
                                           platform::Font{"BrownPro-Bold", 14}, c.url),
            [&] { ++abouts; });
        center().submitNotification(n);
        ASSERT_TRUE(onScreen(n));
        auto& view = *n->noticeViewController().infoTextView();
        // The link as drawn: regular 16, black, not underlined.
        const auto linked =
            platform::ui::attributesAtIndex(view.text(), view.text().string.find("auto update"));
        EXPECT_EQ(linked.link, std::optional<std::string>(c.url));
        EXPECT_EQ(linked.font, (platform::Font{"BrownPro-Regular", 16}));
        EXPECT_EQ(linked.color, platform::Color::rgba(0, 0, 0, 1));
        EXPECT_EQ(linked.underlineStyle, 0);
        const auto onLink = link_point::onLink(view);
        ASSERT_TRUE(onLink);
        EXPECT_EQ(view.cursorAtPoint(*onLink), platform::ui::Cursor::PointingHand);
        ASSERT_TRUE(platform::ui::clickView(view, *onLink));
        EXPECT_EQ(abouts, c.abouts);
        std::vector<std::string> opened;
        for (const auto& call : platform::desktop::workspaceCalls())
            if (call.call == platform::desktop::WorkspaceCall::OpenURL) opened.push_back(call.argument);
        EXPECT_EQ(opened, c.opened);
        center().resetForTesting();
    }
}

TEST_F(InAppNoticeTest, PictureOfANewReceiverNotice) {
    auto n = PZUserNotification::notificationWithMessageText(
        "NEW RECEIVER DETECTED", "We have detected you plugged in\na new Corvex receiver", "PAIR NOW", "LATER", [](int) {});
    center().submitNotification(n);
    ASSERT_TRUE(onScreen(n));
    EXPECT_EQ(picture_compare::compareWithReference(n->window()->picture(1), "daemon", "in-app-notice", 48, 300), "");
}
