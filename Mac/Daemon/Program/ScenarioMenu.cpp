// The menu as a scenario works it: the status item clicked, rows clicked by their visible titles,
// and what the page shown lists.
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "Program/ScenarioParts.h"
#include "UI/PZUserMenuBaseViewController.h"
#include "UI/PZVornMenuButton.h"
#include "platform/core/Dispatch.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/StatusItem.h"

namespace scenario {

namespace {

PZUserMenuWindow* shownMenu() {
    for (auto* w : platform::ui::Window::orderedWindows())
        if (auto* menu = dynamic_cast<PZUserMenuWindow*>(w)) return menu;
    return nullptr;
}

// The rows of the page in view (the window shows one 300-point slice of its row of pages).
void visibleRows(platform::ui::View& view, const platform::ui::Window& window, std::vector<PZVornMenuButton*>& out) {
    if (view.isHidden()) return;
    if (auto* row = dynamic_cast<PZVornMenuButton*>(&view)) {
        const platform::Rect r = row->convertRectToWindow(row->bounds());
        const double middle = r.origin.x + r.width / 2;
        if (middle >= 0 && middle < window.frame().width && !row->label().empty()) out.push_back(row);
        return;
    }
    for (const auto& sub : view.subviews()) visibleRows(*sub, window, out);
}

std::vector<PZVornMenuButton*> rowsInView() {
    std::vector<PZVornMenuButton*> rows;
    if (auto* menu = shownMenu(); menu && menu->contentView()) visibleRows(*menu->contentView(), *menu, rows);
    return rows;
}

}  // namespace

void tellMenu() {
    // A look that finds the menu as it was last told has nothing new to tell.
    static std::string told;
    std::string now = "The menu is closed";
    if (shownMenu()) {
        std::string titles;
        for (auto* row : rowsInView()) {
            if (!titles.empty()) titles += ", ";
            titles += row->label();
            if (!row->setting().empty() && row->setting() != " ") titles += " (" + row->setting() + ")";
        }
        now = "The menu shows: " + titles;
    }
    if (now == told) return;
    told = now;
    std::printf("%s\n", now.c_str());
    std::fflush(stdout);
}

void toggleMenu() {
    std::printf("The presenter clicks the menu-bar icon\n");
    static bool toldPictures = false;
    if (const char* folder = std::getenv("VELMORA_SNAPSHOTS"); folder && *folder && !toldPictures) {
        std::printf("Pictures of the menu go to %s (\"<number>-PZUserMenuWindow.png\")\n", folder);
        toldPictures = true;
    }
    std::fflush(stdout);
    for (auto* item : platform::ui::StatusBar::systemStatusBar().items())
        if (item->button().hasAction()) {
            item->button().performClick();
            break;
        }
    // The click opens or closes the menu at once: told now, so that a second click soon after, before
    // the look after this one, leaves no opening or closing untold.
    tellMenu();
}

void leaveStartupMenu() {
    if (!shownMenu()) return;
    // A click in the screen's corner, where the application has no window.
    platform::ui::Event click;
    click.screenLocation = {1, 1};
    click.clickCount = 1;
    for (const auto type : {platform::ui::EventType::LeftMouseDown, platform::ui::EventType::LeftMouseUp}) {
        click.type = type;
        platform::ui::postEventOutsideApplication(click);
    }
}

bool clickMenuRow(const std::string& title) {
    for (auto* row : rowsInView()) {
        if (row->label() != title) continue;
        std::printf("The presenter clicks \"%s\" in the menu\n", title.c_str());
        std::fflush(stdout);
        platform::ui::moveMouseToView(*row);
        platform::ui::clickView(*row);
        return true;
    }
    std::printf("The menu shows no \"%s\" to click\n", title.c_str());
    std::fflush(stdout);
    return false;
}

}  // namespace scenario
