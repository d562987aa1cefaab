#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "platform/desktop/Desktop.h"
#include "platform/ui/Geometry.h"

namespace platform::ui {

// Posted on the default notification centre when screens are attached, removed or rearranged.
inline constexpr const char* kApplicationDidChangeScreenParametersNotification =
    "NSApplicationDidChangeScreenParametersNotification";

// The screen list as the application sees it: the desktop's screens, the first the primary one.
std::vector<desktop::Screen> screens();
// Replaces the desktop's screens and tells the application, as a display change does.
void changeScreenConfiguration(std::vector<desktop::Screen> screens);

// The visible frame (the frame less the desktop's panels) of the screen that holds the point, else
// of the main screen; a 1920 x 1080 area when there is no screen at all.
Rect visibleFrameAt(Point p);
// The frame moved, not resized, so that it lies inside the area; a frame larger than the area keeps
// its left and top edges on the area's.
Rect keepInside(Rect frame, Rect area);

// The pointer in global screen points (origin bottom left of the primary screen, y up). The desktop
// keeps it in display space (origin top left); a point maps as (x, H - 1 - y), H the primary screen's
// height, the same conversion that moving the cursor uses, so a warp reads back unchanged.
Point mouseLocation();
// The same from what the display told last, when nothing since may have moved the pointer
// (desktop::latestPointerLocation).
Point latestMouseLocation();
// Asks a real display where the pointer is without waiting (desktop::askPointerLocation): `answer`
// runs later on the main loop with it in global screen points. False, and no answer, off-screen.
bool askMouseLocation(std::function<void(Point)> answer);
// How long an overlay's picture waits for the answer to such a question at most (on the run loop's
// clock), so that a starved display does not hold the picture back for long.
inline constexpr auto kPointerAnswerWait = std::chrono::milliseconds(250);
// A global screen point in display space, and back.
Point displayPointFromScreenPoint(Point p);

}  // namespace platform::ui
