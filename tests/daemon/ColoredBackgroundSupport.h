#pragma once

#include <functional>
#include <string>

#include "UI/PZMenuViews.h"
#include "platform/core/NotificationCenter.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/Window.h"

namespace colored_background {

// Moves the pointer onto `local` of the background and off it (to the screen's corner, outside
// the window), then onto it again and posts the clearing notification; `settle` lets the main loop
// deliver what follows. Empty when the background is lit only while the pointer is over it, is dark
// after the exit and after the notification, and its window looks the same lit as dark (no
// highlight colour); else what went wrong.
inline std::string litOnlyUnderThePointer(PZColoredBGView& view, platform::ui::Window& window, platform::Point local,
                                          const std::function<void()>& settle) {
    const platform::Point outside{1, 1};
    platform::ui::moveMouseTo(outside);
    settle();
    if (view.isHighlighted()) return "lit before the pointer came";
    const auto dark = window.picture(1);
    if (!platform::ui::moveMouseToView(view, local)) return "not in a window";
    settle();
    if (!view.isHighlighted()) return "not lit on entry";
    if (window.picture(1).rgba != dark.rgba) return "looks different lit";
    platform::ui::moveMouseTo(outside);
    settle();
    if (view.isHighlighted()) return "still lit after the exit";
    platform::ui::moveMouseToView(view, local);
    settle();
    if (!view.isHighlighted()) return "not lit on the second entry";
    platform::NotificationCenter::defaultCenter().post(kColoredBGViewClearHighLighting);
    settle();
    if (view.isHighlighted()) return "still lit after the clearing notification";
    return "";
}

}  // namespace colored_background
