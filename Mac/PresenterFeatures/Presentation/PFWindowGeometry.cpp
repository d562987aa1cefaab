#include "Presentation/PFWindowGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "PFGeometry.h"
#include "platform/desktop/Desktop.h"
#include "platform/desktop/WindowList.h"

using platform::Rect;
using platform::Value;
namespace desktop = platform::desktop;

ScreenFrames currentScreenFrames() {
    ScreenFrames frames;
    for (const auto& s : desktop::screens()) frames.push_back(s.frame);
    return frames;
}

Rect convertDictToRect(const Value::Dictionary& dict) {
    auto read = [&](const char* key) {
        auto it = dict.find(key);
        if (it == dict.end()) return 0.0;
        // Another application's window bounds, kept within what the single-precision geometry holds.
        constexpr double kLargest = std::numeric_limits<float>::max();
        const double value = it->second.real();
        return std::isnan(value) ? 0.0 : static_cast<double>(static_cast<float>(std::clamp(value, -kLargest, kLargest)));
    };
    return Rect{{read("X"), read("Y")}, read("Width"), read("Height")};
}

Rect convertDictToRect(const Value* dict) {
    if (!dict || !dict->isDictionary()) return {};
    return convertDictToRect(dict->dictionary());
}

Value::Dictionary convertRectToDict(const Rect& rect) {
    return desktop::boundsDictionary(rect);
}

Rect convertRectCGtoNS(const Rect& rect, const ScreenFrames& screens) {
    const double h = screens.empty() ? 0.0 : screens.front().height;
    return Rect{{rect.origin.x, h - rect.origin.y - rect.height}, rect.width, rect.height};
}

long screenIndexWithRect(const Rect& rect, const ScreenFrames& screens) {
    for (std::size_t i = 0; i < screens.size(); ++i)
        if (PFSimilarRects(rect, screens[i])) return static_cast<long>(i);
    return -1;
}

long screenIndexWithRect(const Rect& rect) {
    return screenIndexWithRect(rect, currentScreenFrames());
}

std::optional<std::string> windowName(const WindowDescription& window) {
    auto it = window.find(desktop::kCGWindowName);
    if (it == window.end() || !it->second.isString()) return std::nullopt;
    return it->second.string();
}

std::optional<double> windowNumber(const WindowDescription& window, const char* key) {
    auto it = window.find(key);
    if (it == window.end()) return std::nullopt;
    if (it->second.isBool()) return it->second.boolValue() ? 1.0 : 0.0;
    if (!it->second.isNumber()) return std::nullopt;
    return it->second.real();
}

bool windowOnScreen(const WindowDescription& window) {
    return windowNumber(window, desktop::kCGWindowIsOnscreen) == 1.0;
}

long windowScreenIndex(const WindowDescription& window, const ScreenFrames& screens) {
    auto it = window.find(desktop::kCGWindowBounds);
    if (it == window.end() || !it->second.isDictionary()) return -1;
    return screenIndexWithRect(convertRectCGtoNS(convertDictToRect(it->second.dictionary()), screens),
                               screens);
}

bool titleContainsAny(const std::string& title, const std::vector<std::string>& texts) {
    for (const auto& t : texts)
        if (title.size() >= t.size() && title.find(t) != std::string::npos) return true;
    return false;
}
