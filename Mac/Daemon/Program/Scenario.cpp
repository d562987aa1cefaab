#include "Program/Scenario.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "Actions/ZRActionDispatch.h"
#include "Devices/ZRDaemonNotification.h"
#include "PFPresenterFeatureController.h"
#include "Presentation/PFPresentationMonitor.h"
#include "Program/ScenarioParts.h"
#include "UI/PZTimerWindowController.h"
#include "Updates/PZUpdate.h"
#include "platform/core/Application.h"
#include "platform/core/Clock.h"
#include "platform/core/Dispatch.h"
#include "platform/core/NotificationCenter.h"
#include "platform/desktop/Events.h"
#include "platform/desktop/Workspace.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "platform/ui/Button.h"
#include "platform/ui/EventDispatch.h"

using namespace scenario;

namespace {

// What the story prints about a step is looked at this long after it, once the device layer has acted.
constexpr std::chrono::milliseconds kSettle{150};
// A click looks for its button this often, at most this many times (a minute).
constexpr std::chrono::milliseconds kClickLook{100};
constexpr int kClickLooks = 600;
// A click waits this long after the one before, so that it finds the window the first one left.
constexpr std::chrono::milliseconds kClickGap{300};
// How often the story looks at the update window, and how long (in quarter seconds) the end waits
// for an update run to finish: the real updater tool and a firmware transfer take real seconds.
constexpr std::chrono::milliseconds kUpdateLook{50};
constexpr int kUpdateEndWaits = 480;
// The timeline starts once every remote the scenario plugs has connected and the program has set up
// its buttons (the remote has taken its first reporting write; a direct remote is told connected
// before its connection is set up): a press sent before would go out as the remote's own, unseen by
// the program, however soon after the start it is due. The start looks this often, and gives up
// waiting after this much real time (a remote that never connects).
constexpr std::chrono::milliseconds kConnectLook{100};
constexpr std::chrono::seconds kConnectGuard{30};
// A move while the remote's pointer button is held waits for the effect the press shows, looked for
// at each look at the held steps, at most this many times (a minute); then it goes anyway.
constexpr int kEffectLooks = 600;

// A move's motion reports, each one report interval after the one before, counted from the move's
// start. One timer at a time walks them, so a long move holds one timer rather than one per report.
struct Motion {
    std::shared_ptr<sim::PresenterRemote> remote;
    std::vector<std::pair<int, int>> reports;
    std::size_t next = 0;
    platform::Clock::time_point start;
};

void sendMotion(const std::shared_ptr<Motion>& motion) {
    for (;;) {
        const auto [dx, dy] = motion->reports[motion->next];
        motion->remote->move(dx, dy);
        if (++motion->next == motion->reports.size()) return;
        const auto wait =
            motion->start + kReportInterval * static_cast<int>(motion->next) - platform::clock().now();
        if (wait > platform::Clock::duration::zero()) {
            platform::DispatchQueue::main().asyncAfter(wait, [motion] { sendMotion(motion); });
            return;
        }
    }
}

}  // namespace

struct Scenario::State {
    explicit State(Spec s) : spec(std::move(s)) {}
    Spec spec;
    std::unique_ptr<UpdateServer> updates;
    World world;
    Record record;
    Story story{world, record};
    OwnPosts ownPosts;
    std::deque<Step> clicks;  // due, in timeline order, each waiting for its button
    std::deque<Step> held;    // came due while an earlier step still waited; done in order once it can be
    bool heldLook = false;    // a look at the held steps is due
    std::optional<platform::Clock::time_point> lastClick;
    int clickLooks = 0;
    std::set<std::pair<std::uint32_t, std::string>> connectedRemotes;  // product id and address
    std::chrono::steady_clock::time_point plugged;
    bool timelineStarted = false;
    // Per timeline step: its time has come (done, or waiting in `clicks` or `held`).
    std::vector<bool> cameDue;
    bool leftOutTold = false;
    bool started = false;   // start() ran: the remotes were plugged and the timeline is under way
    bool overTold = false;  // the story told the end of the scenario
    // Remotes whose pointer button the timeline holds down, and that button's control.
    std::map<std::size_t, unsigned> pointerHeld;
    int effectLooks = 0;  // looks for the effect a held move waits for

    void noteConnection(const platform::DistributedNotification& n);
    void startTimelineOnceConnected();
    void startTimeline();
    void perform(const Step& step);
    bool mustWait(const Step& step) const;
    bool motionAwaitsEffect(std::size_t remote) const;
    void performInOrder(const Step& step);
    void performHeld();
    void nextClick();
    void watchUpdate();
    bool updateBusy() const { return updates && (!clicks.empty() || PZUpdate::sharedInstance().updateInProgress()); }
    void finish(int waits);
    // The steps the end came before, once: a click still waiting for its button, the steps held behind
    // it and the steps whose time has not come.
    void tellLeftOut();
    // "Scenario over", once, after what was left out.
    void tellOver();
    std::string describe(const Step& step) const;
    void writeRecord();
    bool recordWritten = false;

    // The story follows the keys the desktop gets and the effects' ends as they happen, not only
    // at the looks around each step: a key that ends a frozen effect turns the slide show at once,
    // whether or not a step comes after it.
    void follow();
    void unfollow();
    void lookAtKeysSoon();
    bool following = false;
    std::atomic<bool> keysLookDue{false};
    // Whole-program tests learn when the look after a step is over (test builds only).
    bool tellLooks = false;
};

Scenario::Scenario() = default;

Scenario::~Scenario() {
    platform::desktop::setEventLogObserver(nullptr);
    platform::DistributedNotificationCenter::defaultCenter().removeObserver(this);
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    platform::DistributedNotificationCenter::defaultCenter().setPostRecorder(nullptr);
}

std::unique_ptr<Scenario> Scenario::load(const std::string& path, std::string& error) {
    auto spec = readScenarioFile(path, error);
    if (!spec) return nullptr;
    std::unique_ptr<Scenario> scenario(new Scenario());
    scenario->state_ = std::make_unique<State>(std::move(*spec));
    auto& state = *scenario->state_;
    if (!state.spec.updatePackages.empty()) {
        state.updates = UpdateServer::start(state.spec.updatePackages, state.spec.updaterTool,
                                            state.spec.updatePackagesSigned, error);
        if (!state.updates) return nullptr;
    }
    state.world.setUp(state.spec);
#ifdef VELMORA_TEST_SWITCHES
    const char* tellLooks = std::getenv("VELMORA_STORY_LOOKS");
    state.tellLooks = tellLooks && *tellLooks;
#endif
    return scenario;
}

bool Scenario::servesUpdates(const std::string& path) {
    std::string error;
    const auto spec = readScenarioFile(path, error);
    return spec && !spec->updatePackages.empty();
}

void Scenario::start() {
    auto& s = *state_;
    s.started = true;
    s.record.start();
    platform::DistributedNotificationCenter::defaultCenter().addObserver(
        this,
        [this](const platform::DistributedNotification& n) {
            // Only the program's own notifications tell of the scenario's remotes.
            if (!state_->ownPosts.takeBack(n)) return state_->story.onForeignDeviceNotification(n);
            state_->story.onDeviceNotification(n);
            state_->noteConnection(n);
        },
        std::string(kZRDaemonDeviceNotification), std::nullopt,
        platform::DistributedNotificationCenter::SuspensionBehavior::DeliverImmediately);
    platform::DistributedNotificationCenter::defaultCenter().setPostRecorder(
        [this, keep = Record::path() != nullptr](const platform::DistributedNotification& n) {
            state_->ownPosts.posted(n);
            if (keep) state_->record.notePost(n);
        });
    s.follow();
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(this, kPresentationModeStartedNotification, nullptr,
                       [this](const platform::Notification&) { state_->story.onPresentation(true); });
    center.addObserver(this, kPresentationModeEndedNotification, nullptr,
                       [this](const platform::Notification&) { state_->story.onPresentation(false); });
    center.addObserver(this, kZRActionRefusedNotification, nullptr, [this](const platform::Notification& n) {
        const auto* control = n.userInfo.find("controlId");
        const auto* held = n.userInfo.find("heldControlId");
        if (control && held) state_->story.tellRefusedPress(control->integerValue(), held->integerValue());
    });
    // The application opens its menu when it starts, which brings it to the front; the presenter
    // then clicks away from it, which closes the menu and gives the front back to the application
    // the scenario put there.
    if (s.spec.frontmost) leaveStartupMenu();
    if (auto front = platform::desktop::Workspace::shared().frontmostApplication())
        std::printf("Frontmost application: %s\n", front->localizedName.c_str());
    if (s.world.hasSlideShow())
        std::printf("Its slide show has %d slides%s\n", s.world.slideCount(),
                    s.world.slideShowPlaying() ? " and is playing" : "");
    if (s.updates) {
        std::printf("Update server: the packages of %s on 127.0.0.1, signed %s\n", s.spec.updatePackages.c_str(),
                    s.spec.updatePackagesSigned ? "by their packager" : "for this run");
        s.watchUpdate();
    }
    s.world.plug(s.spec.remotes);
    s.plugged = std::chrono::steady_clock::now();
    s.startTimelineOnceConnected();
}

void Scenario::State::follow() {
    following = true;
    // Keys are logged on any thread: the story looks on the main loop, once for a burst of entries.
    platform::desktop::setEventLogObserver([this] { lookAtKeysSoon(); });
    PFPresenterFeatureController::instance().setStopObserver([this] { story.tellEffect(true); });
    if (PZTimerWindowController::exists())
        PZTimerWindowController::sharedInstance().setAlertObserver(
            [this](const std::string& alert, bool vibrated) { story.tellTimerAlert(alert, vibrated); });
}

void Scenario::State::lookAtKeysSoon() {
    if (keysLookDue.exchange(true)) return;
    platform::DispatchQueue::main().async([this] {
        keysLookDue = false;
        if (following) story.printNewKeys();
    });
}

// What is left to tell is told first: a key or an effect's end that came after the last look. An
// effect still on the screen goes with the run, and that is told too.
void Scenario::State::unfollow() {
    if (!following) return;
    platform::desktop::setEventLogObserver(nullptr);
    PFPresenterFeatureController::instance().setStopObserver(nullptr);
    // An effect the story has not told yet (it waits for the pointer's place) is told as it stands.
    story.tellEffect(true);
    PFPresenterFeatureController::instance().takeDownEffects();
    if (PZTimerWindowController::exists())
        PZTimerWindowController::sharedInstance().setAlertObserver(nullptr);
    story.printNewKeys();
    story.tellEffect();
    following = false;
}

void Scenario::State::noteConnection(const platform::DistributedNotification& n) {
    const auto parsed = ZRParseDaemonDeviceNotification(n);
    if (!parsed || parsed->notificationType != ZRDaemonNotifNewDeviceArrived) return;
    connectedRemotes.emplace(parsed->productId, parsed->deviceAddress);
    startTimelineOnceConnected();
}

void Scenario::State::startTimelineOnceConnected() {
    if (timelineStarted) return;
    const auto& models = world.remotes();
    const bool setUp = std::all_of(models.begin(), models.end(),
                                   [](const auto& remote) { return !remote->keys().writes().empty(); });
    if (connectedRemotes.size() < spec.remotes.size() || !setUp) {
        if (std::chrono::steady_clock::now() - plugged < kConnectGuard) {
            platform::DispatchQueue::main().asyncAfter(kConnectLook,
                                                       [this] { startTimelineOnceConnected(); });
            return;
        }
        std::printf(
            "Not every remote connected and was set up within %lld s: the timeline starts without "
            "waiting more\n",
            static_cast<long long>(kConnectGuard.count()));
        std::fflush(stdout);
    }
    startTimeline();
}

// Each step at its time after the start of the timeline.
void Scenario::State::startTimeline() {
    timelineStarted = true;
    std::chrono::milliseconds end{0};
    auto& main = platform::DispatchQueue::main();
    cameDue.assign(spec.timeline.size(), false);
    for (std::size_t i = 0; i < spec.timeline.size(); ++i) {
        const Step& step = spec.timeline[i];
        main.asyncAfter(step.at, [this, step, i] {
            cameDue[i] = true;
            // What the steps before have left on the screen and on the remotes is told before this one.
            record.noteReportingWrites(world, spec.remotes);
            story.tellEffect();
            performInOrder(step);
        });
        const bool move = step.kind == StepKind::Move;
        const bool menu = step.kind == StepKind::OpenMenu || step.kind == StepKind::ClickMenuRow;
        main.asyncAfter(step.at + step.span + kSettle, [this, move, menu] {
            if (menu) tellMenu();
            record.noteReportingWrites(world, spec.remotes);
            story.printNewKeys();
            story.tellTimer();
            if (move)
                story.tellEffectOnceStill(10);
            else
                story.tellEffect();
            if (tellLooks) {
                std::printf("  (the look after the step is over)\n");
                std::fflush(stdout);
            }
        });
        end = std::max(end, step.at + step.span);
    }
    main.asyncAfter(end + std::chrono::milliseconds(500), [this] { finish(updates ? kUpdateEndWaits : 40); });
}

// The presenter does one thing after the other: a step that comes due while a click still waits for
// its button (a window that a busy machine has not shown yet) waits for that click, and a check for
// updates waits for the update run before it to be over (the application ignores a check while one
// runs); the steps then follow in the timeline's order. A move while the remote's pointer button is
// held waits for the effect that press shows: the program may not have taken the press yet, and
// the motion it sends before then moves nothing.
bool Scenario::State::mustWait(const Step& step) const {
    return !clicks.empty() ||
           (step.kind == StepKind::CheckForUpdates && PZUpdate::sharedInstance().updateInProgress()) ||
           (step.kind == StepKind::Move && motionAwaitsEffect(step.remote));
}

// The program diverts the held pointer button's motion (a remote that keeps its pointer button to
// itself shows no effect) and shows no effect yet.
bool Scenario::State::motionAwaitsEffect(std::size_t remote) const {
    const auto pointer = pointerHeld.find(remote);
    if (pointer == pointerHeld.end() || effectLooks >= kEffectLooks || Story::effectShowing()) return false;
    const auto& keys = world.remotes()[remote]->keys();
    return keys.reporting(pointer->second).flags & sim::SpecialKeysModel::kRawXY;
}

void Scenario::State::performInOrder(const Step& step) {
    if (held.empty() && !mustWait(step)) {
        perform(step);
        return;
    }
    held.push_back(step);
    performHeld();
}

void Scenario::State::performHeld() {
    while (!held.empty() && !mustWait(held.front())) {
        const Step step = held.front();
        held.pop_front();
        // As for a step done when due: what came before it is told first (the effect a move waited for).
        record.noteReportingWrites(world, spec.remotes);
        story.tellEffect();
        perform(step);
    }
    // A finished click calls again; an update run is looked at.
    if (!held.empty() && clicks.empty() && !heldLook) {
        heldLook = true;
        platform::DispatchQueue::main().asyncAfter(kClickLook, [this] {
            heldLook = false;
            if (!held.empty() && held.front().kind == StepKind::Move) ++effectLooks;
            performHeld();
        });
    }
}

void Scenario::State::perform(const Step& step) {
    const auto& remoteName = step.kind == StepKind::Press || step.kind == StepKind::Release ||
                                     step.kind == StepKind::LongPress || step.kind == StepKind::Move
                                 ? spec.remotes[step.remote].name
                                 : std::string();
    switch (step.kind) {
        case StepKind::LongPress:
            std::printf("The %s reports %s held long\n", remoteName.c_str(), step.button.c_str());
            std::fflush(stdout);
            world.remotes()[step.remote]->longPress(step.control);
            break;
        case StepKind::Press:
        case StepKind::Release: {
            const bool press = step.kind == StepKind::Press;
            if (press && step.heldFor.count())
                std::printf("The presenter holds %s on the %s for %.1f s\n", step.button.c_str(), remoteName.c_str(),
                            step.heldFor.count() / 1000.0);
            else
                std::printf("The presenter %s %s on the %s\n", press ? "presses" : "releases", step.button.c_str(),
                            remoteName.c_str());
            std::fflush(stdout);
            if (step.button == "pointer") {
                if (press)
                    pointerHeld[step.remote] = step.control;
                else
                    pointerHeld.erase(step.remote);
            }
            if (press)
                world.remotes()[step.remote]->press(step.control);
            else
                world.remotes()[step.remote]->release(step.control);
            break;
        }
        case StepKind::Move: {
            effectLooks = 0;
            std::printf("The presenter moves the %s by (%d, %d)\n", remoteName.c_str(), step.dx, step.dy);
            std::fflush(stdout);
            // The remote reports its motion in small steps, one report interval apart.
            sendMotion(std::make_shared<Motion>(Motion{
                world.remotes()[step.remote], moveReports(step.dx, step.dy), 0, platform::clock().now()}));
            break;
        }
        case StepKind::OpenMenu:
            toggleMenu();
            break;
        case StepKind::ClickMenuRow:
            clickMenuRow(step.title);
            break;
        case StepKind::CheckForUpdates:
            std::printf("The presenter asks for an update check\n");
            std::fflush(stdout);
            PZUpdate::sharedInstance().userUpdateCheck();
            break;
        case StepKind::Click:
            clicks.push_back(step);
            if (clicks.size() == 1) nextClick();
            break;
        case StepKind::StartSlideShow:
        case StepKind::EndSlideShow: {
            const bool start = step.kind == StepKind::StartSlideShow;
            std::printf("The presenter %s the slide show\n", start ? "starts" : "ends");
            std::fflush(stdout);
            world.showSlideShow(start);
            break;
        }
    }
}

// Clicks the first waiting click's button once one with its title shows (through the window's event
// path, as a user's click), then goes on with the next.
void Scenario::State::nextClick() {
    if (clicks.empty()) return;
    const auto now = platform::clock().now();
    const auto wait = lastClick ? *lastClick + kClickGap - now : platform::Clock::duration::zero();
    auto* button = wait <= platform::Clock::duration::zero() ? platform::ui::visibleButtonTitled(clicks.front().title)
                                                             : nullptr;
    if (!button && ++clickLooks <= kClickLooks) {
        platform::DispatchQueue::main().asyncAfter(kClickLook, [this] { nextClick(); });
        return;
    }
    if (button) {
        // The window's face the click answers is told first.
        if (updates) story.tellUpdate();
        std::printf("The presenter clicks \"%s\"\n", clicks.front().title.c_str());
        platform::ui::clickView(*button);
        lastClick = now;
    } else {
        std::printf("No button \"%s\" showed: the click is left out\n", clicks.front().title.c_str());
    }
    std::fflush(stdout);
    clicks.pop_front();
    clickLooks = 0;
    if (!clicks.empty()) {
        platform::DispatchQueue::main().asyncAfter(kClickLook, [this] { nextClick(); });
        return;
    }
    performHeld();
}

void Scenario::State::writeRecord() {
    if (recordWritten) return;
    recordWritten = true;
    record.noteReportingWrites(world, spec.remotes);
    record.write();
}

void Scenario::end(bool endTold) {
    auto& s = *state_;
    if (!s.started) {
        // Nothing of it ran: its steps are not each left out.
        if (!endTold && !std::exchange(s.overTold, true)) {
            std::printf("The run ends without the scenario\n");
            std::fflush(stdout);
        }
        s.writeRecord();
        return;
    }
    // An end before the guard's (a signal, the application quitting) tells what it leaves out too.
    s.tellLeftOut();
    s.unfollow();
    s.writeRecord();
    s.tellOver();
}

void Scenario::State::tellOver() {
    if (std::exchange(overTold, true)) return;
    std::printf("Scenario over: shutting down\n");
    std::fflush(stdout);
}

void Scenario::State::watchUpdate() {
    story.tellUpdate();
    platform::DispatchQueue::main().asyncAfter(kUpdateLook, [this] { watchUpdate(); });
}

// Ends the scenario, once the presentation monitor has seen an ended slide show go (a few of its
// cycles; at most `waits` quarter seconds).
// On the real clock, a pointer button still held at the end waits for its effect too: on a busy
// machine the press may not have reached the screen yet, and the end would come before it.
void Scenario::State::finish(int waits) {
    const bool effectPending =
        !platform::clock().isVirtual() && !pointerHeld.empty() && !Story::effectShowing();
    if (waits > 0 && (world.presentationEndPending() || updateBusy() || !held.empty() || effectPending)) {
        platform::DispatchQueue::main().asyncAfter(std::chrono::milliseconds(250), [this, waits] { finish(waits - 1); });
        return;
    }
    if (!platform::clock().isVirtual() && !pointerHeld.empty()) story.tellEffect();
    if (updates) story.tellUpdate();
    tellLeftOut();
    unfollow();
    writeRecord();
    tellOver();
    platform::Application::shared().terminate();
}

std::string Scenario::State::describe(const Step& step) const {
    const auto remote = [&] { return "the " + spec.remotes[step.remote].name; };
    char text[160];
    switch (step.kind) {
        case StepKind::Press:
            if (step.heldFor.count())
                std::snprintf(text, sizeof text, "holding %s on %s for %.1f s", step.button.c_str(),
                              remote().c_str(), step.heldFor.count() / 1000.0);
            else
                std::snprintf(text, sizeof text, "pressing %s on %s", step.button.c_str(), remote().c_str());
            return text;
        case StepKind::Release:
            return "releasing " + step.button + " on " + remote();
        case StepKind::LongPress:
            return "the long press of " + step.button + " on " + remote();
        case StepKind::Move:
            std::snprintf(text, sizeof text, "moving %s by (%d, %d)", remote().c_str(), step.dx, step.dy);
            return text;
        case StepKind::StartSlideShow:
            return "starting the slide show";
        case StepKind::EndSlideShow:
            return "ending the slide show";
        case StepKind::OpenMenu:
            return "clicking the menu-bar icon";
        case StepKind::ClickMenuRow:
            return "clicking \"" + step.title + "\" in the menu";
        case StepKind::CheckForUpdates:
            return "asking for an update check";
        case StepKind::Click:
            return "clicking \"" + step.title + "\"";
    }
    return {};
}

void Scenario::State::tellLeftOut() {
    if (std::exchange(leftOutTold, true)) return;
    // A hold left out is told once, as the hold: its long press and release go with it.
    std::set<std::pair<std::size_t, std::string>> holdsLeftOut;
    const auto tell = [&](const Step& step) {
        const std::pair<std::size_t, std::string> button{step.remote, step.button};
        if ((step.kind == StepKind::LongPress || step.kind == StepKind::Release) &&
            holdsLeftOut.count(button)) {
            if (step.kind == StepKind::Release) holdsLeftOut.erase(button);
            return;
        }
        if (step.kind == StepKind::Press && step.heldFor.count()) holdsLeftOut.insert(button);
        std::printf("Left out, the run ended first: %s (due at %.1f s)\n", describe(step).c_str(),
                    step.at.count() / 1000.0);
    };
    for (const auto* waiting : {&clicks, &held})
        for (const auto& step : *waiting) tell(step);
    for (std::size_t i = 0; i < spec.timeline.size(); ++i)
        if (i >= cameDue.size() || !cameDue[i]) tell(spec.timeline[i]);
    std::fflush(stdout);
}
