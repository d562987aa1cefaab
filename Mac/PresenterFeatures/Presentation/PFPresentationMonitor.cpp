#include "Presentation/PFPresentationMonitor.h"

#include <iterator>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "Presentation/BrowserContexts.h"
#include "Presentation/KeynoteContext.h"
#include "Presentation/PFPresentationDetector.h"
#include "Presentation/PFPresentationInfo.h"
#include "Presentation/PFPresentationLauncher.h"
#include "Presentation/PowerPoint2011Context.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/Timer.h"
#include "platform/desktop/WindowList.h"

using platform::Value;
namespace desktop = platform::desktop;

namespace {

std::mutex g_instanceMutex;
std::unique_ptr<PFPresentationMonitor> g_instance;
bool g_creationAllowed = false;

}  // namespace

PFPresentationMonitor& PFPresentationMonitor::instance() {
    std::lock_guard lock(g_instanceMutex);
    if (!g_instance) {
        g_creationAllowed = true;
        try {
            g_instance = std::make_unique<PFPresentationMonitor>();
        } catch (...) {
            g_creationAllowed = false;
            throw;
        }
        g_creationAllowed = false;
    }
    return *g_instance;
}

void PFPresentationMonitor::shutDown() {
    std::unique_ptr<PFPresentationMonitor> old;
    {
        std::lock_guard lock(g_instanceMutex);
        old = std::move(g_instance);
    }
}

void PFPresentationMonitor::resetForTesting() {
    shutDown();
}

PFPresentationMonitor::PFPresentationMonitor() {
    if (!g_creationAllowed)
        throw std::logic_error(
            "Improper use of PFPresentationMonitor class. Use [PFPresentationMonitor instance] instead");
    detector_ = std::make_unique<PFPresentationDetector>(*this);
    launcher_ = std::make_unique<PFPresentationLauncher>(*this, *detector_);
}

PFPresentationMonitor::~PFPresentationMonitor() {
    if (slideshowDetectionTimer_) slideshowDetectionTimer_->invalidate();
}

void PFPresentationMonitor::startMonitoring() {
    if (monitoringStarted_) {
        platform::log(platform::LogLevel::Debug, "presentation monitoring already runs");
        return;
    }
    monitoringStarted_ = true;
    std::weak_ptr<bool> alive = alive_;
    detector_->checkIfSlideShowOngoing([this, alive](bool ongoing) {
        if (alive.expired()) return;
        slideshowState_ = ongoing ? kStateSlideshow : kStateNoSlideshow;
        if (ongoing) {
            // The first check announces before it knows the screen.
            post(kPresentationModeStartedNotification);
            audienceScreenIndex_ = lastSlideshowScreenIndex();
        }
        rescheduleMonitoringTimer();
    });
}

void PFPresentationMonitor::rescheduleMonitoringTimer() {
    auto interval = platform::Clock::duration(kCycleInterval);
    if (!waitingForCycle_.empty()) {
        interval = platform::Clock::duration::zero();
    } else if (lastTimerInvocationTime_) {
        const auto elapsed = platform::clock().now() - *lastTimerInvocationTime_;
        interval = elapsed < interval ? interval - elapsed : platform::Clock::duration::zero();
    }
    std::weak_ptr<bool> alive = alive_;
    slideshowDetectionTimer_ = platform::Timer::scheduled(interval, false, [this, alive](platform::Timer&) {
        if (!alive.expired()) monitorMode();
    });
}

void PFPresentationMonitor::rescheduleMonitoringRightAway() {
    if (!slideshowDetectionTimer_ || !slideshowDetectionTimer_->isValid()) return;
    slideshowDetectionTimer_->invalidate();
    std::weak_ptr<bool> alive = alive_;
    slideshowDetectionTimer_ =
        platform::Timer::scheduled(platform::Clock::duration::zero(), false, [this, alive](platform::Timer&) {
            if (!alive.expired()) monitorMode();
        });
}

void PFPresentationMonitor::cycleRightAway(std::function<void()> done) {
    if (!monitoringStarted_) {
        if (done) done();
        return;
    }
    waitingForCycle_.push_back(std::move(done));
    // In progress (or the first check): rescheduling after it starts the next one at once.
    if (!monitoringCycleInProgress_) rescheduleMonitoringRightAway();
}

void PFPresentationMonitor::monitorMode() {
    internalMonitorMode();
}

void PFPresentationMonitor::internalMonitorMode() {
    lastTimerInvocationTime_ = platform::clock().now();
    const long previous = audienceScreenIndex_;
    monitoringCycleInProgress_ = true;
    answeredByThisCycle_.insert(answeredByThisCycle_.end(), std::make_move_iterator(waitingForCycle_.begin()),
                                std::make_move_iterator(waitingForCycle_.end()));
    waitingForCycle_.clear();
    std::weak_ptr<bool> alive = alive_;
    detector_->checkIfSlideShowOngoing([this, alive, previous](bool ongoing) {
        if (!alive.expired()) finishCycle(previous, ongoing);
    });
}

void PFPresentationMonitor::finishCycle(long previousIndex, bool ongoing) {
    using Missing = ScriptingBridgeContext::MissingAnswer;
    const Missing missing = ongoing ? Missing::None : detector_->answerMissing();
    // An application still busy with an earlier question says nothing new: such a cycle neither
    // counts towards an end nor against one.
    const bool noNews = missing == Missing::EarlierScanRuns;
    if (!noNews) cyclesFoundNone_ = ongoing ? 0 : cyclesFoundNone_ + 1;
    // Nor does it move a running show's audience screen.
    if (ongoing)
        audienceScreenIndex_ = lastSlideshowScreenIndex();
    else if (missing == Missing::None || slideshowState_ != kStateSlideshow)
        audienceScreenIndex_ = -1;
    if (audienceScreenIndex_ != -1 && audienceScreenIndex_ != previousIndex)
        post(kPResentationDisplaySwappedNotification);
    if (slideshowState_ == kStateSlideshow) {
        if (timeAfterUnpause_ >= 0) {
            --timeAfterUnpause_;
        } else if (!ongoing && !noNews && (missing == Missing::None || cyclesFoundNone_ >= 2)) {
            // A failed or late question alone is no answer: on a busy machine the application may
            // simply not have been heard in time.
            lastEndDoubtful_ = missing != Missing::None;
            audienceScreenIndex_ = -1;
            slideshowDidStop();
        }
    } else if (ongoing && slideshowState_ == kStateNoSlideshow) {
        slideshowDidStart();
    }
    rescheduleMonitoringTimer();
    monitoringCycleInProgress_ = false;
    ++completedCycles_;
    if (delegate_) delegate_->monitoringCycleCompleted();
    // An answer may ask for another cycle: it waits for the next one.
    for (auto& done : std::exchange(answeredByThisCycle_, {}))
        if (done) done();
}

void PFPresentationMonitor::slideshowDidStart() {
    slideshowState_ = kStateSlideshow;
    timeAfterUnpause_ = 2;
    post(kPresentationModeStartedNotification);
}

void PFPresentationMonitor::slideshowDidStop() {
    slideshowState_ = kStateNoSlideshow;
    post(kPresentationModeEndedNotification);
}

void PFPresentationMonitor::post(const char* name) {
    auto info = PFPresentationInfo::newPresentationInfoWithMonitor(*this);
    platform::Notification n;
    n.name = name;
    n.object = info.get();
    n.userInfo = info->analyticsDescription();
    platform::NotificationCenter::defaultCenter().post(n);
}

long PFPresentationMonitor::lastSlideshowScreenIndex() const {
    platform::Rect bounds;
    if (const auto& record = launcher_->lastSlideshowWindow()) {
        auto it = record->find("bounds");
        bounds = convertDictToRect(it == record->end() ? nullptr : &it->second);
    }
    return screenIndexByCoordsSpecial(bounds);
}

void PFPresentationMonitor::startPresentation() {
    launcher_->startPresentation();
}

void PFPresentationMonitor::setLastSlideshowWindow(const WindowDescription& window, bool online) {
    auto it = window.find(desktop::kCGWindowBounds);
    const auto* pid =
        window.count(desktop::kCGWindowOwnerPID) ? &window.at(desktop::kCGWindowOwnerPID) : nullptr;
    launcher_->setLastSlideshowWindow(Value::Dictionary{
        {"title", Value(windowName(window).value_or(""))},
        {"pid", Value(pid ? pid->integerValue() : 0)},
        {"bounds", Value(convertRectToDict(convertDictToRect(it == window.end() ? nullptr : &it->second)))}});
    isOnlineApp_ = online;
}

long PFPresentationMonitor::screenIndexByCoordsSpecial(const platform::Rect& windowListRect) const {
    const auto screens = currentScreenFrames();
    const long index = screenIndexWithRect(convertRectCGtoNS(windowListRect, screens), screens);
    if (index != -1) return index;
    // Not a whole screen: the usual set-up shows the audience on the second screen.
    return screens.size() > 1 ? 1 : 0;
}

Value::Array PFPresentationMonitor::getWindowsForPID(int pid) const {
    return ScriptingBridgeContext::windowsArrayForPID(pid, desktop::kCGWindowListOptionAll);
}

Value::Array PFPresentationMonitor::getVisibleWindowsForPID(int pid) const {
    return ScriptingBridgeContext::windowsArrayForPID(pid, desktop::kCGWindowListOptionOnScreenOnly);
}

template <class C>
std::shared_ptr<C> PFPresentationMonitor::context(std::shared_ptr<C>& cached, const char* bundleIdentifier) {
    if (cached && !cached->valid()) cached.reset();
    if (cached) return cached;
    for (const auto& app : desktop::Workspace::shared().runningApplications())
        if (app.bundleIdentifier == bundleIdentifier)
            if (auto made = C::create(app)) cached = std::move(made);
    return cached;
}

std::shared_ptr<SafariContext> PFPresentationMonitor::safariContext() {
    return context(safariContext_, "com.apple.Safari");
}
std::shared_ptr<ChromeContext> PFPresentationMonitor::chromeContext() {
    return context(chromeContext_, "com.google.Chrome");
}
std::shared_ptr<FirefoxContext> PFPresentationMonitor::firefoxContext() {
    return context(firefoxContext_, "org.mozilla.firefox");
}
std::shared_ptr<KeynoteContext> PFPresentationMonitor::keynoteContext() {
    return context(keynoteContext_, "com.apple.iWork.Keynote");
}
std::shared_ptr<PowerPoint2011Context> PFPresentationMonitor::powerPoint2011Context() {
    return context(powerpoint2011Context_, "com.microsoft.Powerpoint");
}
