// The timer window's alerts (countdown and clock), its warning banners and its battery display.
#include <algorithm>
#include <functional>
#include <vector>

#include "Devices/PZDevice.h"
#include "Devices/PZDeviceIdentification.h"
#include "Devices/PZDeviceUIRep.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "UI/PZTimerWindow.h"
#include "UI/PZTimerWindowController.h"
#include "UI/PZTimerWindowControllerParts.h"
#include "UI/PZUserNotification.h"
#include "Utils/TamberAdditions.h"
#include "platform/core/Dispatch.h"
#include "platform/core/SystemInfo.h"
#include "platform/ui/FrameAnimation.h"
#include "platform/ui/TextField.h"

using platform::Value;

namespace {
constexpr double kBannerStepSeconds = 1.0;
constexpr double kBannerHoldSeconds = 5.0;
constexpr double kContentFadeSeconds = 0.25;
constexpr std::uint32_t kLumenorModel = 0x4C2E1;
constexpr std::uint32_t kCorvexModel = 0x4C2E3;
// Banner frames: smooth enough for a slide-in, a quarter of the display's rate.
constexpr double kBannerFrameRate = 30;

// At 5 % or below and not charging. 0 is a level not read yet (no connected remote reports it); the
// charging state is asked of the remote only for a low level.
bool batteryLow(PZDevice& device) {
    const auto level = device.batteryPercentage();
    return level >= 1 && level <= 5 && !device.isCharging();
}

bool timeManagementOn(const std::shared_ptr<PZDevice>& device) {
    auto settings = device ? device->settings() : nullptr;
    return settings && settings->objectForKey(kTimeManagementKey).boolValue();
}

}  // namespace

// --- Alerts ---

void PZTimerWindowController::checkAndFireTimersForCurrentRemainingTime(std::int64_t passedFrom) {
    // Usually one second passed; after a late tick several did. Each alert time among them fires once
    // (alerts of equal minutes count once), in the order the countdown passed them.
    std::vector<std::int64_t> due;
    for (const Value& alert : timerAlerts_) {
        const Value* enabled = alert.find(kTimerAlertEnabledKey);
        if (!enabled || !enabled->boolValue()) continue;
        const Value* minutesValue = alert.find(kTimerAlertMinutesKey);
        const std::int64_t minutes = minutesValue ? minutesValue->integerValue() : 0;
        if (minutes <= 0 || minutes > 1000000 || minutes * 60 >= passedFrom || minutes * 60 < remaining_)
            continue;
        due.push_back(minutes);
    }
    std::sort(due.begin(), due.end(), std::greater<>());
    due.erase(std::unique(due.begin(), due.end()), due.end());
    for (const std::int64_t minutes : due) {
        auto device = lastUsedDevice();
        const bool vibrates = timeManagementOn(device);
        if (vibrates) device->vibrate();
        if (alertObserver_)
            alertObserver_(fillNumber(timerLocalized("%d_MIN_LEFT", "%d MIN LEFT"), minutes), vibrates);
        std::weak_ptr<bool> alive = alive_;
        platform::DispatchQueue::main().async([this, alive, minutes] {
            if (!alive.lock()) return;
            showWarningWithTitleWarnMessage(fillNumber(timerLocalized("LESS_THAN_%d_MIN", "LESS THAN %d MIN"), minutes),
                                            fillNumber(timerLocalized("%d_MIN_LEFT", "%d MIN LEFT"), minutes),
                                            kWarningTimerAlert);
        });
        timeColor_ = vornNeonYellowColor();
        bindDisplay();
    }
}

void PZTimerWindowController::checkAndFireClockAlertsForCurrentTime() {
    if (!clockAlerts_) return;
    const auto now = platform::localCalendarFields();
    for (auto it = clockAlerts_->begin(); it != clockAlerts_->end(); ++it) {
        const Value* enabled = it->find(kClockAlertEnabledKey);
        if (!enabled || !enabled->boolValue()) continue;
        const Value* timeValue = it->find(kClockAlertTimeKey);
        const std::int64_t t = timeValue ? timeValue->integerValue() : -1;
        if (t < 0 || t / 60 != now.hour || t % 60 != now.minute) continue;
        clockAlerts_->erase(it);
        auto device = lastUsedDevice();
        const bool vibrates = timeManagementOn(device);
        if (vibrates) device->vibrate();
        const int hour12 = now.hour == 0 ? 12 : now.hour > 12 ? now.hour - 12 : now.hour;
        notificationHighTimeDigits_ = formatText("%02lld", hour12);
        notificationLowTimeDigits_ = formatText("%02lld", now.minute);
        if (alertObserver_)
            alertObserver_(notificationHighTimeDigits_ + ":" + notificationLowTimeDigits_, vibrates);
        bindDisplay();
        std::weak_ptr<bool> alive = alive_;
        platform::DispatchQueue::main().async([this, alive] {
            if (alive.lock()) showWarningWithTitleWarnMessage("", "", kWarningClockAlert);
        });
        return;
    }
}

// --- Banners ---

std::string PZTimerWindowController::notificationLabelText() const { return notificationLabelText_; }

void PZTimerWindowController::showWarningWithTitleWarnMessage(const std::string& title, const std::string& body,
                                                               std::int32_t type) {
    if (type == kWarningBattery && titleWarningType_ == kWarningBattery) return;
    if (warningType_ != kWarningNone || !isWindowLoaded()) {
        if (type == kWarningBattery && warningType_ == kWarningBattery) return;
        // Before the window ever loaded there is no banner yet: the warning waits for it.
        if (type == kWarningBattery)
            for (const auto& r : warningRequestsQueue_)
                if (r.at(kWarningRequestMessageKey).integerValue() == kWarningBattery) return;
        warningRequestsQueue_.push_front({{kWarningRequestTitleMessageKey, Value(title)},
                                          {kWarningRequestBodyMessageKey, Value(body)},
                                          {kWarningRequestMessageKey, Value(std::int64_t{type})}});
        return;
    }
    startBanner(title, body, type);
}

void PZTimerWindowController::processQueuedTimerAlerts() {
    if (warningRequestsQueue_.empty()) return;
    const auto request = warningRequestsQueue_.back();
    warningRequestsQueue_.pop_back();
    showWarningWithTitleWarnMessage(request.at(kWarningRequestTitleMessageKey).string(),
                                    request.at(kWarningRequestBodyMessageKey).string(),
                                    static_cast<std::int32_t>(request.at(kWarningRequestMessageKey).integerValue()));
}

void PZTimerWindowController::startBanner(const std::string& title, const std::string& body, std::int32_t type) {
    showingWarning_ = true;
    warningType_ = titleWarningType_ = type;
    updateBatteryImage();
    fontColor_ = platform::Color::rgba(0, 0, 0, 1);
    cancelImage_ = "timer-icon-mini-close-black";
    selectfullScreenIcon();
    swapImage_ = "timer-icon-mini-swapscreen-black";
    bannerAlpha_ = 0;
    bannerLift_ = 0;
    contentAlpha_ = 1;

    const double bgH = heightConstraint_ + kTitleHeight;
    const double nH = normalFrame_.height > 0 ? normalFrame_.height : kWindowHeight;
    if (type == kWarningBattery) {
        timerWindowTitleWarnMessage_ = title;
        movementStart_ = bgH * -100 / nH;
        batteryImageWidthConstraint_ = fullScreen_ ? 522 : 170;
        movementTarget_ = -25;
    } else if (type == kWarningClockAlert) {
        timerWindowTitleWarnMessage_ = title;
        movementStart_ = bgH * -125 / nH;
        movementTarget_ = 0;
    } else if (type == kWarningTimerAlert) {
        timerWindowTitleWarnMessage_.clear();
        notificationLabelText_ = body;
        movementStart_ = bgH * -125 / nH;
        // How far the window is towards filling its screen; a screen no taller than the normal
        // window (or none) counts as the normal size, or the full size while full screen.
        double f = fullScreen_ ? 1 : 0;
        if (auto s = screenOfWindow(); s && s->frame.height - nH > 0) f = std::clamp((bgH - nH) / (s->frame.height - nH), 0.0, 1.0);
        notificationLabelFont_ = brandFont(128 * f + 48 * (1 - f));
        movementTarget_ = -25;
    } else {
        movementStart_ = movementTarget_ = 0;
    }
    movementConstant_ = movementStart_;
    titleBackgroundMix_ = 0;
    bindDisplay();

    const std::uint64_t generation = ++bannerGeneration_;
    bannerAnimation_ = std::make_unique<platform::ui::FrameAnimation>(kBannerStepSeconds, platform::ui::AnimationCurve::EaseInOut);
    bannerAnimation_->setFrameRate(kBannerFrameRate);
    bannerAnimation_->setProgressHandler([this](double p) {
        const double v = platform::ui::FrameAnimation::valueForProgress(platform::ui::AnimationCurve::EaseInOut, p);
        titleBackgroundMix_ = v;
        bannerAlpha_ = v;
        movementConstant_ = movementStart_ + (movementTarget_ - movementStart_) * v;
        bindDisplay();
    });
    std::weak_ptr<bool> alive = alive_;
    bannerAnimation_->setCompletionHandler([this, alive, generation] {
        if (!alive.lock()) return;
        platform::DispatchQueue::main().asyncAfter(
            std::chrono::duration_cast<platform::Clock::duration>(std::chrono::duration<double>(kBannerHoldSeconds)),
            [this, alive, generation] {
                if (alive.lock()) bannerShown(generation);
            });
    });
    const std::string keptTitle = title;
    bannerAnimation_->startAnimation();
    // Remembered for the end of this banner.
    bannerTitle_ = keptTitle;
}

void PZTimerWindowController::bannerShown(std::uint64_t generation) {
    if (generation != bannerGeneration_) return;
    const std::int32_t type = warningType_;
    bannerAnimation_ = std::make_unique<platform::ui::FrameAnimation>(kBannerStepSeconds, platform::ui::AnimationCurve::EaseInOut);
    bannerAnimation_->setFrameRate(kBannerFrameRate);
    bannerAnimation_->setProgressHandler([this](double p) {
        // The content fades in the first quarter second while the banner moves up its own height.
        contentAlpha_ = std::max(0.0, 1 - p * kBannerStepSeconds / kContentFadeSeconds);
        bannerLift_ = platform::ui::FrameAnimation::valueForProgress(platform::ui::AnimationCurve::EaseInOut, p);
        bindDisplay();
    });
    std::weak_ptr<bool> alive = alive_;
    const std::string title = bannerTitle_;
    bannerAnimation_->setCompletionHandler([this, alive, generation, type, title] {
        if (alive.lock()) bannerGone(generation, type, title);
    });
    bannerAnimation_->startAnimation();
}

void PZTimerWindowController::bannerGone(std::uint64_t generation, std::int32_t type, const std::string& title) {
    if (generation != bannerGeneration_) return;
    contentAlpha_ = 1;
    bannerAlpha_ = 0;
    bannerLift_ = 0;
    if (type == kWarningTimerAlert) timerWindowTitleWarnMessage_ = title;
    if (type == kWarningClockAlert) {
        titleWarningType_ = kWarningNone;
        useNormalDisplay();
    }
    updateBatteryImage();
    warningType_ = kWarningNone;
    bindDisplay();
    processQueuedTimerAlerts();
}

void PZTimerWindowController::useNormalDisplay() {
    showingWarning_ = false;
    titleWarningType_ = kWarningNone;
    timerWindowTitleWarnMessage_.clear();
    cancelImage_ = "timer-icon-mini-close-white";
    swapImage_ = "timer-icon-mini-swapscreen-white";
    selectfullScreenIcon();
    fontColor_ = platform::Color::rgba(1, 1, 1, 1);
    titleBackgroundMix_ = 0;
    if (warningType_ == kWarningNone) bannerAlpha_ = 0;
    bindDisplay();
}

double PZTimerWindowController::titleBackgroundAlpha() const { return titleBackgroundMix_; }

// --- Battery ---

void PZTimerWindowController::updateBatteryImage() {
    auto device = lastUsedDevice();
    if (!device || device->connectState() != 1) {
        smallBatteryImage_.clear();
        bindDisplay();
        return;
    }
    const bool warningLook = showingWarning_;
    if (device->isCharging()) {
        batteryLevelString_ = timerLocalized("Charging");
        smallBatteryImage_ = warningLook ? "battery-charge" : "battery-charge-white";
        bindDisplay();
        return;
    }
    const std::int64_t level = device->batteryPercentage();
    batteryLevelString_ = std::to_string(level) + "%";
    const std::uint32_t model = device->modelId();
    if (model == kLumenorModel) {
        // The gauge shows the band the level lies in; the text is the level itself.
        const char* name = level > 75   ? "battery-full"
                           : level > 50 ? "battery-half-full"
                           : level > 25 ? "battery-half"
                           : level > 5  ? "battery-low-battery"
                                        : "battery-no-battery";
        smallBatteryImage_ = warningLook ? name : std::string(name) + "-white";
    } else if (model == kCorvexModel) {
        // Below its lowest band the gauge is empty; the text still gives the level, as for the
        // first model.
        const char* name = level >= 90 ? "Battery4Quillon" : level >= 50 ? "Battery3Quillon" : level >= 20 ? "Battery2Quillon" : nullptr;
        if (name)
            smallBatteryImage_ = std::string(name) + (warningLook ? "-black" : "-white");
        else
            smallBatteryImage_ = warningLook ? "battery-no-battery" : "battery-no-battery-white";
    } else {
        smallBatteryImage_.clear();
    }
    bindDisplay();
}

void PZTimerWindowController::updateBatteryLevel() {
    auto device = lastUsedDevice();
    // The window tells of the remote it shows: a warning about another one ends with the change.
    if (batteryWarningRaised_ && batteryWarningDevice_.lock() != device) {
        batteryWarningRaised_ = false;
        dropBatteryWarning();
    }
    updateBatteryImage();
    if (!windowVisible_) return;
    const bool low = device && device->connectState() == 1 && batteryLow(*device);
    if (low) {
        // One warning per low period: falling further (5 % to 3 %) does not warn again.
        if (!batteryWarningRaised_) {
            batteryWarningRaised_ = true;
            batteryWarningDevice_ = device;
            showWarningWithTitleWarnMessage(timerLocalized("BATTERY IS LOW"), "", kWarningBattery);
        }
    } else {
        batteryWarningRaised_ = false;
        if (titleWarningType_ == kWarningBattery) {
            useNormalDisplay();
            // The gauge goes back to the normal look's colour with the title bar.
            updateBatteryImage();
        }
    }
}

void PZTimerWindowController::dropBatteryWarning() {
    std::erase_if(warningRequestsQueue_, [](const platform::Value::Dictionary& r) {
        return r.at(kWarningRequestMessageKey).integerValue() == kWarningBattery;
    });
    if (warningType_ == kWarningBattery) {
        ++bannerGeneration_;
        bannerAnimation_.reset();
        contentAlpha_ = 1;
        bannerAlpha_ = 0;
        bannerLift_ = 0;
        warningType_ = kWarningNone;
    }
    if (titleWarningType_ == kWarningBattery) useNormalDisplay();
    bindDisplay();
    if (warningType_ == kWarningNone) processQueuedTimerAlerts();
}

void PZTimerWindowController::watchRemotes() {
    std::erase_if(watchedRemotes_, [](const WatchedRemote& w) { return w.device.expired(); });
    auto registry = PZDeviceUIRep::existingInstance();
    if (!registry) return;
    std::vector<std::shared_ptr<PZDevice>> remotes = registry->deviceArray();
    if (auto last = registry->lastUsedDevice()) remotes.push_back(last);
    for (const auto& device : remotes) {
        if (std::any_of(watchedRemotes_.begin(), watchedRemotes_.end(),
                        [&](const WatchedRemote& w) { return w.device.lock() == device; }))
            continue;
        std::weak_ptr<bool> alive = alive_;
        // The level, the low flag (which charging clears) and the connection: a remote that
        // connects with a low level counts as one that becomes low.
        auto tokens = device->addObserver(
            this, std::vector<std::string>{batteryPercentageKey, deviceLowBatteryKey, connectStateKey}, 0,
            [this, alive](const std::string&, const platform::KeyValueChange&) {
                if (alive.lock()) checkBatteryLevel();
            });
        watchedRemotes_.push_back({device, std::move(tokens), false});
    }
}

bool PZTimerWindowController::batteryNoticeRaised(const PZDevice& device) const {
    return std::any_of(watchedRemotes_.begin(), watchedRemotes_.end(), [&](const WatchedRemote& w) {
        return w.noticeRaised && w.device.lock().get() == &device;
    });
}

void PZTimerWindowController::checkBatteryLevel() {
    watchRemotes();
    const auto shown = lastUsedDevice();
    for (auto& watched : watchedRemotes_) {
        auto device = watched.device.lock();
        if (!device) continue;
        if (device->connectState() != 1 || !batteryLow(*device)) {
            watched.noticeRaised = false;
            continue;
        }
        if (watched.noticeRaised || (windowVisible_ && device == shown)) continue;
        watched.noticeRaised = true;
        std::weak_ptr<bool> alive = alive_;
        std::weak_ptr<PZDevice> weakDevice = device;
        platform::DispatchQueue::main().asyncAfter(std::chrono::seconds(1), [this, alive, weakDevice] {
            auto remote = weakDevice.lock();
            if (alive.lock() && remote && remote->connectState() == 1) raiseLowBatteryNotice(remote);
        });
    }
}

void PZTimerWindowController::raiseLowBatteryNotice(const std::shared_ptr<PZDevice>& device) {
    std::string text = timerLocalized("We recommend you charge LUMENOR");
    if (device->modelId() == kCorvexModel) {
        text = timerLocalized("Corvex_LOWBATTERY_BODYTEXT", "The laser has been disabled to\nsave power on your Corvex");
        if (device->color() == 2 || device->color() == 3) {
            const std::string name = device->deviceName();
            for (std::size_t at = text.find("Corvex"); at != std::string::npos; at = text.find("Corvex", at + name.size()))
                text.replace(at, 6, name);
        }
    }
    // Two remotes of one model: the one that is low is named as the menu numbers it ("LUMENOR 2").
    if (auto registry = PZDeviceUIRep::existingInstance()) {
        const std::string name = device->deviceName(), menuName = registry->menuNameForDevice(*device);
        if (menuName.size() > name.size() && menuName.compare(0, name.size(), name) == 0)
            for (const std::string model : {"LUMENOR", "Corvexs", "Corvex"})
                if (const auto at = text.rfind(model); at != std::string::npos) {
                    text.insert(at + model.size(), menuName.substr(name.size()));
                    break;
                }
    }
    auto notice = PZUserNotification::notificationWithMessageText(timerLocalized("LOW BATTERY"), text, "OK", "",
                                                                  [](int) {});
    notice->setTimeoutTime(30);
    notice->setShowWhenPresenting(true);
    PZUserNotificationCenter::sharedInstance().submitNotification(notice);
}
