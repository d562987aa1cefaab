// The menu-bar menu over simulated remotes in virtual time: opened by its status item, placed
// under it, its first and device pages, the slides between pages, the arrivals and removals while
// it is open, the rules that close it and the programs it starts.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "Devices/PZDeviceUIRep.h"
#include "Devices/ZRDaemonNotification.h"
#include "Settings/PZSettings.h"
#include "UI/PZAdvancedSettingsWindowController.h"
#include "UI/PZTimerWindowController.h"
#include "UI/PZUserMenuCustomViewController.h"
#include "UI/PZUserMenuDeviceViewController.h"
#include "UI/PZUserMenuHighlightViewController.h"
#include "UI/PZUserMenuSubEffectViewControllers.h"
#include "UI/PZUserMenuTimerAlertViewController.h"
#include "UI/PZUserMenuTimerClockAlertViewController.h"
#include "UI/PZUserMenuTimerViewController.h"
#include "UI/PZUserMenuViewController.h"
#include "UI/PZUserMenuWindowController.h"
#include "UI/PZUserNotification.h"
#include "UI/PZVornActionWindowController.h"
#include "UI/PZVornMenuBaseControl.h"
#include "UIDeviceSupport.h"
#include "Utils/TamberAdditions.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/desktop/Desktop.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "platform/ui/Animation.h"
#include "platform/ui/EventDispatch.h"
#include "simulator/RemoteProducts.h"
#include "support/PictureCompare.h"

using platform::DistributedNotificationCenter;
using platform::Point;
using platform::Rect;
using platform::UserInfo;
namespace ui = platform::ui;
namespace products = sim::products;

namespace {

class MenuWindowTest : public UIDeviceFixture {
  protected:
    void SetUp() override {
        UIDeviceFixture::SetUp();
        platform::desktop::resetForTesting();
        ui::resetEventsForTesting();
        ui::AnimationContext::resetForTesting();
        PZDeviceUIRep::resetForTesting();
        rep_ = &PZDeviceUIRep::sharedInstance();
        DistributedNotificationCenter::defaultCenter().addObserver(
            this, [this](const platform::DistributedNotification&) { ++delivered_; },
            std::string(kZRDaemonDeviceNotification), std::nullopt,
            DistributedNotificationCenter::SuspensionBehavior::DeliverImmediately);
        PZDeviceUIHooks::makeCursorControl() = [this] { ++cursorControls_; };
        PZUserMenuBaseViewController::setViewLoadObserverForTesting(
            [this](const PZUserMenuBaseViewController& page) { loadedViews_.push_back(&page); });
        menu_ = std::make_unique<PZUserMenuWindowController>();
        PZDeviceUIHooks::menuDeviceArrival() = [this](PZDevice* d) { menu_->onDeviceArrival(d); };
        PZDeviceUIHooks::menuDeviceRemovedWithModel() = [this](std::uint64_t m) { menu_->onDeviceRemovedWithModel(m); };
    }
    void TearDown() override {
        PZUserMenuWindowController::setProgramFoldersForTesting(std::nullopt, std::nullopt);
        PZDeviceUIHooks::reset();
        PZUserMenuBaseViewController::setViewLoadObserverForTesting(nullptr);
        menu_.reset();
        DistributedNotificationCenter::defaultCenter().removeObserver(this);
        PZDeviceUIRep::resetForTesting();
        ui::resetEventsForTesting();
        UIDeviceFixture::TearDown();
    }

    void post(int code, const std::string& path) {
        const int before = delivered_;
        UserInfo info{{kZRDaemonNotifKeyType, std::int32_t{code}},
                      {kZRDaemonNotifKeyProductId, std::uint32_t{0x4C2E1}},
                      {kZRDaemonNotifKeyAddress, path},
                      {kZRDaemonNotifKeyBusType, std::uint32_t{2}}};
        ASSERT_TRUE(DistributedNotificationCenter::defaultCenter().post(kZRDaemonDeviceNotification, std::nullopt,
                                                                        std::move(info), true));
        ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return delivered_ > before; }));
    }
    // A remote arrives (the device bridge adds it), its record is announced, it connects.
    std::shared_ptr<PZDevice> arrive(bool lumenor, const std::string& path, std::uint32_t unit) {
        auto& r = addRemote(lumenor ? sim::RemoteKind::Lumenor : sim::RemoteKind::Corvex,
                            lumenor ? products::kLumenorWirelessPid : products::kCorvexWirelessPid, path,
                            devio::BusType::Receiver, unit);
        auto device = rep_->addDeviceForIDevice(r.device);
        post(ZRDaemonNotifNewDeviceArrived, path);
        runFor(std::chrono::seconds(1));
        post(ZRDaemonNotifConnStateChanged, path);
        runFor(std::chrono::seconds(1));
        return device;
    }
    void open() {
        menu_->statusItem().button().performClick();
        runFor(std::chrono::milliseconds(400));
    }
    std::vector<platform::ui::View*> rows(platform::ui::StackView& stack) { return stack.views(); }
    PZUserMenuViewController& first() { return menu_->userMenuController(); }
    PZUserMenuDeviceViewController& device() { return menu_->deviceMenuController(); }

    PZDeviceUIRep* rep_ = nullptr;
    int delivered_ = 0;
    int cursorControls_ = 0;
    // Pages in the order their views were built.
    std::vector<const PZUserMenuBaseViewController*> loadedViews_;
    std::unique_ptr<PZUserMenuWindowController> menu_;
};

TEST_F(MenuWindowTest, TheStatusItemOpensTheMenuUnderItOnTheFirstPage) {
    EXPECT_TRUE(menu_->statusItem().button().appearsDisabled()) << "no remote connected";
    open();
    ASSERT_TRUE(menu_->menuShowing());
    EXPECT_TRUE(menu_->window().isVisible());
    EXPECT_EQ(menu_->menuLevel(), 1);
    EXPECT_TRUE(menu_->clickMonitorsInstalled());
    // Placed from the item: the top edge on the item's bottom, the right edge 16 points right of
    // the button's right edge.
    const Rect item = menu_->statusItem().window().frame();
    const Rect frame = menu_->window().frame();
    EXPECT_EQ(frame.maxY(), item.origin.y);
    EXPECT_EQ(frame.maxX(), item.origin.x + menu_->statusItem().button().frame().width + 16);
    EXPECT_EQ(frame.width, 300);
    EXPECT_EQ(frame.height, first().viewHeight() + 15);
    // No remote: the title, the getting-started panel and the maker row.
    EXPECT_EQ(rows(first().stackView()),
              (std::vector<ui::View*>{&first().titleView(), &first().needCorvalleView(), &first().vornButton()}));
    EXPECT_EQ(first().vornText().stringValue(), "NO DEVICE DETECTED");
    EXPECT_EQ(first().titleText().stringValue(), "VELMORA PRESENTATION");
    // The status item closes it again.
    menu_->statusItem().button().performClick();
    EXPECT_FALSE(menu_->menuShowing());
    EXPECT_FALSE(menu_->window().isVisible());
    EXPECT_EQ(menu_->menuLevel(), 0);
    EXPECT_FALSE(menu_->clickMonitorsInstalled());
}

TEST_F(MenuWindowTest, OneLumenorOpensItsDevicePageWithTheBatteryBand) {
    auto lumenor = arrive(true, "sim:lum", 0xA);
    EXPECT_FALSE(menu_->statusItem().button().appearsDisabled());
    open();
    EXPECT_EQ(menu_->menuLevel(), 2);
    EXPECT_EQ(menu_->currentViewController(), &device());
    EXPECT_EQ(menu_->leftConstraint().constant(), -300);
    EXPECT_EQ(device().viewId(), PZUserMenuDeviceViewController::kSettingsLayout);
    EXPECT_TRUE(device().hideReturnButton());
    EXPECT_EQ(rows(device().stackView()),
              (std::vector<ui::View*>{&device().titleView(), &device().timerButton(), &device().lumenorButton(),
                                      &device().holdNextButton(), &device().holdBackButton(),
                                      &device().batteryButton()}));
    EXPECT_EQ(device().titleView().color(), vornNeonYellowColor());
    EXPECT_EQ(menu_->topView().color(), vornNeonYellowColor());
    EXPECT_EQ(menu_->window().frame().height, device().viewHeight() + 15);

    struct Band {
        int percent;
        const char* text;
        platform::Color color;
        const char* image;
    } bands[] = {{5, "PLEASE CHARGE", vornNeonYellowColor(), "battery-no-battery-yellow"},
                 {6, "QUARTER FULL", vornBatteryGrey(), "battery-low-battery-grey"},
                 {25, "QUARTER FULL", vornBatteryGrey(), "battery-low-battery-grey"},
                 {26, "HALF FULL", vornBatteryGrey(), "battery-half-grey"},
                 {50, "HALF FULL", vornBatteryGrey(), "battery-half-grey"},
                 {51, "CHARGED", vornBatteryGrey(), "battery-half-full-grey"},
                 {75, "CHARGED", vornBatteryGrey(), "battery-half-full-grey"},
                 {76, "FULLY CHARGED", vornBatteryGrey(), "battery-full-grey"},
                 {100, "FULLY CHARGED", vornBatteryGrey(), "battery-full-grey"}};
    for (const auto& b : bands) {
        SCOPED_TRACE(b.percent);
        lumenor->setBatteryPercentage(b.percent);
        EXPECT_EQ(device().batteryText().stringValue(), b.text);
        EXPECT_EQ(*device().batteryText().textColor(), b.color);
        EXPECT_EQ(device().batteryImage()->rgba, ui::imageNamed(b.image)->rgba);
    }
}

// Two remotes of one model: the device page names the one it shows, the one last pressed, with its
// own battery.
TEST_F(MenuWindowTest, TwoRemotesOfOneModelEachHaveTheirNameAndBatteryOnTheDevicePage) {
    auto first = arrive(true, "sim:lum1", 0xA);
    auto second = arrive(true, "sim:lum2", 0xB);
    first->setBatteryPercentage(85);
    second->setBatteryPercentage(5);
    const struct {
        const char* pressed;
        const char* title;
        const char* battery;
    } presses[] = {{"sim:lum2", "Lumenor 2", "PLEASE CHARGE"}, {"sim:lum1", "Lumenor 1", "FULLY CHARGED"}};
    for (const auto& p : presses) {
        SCOPED_TRACE(p.pressed);
        post(ZRDaemonPresenterNextKeyDown, p.pressed);
        open();
        ASSERT_EQ(menu_->currentViewController(), &device());
        EXPECT_EQ(device().titleText().stringValue(), p.title);
        EXPECT_EQ(device().batteryText().stringValue(), p.battery);
        menu_->closeWindows();
    }
}

TEST_F(MenuWindowTest, TwoModelsShowTheChoiceAndARowSlidesToItsDevicePage) {
    arrive(true, "sim:lum", 0xA);
    auto corvex = arrive(false, "sim:cor", 0xC);
    open();
    EXPECT_EQ(menu_->menuLevel(), 1);
    EXPECT_EQ(rows(first().stackView()),
              (std::vector<ui::View*>{&first().titleView(), &first().lumenorSelect(), &first().quillonSelect(),
                                      &first().vornButton()}));
    EXPECT_EQ(first().vornText().stringValue(), "2 DEVICES DETECTED");
    EXPECT_EQ(first().lumenorSelect().label(), "LUMENOR");
    EXPECT_EQ(first().quillonSelect().label(), corvex->deviceName());

    // Clicking the Corvex row slides to its device page in 0.3 s.
    ui::AnimationContext::resetForTesting();
    ASSERT_TRUE(ui::clickView(first().quillonSelect()));
    EXPECT_EQ(menu_->menuLevel(), 2);
    EXPECT_EQ(menu_->leftConstraint().constant(), -300);
    EXPECT_EQ(menu_->rightConstraint().constant(), -600);
    const auto history = ui::AnimationContext::history();
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.front().duration, 0.3);
    EXPECT_EQ(history.front().timing, ui::TimingFunction(1.0, 0.0, 0.0, 1.0)) << "slow at both ends";
    EXPECT_EQ(menu_->currentViewController(), &first()) << "until the slide ends";
    runFor(std::chrono::milliseconds(299));
    EXPECT_EQ(menu_->currentViewController(), &first());
    runFor(std::chrono::milliseconds(2));
    EXPECT_EQ(menu_->currentViewController(), &device());
    EXPECT_EQ(menu_->window().frame().height, device().viewHeight() + 15) << "the window follows the page";
    EXPECT_EQ(menu_->heightConstraint().constant(), device().viewHeight() + 15);
    EXPECT_EQ(rep_->currentDevice2(), corvex);
    EXPECT_FALSE(device().hideReturnButton());
    EXPECT_EQ(rows(device().stackView()).size(), 5u) << "no pointer row for the second model";

    // Back to the choice.
    menu_->onReturnToSelect();
    runFor(std::chrono::milliseconds(301));
    EXPECT_EQ(menu_->menuLevel(), 1);
    EXPECT_EQ(menu_->leftConstraint().constant(), 0);
    EXPECT_EQ(rep_->currentDevice2(), nullptr);

    struct Band {
        int percent;
        const char* image;
        const char* text;
    } bands[] = {{19, "Battery1Quillon", "BATTERY LOW - LASER DISABLED"},
                 {20, "Battery2Quillon", ""},
                 {49, "Battery2Quillon", ""},
                 {50, "Battery3Quillon", ""},
                 {89, "Battery3Quillon", ""},
                 {90, "Battery4Quillon", ""}};
    menu_->onCorvexSelection();
    for (const auto& b : bands) {
        SCOPED_TRACE(b.percent);
        corvex->setBatteryPercentage(b.percent);
        EXPECT_EQ(device().batteryText().stringValue(), b.text);
        EXPECT_EQ(device().batteryImage()->rgba, ui::imageNamed(b.image)->rgba);
    }
}

// A row of the choice slides the pages a page to the left in 0.3 s, slow at both ends and quick in the
// middle; the way back slides them the other way. Where the row of pages is shown at whole frames (60
// a second, when the layout is done) follows the curve with control points (1, 0) and (0, 1), worked
// out apart from the code; halfway the window shows the two pages side by side.
TEST_F(MenuWindowTest, PagesSlideOnScreenForwardAndBack) {
    arrive(true, "sim:lum", 0xA);
    arrive(false, "sim:cor", 0xC);
    open();
    const auto frame = std::chrono::duration_cast<platform::Clock::duration>(std::chrono::duration<double>(1.0 / 60));
    struct At {
        int frames;  // since the slide began
        double leading;
    };
    auto slide = [&](const std::function<void()>& act, std::initializer_list<At> points, const char* halfway) {
        ui::AnimationContext::resetForTesting();
        act();
        const auto history = ui::AnimationContext::history();
        ASSERT_FALSE(history.empty());
        const auto begin = history.front().start;
        for (const At& at : points) {
            SCOPED_TRACE(at.frames);
            platform::RunLoop::main()->runFor(begin + at.frames * frame - platform::clock().now());
            EXPECT_NEAR(menu_->stackView().frame().origin.x, at.leading, 0.05);
            if (at.frames == 9) {
                EXPECT_EQ(picture_compare::compareWithReference(menu_->window().picture(1), "daemon", halfway, 48, 400),
                          "");
            }
        }
        platform::RunLoop::main()->runFor(begin + std::chrono::milliseconds(300) - platform::clock().now());
    };
    slide([&] { ASSERT_TRUE(ui::clickView(first().lumenorSelect())); },
          {{3, -3.4444}, {6, -18.9937}, {9, -149.2305}, {12, -281.0063}, {15, -296.5556}}, "menu-slide-forward-halfway");
    EXPECT_EQ(menu_->stackView().frame().origin.x, -300) << "exactly on the device page at the end";
    EXPECT_EQ(menu_->currentViewController(), &device());
    slide([&] { menu_->onReturnToSelect(); }, {{3, -296.5556}, {9, -150.7695}, {15, -3.4444}},
          "menu-slide-back-halfway");
    EXPECT_EQ(menu_->stackView().frame().origin.x, 0);
    EXPECT_EQ(menu_->currentViewController(), &first());
}

TEST_F(MenuWindowTest, ArrivalsAndRemovalsWhileOpenMoveThePages) {
    arrive(true, "sim:lum", 0xA);
    open();
    ASSERT_EQ(menu_->menuLevel(), 2);
    // The other model arrives: the choice comes back and nothing is current.
    arrive(false, "sim:cor", 0xC);
    runFor(std::chrono::milliseconds(301));
    EXPECT_EQ(menu_->menuLevel(), 1);
    EXPECT_EQ(menu_->currentViewController(), &first());
    // It leaves again: the remaining remote's device page.
    post(ZRDaemonNotifDeviceRemoved, "sim:cor");
    runFor(std::chrono::milliseconds(301));
    EXPECT_EQ(menu_->menuLevel(), 2);
    ASSERT_NE(rep_->currentDevice2(), nullptr);
    EXPECT_EQ(rep_->currentDevice2()->modelId(), kLumenorModelId);
    // The last one leaves: the first page with its getting-started panel.
    post(ZRDaemonNotifDeviceRemoved, "sim:lum");
    runFor(std::chrono::milliseconds(301));
    EXPECT_EQ(menu_->menuLevel(), 1);
    EXPECT_EQ(first().vornText().stringValue(), "NO DEVICE DETECTED");
}

TEST_F(MenuWindowTest, TheMenuMakesTheCursorWindowAndLendsOneEditorToItsDigitAndKeystrokeFields) {
    EXPECT_EQ(cursorControls_, 1) << "made once, with the menu";
    arrive(true, "sim:lum", 0xA);
    open();
    menu_->onTimerMenuAction();
    runFor(std::chrono::milliseconds(301));
    auto& digits = *menu_->timerController().customControl().customTimeField();
    ASSERT_EQ(digits.window(), &menu_->window());
    ASSERT_TRUE(menu_->window().makeFirstResponder(&digits));
    auto* editor = digits.currentEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->insertionPointColor(), platform::Color::grey(1, 1))
        << "the menu's editor: a white insertion point";
    EXPECT_EQ(menu_->window().fieldEditor(true, &menu_->holdNextController().customTextButton()).get(),
              editor)
        << "the keystroke field gets the same editor";
    EXPECT_EQ(menu_->window().fieldEditor(true, &menu_->alertController().headerText()).get(),
              menu_->window().fieldEditor(true, nullptr).get())
        << "any other field the window's own";
    EXPECT_NE(menu_->window().fieldEditor(true, nullptr).get(), editor);
}

TEST_F(MenuWindowTest, PageTreeNavigation) {
    arrive(true, "sim:lum", 0xA);
    open();
    auto& timer = menu_->timerController();
    // From the device page to the timer page and its alert sub-page, and back.
    struct Step {
        std::function<bool()> act;
        bool accepted;
        int level;
        double leading;
        std::size_t pages;
    } steps[] = {
        {[&] { return menu_->showMenuForController(menu_->alertController()); }, false, 2, -300, 2},
        {[&] { return menu_->showMenuForController(timer); }, true, 3, -600, 3},
        {[&] { return menu_->showMenuForController(menu_->highlightController()); }, false, 3, -600, 3},
        {[&] { return menu_->showMenuForController(menu_->alertController()); }, true, 4, -900, 4},
        {[&] { return menu_->showMenuForController(timer); }, true, 3, -600, 4},
        {[&] { return menu_->showMenuForController(device()); }, true, 2, -300, 2},
        {[&] { return menu_->showMenuForController(menu_->highlightController()); }, true, 3, -600, 3},
    };
    int n = 0;
    for (auto& s : steps) {
        SCOPED_TRACE(n++);
        EXPECT_EQ(s.act(), s.accepted);
        runFor(std::chrono::milliseconds(301));
        EXPECT_EQ(menu_->menuLevel(), s.level);
        EXPECT_EQ(menu_->leftConstraint().constant(), s.leading);
        EXPECT_EQ(menu_->stackView().views().size(), s.pages);
    }
    EXPECT_EQ(menu_->topView().color(), vornNeonYellowColor()) << "feature pages take the accent arrow";
    // Back returns to the parent; a timer alert needs the timer page's consent.
    menu_->onReturnToMenu();
    runFor(std::chrono::milliseconds(301));
    EXPECT_EQ(menu_->menuLevel(), 2);
    menu_->onTimerMenuAction();
    menu_->onTimerAlertSelection(1);
    runFor(std::chrono::milliseconds(301));
    EXPECT_EQ(menu_->menuLevel(), 4);
    EXPECT_EQ(menu_->alertController().alertTag(), 1);
    EXPECT_EQ(menu_->alertController().headerText().stringValue(), "30 MIN");
    // The first page is always reachable, sliding only from the device page.
    ui::AnimationContext::resetForTesting();
    EXPECT_TRUE(menu_->showMenuForController(first()));
    EXPECT_TRUE(ui::AnimationContext::history().empty());
    EXPECT_EQ(menu_->menuLevel(), 1);
    EXPECT_EQ(menu_->leftConstraint().constant(), 0);
}

TEST_F(MenuWindowTest, AnEffectPageLendsTheTopButtonItsEffectUntilItLeavesOrTheMenuCloses) {
    arrive(true, "sim:lum", 0xA);
    std::vector<std::int64_t> selections;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        this, "kHighlightTemporarySelection", nullptr,
        [&](const platform::Notification& n) { selections.push_back(n.objectValue.integerValue()); });
    open();
    menu_->onHighlightMenuAction();
    runFor(std::chrono::milliseconds(301));
    menu_->onOpenSubCircleMenu();
    runFor(std::chrono::milliseconds(301));
    EXPECT_EQ(menu_->menuLevel(), 4);
    EXPECT_EQ(selections, std::vector<std::int64_t>{4});
    menu_->onReturnToMenu();
    EXPECT_EQ(selections, (std::vector<std::int64_t>{4, 1})) << "given back as the page starts to leave";
    runFor(std::chrono::milliseconds(301));
    menu_->onOpenSubHighlightMenu();
    runFor(std::chrono::milliseconds(301));
    menu_->closeWindows();
    EXPECT_EQ(selections, (std::vector<std::int64_t>{4, 1, 2, 1}));
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(MenuWindowTest, EachClosingRuleClosesTheMenu) {
    auto lumenor = arrive(true, "sim:lum", 0xA);
    ui::Window other(Rect{{600, 300}, 200, 100}, ui::Window::kTitledStyle, ui::Window::kBufferedBacking, false);
    other.setContentView(std::make_shared<ui::View>());
    struct Rule {
        const char* what;
        std::function<void()> act;
        bool closes;
    } rules[] = {
        {"a click inside the page",
         [&] {
             const Rect f = menu_->window().frame();
             ui::clickAt({f.origin.x + 20, f.origin.y + 20});
         },
         false},
        {"a click in the top 15 points",
         [&] {
             const Rect f = menu_->window().frame();
             ui::clickAt({f.origin.x + 20, f.maxY() - 5});
         },
         true},
        {"a click in another window of the application",
         [&] {
             other.orderFront();
             ui::clickAt({650, 350});
             other.orderOut();
         },
         true},
        {"a click where the application has no window",
         [&] {
             ui::clickAt({100, 100});
         },
         true},
        {"OK on a notice, which opens beside the menu",
         [&] {
             auto notice = PZUserNotification::notificationWithMessageText(
                 "LOW BATTERY", "We recommend you charge LUMENOR", "OK", "", [](int) {});
             PZUserNotificationCenter::sharedInstance().submitNotification(notice);
             const Rect n = notice->window()->frame(), m = menu_->window().frame();
             EXPECT_TRUE(n.maxX() <= m.origin.x || n.origin.x >= m.maxX() || n.maxY() <= m.origin.y ||
                         n.origin.y >= m.maxY())
                 << "the notice covers the menu";
             EXPECT_TRUE(ui::clickView(*notice->yellowButton()));
             EXPECT_FALSE(notice->window()->isVisible());
             PZUserNotificationCenter::sharedInstance().resetForTesting();
         },
         false},
        {"the close notification",
         [&] {
             platform::NotificationCenter::defaultCenter().post(PZUserMenuWindowController::kCloseMainMenuKey);
         },
         true},
        {"the remote starting a firmware update", [&] { lumenor->setPerformingDFU(true); }, true},
    };
    for (const auto& rule : rules) {
        SCOPED_TRACE(rule.what);
        lumenor->setPerformingDFU(false);
        open();
        ASSERT_TRUE(menu_->menuShowing());
        rule.act();
        EXPECT_EQ(!menu_->menuShowing(), rule.closes);
        EXPECT_EQ(!menu_->window().isVisible(), rule.closes);
        menu_->closeWindows();
    }
    // While a firmware update runs the menu does not open at all.
    lumenor->setPerformingDFU(true);
    open();
    EXPECT_FALSE(menu_->menuShowing());
}

TEST_F(MenuWindowTest, TheMakerRowOpensItsPopUpBesideTheMenu) {
    arrive(true, "sim:lum", 0xA);
    open();
    menu_->onvornMenuAction();
    auto* popup = menu_->actionController();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->includeOnboarding()) << "the feature tour is offered for the first model";
    const Rect menuFrame = menu_->window().frame();
    // Beside the menu's right edge it would end 46 points past the screen's: it opens at the left.
    const Rect screen = platform::desktop::mainScreen()->frame;
    ASSERT_GT(menuFrame.maxX() + PZVornActionWindowController::kWidth, screen.maxX());
    EXPECT_EQ(popup->window()->frame().origin,
              (Point{menuFrame.origin.x - PZVornActionWindowController::kWidth, menuFrame.origin.y - 102}));
    // A click in the pop-up leaves the menu open; its settings entry closes both.
    const Rect p = popup->window()->frame();
    ui::clickAt({p.origin.x + 5, p.maxY() - 5});
    EXPECT_TRUE(menu_->menuShowing());
    // Its row clicked again closes the pop-up and opens no other; once more opens it again.
    auto& row = menu_->deviceMenuController().batteryButton();
    const Point dots{266, 34};  // the row acts on its "…" only
    for (const bool shown : {false, true}) {
        ASSERT_TRUE(ui::clickView(row, dots));
        EXPECT_EQ(menu_->actionController()->window()->isVisible(), shown);
        EXPECT_EQ(menu_->actionController() == popup, !shown) << "a new pop-up only when none showed";
        EXPECT_TRUE(menu_->menuShowing());
    }
    popup = menu_->actionController();
    menu_->userMenuController().vornButton().setState(true);
    runFor(std::chrono::milliseconds(1));  // the pop-up lays out its entries
    ASSERT_TRUE(ui::moveMouseToView(*popup->settingsButton()));
    ASSERT_TRUE(ui::clickView(*popup->settingsButton()));
    EXPECT_FALSE(menu_->menuShowing());
    EXPECT_FALSE(popup->window()->isVisible());
    EXPECT_TRUE(menu_->advancedSettingsController().isWindowShown());
    runFor(std::chrono::milliseconds(1));
    EXPECT_FALSE(menu_->userMenuController().vornButton().state()) << "the pop-up's closing switches the row off";
}

// The maker pop-up's "Feature tour" closes the menu and starts the onboarding program; where that
// program is not there, a notice and the log say so instead of nothing happening.
TEST_F(MenuWindowTest, TheFeatureTourStartsItsProgramOrSaysThatItIsNotThere) {
    namespace fs = std::filesystem;
    const std::string folder = platform::hostPath("/programs");
    PZUserMenuWindowController::setProgramFoldersForTesting(folder, folder);
    std::vector<std::string> warnings;
    platform::setLogSink([&](platform::LogLevel level, std::string_view line) {
        if (level >= platform::LogLevel::Warning) warnings.emplace_back(line);
    });
    struct SinkReset {
        ~SinkReset() {
            platform::setLogSink(nullptr);
            PZUserNotificationCenter::sharedInstance().resetForTesting();
        }
    } sinkReset;
    auto& notices = PZUserNotificationCenter::sharedInstance();
    notices.resetForTesting();
    arrive(true, "sim:lum", 0xA);
    for (bool there : {false, true}) {
        SCOPED_TRACE(there);
        if (there) {
            const std::string program = menu_->onboardingProgramPath();
            fs::create_directories(fs::path(program).parent_path());
            std::ofstream(program) << "#!/bin/sh\nexit 0\n";
            fs::permissions(program, fs::perms::owner_all);
        }
        open();
        menu_->onvornMenuAction();
        auto* popup = menu_->actionController();
        ASSERT_NE(popup, nullptr);
        runFor(std::chrono::milliseconds(1));  // the pop-up lays out its entries
        ASSERT_TRUE(ui::moveMouseToView(*popup->tourButton()));
        ASSERT_TRUE(ui::clickView(*popup->tourButton()));
        EXPECT_FALSE(menu_->menuShowing());
        EXPECT_FALSE(popup->window()->isVisible());
        EXPECT_EQ(menu_->onboardingRunning(), there);
        ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return !menu_->onboardingRunning(); }));
        // The one notice and warning are the missing program's, whatever came after.
        ASSERT_EQ(notices.submitted().size(), 1u);
        const auto& notice = *notices.submitted().front();
        EXPECT_EQ(notice.messageText(), "FEATURE TOUR");
        EXPECT_EQ(notice.informativeText(), "The feature tour is not available in this version.");
        EXPECT_EQ(notice.yellowButtonText(), "OK");
        EXPECT_EQ(notice.blackButtonText(), "");
        EXPECT_TRUE(notice.showWhenPresenting());
        EXPECT_EQ(
            std::count_if(warnings.begin(), warnings.end(),
                          [](const std::string& w) {
                              return w.find("menu: no feature tour: its onboarding program is not built") !=
                                     std::string::npos;
                          }),
            1);
    }
}

TEST_F(MenuWindowTest, LinksAndLaunches) {
    // The Bluetooth link closes the menu and opens the settings window on pairing.
    open();
    EXPECT_TRUE(first().textViewClickedOnLink(first().pairReceiverView(), "PairReceiver", 0));
    EXPECT_FALSE(menu_->menuShowing());
    EXPECT_TRUE(menu_->advancedSettingsController().isWindowShown());
    open();
    EXPECT_FALSE(first().textViewClickedOnLink(first().buyLumenorView(), PZUserMenuViewController::kBuyURL, 0));
    EXPECT_FALSE(menu_->menuShowing());

    // "about" opens the settings on the about tab; another string only closes the menu.
    open();
    menu_->onAdvancedSettings(std::string("about"));
    EXPECT_FALSE(menu_->menuShowing());
    runFor(std::chrono::milliseconds(250));  // the selection bar slides to the tab
    EXPECT_EQ(menu_->advancedSettingsController().activeTab(), PZAdvancedSettingsWindowController::kAboutTab);

    // The support page for the current model; the menu and its pop-up close.
    arrive(false, "sim:cor", 0xC);
    open();
    menu_->onvornMenuAction();
    ASSERT_TRUE(menu_->actionController());
    menu_->onSupportRequest();
    EXPECT_FALSE(menu_->menuShowing());
    EXPECT_FALSE(menu_->actionController()->window()->isVisible());
    const auto calls = platform::desktop::workspaceCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().argument, std::string(PZUserMenuWindowController::kProductSiteURL) + "/support/corvex");
}

TEST_F(MenuWindowTest, ProgramsRunAsTheUserOnceAtATimeAndTheExportClearsTheBadge) {
    namespace fs = std::filesystem;
    const std::string folder = platform::hostPath("/programs");
    PZUserMenuWindowController::setProgramFoldersForTesting(folder, folder);
    auto script = [&](const std::string& path, const std::string& body) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
    };
    // Missing programs: nothing starts, nothing is left pending.
    menu_->launchOnboardingWithArguments(std::vector<std::string>{"--charge"});
    EXPECT_FALSE(menu_->onboardingRunning());
    menu_->onOpenPortableExport();
    EXPECT_FALSE(menu_->portableExportRunning());

    // The onboarding program gets exactly its arguments; a second request while it runs is ignored.
    const std::string record = folder + "/onboarding-args";
    script(menu_->onboardingProgramPath(), "echo \"$@\" >> '" + record + "'; read line");
    menu_->launchOnboardingWithArguments(std::vector<std::string>{"--showDevicePicker", "a b"});
    menu_->launchOnboardingWithArguments(std::vector<std::string>{"--charge"});
    EXPECT_TRUE(menu_->onboardingRunning());
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return fs::exists(record); }));

    // The export: "--export", then the badge and the setting cleared on the main queue.
    PZSettings::sharedInstance().setBool(true, kNewFeatureAvaliable);
    first().vornButton().setIsNew(2);
    script(menu_->portableInstallerPath(), "[ \"$1\" = --export ] || exit 3");
    open();
    menu_->onOpenPortableExport();
    EXPECT_FALSE(menu_->menuShowing()) << "the menu closes before the export starts";
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return !menu_->portableExportRunning(); }));
    EXPECT_FALSE(PZSettings::sharedInstance().boolForKey(kNewFeatureAvaliable));
    runFor(std::chrono::milliseconds(1));
    EXPECT_EQ(first().vornButton().isNew(), 0);
    std::string args;
    std::getline(std::ifstream(record), args);
    EXPECT_EQ(args, "--showDevicePicker a b");
}

TEST_F(MenuWindowTest, TheTimerSummaryAndAMissingTimerChoiceReadAsTheTimerWindowReadsThem) {
    auto user = PZSettings::sharedInstance().userSettings();
    struct Case {
        platform::Value enabled, index, customMinutes;
        const char* summary;
        std::int32_t timerWindowIndex;
    } cases[] = {{false, 1, 0, "OFF", 1},
                 {true, 0, 0, "15 MIN", 0},
                 {true, 2, 0, "60 MIN", 2},
                 {true, 3, 0, "CUSTOM", 3},
                 {true, 3, 25, "25 MIN", 3},
                 {true, 100, 0, "CLOCK", 100},
                 {true, platform::Value(), 0, "CLOCK", 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.summary);
        user->setObject(kTimerEnabledKey, c.enabled);
        PZSettings::sharedInstance().setTimerAtIndex(3, kTimerRemainingTimeKey, c.customMinutes);
        user->setObject(kTimerIndexKey, c.index);
        EXPECT_EQ(PZUserMenuDeviceViewController::timerString(), c.summary);
        auto& timerWindow = PZTimerWindowController::sharedInstance();
        timerWindow.setTimerStatusFromDefaults();
        EXPECT_EQ(timerWindow.timerIndex(), c.timerWindowIndex);
    }
    PZTimerWindowController::resetForTesting();
}

// The menu makes every page of its tree with itself, each with its level and parent, and loads
// every page's view at once, once each, in the order of the table below (the clock alert page before
// the timer alert page); what is set afterwards (the remote's model, its settings, the timer's and
// the alerts' settings) shows on each page when it is shown, and showing a page loads no view.
TEST_F(MenuWindowTest, EveryPageIsMadeWithTheMenuAndShowsWhatWasSetAfterwards) {
    const PZUserMenuBaseViewController* pointer = &menu_->highlightController();
    const PZUserMenuBaseViewController* timer = &menu_->timerController();
    struct TreeRow {
        const PZUserMenuBaseViewController* page;
        int level;
        const PZUserMenuBaseViewController* parent;
    } const tree[] = {{&first(), 1, nullptr},
                      {&device(), 2, &first()},
                      {timer, 3, &device()},
                      {pointer, 3, &device()},
                      {&menu_->holdNextController(), 3, &device()},
                      {&menu_->holdBackController(), 3, &device()},
                      {&menu_->subHighlightViewController(), 4, pointer},
                      {&menu_->subMagnifyViewController(), 4, pointer},
                      {&menu_->subCircleViewController(), 4, pointer},
                      {&menu_->alarmController(), 4, timer},
                      {&menu_->alertController(), 4, timer}};
    std::vector<int> tableRows;
    for (const auto& row : tree) {
        tableRows.push_back(int(tableRows.size()));
        EXPECT_TRUE(row.page->isViewLoaded()) << tableRows.size();
        EXPECT_EQ(row.page->menuLevel(), row.level) << tableRows.size();
        EXPECT_EQ(row.page->parentController().get(), row.parent) << tableRows.size();
    }
    // The pages whose views were built, in that order, by their rows in the table (-1: no page of it).
    const auto loadedRows = [&] {
        std::vector<int> rows;
        for (const auto* page : loadedViews_) {
            const auto* row = std::find_if(std::begin(tree), std::end(tree),
                                           [&](const TreeRow& r) { return r.page == page; });
            rows.push_back(row == std::end(tree) ? -1 : int(row - std::begin(tree)));
        }
        return rows;
    };
    EXPECT_EQ(loadedRows(), tableRows);
    auto corvex = arrive(false, "sim:cor", 0xC);  // the hold pages are for the Corvex from now on
    auto settings = corvex->settings();
    ASSERT_NE(settings, nullptr);
    settings->setObject(kHoldNextActionKey, platform::Value(kHoldActionBlank));
    settings->setObject(kHoldBackActionKey, platform::Value(kHoldActionFast));
    for (const char* key : {kHighlightVignetteOnKey, kHighlightMagnifierOnKey, kHighlightCircleOnKey})
        settings->setObject(key, platform::Value(key == std::string(kHighlightMagnifierOnKey)));
    settings->setObject(kHighlightMagnifierDiameterKey, platform::Value(std::int64_t{42}));
    auto user = PZSettings::sharedInstance().userSettings();
    user->setObject(kTimerEnabledKey, platform::Value(false));
    user->setObject(kTimerIndexKey, platform::Value(std::int64_t{2}));
    PZSettings::sharedInstance().setTimerAtIndex(3, kTimerRemainingTimeKey, platform::Value(std::int64_t{0}));
    PZSettings::sharedInstance().setTimerAlertAtTimerIndex(1, 0, kTimerAlertEnabledKey,
                                                           platform::Value(false));
    PZSettings::sharedInstance().setTimerAlertAtTimerIndex(1, 1, kTimerAlertEnabledKey,
                                                           platform::Value(true));
    PZSettings::sharedInstance().setClockAlertAtIndex(1, kClockAlertEnabledKey, platform::Value(true));
    open();
    ASSERT_EQ(menu_->currentViewController(), &device());
    // Showing the timer switch is no change of it (a store would be reported as the user's).
    int timerSwitchStores = 0;
    auto storesToken =
        user->addObserver(nullptr, kTimerEnabledKey, platform::kObserveNew,
                          [&](const std::string&, const platform::KeyValueChange&) { ++timerSwitchStores; });

    auto rowTags = [](PZUserMenuCustomViewController& page, bool selectedOnly) {
        std::vector<std::int64_t> tags;
        for (auto* v : page.stackView().views())
            if (auto* row = dynamic_cast<PZVornMenuButton*>(v); row && (!selectedOnly || row->state()))
                tags.push_back(row->tag());
        return tags;
    };
    using Tags = std::vector<std::int64_t>;
    struct Case {
        const char* page;
        std::function<void()> show;
        std::function<void()> check;
    } cases[] = {
        {"hold next", [&] { menu_->onHoldNextMenuAction(); },
         [&] {
             auto& hold = menu_->holdNextController();
             EXPECT_EQ(rowTags(hold, false), (Tags{0, 5, 1, 2, 6}))
                 << "the Corvex's actions: no scroll, no volume";
             EXPECT_EQ(rowTags(hold, true), (Tags{2})) << "its stored blank screen";
         }},
        {"hold back", [&] { menu_->onHoldBackMenuAction(); },
         [&] {
             auto& hold = menu_->holdBackController();
             EXPECT_EQ(rowTags(hold, false), (Tags{0, 1, 2, 6}));
             EXPECT_EQ(rowTags(hold, true), (Tags{1}));
         }},
        {"pointer", [&] { menu_->onHighlightMenuAction(); },
         [&] {
             auto& pointer = menu_->highlightController();
             for (int e = 0; e < 3; ++e) EXPECT_EQ(pointer.effectOnButton(e).state(), e == 1) << e;
         }},
        {"magnifier",
         [&] {
             menu_->onHighlightMenuAction();
             runFor(std::chrono::milliseconds(301));
             menu_->onOpenSubMagnifyMenu();
         },
         [&] { EXPECT_EQ(menu_->subMagnifyViewController().sizeSliderValue(), 42u); }},
        {"timer", [&] { menu_->onTimerMenuAction(); },
         [&] {
             auto& timer = menu_->timerController();
             EXPECT_FALSE(timer.onOffButton().state());
             EXPECT_FALSE(timer.row(0).isEnabled()) << "timers off: the rows are off";
             EXPECT_EQ(timerSwitchStores, 0);
             // The rows show the stored choice from the page's slide-out on (the page was made
             // before the choice was stored).
             ASSERT_TRUE(menu_->showMenuForController(device()));
             runFor(std::chrono::milliseconds(301));
             EXPECT_TRUE(timer.row(2).state()) << "60 min chosen";
             EXPECT_FALSE(timer.row(TimerIndexClock).state());
         }},
        {"timer alert",
         [&] {
             menu_->onTimerMenuAction();
             runFor(std::chrono::milliseconds(301));
             menu_->onTimerAlertSelection(1);
         },
         [&] {
             auto& alerts = menu_->alertController();
             EXPECT_EQ(alerts.headerText().stringValue(), "30 MIN");
             EXPECT_FALSE(alerts.customButton(0).state());
             EXPECT_TRUE(alerts.customButton(1).state());
         }},
        {"clock alert",
         [&] {
             menu_->onTimerMenuAction();
             runFor(std::chrono::milliseconds(301));
             menu_->onClockAlarmSelection(TimerIndexClock);
         },
         [&] {
             auto& alarms = menu_->alarmController();
             EXPECT_TRUE(alarms.clockButton(1).state());
             EXPECT_FALSE(alarms.clockButton(0).state());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        ASSERT_TRUE(menu_->showMenuForController(device()));
        runFor(std::chrono::milliseconds(301));
        c.show();
        runFor(std::chrono::milliseconds(301));
        EXPECT_EQ(loadedRows(), tableRows) << "showing a page loads no view";
        c.check();
    }
    user->removeObserver(storesToken);
}

TEST_F(MenuWindowTest, PicturesOfTheFirstAndTheDevicePage) {
    open();
    // Text drawn by the font library may differ by a little antialiasing between machines.
    EXPECT_EQ(picture_compare::compareWithReference(menu_->window().picture(1), "daemon", "menu-first-page", 48, 400), "");
    menu_->closeWindows();
    auto lumenor = arrive(true, "sim:lum", 0xA);
    lumenor->setBatteryPercentage(60);
    open();
    EXPECT_EQ(picture_compare::compareWithReference(menu_->window().picture(1), "daemon", "menu-device-page", 48, 400), "");
}

}  // namespace
namespace {
// The first page with both models is taller than the Lumenor's device page: the window shrinks to
// the page it slides to.
TEST_F(MenuWindowTest, TheWindowFollowsTheHeightOfThePageShown) {
    arrive(true, "sim:lum", 0xA);
    arrive(false, "sim:cor", 0xC);
    open();
    EXPECT_EQ(menu_->window().frame().height, first().viewHeight() + 15);
    const double top = menu_->window().frame().maxY();
    ASSERT_TRUE(ui::moveMouseToView(first().lumenorSelect()));
    ASSERT_TRUE(ui::clickView(first().lumenorSelect()));
    runFor(std::chrono::milliseconds(301));
    EXPECT_LT(device().viewHeight(), first().viewHeight());
    EXPECT_EQ(device().viewHeight(), device().stackView().bounds().height);
    EXPECT_EQ(menu_->window().frame().height, device().viewHeight() + 15);
    EXPECT_EQ(menu_->window().frame().maxY(), top) << "the top edge stays under the status item";
}
}  // namespace
namespace {
// Every page has its way back as a user finds it: the chevron in its header. The device page's
// returns to the choice of remote, and shows only when there is a choice.
TEST_F(MenuWindowTest, TheHeaderChevronsLeadBackFromEveryPage) {
    auto lumenor = arrive(true, "sim:lum", 0xA);
    open();
    ASSERT_EQ(menu_->menuLevel(), 2);
    ASSERT_NE(device().returnButton(), nullptr);
    EXPECT_TRUE(device().returnButton()->isHidden()) << "one remote: nothing to choose from";
    menu_->closeWindows();
    arrive(false, "sim:cor", 0xC);
    open();
    ASSERT_TRUE(ui::clickView(first().lumenorSelect()));
    runFor(std::chrono::milliseconds(301));
    ASSERT_EQ(menu_->currentViewController(), &device());
    EXPECT_FALSE(device().returnButton()->isHidden());

    auto back = [&](PZUserMenuBaseViewController& page) {
        auto* chevron = page.returnButton();
        return chevron && !chevron->isHiddenOrHasHiddenAncestor() && ui::moveMouseToView(*chevron) &&
               ui::clickView(*chevron);
    };
    struct Way {
        std::function<void()> open;
        PZUserMenuBaseViewController* page;
    };
    const Way level3[] = {{[&] { menu_->onTimerMenuAction(); }, &menu_->timerController()},
                          {[&] { menu_->onHighlightMenuAction(); }, &menu_->highlightController()},
                          {[&] { menu_->onHoldNextMenuAction(); }, &menu_->holdNextController()},
                          {[&] { menu_->onHoldBackMenuAction(); }, &menu_->holdBackController()}};
    for (const auto& w : level3) {
        SCOPED_TRACE(w.page->nibName());
        w.open();
        runFor(std::chrono::milliseconds(301));
        ASSERT_EQ(menu_->currentViewController(), w.page);
        ASSERT_TRUE(back(*w.page));
        runFor(std::chrono::milliseconds(301));
        EXPECT_EQ(menu_->menuLevel(), 2);
        EXPECT_EQ(menu_->currentViewController(), &device());
    }
    const Way level4[] = {{[&] { menu_->onOpenSubHighlightMenu(); }, &menu_->subHighlightViewController()},
                          {[&] { menu_->onOpenSubMagnifyMenu(); }, &menu_->subMagnifyViewController()},
                          {[&] { menu_->onOpenSubCircleMenu(); }, &menu_->subCircleViewController()},
                          {[&] { menu_->onTimerAlertSelection(0); }, &menu_->alertController()},
                          {[&] { menu_->onClockAlarmSelection(TimerIndexClock); }, &menu_->alarmController()}};
    for (const auto& w : level4) {
        SCOPED_TRACE(w.page->nibName());
        auto parent = w.page->parentController();
        ASSERT_TRUE(menu_->showMenuForController(*parent));
        runFor(std::chrono::milliseconds(301));
        w.open();
        runFor(std::chrono::milliseconds(301));
        ASSERT_EQ(menu_->currentViewController(), w.page);
        ASSERT_TRUE(back(*w.page));
        runFor(std::chrono::milliseconds(301));
        EXPECT_EQ(menu_->menuLevel(), 3);
        EXPECT_EQ(menu_->currentViewController(), parent.get());
        // On up to the device page and the choice.
        ASSERT_TRUE(back(*parent));
        runFor(std::chrono::milliseconds(301));
        EXPECT_EQ(menu_->currentViewController(), &device());
    }
    ASSERT_TRUE(back(device()));
    runFor(std::chrono::milliseconds(301));
    EXPECT_EQ(menu_->menuLevel(), 1);
    EXPECT_EQ(menu_->currentViewController(), &first());
    EXPECT_EQ(rep_->currentDevice2(), nullptr) << "the choice is made again";
    EXPECT_TRUE(menu_->menuShowing());
}

// A pointer sub-page whose info text grows when a switch is turned: the window grows with it, so the
// text stays inside.
TEST_F(MenuWindowTest, TheWindowFollowsASubPageWhoseInfoTextGrows) {
    arrive(true, "sim:lum", 0xA);
    open();
    menu_->onHighlightMenuAction();
    runFor(std::chrono::milliseconds(301));
    menu_->onOpenSubCircleMenu();
    runFor(std::chrono::milliseconds(301));
    auto& sub = menu_->subCircleViewController();
    ASSERT_EQ(menu_->currentViewController(), &sub);
    const double before = sub.viewHeight();
    EXPECT_NEAR(menu_->window().frame().height, before + 15, 0.01);
    auto* freeze = sub.freezeEffectButton();
    ASSERT_NE(freeze, nullptr);
    for (int turn = 0; turn < 2; ++turn) {
        SCOPED_TRACE(turn);
        ASSERT_TRUE(ui::moveMouseToView(*freeze) && ui::clickView(*freeze));
        menu_->window().contentView()->layoutSubtreeIfNeeded();
        runFor(std::chrono::milliseconds(101));
        EXPECT_NEAR(menu_->window().frame().height, sub.viewHeight() + 15, 0.01);
        EXPECT_NEAR(sub.viewHeight(), sub.stackView()->bounds().height, 0.01);
        if (turn == 0) {
            EXPECT_GT(sub.viewHeight(), before + 10) << "a line longer";
        }
    }
    EXPECT_NEAR(sub.viewHeight(), before, 0.01) << "back as it was";
}
}  // namespace
namespace {
// The Corvex's low-battery line is longer than the room beside the battery picture: it takes two
// lines there instead of losing its end.
TEST_F(MenuWindowTest, TheCorvexLowBatteryTextShowsWhole) {
    auto corvex = arrive(false, "sim:cor", 0xC);
    corvex->setBatteryPercentage(19);
    open();
    ASSERT_EQ(menu_->currentViewController(), &device());
    auto& text = device().batteryText();
    EXPECT_EQ(text.stringValue(), "BATTERY LOW - LASER DISABLED");
    const Rect f = text.frame();
    EXPECT_LE(f.maxX(), 232) << "clear of the row's more-info dots";
    EXPECT_LE(text.cellSizeForBounds({{0, 0}, f.width, 1000}).height, f.height + 0.5);
    EXPECT_EQ(picture_compare::compareWithReference(menu_->window().picture(1), "daemon", "menu-device-page-corvex-low",
                                                    48, 400),
              "");
}
}  // namespace
