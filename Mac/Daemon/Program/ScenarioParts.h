#pragma once

// The parts of a scenario run, one job each: the file read and checked (ScenarioFile.cpp), the
// simulated world built from it (ScenarioWorld.cpp), the story told on standard output
// (ScenarioStory.cpp) and the record written for whoever runs the program (ScenarioRecord.cpp).
// Scenario.cpp plays the timeline with them.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/desktop/Desktop.h"
#include "platform/desktop/Events.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "simulator/Remotes.h"

struct ZRDaemonDeviceNotification;

namespace httplib {
class Server;
}

namespace sim {
class BleAttachment;
class HidAttachment;
class ReceiverModel;
}  // namespace sim

namespace scenario {

// --- What the file describes (ScenarioFile.cpp) ---

// LongPress: the remote reports the held button (`control`) as its long press.
enum class StepKind {
    Press,
    Release,
    LongPress,
    Move,
    StartSlideShow,
    EndSlideShow,
    OpenMenu,
    ClickMenuRow,
    CheckForUpdates,
    Click
};

struct Step {
    std::chrono::milliseconds at{0};
    StepKind kind = StepKind::Press;
    std::size_t remote = 0;
    unsigned control = 0;
    std::string button;
    std::chrono::milliseconds heldFor{0};  // the press of a hold step: how long it is held
    int dx = 0, dy = 0;
    std::chrono::milliseconds span{0};  // how long the step itself goes on (the reports of a move)
    std::string title;                  // the menu row or the button a click names
};

struct SlideShowSpec {
    int slides = 1;
    bool playing = false;
};

struct RemoteSpec {
    sim::RemoteKind kind = sim::RemoteKind::Lumenor;
    bool viaReceiver = true;
    int battery = 80;
    std::string name;
};

struct FrontmostSpec {
    std::string bundleIdentifier;
    std::string name;
    std::optional<SlideShowSpec> slideShow;
};

// The presentation timer as the user set it in the menu before the run.
struct TimerSpec {
    int minutes = 15;
    bool oneScreen = false;  // the timer window may show on a single screen
};
struct Spec {
    std::vector<RemoteSpec> remotes;
    std::optional<TimerSpec> timer;
    std::vector<platform::desktop::Screen> screens;  // none: the desktop's own
    std::optional<FrontmostSpec> frontmost;
    std::vector<Step> timeline;  // a hold is a press and its release (with the long press between)
    std::string updatePackages;  // the update server's folder of packages (none: no server)
    bool updaterTool = true;     // false: the application is laid out without its updater tool
    // The packages come signed by their packager, each with its ".sig" beside it, for the key the
    // program's own bundles hold: the run makes no key and lays out nothing.
    bool updatePackagesSigned = false;
};

// The scenario in the file, checked whole; nothing (and the reason in `error`, naming the field)
// when the file cannot be read or describes no scenario this program can run.
std::optional<Spec> readScenarioFile(const std::string& path, std::string& error);

// A move is sent as raw-motion reports of at most this many counts per axis, one every interval.
inline constexpr int kMoveReportCounts = 20;
inline constexpr std::chrono::milliseconds kReportInterval{8};
// The reports of one move: deltas that add up to (dx, dy), none over the report limit on either axis.
std::vector<std::pair<int, int>> moveReports(int dx, int dy);

// --- The simulated world (ScenarioWorld.cpp) ---

class World {
  public:
    ~World();
    // The desktop the scenario describes: its screens, the frontmost application and its slide show.
    void setUp(const Spec& spec);
    // Plugs the remotes, behind their receivers or directly, telling each.
    void plug(const std::vector<RemoteSpec>& remotes);
    // The remotes as plugged, in the scenario's order.
    const std::vector<std::shared_ptr<sim::PresenterRemote>>& remotes() const { return models_; }
    // The scenario's name of the remote at a device address ("Lumenor 2" when two of one model are
    // plugged); none for an address of no plugged remote.
    static std::optional<std::string> remoteNameAt(const std::string& address);

    // The frontmost application's windows as a slide-show application shows them.
    void showSlideShow(bool playing);
    bool hasSlideShow() const { return slideShow_.has_value(); }
    int slideCount() const { return slideShow_ ? slideShow_->slides : 1; }
    bool slideShowPlaying() const { return slideShowPlaying_; }
    const std::string& frontName() const { return frontName_; }
    // "slide 3 of 12"
    std::string slidePosition() const;
    // The playing slide show follows the slide keys that reach it; tells the slide it is on.
    void turnSlide(int by);
    // Still waiting for the presentation monitor to notice that the slide show ended.
    bool presentationEndPending() const;

  private:
    static void setUpTimer(const TimerSpec& timer);
    std::vector<std::shared_ptr<sim::PresenterRemote>> models_;
    std::vector<std::shared_ptr<sim::ReceiverModel>> receivers_;
    std::vector<std::shared_ptr<sim::HidAttachment>> attachments_;
    std::vector<std::shared_ptr<sim::BleAttachment>> bleLinks_;
    // Each plugged remote's name and its device address, or the part before ":<index>" for one
    // behind its receiver.
    static inline std::vector<std::pair<std::string, std::string>> addressNames_;
    std::string frontName_;
    int frontPid_ = 0;
    std::optional<SlideShowSpec> slideShow_;
    bool slideShowPlaying_ = false;
};

// --- The update server (ScenarioUpdates.cpp) ---

// The simulated world's update server: the files of a folder of update packages served over HTTP on
// a loopback port, each with a signature made at start by a key pair that exists for this run only
// (the private key in a folder of the user's own, removed at the end). The application and the
// updater tool beside it are laid out as installed in that folder with the run's public key, and the
// tool is pointed at the server (VORN_UPDATER_HOST, _PORT, _PROBE). Beside a package, "name.sig"
// is served as its signature and "name.cut" (a number of bytes) cuts its download short; without
// the tool, the application is laid out with no tool beside it.
class UpdateServer {
  public:
    // Nothing (and the reason in `error`) when the key, the signatures, the bundles or the port
    // cannot be made.
    static std::unique_ptr<UpdateServer> start(const std::string& packages, bool withTool, bool packagesSigned,
                                               std::string& error);
    ~UpdateServer();
    int port() const { return port_; }
    std::size_t requests() const { return requests_.load(); }

  private:
    UpdateServer() = default;
    struct Package {
        std::string folder, name;  // its place in the folder ("4c2e1_fw/01.05.0021") and file name
        std::string bytes, signature;
        std::size_t cutAfter = std::string::npos;  // the connection drops after this many bytes of it
    };
    // The application (and its tool) laid out with the key in the run's folder, as the main bundle.
    bool layOut(const std::string& publicKey, bool withTool, std::string& error);
    // Listens on a loopback port and points the updater tool at it.
    bool serve(std::string& error);
    // The file or signature a request path names (nothing: none), and the package it belongs to.
    const std::string* answer(const std::string& path, const Package** owner = nullptr) const;

    std::string folder_;
    std::vector<Package> packages_;
    std::unique_ptr<httplib::Server> http_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<std::size_t> requests_{0};
};

// --- The record file (ScenarioRecord.cpp) ---

// The run's record for whoever runs the program (the file VELMORA_EVENT_LOG names): each device
// notification, the presentation detected and ended, the effect shown, moved and hidden, each
// reporting write a remote received and each key at the HID tap, with its milliseconds of
// platform-clock time since start.
class Record {
  public:
    // The file to write, or null when the run keeps no record.
    static const char* path();
    void start();
    // Kept only when the run keeps a record.
    void note(const std::string& text);
    // With the time it happened, not the time it is noted.
    void noteAt(platform::Clock::time_point when, const std::string& text);
    // The reporting writes each remote received since the last look, one line each.
    void noteReportingWrites(const World& world, const std::vector<RemoteSpec>& remotes);
    // When the daemon posts a device notification (maybe on another thread), with the keys that had
    // gone out before: the record shows the notification leaves ahead of the slide key.
    void notePost(const platform::DistributedNotification& n);
    void write() const;

  private:
    long long sinceStart(platform::Clock::time_point t) const;
    static std::size_t keysSoFar();

    platform::Clock::time_point origin_;
    bool kept_ = false;
    mutable std::mutex mutex_;
    // Each line's time (ms since the start) and text, in the order noted.
    std::vector<std::pair<long long, std::string>> lines_;
    std::vector<std::size_t> writesNoted_;  // per remote, how many of its writes are noted
};

// The device notifications this program posted, each until it comes back to the scenario's
// observer: one that is none of them came from another process of the user.
class OwnPosts {
  public:
    // When the program posts (maybe on another thread).
    void posted(const platform::DistributedNotification& n);
    // Whether `n` is one this program posted (then forgotten).
    bool takeBack(const platform::DistributedNotification& n);

  private:
    // Posts come back on the main loop soon after; the bound only keeps a post that never did from
    // holding memory.
    static constexpr std::size_t kMaxWaiting = 4096;
    std::mutex mutex_;
    std::deque<platform::DistributedNotification> waiting_;
};

// --- The story (ScenarioStory.cpp) ---

// A key's name as the story tells it ("Right Arrow").
std::string keyName(std::uint16_t virtualKey);
// The key with the modifiers held ("Control-Shift-K").
std::string keyName(const platform::desktop::Event& key);
// The notification in plain words; empty for one the scenario does not tell.
std::string describe(const ZRDaemonDeviceNotification& note, bool withBattery);

// --- The menu (ScenarioMenu.cpp) ---

// Clicks the menu-bar icon (opening or closing the menu).
void toggleMenu();
// Clicks the row of the page in view with that title; false (told) when the page has none.
bool clickMenuRow(const std::string& title);
// Tells the titles of the rows in view, or that the menu is closed.
void tellMenu();
// Closes the menu the application opened at start (silently) with a click away from the application,
// which gives the front back to the application in front before.
void leaveStartupMenu();

class Story {
  public:
    Story(World& world, Record& record) : world_(world), record_(record) {}
    // The keys that reached the computer since the last look (the slide show follows them).
    void printNewKeys();
    // What changed on the screen since the story last looked: an effect or the focus screen shown or
    // stopped, an effect moved by the remote or left frozen by its release. `stopping`: the look
    // made as an effect stops, which tells a new one at once.
    void tellEffect(bool stopping = false);
    // After a move: tells where the effect ended once it stands still, looking again every 200 ms,
    // at most `looks` times.
    void tellEffectOnceStill(int looks);
    // An effect of the pointer button (or the focus screen) is on the screen now.
    static bool effectShowing() { return effectOnScreen().has_value(); }
    void onDeviceNotification(const platform::DistributedNotification& n);
    // Another process of the user may post device notifications as fast as it likes: the first few
    // are told as its own, the rest only counted.
    void onForeignDeviceNotification(const platform::DistributedNotification& n);
    static constexpr std::size_t kForeignTold = 10;
    void onPresentation(bool started);
    // A press the device layer refused because another button of the remote holds its action.
    void tellRefusedPress(std::int64_t control, std::int64_t heldControl);
    // The countdown once it starts, and what it showed when the presentation ended ("14:58 left",
    // "overtime 0:03").
    void tellTimer();
    // A timer or clock alert as it fires ("1 MIN LEFT"), and the remote's vibration for it.
    void tellTimerAlert(const std::string& alert, bool vibrated);
    // The update window's faces as they change (its title and buttons, the transfer's progress in
    // quarters, the check mark), the end of an update run and the firmware each remote then runs.
    void tellUpdate();

  private:
    static constexpr const char* kFocusScreen = "focus screen";
    struct EffectView {
        std::string name;
        bool frozen = false;
        long x = 0, y = 0;
    };
    static std::optional<EffectView> effectOnScreen();
    void tellEffectOnceStill(std::optional<EffectView> before, int looks);

    bool timerToldRunning_ = false;
    std::string updateFace_;      // the update window as last told (empty while none shows)
    int updateQuarter_ = -1;      // the last quarter of the transfer told
    bool updateRunning_ = false;  // an update run was going on at the last look
    World& world_;
    Record& record_;
    std::size_t foreignNotifications_ = 0;
    std::uint64_t lastSequence_ = 0;
    std::optional<EffectView> effect_;  // as the story last told of it (nothing while none shows)
    // A new effect waits to be told until the display has said where the pointer is.
    bool lookDue_ = false;
    static constexpr auto kPointerLook = std::chrono::milliseconds(20);
    // Next (true) or back of a remote (its product id and address) that the remote reports held long now.
    std::set<std::pair<std::string, bool>> heldLong_;
};

}  // namespace scenario
