#include "Presentation/PFPresentationLauncher.h"

#include "Presentation/KeynoteContext.h"
#include "Presentation/PFPresentationDetector.h"
#include "platform/core/Dispatch.h"
#include "platform/core/Log.h"
#include "platform/desktop/Events.h"

namespace desktop = platform::desktop;

PFPresentationLauncher::PFPresentationLauncher(PFPresentationMonitor& monitor,
                                               PFPresentationDetector& detector)
    : monitor_(monitor), detector_(detector) {
    monitor_.setDelegate(this);
    setupActionsKeysAndFlags();
}

PFPresentationLauncher::~PFPresentationLauncher() {
    if (monitor_.delegate() == this) monitor_.setDelegate(nullptr);
}

void PFPresentationLauncher::setupActionsKeysAndFlags() {
    using desktop::EventFlag::Command;
    using desktop::EventFlag::Control;
    const std::uint16_t kReturn = 36, kF = 3, kL = 37;
    startSlideshowKeycodes_ = {{2, kReturn},  {3, kReturn},  {8, kF}, {9, kReturn},
                               {10, kReturn}, {11, kReturn}, {12, kL}};
    startSlideshowFlags_ = {{2, Command},  {3, Command},  {8, Command | Control}, {9, Command},
                            {10, Command}, {11, Command}, {12, Command}};
}

void PFPresentationLauncher::startPresentation() {
    startPresentationRequested_ = true;
    if (!monitor_.monitoringCycleInProgress()) monitor_.rescheduleMonitoringRightAway();
}

void PFPresentationLauncher::monitoringCycleCompleted() {
    if (!startPresentationRequested_) return;
    startPresentationRequested_ = false;
    if (!monitor_.isPresentationMode() && detector_.presentationAcceptsStartPresentation())
        startPresentation(detector_.currentAppOrTabInFocus());
}

bool PFPresentationLauncher::onlinePresentation() const {
    return onlinePresentation(detector_.currentAppOrTabInFocus());
}

bool PFPresentationLauncher::onlinePresentation(AppOrTabCode code) {
    return code == 9 || code == 10;
}

bool PFPresentationLauncher::intendedApplicationInFront() const {
    const auto& watched = monitor_.frontMostApp();
    const auto front = desktop::Workspace::shared().frontmostApplication();
    if (watched && front && front->bundleIdentifier == watched->bundleIdentifier) return true;
    platform::logf(platform::LogLevel::Warning, "%s is no longer in front; its slide show is not started",
                   watched ? watched->bundleIdentifier.c_str() : "the presentation application");
    return false;
}

void PFPresentationLauncher::startPresentation(AppOrTabCode code) {
    if (code == kAppOrTabNone) return;
    std::weak_ptr<bool> alive = alive_;
    auto& main = platform::DispatchQueue::main();
    // The code asked for decides, not whatever the detector holds by the time this runs.
    if (!onlinePresentation(code)) {
        main.async([this, alive, code] {
            if (!alive.expired()) injectStartPresentationCode(code);
        });
        return;
    }
    main.async([this, alive, code] {
        if (alive.expired() || !intendedApplicationInFront()) return;
        injectEscapeKey();
        platform::DispatchQueue::main().asyncAfter(kEscapeInterval, [this, alive, code] {
            if (alive.expired() || !intendedApplicationInFront()) return;
            injectEscapeKey();
            platform::DispatchQueue::main().asyncAfter(kEscapeInterval, [this, alive, code] {
                if (!alive.expired()) injectStartPresentationCode(code);
            });
        });
    });
}

void PFPresentationLauncher::injectStartPresentationCode(AppOrTabCode code) {
    if (code == KeynoteContext::kKeynotePresenting) {
        if (auto keynote = monitor_.keynoteContext()) keynote->startPresentationFromCurrentSlide();
        return;
    }
    auto key = startSlideshowKeycodes_.find(code);
    if (key == startSlideshowKeycodes_.end() || !intendedApplicationInFront()) return;
    injectKeyCode(key->second, startSlideshowFlags_[code]);
}

void PFPresentationLauncher::injectEscapeKey() {
    injectKeyCode(kEscapeKey, 0);
}

void PFPresentationLauncher::injectKeyCode(std::uint16_t keyCode, std::uint64_t flags) {
    auto down = desktop::createKeyboardEvent(desktop::SourceKind::CombinedSessionState, keyCode, true);
    auto up = desktop::createKeyboardEvent(desktop::SourceKind::CombinedSessionState, keyCode, false);
    if (flags != 0) down.flags = up.flags = flags;
    desktop::postEvent(desktop::EventTap::AnnotatedSession, down);
    platform::clock().sleepFor(kKeyPressDuration);
    desktop::postEvent(desktop::EventTap::AnnotatedSession, up);
}
