#include "platform/ui/Screen.h"

#include "platform/core/NotificationCenter.h"

namespace platform::ui {

std::vector<desktop::Screen> screens() { return desktop::screens(); }

void changeScreenConfiguration(std::vector<desktop::Screen> list) {
    desktop::setScreens(std::move(list));
    NotificationCenter::defaultCenter().post(kApplicationDidChangeScreenParametersNotification);
}

namespace {
double primaryHeight() {
    auto main = desktop::mainScreen();
    return main ? main->frame.height : 0;
}
}  // namespace

Point displayPointFromScreenPoint(Point p) { return {p.x, primaryHeight() - 1 - p.y}; }

Point mouseLocation() {
    const Point display = desktop::pointerLocation();
    return {display.x, primaryHeight() - 1 - display.y};
}

}  // namespace platform::ui
