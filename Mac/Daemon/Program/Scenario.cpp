#include "Program/Scenario.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "Devices/ZRDaemonNotification.h"
#include "Presentation/PFPresentationMonitor.h"
#include "Program/ScenarioParts.h"
#include "platform/core/Application.h"
#include "platform/core/Dispatch.h"
#include "platform/core/NotificationCenter.h"
#include "platform/desktop/Workspace.h"
#include "platform/ipc/DistributedNotificationCenter.h"

using namespace scenario;

namespace {

// What the story prints about a step is looked at this long after it, once the device layer has acted.
constexpr std::chrono::milliseconds kSettle{150};

}  // namespace

struct Scenario::State {
    explicit State(Spec s) : spec(std::move(s)) {}
    Spec spec;
    World world;
    Record record;
    Story story{world, record};

    void perform(const Step& step);
    void finish(int waits);
};

Scenario::Scenario() = default;

Scenario::~Scenario() {
    platform::DistributedNotificationCenter::defaultCenter().removeObserver(this);
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (Record::path()) platform::DistributedNotificationCenter::defaultCenter().setPostRecorder(nullptr);
}

std::unique_ptr<Scenario> Scenario::load(const std::string& path, std::string& error) {
    auto spec = readScenarioFile(path, error);
    if (!spec) return nullptr;
    std::unique_ptr<Scenario> scenario(new Scenario());
    scenario->state_ = std::make_unique<State>(std::move(*spec));
    scenario->state_->world.setUp(scenario->state_->spec);
    return scenario;
}

void Scenario::start() {
    auto& s = *state_;
    s.record.start();
    platform::DistributedNotificationCenter::defaultCenter().addObserver(
        this, [this](const platform::DistributedNotification& n) { state_->story.onDeviceNotification(n); },
        std::string(kZRDaemonDeviceNotification), std::nullopt,
        platform::DistributedNotificationCenter::SuspensionBehavior::DeliverImmediately);
    if (Record::path())
        platform::DistributedNotificationCenter::defaultCenter().setPostRecorder(
            [this](const platform::DistributedNotification& n) { state_->record.notePost(n); });
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(this, kPresentationModeStartedNotification, nullptr,
                       [this](const platform::Notification&) { state_->story.onPresentation(true); });
    center.addObserver(this, kPresentationModeEndedNotification, nullptr,
                       [this](const platform::Notification&) { state_->story.onPresentation(false); });
    // The application opens its menu when it starts, which brings it to the front; the presenter
    // then goes back to the application the scenario puts in front (which closes the menu).
    if (s.spec.frontmost) leaveStartupMenu(s.spec.frontmost->bundleIdentifier);
    if (auto front = platform::desktop::Workspace::shared().frontmostApplication())
        std::printf("Frontmost application: %s\n", front->localizedName.c_str());
    if (s.world.hasSlideShow())
        std::printf("Its slide show has %d slides%s\n", s.world.slideCount(),
                    s.world.slideShowPlaying() ? " and is playing" : "");
    s.world.plug(s.spec.remotes);
    std::chrono::milliseconds end{0};
    auto& main = platform::DispatchQueue::main();
    for (const auto& step : s.spec.timeline) {
        main.asyncAfter(step.at, [this, step] {
            // What the steps before have left on the screen and on the remotes is told before this one.
            state_->record.noteReportingWrites(state_->world, state_->spec.remotes);
            state_->story.tellEffect();
            state_->perform(step);
        });
        const bool move = step.kind == StepKind::Move;
        const bool menu = step.kind == StepKind::OpenMenu || step.kind == StepKind::ClickMenuRow;
        main.asyncAfter(step.at + step.span + kSettle, [this, move, menu] {
            if (menu) tellMenu();
            state_->record.noteReportingWrites(state_->world, state_->spec.remotes);
            state_->story.printNewKeys();
            state_->story.tellTimer();
            if (move)
                state_->story.tellEffectOnceStill(10);
            else
                state_->story.tellEffect();
        });
        end = std::max(end, step.at + step.span);
    }
    main.asyncAfter(end + std::chrono::milliseconds(500), [this] { state_->finish(40); });
}

void Scenario::State::perform(const Step& step) {
    const auto& remoteName =
        step.kind == StepKind::Press || step.kind == StepKind::Release || step.kind == StepKind::Move
            ? spec.remotes[step.remote].name
            : std::string();
    switch (step.kind) {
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
            if (press)
                world.remotes()[step.remote]->press(step.control);
            else
                world.remotes()[step.remote]->release(step.control);
            break;
        }
        case StepKind::Move: {
            std::printf("The presenter moves the %s by (%d, %d)\n", remoteName.c_str(), step.dx, step.dy);
            std::fflush(stdout);
            // The remote reports its motion in small steps, one report interval apart.
            auto remote = world.remotes()[step.remote];
            const auto reports = moveReports(step.dx, step.dy);
            for (std::size_t i = 0; i < reports.size(); ++i) {
                const auto [dx, dy] = reports[i];
                if (i == 0)
                    remote->move(dx, dy);
                else
                    platform::DispatchQueue::main().asyncAfter(kReportInterval * static_cast<int>(i),
                                                               [remote, dx = dx, dy = dy] { remote->move(dx, dy); });
            }
            break;
        }
        case StepKind::OpenMenu:
            toggleMenu();
            break;
        case StepKind::ClickMenuRow:
            clickMenuRow(step.title);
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

// Ends the scenario, once the presentation monitor has seen an ended slide show go (a few of its
// cycles; at most `waits` quarter seconds).
void Scenario::State::finish(int waits) {
    if (waits > 0 && world.presentationEndPending()) {
        platform::DispatchQueue::main().asyncAfter(std::chrono::milliseconds(250), [this, waits] { finish(waits - 1); });
        return;
    }
    record.noteReportingWrites(world, spec.remotes);
    record.write();
    std::printf("Scenario over: shutting down\n");
    std::fflush(stdout);
    platform::Application::shared().terminate();
}
