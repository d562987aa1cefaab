#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"
#include "platform/ui/Geometry.h"

// What the presentation detection passes around: window descriptions of the desktop's window list
// (bounds in the window-list space, origin top left) and the screen frames (origin bottom left,
// the main screen first), with the conversions and the matching between the two.

using WindowDescription = platform::Value::Dictionary;
using ScreenFrames = std::vector<platform::Rect>;

// The front presentation application or browser-tab kind.
using AppOrTabCode = std::int32_t;
inline constexpr AppOrTabCode kAppOrTabNone = 21;

// The current screens' frames, main screen first.
ScreenFrames currentScreenFrames();

// "X", "Y", "Width", "Height" read as single-precision numbers (absent: 0).
platform::Rect convertDictToRect(const platform::Value::Dictionary& dict);
platform::Rect convertDictToRect(const platform::Value* dict);
platform::Value::Dictionary convertRectToDict(const platform::Rect& rect);
// Flips between the two spaces against the height of the first frame (0 without frames).
platform::Rect convertRectCGtoNS(const platform::Rect& rect, const ScreenFrames& screens);
// Index of the first frame similar to the rectangle (screen space), or -1.
long screenIndexWithRect(const platform::Rect& rect, const ScreenFrames& screens);
long screenIndexWithRect(const platform::Rect& rect);

// Field reads of a window description; a missing or mistyped entry reads as absent.
std::optional<std::string> windowName(const WindowDescription& window);
std::optional<double> windowNumber(const WindowDescription& window, const char* key);
// The description says the window is on screen.
bool windowOnScreen(const WindowDescription& window);
// Bounds flipped to screen space, and the screen they cover (-1 without bounds or screen).
long windowScreenIndex(const WindowDescription& window, const ScreenFrames& screens);

// YES when the title is at least as long as one of the texts and contains it.
bool titleContainsAny(const std::string& title, const std::vector<std::string>& texts);
