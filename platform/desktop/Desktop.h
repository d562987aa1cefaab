#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Geometry.h"

// The simulated desktop: what tests and scenarios script and what the programs' output does to it.
namespace platform::desktop {

// The pointer in global display coordinates. A warp moves it at once and is recorded.
Point pointerLocation();
void warpPointer(Point location);
std::vector<Point> pointerWarps();

// The application in front, by bundle identifier (empty when none).
std::string frontmostApplicationBundleIdentifier();
void setFrontmostApplication(const std::string& bundleIdentifier);

// Screens in global coordinates; the first is the main screen. One 1920x1080 screen at the start.
struct Screen {
    std::uint32_t displayId = 0;
    Rect frame;
    Rect visibleFrame;
    double scale = 1.0;
    // Display refreshes per second; 0 when the screen does not say (taken as 60).
    double refreshRate = 0;
    bool operator==(const Screen&) const = default;
};
std::vector<Screen> screens();
void setScreens(std::vector<Screen> screens);
std::optional<Screen> mainScreen();
// The screen whose frame holds the point (edges at the far side excluded).
std::optional<Screen> screenAtPoint(Point location);

// Workspace calls, recorded in order: what was opened, launched or searched.
enum class WorkspaceCall { OpenURL, OpenFile, LaunchApplication, LaunchBundleIdentifier, ShowSearchResults };
struct WorkspaceRecord {
    WorkspaceCall call;
    std::string argument;
    std::vector<std::string> arguments;
    bool operator==(const WorkspaceRecord&) const = default;
};
bool workspaceOpenURL(const std::string& url);
bool workspaceOpenFile(const std::string& path);
bool workspaceLaunchApplication(const std::string& path);
bool workspaceLaunchApplicationWithBundleIdentifier(const std::string& bundleIdentifier,
                                                    const std::vector<std::string>& arguments);
void workspaceShowSearchResults(const std::string& query);
std::vector<WorkspaceRecord> workspaceCalls();

// Text input sources of the keyboard.
struct InputSource {
    std::string identifier;
    std::string localizedName;  // empty: the source has none
    bool keyboardCategory = true;
    bool layout = true;          // keyboard layout; false: keyboard input mode
    bool selectCapable = true;
    bool enabled = true;
    bool operator==(const InputSource&) const = default;
};
void setInputSources(std::vector<InputSource> sources, const std::string& currentIdentifier);
std::vector<InputSource> inputSources();
std::string currentInputSource();
void selectInputSource(const std::string& identifier);
std::vector<std::string> inputSourceSelections();

// Back to the initial desktop: pointer at the origin, no warps, no application in front, one screen,
// no workspace calls or input sources, and the events of Events.h, the window list, the scriptable
// applications, the Apple events sent and the Dock of Dock.h reset.
void resetForTesting();

}  // namespace platform::desktop
