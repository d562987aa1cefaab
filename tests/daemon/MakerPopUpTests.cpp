// The maker's pop-up beside the menu (its entries by model, the NEW mark, placement, closing on a
// click elsewhere in the application) and the notice test window's four sample notices.
#include <gtest/gtest.h>

#include "ApplicationBundleSupport.h"
#include "UI/PZTestWindowController.h"
#include "UI/PZUserNotification.h"
#include "UI/PZVornActionWindowController.h"
#include "UI/PZVornMenuButton.h"
#include "platform/desktop/Desktop.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/StackView.h"
#include "support/PictureCompare.h"
#include "support/TempRoot.h"
#include "support/VirtualClockTest.h"

namespace ui = platform::ui;

class MakerPopUpTest : public VirtualClockTest {
  protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        installApplicationBundle();
        platform::desktop::setScreens({{1, {{0, 0}, 1920, 1080}, {{0, 0}, 1920, 1055}, 1, 60}});
        ui::resetEventsForTesting();
        PZUserNotificationCenter::sharedInstance().resetForTesting();
        menu = std::make_unique<ui::Window>(platform::Rect{{1000, 600}, 300, 400}, ui::Window::kBorderlessStyle,
                                            ui::Window::kBufferedBacking, false);
        menu->setContentView(std::make_shared<ui::View>());
        menu->orderFront();
    }
    void TearDown() override {
        menu.reset();
        PZUserNotificationCenter::sharedInstance().resetForTesting();
        ui::resetEventsForTesting();
        platform::desktop::setScreens({});
        removeApplicationBundle();
        VirtualClockTest::TearDown();
    }
    static std::vector<std::string> labels(PZVornActionWindowController& popUp) {
        std::vector<std::string> out;
        for (auto* v : popUp.stackView()->views())
            out.push_back(static_cast<PZVornMenuButton&>(*v).label());
        return out;
    }

    TempRoot root;
    std::unique_ptr<ui::Window> menu;
};

TEST_F(MakerPopUpTest, TheFirstModelGetsTheTourAsSecondOfFiveEntriesTheSecondModelFour) {
    PZVornActionWindowController lumenor(true);
    lumenor.window();
    EXPECT_EQ(labels(lumenor),
              (std::vector<std::string>{"Present anywhere", "Feature tour", "More settings", "Support", "Quit"}));
    PZVornActionWindowController corvex;
    corvex.window();
    EXPECT_EQ(labels(corvex), (std::vector<std::string>{"Present anywhere", "More settings", "Support", "Quit"}));
    EXPECT_EQ(corvex.window()->level(), 3);
    EXPECT_EQ(corvex.litePresentationButton()->type(), 5);
}

TEST_F(MakerPopUpTest, PresentAnywhereCarriesTheNewMarkOnlyWhileTheFeatureIsNew) {
    for (bool isNew : {true, false}) {
        SCOPED_TRACE(isNew);
        PZSettings::sharedInstance().setBool(isNew, kNewFeatureAvaliable);
        PZVornActionWindowController popUp;
        popUp.window();
        EXPECT_EQ(popUp.litePresentationButton()->isNew(), isNew ? 1 : 0);
    }
}

TEST_F(MakerPopUpTest, ItOpensBesideTheMenuAndAClickOnAnotherWindowOfTheApplicationClosesIt) {
    PZVornActionWindowController popUp(true);
    popUp.setParentWindow(menu.get());
    popUp.showWindowAtPosition({menu->frame().maxX(), menu->frame().origin.y});
    auto& w = *popUp.window();
    EXPECT_EQ(w.frame().origin, (platform::Point{1300, 600 - 102}));
    EXPECT_TRUE(w.isVisible());
    ui::clickAt({w.frame().origin.x + 5, w.frame().origin.y + 5});
    EXPECT_TRUE(w.isVisible()) << "a click inside keeps it";
    ui::clickAt({1100, 800});
    EXPECT_FALSE(w.isVisible()) << "a click on the menu closes it";
    EXPECT_TRUE(popUp.hasClickMonitor());
}

TEST_F(MakerPopUpTest, Picture) {
    PZSettings::sharedInstance().setBool(true, kNewFeatureAvaliable);
    PZVornActionWindowController popUp(true);
    popUp.showWindowAtPosition({100, 600});
    EXPECT_EQ(picture_compare::compareWithReference(popUp.window()->picture(1), "daemon", "maker-pop-up", 48, 400), "");
}

TEST_F(MakerPopUpTest, TheNoticeTestWindowRaisesItsFourSampleNotices) {
    PZTestWindowController test;
    test.showWindow();
    test.onNoButton();
    test.onNoSubText();
    test.onNormalText();
    test.onLongText();
    const auto& n = PZUserNotificationCenter::sharedInstance().submitted();
    ASSERT_EQ(n.size(), 4u);
    struct Row {
        const char* title;
        const char* text;
        const char* yellow;
        const char* black;
        double timeout;
    } rows[] = {
        {"LUMENOR DISCONNECTED PLEASE PLUG YOUR RECEIVER", "", "", "", 30},
        {"LUMENOR DISCONNECTED PLEASE PLUG YOUR RECEIVER and sit on your head ", "", "OK", "DON'T REMIND ME", 30},
        {"LUMENOR DISCONNECTED PLEASE PLUG YOUR RECEIVER", "Plug receiver and press any button to reconnect LUMENOR",
         "OK", "DON'T REMIND ME", 30},
        {"LOW BATTERY",
         "We recommend you to charge your LUMENOR. We recommend you to charge your LUMENOR. We recommend you to "
         "charge your LUMENOR. We recommend ",
         "OK", "DON'T REMIND ME", 0},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(n[i]->messageText(), rows[i].title);
        EXPECT_EQ(n[i]->informativeText(), rows[i].text);
        EXPECT_EQ(n[i]->yellowButtonText(), rows[i].yellow);
        EXPECT_EQ(n[i]->blackButtonText(), rows[i].black);
        EXPECT_EQ(n[i]->timeoutTime(), rows[i].timeout);
    }
}
