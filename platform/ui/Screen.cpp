#include "platform/ui/Screen.h"

#include <algorithm>

#include "platform/core/NotificationCenter.h"

namespace platform::ui {

std::vector<desktop::Screen> screens() { return desktop::screens(); }

void changeScreenConfiguration(std::vector<desktop::Screen> list) {
    desktop::setScreens(std::move(list));
    NotificationCenter::defaultCenter().post(kApplicationDidChangeScreenParametersNotification);
}

Rect visibleFrameAt(Point p) {
    auto screen = desktop::screenAtPoint(p);
    if (!screen) screen = desktop::mainScreen();
    if (!screen) return {{0, 0}, 1920, 1080};
    return screen->visibleFrame.width > 0 && screen->visibleFrame.height > 0 ? screen->visibleFrame : screen->frame;
}

Rect keepInside(Rect frame, Rect area) {
    frame.origin.x = std::max(area.origin.x, std::min(frame.origin.x, area.maxX() - frame.width));
    frame.origin.y = std::min(area.maxY() - frame.height, std::max(frame.origin.y, area.origin.y));
    return frame;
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

Point latestMouseLocation() {
    const Point display = desktop::latestPointerLocation();
    return {display.x, primaryHeight() - 1 - display.y};
}

bool askMouseLocation(std::function<void(Point)> answer) {
    return desktop::askPointerLocation([answer = std::move(answer)](Point display) {
        if (answer) answer({display.x, primaryHeight() - 1 - display.y});
    });
}

}  // namespace platform::ui
