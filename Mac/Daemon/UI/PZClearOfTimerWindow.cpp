#include "UI/PZClearOfTimerWindow.h"

#include <utility>

#include "UI/PZTimerWindow.h"
#include "UI/PZTimerWindowController.h"
#include "platform/ui/Window.h"

namespace {

// The timer window once made (it is made only when a presentation needs it), and while it shows.
platform::ui::Window* timerWindow() {
    if (!PZTimerWindowController::exists()) return nullptr;
    auto& controller = PZTimerWindowController::sharedInstance();
    return controller.isWindowLoaded() ? &controller.timerWindow() : nullptr;
}

platform::ui::Window* shownTimerWindow() {
    auto* timer = timerWindow();
    return timer && timer->isVisible() ? timer : nullptr;
}

bool overlap(const platform::Rect& a, const platform::Rect& b) {
    return a.origin.x < b.maxX() && b.origin.x < a.maxX() && a.origin.y < b.maxY() && b.origin.y < a.maxY();
}

}  // namespace

PZClearOfTimerWindow::PZClearOfTimerWindow(platform::ui::Window& window, Way way,
                                           std::function<void()> ownPlace)
    : window_(window), way_(way), ownPlace_(std::move(ownPlace)), ownLevel_(window.level()) {
    observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        this, platform::ui::kWindowPlaceDidChangeNotification, nullptr,
        [this](const platform::Notification& n) {
            if (n.object && (n.object == timerWindow() || (way_ == Way::WhereCovered && n.object == &window_)))
                place(n.object == timerWindow());
        });
}

PZClearOfTimerWindow::~PZClearOfTimerWindow() {
    platform::NotificationCenter::defaultCenter().removeObserver(observer_);
}

void PZClearOfTimerWindow::update() {
    place(false);
}

void PZClearOfTimerWindow::place(bool timerMoved) {
    // Placing the window moves or raises it, which tells of its own place again.
    if (placing_) return;
    placing_ = true;
    // A level other than the one it was raised to is its owner's.
    if (!raisedTo_ || window_.level() != *raisedTo_) {
        ownLevel_ = window_.level();
        raisedTo_.reset();
    }
    placeClear(timerMoved);
    placing_ = false;
}

void PZClearOfTimerWindow::lower() {
    window_.setLevel(ownLevel_);
    raisedTo_.reset();
}

void PZClearOfTimerWindow::placeClear(bool timerMoved) {
    if (ownPlace_) ownPlace_();
    const platform::ui::Window* timer = shownTimerWindow();
    if (!timer || (way_ != Way::AboveTimer && !overlap(timer->frame(), window_.frame()))) {
        lower();
        return;
    }
    if (way_ == Way::BelowTimer) {
        // Below the timer's frame, on the timer's screen, when there is room.
        platform::Rect below = window_.frame();
        below.origin.y = timer->frame().origin.y - kGap - below.height;
        const auto screen = timer->screen();
        if (screen && below.origin.y >= screen->frame.origin.y) {
            lower();
            window_.setFrameOrigin(below.origin);
            return;
        }
    }
    // In front of the timer window, at its level, once shown.
    if (!window_.isVisible()) return;
    // Raised, it follows the timer's level (the timer's own grows and shrinks with full screen).
    const bool raised = window_.level() != timer->level();
    if (window_.level() < timer->level() || raisedTo_) {
        window_.setLevel(timer->level());
        raisedTo_ = timer->level();
    }
    // A timer the presenter moves over the window stays in front of it, where it can be seen and
    // grabbed again; one that fills its screen would hide the window whole.
    const auto screen = timer->screen();
    const bool fills = screen && timer->frame() == screen->frame;
    if (window_.level() == timer->level() && (!timerMoved || raised || fills)) window_.orderFront();
}
