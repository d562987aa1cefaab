// The usage events of the menu's pages: each page reports its showing and its leaving under its
// pane name in the main menu, as the analytics controller writes them.
#include <gtest/gtest.h>

#include <functional>

#include "MenuPageSupport.h"
#include "UI/PZUserMenuCustomViewController.h"
#include "UI/PZUserMenuHighlightViewController.h"
#include "UI/PZUserMenuTimerAlertViewController.h"
#include "UI/PZUserMenuTimerClockAlertViewController.h"
#include "UI/PZUserMenuTimerViewController.h"

namespace {

class MenuPaneEventTest : public MenuPageFixture {
  protected:
    static PZAnalyticsEvent paneEvent(const std::string& pane, const std::string& status) {
        return {{"evcat", "ui"}, {"evname", "pane"}, {"evdata", "Main menu:" + pane}, {"evstatus", status}};
    }
};

}  // namespace

TEST_F(MenuPaneEventTest, EachPageReportsItsShowingAndLeaving) {
    makeCurrentRemote(true);  // the pointer and hold pages show the current remote's effects and actions
    struct Case {
        const char* pane;  // empty: the page reports nothing
        std::function<std::shared_ptr<PZUserMenuBaseViewController>()> make;
    };
    auto alertPage = [](int tag) {
        return [tag] {
            auto page = std::make_shared<PZUserMenuTimerAlertViewController>(4, nullptr);
            page->prepareToShowViewWithTag(tag);
            return std::static_pointer_cast<PZUserMenuBaseViewController>(page);
        };
    };
    const Case cases[] = {
        {"Timer", [] { return std::make_shared<PZUserMenuTimerViewController>(3, nullptr); }},
        {"Timer menu:15min", alertPage(0)},
        {"Timer menu:30min", alertPage(1)},
        {"Timer menu:60min", alertPage(2)},
        {"Timer menu:Custom", alertPage(3)},
        {"", alertPage(100)},
        {"Timer menu:Clock", [] { return std::make_shared<PZUserMenuTimerClockAlertViewController>(4, nullptr); }},
        {"Pointer", [] { return std::make_shared<PZUserMenuHighlightViewController>(3, nullptr); }},
        {"Hold Next", [] { return std::make_shared<PZUserMenuCustomViewController>(0, 3, nullptr); }},
        {"Hold Back", [] { return std::make_shared<PZUserMenuCustomViewController>(1, 3, nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pane);
        auto page = c.make();
        analytics_.sent.clear();
        showPage(*page, 600);
        slideOut(*page);
        const std::vector<PZAnalyticsEvent> expected =
            *c.pane ? std::vector<PZAnalyticsEvent>{paneEvent(c.pane, "open"), paneEvent(c.pane, "close")}
                    : std::vector<PZAnalyticsEvent>{};
        EXPECT_EQ(analytics_.sentNamed("pane"), expected);  // the settings the pages write report apart
        closePageWindow();
    }
}
