#include "UI/PZTimerWindowController.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "Devices/PZDevice.h"
#include "Devices/PZDevicePairing.h"
#include "Devices/PZDeviceUIHooks.h"
#include "Devices/PZDeviceUIRep.h"
#include "Devices/ZRDeviceIoManager.h"
#include "Settings/PZSettings.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "UI/PZTimerWindow.h"
#include "UI/PZTimerWindowControllerParts.h"
#include "UI/PZVornMenuButton.h"
#include "Utils/PZAnalyticsReports.h"
#include "Utils/TamberAdditions.h"
#include "platform/core/Dispatch.h"
#include "platform/core/Log.h"
#include "platform/core/SystemInfo.h"
#include "platform/core/Timer.h"
#include "platform/ui/FrameAnimation.h"
#include "platform/ui/Screen.h"

using platform::Value;

namespace {
std::unique_ptr<PZTimerWindowController>& holder() {
    static std::unique_ptr<PZTimerWindowController> controller;
    return controller;
}
}  // namespace

std::string timerLocalized(const std::string& key, const std::string& value) {
    return platform::Bundle::main().localizedString(key, value);
}

platform::Font brandFont(double size) { return platform::Font{"BrownPro-Regular", size}; }

std::string formatText(const char* format, long long value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// Replaces every "%d" of a localized format with the number.
std::string fillNumber(std::string format, long long value) {
    const std::string n = std::to_string(value);
    for (std::size_t at = format.find("%d"); at != std::string::npos; at = format.find("%d", at + n.size()))
        format.replace(at, 2, n);
    return format;
}

PZTimerWindowController& PZTimerWindowController::sharedInstance() {
    auto& c = holder();
    if (!c) {
        c.reset(new PZTimerWindowController());
        c->initOnce();
    }
    return *c;
}

bool PZTimerWindowController::exists() { return holder() != nullptr; }

void PZTimerWindowController::resetForTesting() {
    holder().reset();
    connectedDevicesHook() = nullptr;
}

void PZTimerWindowController::shutDown() { holder().reset(); }

std::function<int()>& PZTimerWindowController::connectedDevicesHook() {
    static std::function<int()> hook;
    return hook;
}

PZTimerWindowController::PZTimerWindowController()
    : WindowController([] {
          return std::make_unique<PZTimerWindow>(
              platform::Rect{{0, 0}, kWindowWidth, kWindowHeight}, platform::ui::Window::kBorderlessStyle,
              platform::ui::Window::kBufferedBacking, true);
      }) {}

std::vector<std::string> PZTimerWindowController::deviceObservationKeyPaths() {
    return PZDeviceUIRep::observationKeysForDeviceKeys(
        {chargingKey, batteryPercentageKey, keyPressedKey, lastUsedDeviceKey, connectStateKey,
         deviceConnectedKey},
        lastUsedDeviceKey);
}

void PZTimerWindowController::initOnce() {
    const auto white = platform::Color::rgba(1, 1, 1, 1);
    bigTimeFont_ = brandFont(100);
    smallTimeFont_ = brandFont(28);
    infoFont_ = brandFont(13);
    buttonFont_ = brandFont(14);
    notificationLabelFont_ = brandFont(48);
    timeColor_ = white;
    fontColor_ = white;
    notificationTimeColor_ = platform::Color::rgba(0, 0, 0, 1);
    state_ = kStateOff;
    menuText_ = timerLocalized("OFF");
    timerIndex_ = 0;
    timerInSeconds_ = 0;
    warningType_ = kWarningNone;
    titleWarningType_ = kWarningNone;
    warningRequestsQueue_.clear();
    setTimerStatusFromDefaults();

    observeRegistry();
    // A remote's arrival makes the registry when nothing did before: it is observed from then on.
    auto& arrival = ZRDeviceIoManager::uiArrivalHook();
    if (arrival) {
        std::weak_ptr<bool> alive = alive_;
        arrival = [previous = arrival, this, alive](const ZRDeviceIoManager::DevicePtr& device) {
            const bool added = previous(device);
            if (alive.lock()) observeRegistry();
            return added;
        };
    }
    auto& center = platform::NotificationCenter::defaultCenter();
    notificationTokens_.push_back(center.addObserver(
        this, kPresentationModeStartedNotification, nullptr, [this](const platform::Notification&) {
            const auto kept = std::exchange(keptCountdown_, std::nullopt);
            handlePresentationStart();
            auto press = std::exchange(pressBeforeShowKnown_, std::nullopt);
            if (kept && platform::clock().now() - kept->endedAt <= kDoubtfulEndKeptFor &&
                resumeKeptCountdown(*kept))
                return;
            if (press && platform::clock().now() - *press <= kPressKeptFor) startTimerRunningFrom(*press);
        }));
    notificationTokens_.push_back(center.addObserver(this, kPresentationModeEndedNotification, nullptr,
                                                     [this](const platform::Notification&) {
                                                         keepCountdownIfEndDoubtful();
                                                         handlePresentationEnd();
                                                     }));
    notificationTokens_.push_back(center.addObserver(this, "kPresentationDisplaySwappedNotification", nullptr,
                                                     [this](const platform::Notification&) { handleDisplaySwapped(); }));
    notificationTokens_.push_back(center.addObserver(this, platform::ui::kApplicationDidChangeScreenParametersNotification,
                                                     nullptr,
                                                     [this](const platform::Notification&) { screenConfigurationChanged(); }));
}

// The device registry's remote and its presses, once the registry exists. It is not made here: made
// before the remotes arrive, it sets them up differently than when their arrival makes it.
void PZTimerWindowController::observeRegistry() {
    auto registry = PZDeviceUIRep::existingInstance();
    if (!registry || observedRegistry_.lock() == registry) return;
    if (auto old = observedRegistry_.lock())
        for (auto t : registryTokens_) old->removeObserver(t);
    observedRegistry_ = registry;
    std::weak_ptr<bool> alive = alive_;
    // No values with the changes: the charging state is a question to the remote itself, asked only
    // where the answer matters.
    registryTokens_ = registry->addObserver(this, deviceObservationKeyPaths(), 0,
                                            [this, alive](const std::string& path, const platform::KeyValueChange&) {
                                                if (alive.lock()) observeValueForKeyPath(path);
                                            });
}

PZTimerWindowController::~PZTimerWindowController() {
    *alive_ = false;
    invalidateTimer();
    bannerAnimation_.reset();
    fullScreenAnimation_.reset();
    if (auto registry = observedRegistry_.lock())
        for (auto t : registryTokens_) registry->removeObserver(t);
    for (auto& watched : watchedRemotes_)
        if (auto device = watched.device.lock())
            for (auto t : watched.tokens) device->removeObserver(t);
    for (auto t : notificationTokens_) platform::NotificationCenter::defaultCenter().removeObserver(t);
    warningRequestsQueue_.clear();
}

std::shared_ptr<PZDevice> PZTimerWindowController::lastUsedDevice() const {
    auto registry = PZDeviceUIRep::existingInstance();
    return registry ? registry->lastUsedDevice() : nullptr;
}

namespace {
bool endsWithKey(const std::string& path, const std::string& key) {
    return path.size() >= key.size() && path.compare(path.size() - key.size(), key.size(), key) == 0;
}
}  // namespace

void PZTimerWindowController::observeValueForKeyPath(const std::string& keyPath) {
    if (endsWithKey(keyPath, chargingKey) || endsWithKey(keyPath, batteryPercentageKey) ||
        keyPath == lastUsedDeviceKey) {
        if (windowVisible_) updateBatteryLevel();
        checkBatteryLevel();
    } else if (keyPath == deviceConnectedKey) {
        checkBatteryLevel();
    } else if (endsWithKey(keyPath, connectStateKey)) {
        auto device = lastUsedDevice();
        if (device && device->connectState() == 1 && presentationRunning_) makeTimerVisible();
    } else if (endsWithKey(keyPath, keyPressedKey)) {
        if (!presentationRunning_) pressWithoutKnownShow();
        startTimerRunning();
    }
}

// Detection learns of a slide show up to a cycle after it starts, and a presenter turns the first
// slide at once: without a cycle now, that press would start nothing.
void PZTimerWindowController::pressWithoutKnownShow() {
    auto registry = PZDeviceUIRep::existingInstance();
    // A release is announced too; and the first press of several asked already.
    if (!registry || !registry->keyPressed() || !PZDeviceUIHooks::detectPresentationNow() ||
        pressBeforeShowKnown_)
        return;
    pressBeforeShowKnown_ = platform::clock().now();
    askDetectionAfterPress(*pressBeforeShowKnown_, 0);
}

// The cycle that starts right after the press may see the show for the first time only, and so not
// believe in it yet: the press waits for the next one, asked at once.
void PZTimerWindowController::askDetectionAfterPress(platform::Clock::time_point press, int emptyCycles) {
    const auto& detect = PZDeviceUIHooks::detectPresentationNow();
    if (!detect) return;
    std::weak_ptr<bool> alive = alive_;
    detect([this, alive, press, emptyCycles] {
        // The show's start took the press, or another press is kept now.
        if (!alive.lock() || pressBeforeShowKnown_ != press) return;
        if (emptyCycles + 1 >= kEmptyCyclesForgetAPress || platform::clock().now() - press > kPressKeptFor) {
            pressBeforeShowKnown_.reset();
            return;
        }
        askDetectionAfterPress(press, emptyCycles + 1);
    });
}

void PZTimerWindowController::setState(std::int32_t state) {
    state_ = state;
    // The play/pause button shows what a click does next.
    if (!isWindowLoaded() || !playPauseButton_) return;
    if (state == kStateReady || state == kStatePaused) {
        playPauseImage_ = "PlayDefault";
        playPauseButton_->setImageNamed("PlayDefault");
        playPauseButton_->setAltImageNamed("PlayHover");
    } else if (state == kStateRunning) {
        playPauseImage_ = "PauseDefault";
        playPauseButton_->setImageNamed("PauseDefault");
        playPauseButton_->setAltImageNamed("PauseHover");
    }
}

void PZTimerWindowController::setWindowVisible(bool visible) {
    windowVisible_ = visible;
    // The window shows exactly while the controller means it to.
    if (!visible && isWindowLoaded() && window()->isVisible()) window()->orderOut();
}

bool PZTimerWindowController::isTicking() const { return timer_ && timer_->isValid(); }

double PZTimerWindowController::tickInterval() const {
    return isTicking() ? tickSeconds_ : 0;
}

void PZTimerWindowController::invalidateTimer() {
    if (timer_) timer_->invalidate();
    timer_.reset();
}

platform::Clock::duration PZTimerWindowController::tickEvery() const {
    return std::chrono::duration_cast<platform::Clock::duration>(std::chrono::duration<double>(tickSeconds_));
}

void PZTimerWindowController::scheduleTick(double interval, std::optional<platform::Clock::duration> first) {
    tickSeconds_ = interval;
    const auto every = tickEvery();
    armTick(first && *first < every ? *first : every);
}

void PZTimerWindowController::armTick(platform::Clock::duration wait) {
    invalidateTimer();
    const auto every = tickEvery();
    nextTickDue_ = platform::clock().now() + wait;
    std::weak_ptr<bool> alive = alive_;
    // A shorter wait fires once and then takes up the rhythm again.
    timer_ = platform::Timer::scheduled(wait, wait >= every, [this, alive](platform::Timer&) {
        if (alive.lock()) tickTimerFired();
    });
}

void PZTimerWindowController::tickTimerFired() {
    const auto every = tickEvery();
    const auto now = platform::clock().now();
    if (every <= platform::Clock::duration::zero()) return;
    // The run loop gives a repeating timer that fires late one call, and its next an interval after
    // it: the ticks it missed are owed, and the next one keeps the rhythm.
    std::int64_t due = 1;
    if (now > nextTickDue_) due += (now - nextTickDue_) / every;
    const auto next = nextTickDue_ + due * every;
    if (next - now != every || !isTicking())
        armTick(next - now);
    else
        nextTickDue_ = next;
    countTicks(due);
}

void PZTimerWindowController::countDueTicks() {
    if (isTicking() && platform::clock().now() >= nextTickDue_) tickTimerFired();
}

void PZTimerWindowController::setTimeColor(const platform::Color& color) {
    timeColor_ = color;
    bindDisplay();
}

void PZTimerWindowController::setTimerStatusFromDefaults() {
    auto settings = PZSettings::sharedInstance().userSettings();
    timerIndex_ = static_cast<std::int32_t>(PZSettings::sharedInstance().timerIndex());
    timersAndAlertsEnabled_ = settings && settings->objectForKey(kTimerEnabledKey).boolValue();

    if (!timersAndAlertsEnabled_) {
        setState(kStateOff);
        menuText_ = timerLocalized("OFF");
        showResetButton_ = false;
        showingWarning_ = false;
        if (isWindowLoaded()) window()->close();
        setWindowVisible(false);
        useNormalDisplay();
        return;
    }
    if (timerIndex_ == TimerIndexClock) {
        setState(kStateClock);
        showResetButton_ = false;
        menuText_ = timerLocalized("CLOCK");
        const Value alerts = settings->objectForKey(kClockAlertsKey);
        clockAlerts_ = alerts.isArray() ? alerts.array() : Value::Array{};
        bindDisplay();
        return;
    }
    const Value timers = settings->objectForKey(kTimerValuesArrayKey);
    const Value::Array empty;
    const Value::Array& list = timers.isArray() ? timers.array() : empty;
    if (timerIndex_ < 0 || static_cast<std::size_t>(timerIndex_) >= list.size()) {
        // An index the list does not hold would count down whatever length came before; the first
        // entry, the length the settings start with, is taken instead.
        platform::logf(platform::LogLevel::Warning, "timer window: timer index %d outside the %zu timers, using the first",
                       timerIndex_, list.size());
        if (list.empty()) {
            setState(kStateOff);
            menuText_ = timerLocalized("OFF");
            showResetButton_ = false;
            timersAndAlertsEnabled_ = false;
            setWindowVisible(false);
            bindDisplay();
            return;
        }
        timerIndex_ = 0;
    }
    const Value& entry = list[static_cast<std::size_t>(timerIndex_)];
    setState(kStateReady);
    showResetButton_ = true;
    const Value* minutes = entry.find(kTimerRemainingTimeKey);
    timerInSeconds_ = static_cast<std::int32_t>(std::clamp<std::int64_t>(minutes ? minutes->integerValue() : 0, 0, 99999) * 60);
    setTimerTitle();
    const Value* alerts = entry.find(kTimerAlertsKey);
    timerAlerts_ = alerts && alerts->isArray() ? alerts->array() : Value::Array{};
    clockAlerts_.reset();
    bindDisplay();
}

void PZTimerWindowController::setTimerTitle() {
    menuText_ = timerInSeconds_ == 0 ? timerLocalized("CUSTOM") : fillNumber(timerLocalized("%d MIN"), timerInSeconds_ / 60);
    bindDisplay();
}

void PZTimerWindowController::runTimer() {
    timeColor_ = platform::Color::rgba(1, 1, 1, 1);
    if (!timersAndAlertsEnabled_) {
        setState(kStateOff);
        menuText_ = timerLocalized("OFF");
        invalidateTimer();
        setWindowVisible(false);
        showResetButton_ = false;
        bindDisplay();
        return;
    }
    if (timerIndex_ == TimerIndexClock) {
        setState(kStateClock);
        menuText_ = timerLocalized("CLOCK");
        makeTimerVisible();
        invalidateTimer();
        vibrationZeroMinComplete_ = false;
        // The clock always ticks once a second.
        scheduleTick(1.0);
        showResetButton_ = false;
        showTimerValue();
        return;
    }
    setState(kStateReady);
    invalidateTimer();
    makeTimerVisible();
    remaining_ = timerInSeconds_;
    showResetButton_ = true;
    setTimerTitle();
    showTimerValue();
}

void PZTimerWindowController::startTimer() {
    switch (state_) {
    case kStateOff:
        invalidateTimer();
        break;
    case kStateReady:
        invalidateTimer();
        vibrationZeroMinComplete_ = false;
        scheduleTick(PZSettings::sharedInstance().boolForKey(kAcceleratedTimerKey) ? 0.25 : 1.0);
        countdownStart_ = platform::clock().now();
        setState(kStateRunning);
        showTimerValue();
        break;
    case kStateRunning:
    case kStateClock:
        showTimerValue();
        break;
    case kStatePaused:
        countDueTicks();
        if (state_ == kStatePaused) setState(kStateRunning);
        break;
    default:
        break;
    }
}

void PZTimerWindowController::stopTimer() {
    if (state_ == kStateRunning || state_ == kStatePaused) {
        countDueTicks();
        invalidateTimer();
        setState(kStateReady);
        showTimerValue();
    } else if (state_ == kStateOff) {
        invalidateTimer();
    }
}

void PZTimerWindowController::startTimerRunning() {
    if (!waitingForStart_) return;
    waitingForStart_ = false;
    startTimer();
}

void PZTimerWindowController::startTimerRunningFrom(platform::Clock::time_point press) {
    if (!waitingForStart_) return;
    startTimerRunning();
    if (state_ != kStateRunning || !isTicking()) return;
    // The ticks the press is owed are counted now; the next one comes when the press's rhythm says.
    const auto every = tickEvery();
    const auto since = platform::clock().now() - press;
    if (every <= platform::Clock::duration::zero() || since < platform::Clock::duration::zero()) return;
    countdownStart_ = press;
    scheduleTick(tickSeconds_, every - since % every);
    countTicks(since / every);
}

void PZTimerWindowController::keepCountdownIfEndDoubtful() {
    keptCountdown_.reset();
    countDueTicks();
    const auto& doubtful = PZDeviceUIHooks::presentationEndDoubtful();
    if (!doubtful || !doubtful() || (state_ != kStateRunning && state_ != kStatePaused) || !countdownStart_)
        return;
    keptCountdown_ = KeptCountdown{.state = state_,
                                   .remaining = remaining_,
                                   .countdownStart = *countdownStart_,
                                   .tickSeconds = tickSeconds_,
                                   .vibrated = vibrationZeroMinComplete_,
                                   .endedAt = platform::clock().now()};
}

bool PZTimerWindowController::resumeKeptCountdown(const KeptCountdown& kept) {
    // Only a countdown armed afresh by the start takes the kept one back (not the clock, nor timers off).
    if (state_ != kStateReady || !waitingForStart_) return false;
    const auto every = std::chrono::duration_cast<platform::Clock::duration>(
        std::chrono::duration<double>(kept.tickSeconds));
    const auto now = platform::clock().now();
    if (every <= platform::Clock::duration::zero() || now < kept.endedAt ||
        kept.endedAt < kept.countdownStart)
        return false;
    waitingForStart_ = false;
    remaining_ = kept.remaining;
    vibrationZeroMinComplete_ = kept.vibrated;
    countdownStart_ = kept.countdownStart;
    if (remaining_ <= 0) timeColor_ = platform::Color::rgba(1, 0, 0, 1);
    // The ticks keep the rhythm of the countdown's start; the show went on meanwhile, so a running
    // countdown is owed the ticks of the gap.
    const auto sinceStart = now - kept.countdownStart;
    const auto owed = sinceStart / every - (kept.endedAt - kept.countdownStart) / every;
    scheduleTick(kept.tickSeconds, every - sinceStart % every);
    setState(kept.state);
    countTicks(owed);
    showTimerValue();
    return true;
}

void PZTimerWindowController::closeTimer() {
    showingWarning_ = false;
    setState(kStateOff);
    invalidateTimer();
    setWindowVisible(false);
    useNormalDisplay();
}

void PZTimerWindowController::onPlayPause() {
    // Seconds the main loop held back belong to the state they passed in.
    if (state_ == kStateRunning || state_ == kStatePaused) countDueTicks();
    if (state_ == kStateReady)
        startTimer();
    else if (state_ == kStateRunning)
        setState(kStatePaused);
    else if (state_ == kStatePaused)
        setState(kStateRunning);
}

void PZTimerWindowController::onResetAction() {
    runTimer();
    if (presentationRunning_)
        if (auto* analytics = PZAnalyticsReports::shared()) analytics->onTimerResetEvent(remaining_ / 60);
    handlePresentationStart();
    platform::NotificationCenter::defaultCenter().post(kPresentationModeUserResetTimer, this);
}

void PZTimerWindowController::onClose() {
    showingWarning_ = false;
    if (isWindowLoaded()) window()->close();
    setWindowVisible(false);
    useNormalDisplay();
    if (auto* analytics = PZAnalyticsReports::shared()) analytics->onEventForWindow("Timer", "close");
}

void PZTimerWindowController::handlePresentationStart() {
    observeRegistry();
    setTimerStatusFromDefaults();
    useNormalDisplay();
    presentationRunning_ = true;
    runTimer();
    waitingForStart_ = true;
    if (platform::ui::screens().size() >= 2 || timerWindowVisibleWithOneScreenOnly()) updateBatteryLevel();
    auto& settings = PZSettings::sharedInstance();
    if (settings.boolForKey(kTestBatteryWarningKey)) {
        std::weak_ptr<bool> alive = alive_;
        platform::DispatchQueue::main().asyncAfter(std::chrono::seconds(15), [this, alive] {
            if (alive.lock()) showWarningWithTitleWarnMessage(timerLocalized("BATTERY IS LOW"), "", kWarningBattery);
        });
    }
    testBatteryWarningAlertAtTime_ = settings.integerForKey(kTestBatteryWarningAtTimeKey);
}

void PZTimerWindowController::handlePresentationEnd() {
    closeTimer();
    presentationRunning_ = false;
    restoreToNormalSize();
    warningRequestsQueue_.clear();
}

void PZTimerWindowController::tick() {
    countTicks(1);
}

void PZTimerWindowController::countTicks(std::int64_t ticks) {
    if (ticks <= 0) return;
    if (state_ == kStateRunning) {
        const std::int64_t before = remaining_;
        // Overtime ends at -3600, however many ticks come at once.
        remaining_ = std::max<std::int64_t>(before - ticks, -3600);
        if (timerIndex_ >= 0 && timerIndex_ != TimerIndexClock)
            checkAndFireTimersForCurrentRemainingTime(before);
        if (testBatteryWarningAlertAtTime_ > 0 && testBatteryWarningAlertAtTime_ < before &&
            testBatteryWarningAlertAtTime_ >= remaining_)
            showWarningWithTitleWarnMessage(timerLocalized("BATTERY IS LOW"), "", kWarningBattery);
        if (remaining_ >= -3599 && remaining_ <= 0) {
            if (before >= 0 && remaining_ < 0 && showingWarning_) {
                // The alert's title text leaves the title bar when overtime begins.
                useNormalDisplay();
                updateBatteryLevel();
            }
            timeColor_ = platform::Color::rgba(1, 0, 0, 1);
            auto device = lastUsedDevice();
            auto settings = device ? device->settings() : nullptr;
            if (settings && settings->objectForKey(kTimeManagementKey).boolValue() && !vibrationZeroMinComplete_) {
                device->vibrate();
                vibrationZeroMinComplete_ = true;
                if (alertObserver_) alertObserver_("TIME IS UP", true);
            }
        }
        if (remaining_ <= -3600) {
            remaining_ = 0;
            timeColor_ = platform::Color::rgba(1, 0, 0, 1);
            closeTimer();
        }
    } else if (timerIndex_ == TimerIndexClock) {
        checkAndFireClockAlertsForCurrentTime();
    }
    showTimerValue();
}

void PZTimerWindowController::showTimerValue() {
    if (state_ == kStateOff) return;
    if (state_ == kStateClock) {
        const auto now = platform::localCalendarFields();
        const int hour12 = now.hour == 0 ? 12 : now.hour > 12 ? now.hour - 12 : now.hour;
        amLit_ = now.hour < 12;
        showAMPM_ = true;
        lowTimeDigits_ = formatText("%02lld", now.minute);
        highTimeDigits_ = formatText("%02lld", hour12);
    } else {
        showAMPM_ = false;
        const std::int64_t s = std::llabs(remaining_);
        lowTimeDigits_ = formatText("%02lld", s % 60);
        highTimeDigits_ = formatText(remaining_ < 0 ? "-%02lld" : "%02lld", s / 60);
    }
    bindDisplay();
}
