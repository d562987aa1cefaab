// The update window as the toolkit draws it, in each of its faces, against reference pictures
// (tests/daemon/pictures/update-window-*.png; VELMORA_REMAKE_PICTURES=1 makes them anew).
#include <gtest/gtest.h>

#include "Devices/PZDeviceUIHooks.h"
#include "UI/PZMenuViews.h"
#include "UI/PZTextLinkView.h"
#include "UI/PZUserNotification.h"
#include "Updates/PZDFUWindow.h"
#include "Updates/PZDFUWindowController.h"
#include "platform/ui/Button.h"
#include "platform/ui/Controls.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/Window.h"
#include "support/PictureCompare.h"
#include "support/VirtualClockTest.h"

namespace update_window_picture_tests {

// Keeps the toolkit window of the controller it draws for.
struct KeptWindow : PZDFUWindow {
    explicit KeptWindow(PZDFUWindow** slot) { *slot = this; }
};

class UpdateWindowPicture : public VirtualClockTest {
  protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        PZDFUWindowController::setPresenterFactoryForTesting([this] { return std::make_unique<KeptWindow>(&drawn); });
    }
    void TearDown() override {
        PZDFUWindowController::setPresenterFactoryForTesting(nullptr);
        VirtualClockTest::TearDown();
    }
    PZDFUWindow* drawn = nullptr;
};

TEST_F(UpdateWindowPicture, EachFaceOfTheWindow) {
    struct Case {
        const char* name;
        int type;
        std::function<void(PZDFUWindowController&)> face;
    } cases[] = {
        {"update-window-firmware-offer", PZDFUWindowController::kTypeFirmware, [](PZDFUWindowController&) {}},
        {"update-window-software-offer", PZDFUWindowController::kTypeSoftware, [](PZDFUWindowController&) {}},
        {"update-window-up-to-date", PZDFUWindowController::kTypeUpToDate, [](PZDFUWindowController&) {}},
        {"update-window-no-check-during-a-show", PZDFUWindowController::kTypeUpToDate,
         [](PZDFUWindowController& w) {
             w.setNotice("SOFTWARE UPDATE",
                         "No update check during a presentation. Please check again when it has ended.");
         }},
        {"update-window-receiver", PZDFUWindowController::kTypeFirmware,
         [](PZDFUWindowController& w) { w.startFWUpdateWithFilename("fw.zip"); }},
        {"update-window-updating", PZDFUWindowController::kTypeFirmware,
         [](PZDFUWindowController& w) {
             w.titleString = "LUMENOR UPDATING";
             w.descriptionString = "Do not plug the cable";
             w.hideUpdateCloseButton = true;
             w.percentageDone = "40";
             w.stack = {"updating"};
             w.setNotice("LUMENOR UPDATING", "");
         }},
        {"update-window-updated", PZDFUWindowController::kTypeFirmware,
         [](PZDFUWindowController& w) {
             w.titleString = "LUMENOR UPDATED";
             w.hideUpdatingText = true;
             w.hideUpdateCloseButton = false;
             w.checkmarkShown = true;
             w.circleWidth = 50;
             w.percentageDone = "100";
             w.stack = {"updating"};
             w.setNotice("", "");
         }},
    };
    for (const auto& c : cases) {
        PZDFUWindowController window(c.type, nullptr);
        window.showWindowWithType(c.type, [](int) {});
        c.face(window);
        ASSERT_TRUE(drawn) << c.name;
        EXPECT_TRUE(drawn->window().isVisible()) << c.name;
        EXPECT_EQ(drawn->window().level(), platform::ui::Window::kFloatingLevel);
        // Top right of the 1920 x 1080 screen.
        EXPECT_EQ(drawn->window().frame().origin.x, 1920 - 310) << c.name;
        EXPECT_EQ(drawn->window().frame().maxY(), 1080 - 31) << c.name;
        // Text is drawn by the system's font machinery: a few pixels of anti-aliasing may differ.
        EXPECT_EQ(picture_compare::compareWithReference(drawn->window().picture(1), "daemon", c.name, 40, 60), "")
            << c.name;
        window.cleanup();
        EXPECT_FALSE(drawn->window().isVisible()) << c.name;
        drawn = nullptr;
    }
}


// The window's buttons are the toolkit's, found by the titles they show; a click reaches the
// controller's answer for that button once the click is over.
TEST_F(UpdateWindowPicture, EachButtonsClickReachesTheController) {
    PZDFUWindowController::setPresenterFactoryForTesting(nullptr);
    struct Case {
        const char* title;
        std::function<void(PZDFUWindowController&)> face;
        int code;
    } cases[] = {
        {"UPDATE NOW", [](PZDFUWindowController&) {}, PZDFUWindowController::kCodeAccept},
        {"CLOSE", [](PZDFUWindowController&) {}, PZDFUWindowController::kCodeClose},
        {"CLOSE",
         [](PZDFUWindowController& w) {
             w.titleString = "LUMENOR UPDATED";
             w.hideUpdateCloseButton = false;
             w.checkmarkShown = true;
             w.stack = {"updating"};
             w.setNotice("", "");
         },
         PZDFUWindowController::kCodeUpdatingClose},
    };
    for (const auto& c : cases) {
        std::vector<int> codes;
        PZDFUWindowController window(PZDFUWindowController::kTypeFirmware, nullptr);
        window.showWindowWithType(PZDFUWindowController::kTypeFirmware, [&codes](int code) { codes.push_back(code); });
        c.face(window);
        auto* button = platform::ui::visibleButtonTitled(c.title);
        ASSERT_TRUE(button) << c.title;
        ASSERT_TRUE(platform::ui::clickView(*button)) << c.title;
        EXPECT_TRUE(codes.empty()) << "answered inside the click";
        platform::RunLoop::main()->runFor(std::chrono::milliseconds(10));
        EXPECT_EQ(codes, std::vector<int>{c.code}) << c.title;
        window.cleanup();
        EXPECT_FALSE(platform::ui::visibleButtonTitled(c.title)) << c.title;
    }
}

// The notice's text gets the lines it takes, two at least, whole in the window above its buttons.
TEST_F(UpdateWindowPicture, TheNoticesTextGetsTheLinesItTakes) {
    struct Case {
        const char* text;
        int lines;
    } const cases[] = {
        {"Your Velmora Presentation\nsoftware is up to date", 2},
        {"No update check during a presentation. Please check again when it has ended.", 3},
        {"The update check did not succeed. Please try again later.", 2},
        {"One\nTwo\nThree\nFour", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        PZDFUWindowController window(PZDFUWindowController::kTypeUpToDate, nullptr);
        window.showWindowWithType(PZDFUWindowController::kTypeUpToDate, [](int) {});
        window.setNotice("SOFTWARE UPDATE", c.text);
        ASSERT_TRUE(drawn);
        auto& text = *window.noticeViewController().infoTextView();
        platform::ui::TextLayoutOptions wrapped;
        wrapped.width = text.frame().width;
        const auto measure = platform::ui::measureText(text.text(), wrapped);
        EXPECT_EQ(measure.lineCount, c.lines);
        EXPECT_GE(text.frame().height, measure.size.height) << "no line cut off";
        EXPECT_GE(text.frame().height, 44);
        EXPECT_GE(text.frame().origin.y, 0) << "inside the notice's panel";
        const auto inWindow = text.convertRectToWindow(text.bounds());
        const auto close = platform::ui::visibleButtonTitled("CLOSE");
        ASSERT_TRUE(close);
        const auto button = close->convertRectToWindow(close->bounds());
        EXPECT_GE(inWindow.origin.y, button.maxY()) << "above the close button";
        EXPECT_LE(inWindow.maxY(), drawn->window().frame().height);
        window.cleanup();
        drawn = nullptr;
    }
}

// The progress is a disc of the percentage of the circle's side (140 points while updating), centred
// 150 points below the updating panel's top, under the figure.
TEST_F(UpdateWindowPicture, TheProgressDiscGrowsWithThePercentage) {
    struct Case {
        const char* figure;
        double diameter;
    } const cases[] = {{"0", 0}, {"40", 56}, {"75", 105}, {"100", 140}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.figure);
        PZDFUWindowController window(PZDFUWindowController::kTypeFirmware, nullptr);
        window.showWindowWithType(PZDFUWindowController::kTypeFirmware, [](int) {});
        window.titleString = "LUMENOR UPDATING";
        window.hideUpdateCloseButton = true;
        window.percentageDone = c.figure;
        window.stack = {"updating"};
        window.setNotice("LUMENOR UPDATING", "");
        ASSERT_TRUE(drawn);
        const auto picture = drawn->window().picture(1);
        // The disc's right edge: the last accent yellow pixel of the row through the centre (the
        // figure over the middle is dark).
        auto yellow = [&](int x) {
            const std::uint32_t p = picture.pixel(x, 150);
            return (p >> 24) > 0xC0 && ((p >> 16) & 0xFF) > 0xE0 && ((p >> 8) & 0xFF) < 0x40;
        };
        int right = 299;
        while (right > 150 && !yellow(right)) --right;
        EXPECT_NEAR(right + 1 - 150, c.diameter / 2, 1.5);
        window.cleanup();
        drawn = nullptr;
    }
}

// The first text view under the view that holds a link, and a point of that view on the link.
std::optional<std::pair<platform::ui::TextView*, platform::Point>> offerLinkUnder(platform::ui::View& view) {
    if (auto* text = dynamic_cast<platform::ui::TextView*>(&view)) {
        const auto b = text->bounds();
        for (double y = 1; y < b.height; y += 2)
            for (double x = 1; x < b.width; x += 2)
                if (text->linkAtPoint({x, y})) return std::make_pair(text, platform::Point{x, y});
    }
    for (const auto& sub : view.subviews())
        if (auto found = offerLinkUnder(*sub)) return found;
    return std::nullopt;
}

// The offer's link opens the settings window on its about tab through the menu (when there is a
// menu) and then closes the window as its close button does, once the click is over.
TEST_F(UpdateWindowPicture, TheOffersLinkAsksTheMenuForTheAboutTabAndCloses) {
    PZDFUWindowController::setPresenterFactoryForTesting(nullptr);
    for (const bool menu : {true, false}) {
        for (const int type : {PZDFUWindowController::kTypeFirmware, PZDFUWindowController::kTypeSoftware}) {
            SCOPED_TRACE(std::string(menu ? "with" : "without") + " a menu, type " + std::to_string(type));
            std::vector<std::string> asked;
            if (menu) PZDeviceUIHooks::menuAdvancedSettings() = [&asked](const std::string& what) { asked.push_back(what); };
            std::vector<int> codes;
            PZDFUWindowController window(type, nullptr);
            window.showWindowWithType(type, [&codes](int code) { codes.push_back(code); });
            // The window stands at the top right of the 1920 x 1080 screen.
            auto* shown = platform::ui::windowAtPoint({1920 - 300, 1080 - 40});
            ASSERT_TRUE(shown);
            auto link = offerLinkUnder(*shown->contentView());
            ASSERT_TRUE(link);
            // The offer is the notice's content view, its link in the notice's own text view.
            EXPECT_EQ(link->first, window.noticeViewController().infoTextView());
            EXPECT_EQ(window.noticeViewController().view()->window(), shown);
            // Regular 16, the link as the notice's text view draws its links: regular 16 too, black,
            // not underlined.
            const auto& offer = link->first->text();
            const auto linkAt = offer.string.find("auto update settings");
            ASSERT_NE(linkAt, std::string::npos);
            const auto plain = platform::ui::attributesAtIndex(offer, 0);
            const auto linked = platform::ui::attributesAtIndex(offer, linkAt + 1);
            EXPECT_EQ(plain.font, (platform::Font{"BrownPro-Regular", 16}));
            EXPECT_FALSE(plain.link);
            EXPECT_EQ(linked.link, std::optional<std::string>("about"));
            EXPECT_EQ(linked.font, (platform::Font{"BrownPro-Regular", 16}));
            EXPECT_EQ(linked.color, platform::Color::rgba(0, 0, 0, 1));
            EXPECT_EQ(linked.underlineStyle, 0);
            ASSERT_TRUE(platform::ui::clickView(*link->first, link->second));
            EXPECT_TRUE(codes.empty()) << "answered inside the click";
            platform::RunLoop::main()->runFor(std::chrono::milliseconds(10));
            EXPECT_EQ(asked, menu ? std::vector<std::string>{"about"} : std::vector<std::string>{});
            EXPECT_EQ(codes, std::vector<int>{PZDFUWindowController::kCodeClose});
            EXPECT_FALSE(shown->isVisible());
            PZDeviceUIHooks::menuAdvancedSettings() = nullptr;
            window.cleanup();
        }
    }
}

// The notice's link handler takes the offer's link "about" as the link does, closing an offer; the
// up-to-date notice (no link of its own) takes it too but closes nothing; any other link is not
// taken, and closes nothing.
TEST_F(UpdateWindowPicture, TheNoticesLinkHandlerIsTheOffers) {
    struct Case {
        int type;
        const char* link;
        bool handled;
        std::vector<int> codes;
    } const cases[] = {
        {PZDFUWindowController::kTypeFirmware, "about", true, {PZDFUWindowController::kCodeClose}},
        {PZDFUWindowController::kTypeSoftware, "about", true, {PZDFUWindowController::kCodeClose}},
        {PZDFUWindowController::kTypeSoftware, "https://example.invalid", false, {}},
        {PZDFUWindowController::kTypeUpToDate, "about", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.link);
        std::vector<int> codes;
        PZDFUWindowController window(c.type, nullptr);
        window.showWindowWithType(c.type, [&codes](int code) { codes.push_back(code); });
        EXPECT_EQ(window.noticeViewController().textViewClickedOnLink(c.link), c.handled);
        platform::RunLoop::main()->runFor(std::chrono::milliseconds(10));
        EXPECT_EQ(codes, c.codes);
        window.cleanup();
        drawn = nullptr;
    }
}

}  // namespace update_window_picture_tests
