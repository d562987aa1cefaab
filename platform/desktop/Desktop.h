#pragma once

#include <cstdint>
#include <functional>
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
// Puts the simulated pointer where a person left it, as their own mouse would: no warp is recorded
// and a real display's pointer stays where it is.
void placeSimulatedPointer(Point location);

// A real display's pointer (set while the program shows its windows on one): reading the location
// asks it (nullopt: it cannot say, the simulated pointer answers), a warp moves it too. Both run on
// the caller's thread; clearing waits for a call in progress, so the display may go after it.
// `latest` answers from what the display told before when nothing it has said since may have moved
// the pointer, and asks it otherwise (unset: `location`). `ask` sends the display the question
// without waiting and hands the answer on the main loop to the function it is given. `known` never
// waits: where the display last said the pointer was, or the program last warped it (nullopt, or
// unset: nothing known yet, and the simulated pointer answers). `place` asks as `ask` does, from any
// thread, for a posted event's place (false: nothing asked, no answer comes).
struct RealPointer {
    std::function<std::optional<Point>()> location;
    std::function<void(Point)> warp;
    std::function<std::optional<Point>()> latest;
    std::function<void(std::function<void(std::optional<Point>)>)> ask;
    std::function<std::optional<Point>()> known;
    std::function<bool(std::function<void(std::optional<Point>)>)> place;
};
void setRealPointer(std::optional<RealPointer> pointer);
// The pointer as pointerLocation() says, without a question to the display when what it said last
// still holds: the main loop's look at the pointer when an effect starts waits for no server.
Point latestPointerLocation();
// The pointer as last known, without a question to the display (RealPointer::known): what a posted
// key or scroll carries, so that posting one never waits for a busy display. The simulated desktop's
// pointer is known at once, as pointerLocation() says.
Point knownPointerLocation();
// What the display said last can be stale without the program hearing of it (another program warps
// the pointer: no input event comes of that). Asks a real display where its pointer is without
// waiting: `answer` runs later on the main loop with where it is. False, and no answer, without a
// real display that can be asked (nor when it cannot say): the simulated pointer is known at once.
// Main thread only.
bool askPointerLocation(std::function<void(Point)> answer);
// The same for an event being posted, from any thread: `answer` runs on the main loop with where the
// pointer is (nullopt: the display could not say). False, and no answer, without a real display
// that can be asked.
bool askPointerPlace(std::function<void(std::optional<Point>)> answer);

// The application in front, by bundle identifier (empty when none).
std::string frontmostApplicationBundleIdentifier();
void setFrontmostApplication(const std::string& bundleIdentifier);
// The application that was in front before the one in front now came there (empty when none): where
// the front goes back when the user clicks away from an application that took it.
std::string previousFrontmostApplicationBundleIdentifier();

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
// Opens the address; also recorded. With a desktop's opener set, the address goes to it too.
bool workspaceOpenURL(const std::string& url);
bool workspaceOpenFile(const std::string& path);
bool workspaceLaunchApplication(const std::string& path);
bool workspaceLaunchApplicationWithBundleIdentifier(const std::string& bundleIdentifier,
                                                    const std::vector<std::string>& arguments);
void workspaceShowSearchResults(const std::string& query);
std::vector<WorkspaceRecord> workspaceCalls();

// Where addresses open on a real desktop (set at start when the program shows its windows on one);
// without one they stay in the simulated workspace. It answers whether the address was handed over.
using URLOpener = std::function<bool(const std::string& url)>;
void setURLOpener(URLOpener opener);
// An opener that starts the program with the address as its only argument (no shell), for an
// address that starts with a scheme ("https:", "mailto:"); anything else is refused. A program that
// cannot start or ends with a failure is logged.
URLOpener commandURLOpener(std::string program);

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

// Back to the initial desktop: pointer at the origin, no warps, no application in front (nor one
// before), one screen,
// no workspace calls, opener or input sources, and the events of Events.h, the window list, the scriptable
// applications, the Apple events sent and the Dock of Dock.h reset.
void resetForTesting();

}  // namespace platform::desktop
