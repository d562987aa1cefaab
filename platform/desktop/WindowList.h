#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"
#include "platform/ui/Geometry.h"

// The desktop's window list: every window of every application, front to back, each described by a
// dictionary under the window-list keys below. Bounds are in the window-list space: points, origin at
// the top-left corner of the main screen, y growing downwards.
namespace platform::desktop {

inline constexpr const char* kCGWindowNumber = "kCGWindowNumber";
inline constexpr const char* kCGWindowOwnerPID = "kCGWindowOwnerPID";
inline constexpr const char* kCGWindowOwnerName = "kCGWindowOwnerName";
inline constexpr const char* kCGWindowLayer = "kCGWindowLayer";
inline constexpr const char* kCGWindowBounds = "kCGWindowBounds";
inline constexpr const char* kCGWindowName = "kCGWindowName";
inline constexpr const char* kCGWindowAlpha = "kCGWindowAlpha";
inline constexpr const char* kCGWindowIsOnscreen = "kCGWindowIsOnscreen";
inline constexpr const char* kCGWindowSharingState = "kCGWindowSharingState";

inline constexpr std::uint32_t kCGWindowListOptionAll = 0;
inline constexpr std::uint32_t kCGWindowListOptionOnScreenOnly = 1;
inline constexpr std::uint32_t kCGNullWindowID = 0;

// One window as a test or scenario describes it; an absent field leaves its key out of the description.
struct WindowInfo {
    std::optional<std::uint32_t> number{};
    std::optional<int> ownerPid{};
    std::optional<int> layer{};
    std::optional<Rect> bounds{};  // window-list space
    std::optional<std::string> name{};
    std::optional<double> alpha{};
    std::optional<bool> onScreen{};
    std::optional<int> sharingState{};
};

// The description of one window: bounds as a dictionary of "X", "Y", "Width", "Height".
Value::Dictionary windowDescription(const WindowInfo& window);
Value::Dictionary boundsDictionary(const Rect& bounds);

// The list with an option: all windows, or only those on screen (listed with "kCGWindowIsOnscreen"
// true). Windows relative to another window are not modelled: the reference must be the null window.
// Nothing when the window server refuses the list.
std::optional<Value::Array> copyWindowListInfo(std::uint32_t option,
                                               std::uint32_t relativeToWindow = kCGNullWindowID);

// Scripting: the windows front to back (descriptions, so tests may also give malformed entries), and
// whether the list can be had at all.
void setWindowList(const std::vector<WindowInfo>& windows);
void setWindowListDescriptions(Value::Array descriptions);
void setWindowListAvailable(bool available);

// Empty list, available.
void resetWindowListForTesting();

}  // namespace platform::desktop
