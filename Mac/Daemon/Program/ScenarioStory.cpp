#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "Devices/PZDeviceIdentification.h"
#include "Devices/ZRDaemonAPI.h"
#include "Devices/ZRDaemonNotification.h"
#include "Devices/ZRDeviceInfo.h"
#include "PFPresenterFeatureController.h"
#include "Program/ScenarioParts.h"
#include "UI/PZTimerWindowController.h"
#include "Updates/PZDFUWindowController.h"
#include "Updates/PZUpdate.h"
#include "platform/core/Dispatch.h"
#include "platform/desktop/Events.h"

namespace scenario {

namespace desktop = platform::desktop;

std::string keyName(std::uint16_t virtualKey) {
    switch (virtualKey) {
        case 123:
            return "Left Arrow";
        case 124:
            return "Right Arrow";
        case 125:
            return "Down Arrow";
        case 126:
            return "Up Arrow";
        case 53:
            return "Escape";
        case 49:
            return "Space";
        default:
            break;
    }
    // Letters and digits by their place on the keyboard.
    static constexpr const char* kCharacters[] = {
        "A", "S", "D", "F", "H", "G", "Z", "X", "C", "V", nullptr, "B", "Q", "W", "E", "R", "Y", "T",
        "1", "2", "3", "4", "6", "5", nullptr, "9", "7", nullptr, "8", "0", nullptr, "O", "U", nullptr,
        "I", "P", nullptr, "L", "J", nullptr, "K", nullptr, nullptr, nullptr, nullptr, "N", "M"};
    if (virtualKey < std::size(kCharacters) && kCharacters[virtualKey]) return kCharacters[virtualKey];
    return "key " + std::to_string(virtualKey);
}

std::string keyName(const platform::desktop::Event& key) {
    namespace flag = platform::desktop::EventFlag;
    std::string held;
    for (const auto& [mask, name] : {std::pair{flag::Control, "Control-"}, std::pair{flag::Option, "Option-"},
                                     std::pair{flag::Shift, "Shift-"}, std::pair{flag::Command, "Command-"}})
        if (key.flags & mask) held += name;
    return held + keyName(key.virtualKey);
}

std::string describe(const ZRDaemonDeviceNotification& note, bool withBattery) {
    const std::string model =
        World::remoteNameAt(note.deviceAddress)
            .value_or(PZDeviceIdentification::deviceNameForPid(note.productId).value_or("remote"));
    switch (note.notificationType) {
        case ZRDaemonNotifNewDeviceArrived: {
            std::string battery;
            // The record of this remote: two of one model share their product id.
            ZRDaemonAPI::Record info;
            if (withBattery)
                for (const auto& record : ZRDaemonAPI::instance().getDeviceInfoList())
                    if (record->deviceAddress() == note.deviceAddress) info = record;
            if (withBattery && !info) info = ZRDaemonAPI::instance().getDeviceInfoByPid(note.productId);
            if (info)
                if (info->batteryState() && info->batteryState()->chargeAsPercent() >= 0)
                    battery = ", battery " + std::to_string(info->batteryState()->chargeAsPercent()) + "%";
            return model + " connected" + battery;
        }
        case ZRDaemonNotifDeviceRemoved:
            return model + " removed";
        case ZRDaemonNotifBatteryStateChanged:
            return model + " reported its battery";
        case ZRDaemonPresenterNextKeyDown:
            return model + ": next pressed";
        case ZRDaemonPresenterNextKeyUp:
            return model + ": next released";
        case ZRDaemonPresenterBackKeyDown:
            return model + ": back pressed";
        case ZRDaemonPresenterBackKeyUp:
            return model + ": back released";
        case ZRDaemonPresenterNextKeyLongPressDown:
            return model + ": next held long";
        case ZRDaemonPresenterNextKeyLongPressUp:
            return model + ": next released after a long press";
        case ZRDaemonPresenterBackKeyLongPressDown:
            return model + ": back held long";
        case ZRDaemonPresenterBackKeyLongPressUp:
            return model + ": back released after a long press";
        case ZRDaemonPresenterPointKeyDown:
            return model + ": pointer button held";
        case ZRDaemonPresenterPointKeyUp:
            return model + ": pointer button released";
        default:
            return {};
    }
}

void Story::printNewKeys() {
    // Collected first: the slide show turns outside the log's visit.
    struct Key {
        std::uint16_t virtualKey;
        std::string name;
        bool down;
    };
    std::vector<Key> keys;
    desktop::visitEventLog(
        [&](const desktop::LoggedOutput& e) {
            lastSequence_ = e.sequence;
            if (e.family != desktop::LogFamily::KeyboardEvent) return;
            if (e.event.type != desktop::EventType::KeyDown && e.event.type != desktop::EventType::KeyUp)
                return;
            keys.push_back(
                {e.event.virtualKey, keyName(e.event), e.event.type == desktop::EventType::KeyDown});
        },
        lastSequence_);
    for (const auto& [key, name, down] : keys) {
        std::printf("  the computer got %s %s\n", name.c_str(), down ? "pressed" : "released");
        if (down && key == 124) world_.turnSlide(1);
        if (down && key == 123) world_.turnSlide(-1);
    }
    std::fflush(stdout);
}

std::optional<Story::EffectView> Story::effectOnScreen() {
    auto& effects = PFPresenterFeatureController::instance();
    const char* name = effects.vignetteController()    ? "highlight"
                       : effects.magnifierController() ? "magnify"
                       : effects.laserController()     ? "laser"
                       : effects.focusController()     ? kFocusScreen
                                                       : nullptr;
    if (!name) return std::nullopt;
    // The focus screen covers the audience's screen: it has no place of its own.
    if (name == kFocusScreen) return EffectView{name, false, 0, 0};
    const auto at = effects.highlightLocation();
    return EffectView{name, effects.frozenFeature(), std::lround(at.x), std::lround(at.y)};
}

void Story::tellEffect(bool stopping) {
    const auto now = effectOnScreen();
    const bool same = now && effect_ && now->name == effect_->name;
    const auto where = [](const EffectView& e) {
        return "(" + std::to_string(e.x) + ", " + std::to_string(e.y) + ")";
    };
    if (effect_ && !same) {
        std::printf("  the %s stopped\n", effect_->name.c_str());
        record_.note(effect_->name == kFocusScreen ? effect_->name + " hidden"
                                                   : "effect " + effect_->name + " hidden");
    }
    // A new effect's first picture waits for the display's word on where the pointer is (another
    // program may have warped it), which may move the effect: it is told where that picture has it,
    // looked at again shortly rather than waited for. At its stop it is told as it stands.
    if (now && !same && now->name != kFocusScreen && !stopping &&
        PFPresenterFeatureController::instance().startAwaitsPointer()) {
        effect_.reset();
        if (!std::exchange(lookDue_, true))
            platform::DispatchQueue::main().asyncAfter(kPointerLook, [this] {
                lookDue_ = false;
                tellEffect();
            });
        return;
    }
    if (now && !same && now->name == kFocusScreen) {
        std::printf("  the %s is shown\n", now->name.c_str());
        record_.note(now->name + " shown");
    } else if (now && !same) {
        std::printf("  the %s is shown at %s\n", now->name.c_str(), where(*now).c_str());
        record_.note("effect " + now->name + " shown at " + where(*now));
    } else if (same && (now->x != effect_->x || now->y != effect_->y)) {
        std::printf("  the %s moved to %s\n", now->name.c_str(), where(*now).c_str());
        record_.note("effect " + now->name + " moved to " + where(*now));
    }
    // Also for an effect first seen frozen (its press and release came between two looks).
    if (now && now->frozen && !(same && effect_->frozen))
        std::printf("  the %s stays on the screen, frozen\n", now->name.c_str());
    effect_ = now;
    std::fflush(stdout);
}

// On a busy machine the reports may still be arriving while the screen is drawn.
void Story::tellEffectOnceStill(int looks) {
    tellEffectOnceStill(std::nullopt, looks);
}

void Story::tellEffectOnceStill(std::optional<EffectView> before, int looks) {
    const auto now = effectOnScreen();
    const bool still =
        !now || (before && before->name == now->name && before->x == now->x && before->y == now->y);
    if (still || looks <= 0) return tellEffect();
    platform::DispatchQueue::main().asyncAfter(std::chrono::milliseconds(200),
                                               [this, now, looks] { tellEffectOnceStill(now, looks - 1); });
}

void Story::onDeviceNotification(const platform::DistributedNotification& n) {
    auto parsed = ZRParseDaemonDeviceNotification(n);
    if (!parsed) return;
    // The remote reports a held button as its long press: the short press's end that comes with it is
    // no release (the button is still down), so only the end of the long press is told as one.
    const auto type = parsed->notificationType;
    const bool next = type == ZRDaemonPresenterNextKeyLongPressDown || type == ZRDaemonPresenterNextKeyUp ||
                      type == ZRDaemonPresenterNextKeyLongPressUp;
    const std::pair<std::string, bool> button{std::to_string(parsed->productId) + " " + parsed->deviceAddress,
                                              next};
    if (type == ZRDaemonPresenterNextKeyLongPressDown || type == ZRDaemonPresenterBackKeyLongPressDown)
        heldLong_.insert(button);
    if (type == ZRDaemonPresenterNextKeyLongPressUp || type == ZRDaemonPresenterBackKeyLongPressUp)
        heldLong_.erase(button);
    if ((type == ZRDaemonPresenterNextKeyUp || type == ZRDaemonPresenterBackKeyUp) && heldLong_.count(button))
        return;
    const std::string text = describe(*parsed, true);
    if (text.empty()) return;
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    record_.note(text);
}

void OwnPosts::posted(const platform::DistributedNotification& n) {
    if (n.name != kZRDaemonDeviceNotification) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (waiting_.size() >= kMaxWaiting) waiting_.pop_front();
    waiting_.push_back(n);
}

bool OwnPosts::takeBack(const platform::DistributedNotification& n) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = std::find(waiting_.begin(), waiting_.end(), n);
    if (it == waiting_.end()) return false;
    waiting_.erase(it);
    return true;
}

void Story::onForeignDeviceNotification(const platform::DistributedNotification& n) {
    auto parsed = ZRParseDaemonDeviceNotification(n);
    if (!parsed || ++foreignNotifications_ > kForeignTold + 1) return;
    if (foreignNotifications_ > kForeignTold) {
        std::printf("Another process posts more device notifications: they are not told\n");
    } else {
        // Without the battery: the daemon is not asked about a device another process names.
        const std::string text = describe(*parsed, false);
        if (text.empty()) return;
        std::printf("Another process posted: %s\n", text.c_str());
        record_.note("another process posted " + text);
    }
    std::fflush(stdout);
}

namespace {
// "14:58 left", or "overtime 0:03" from zero down.
std::string countdownText(std::int64_t remaining) {
    const std::int64_t s = remaining < 0 ? -remaining : remaining;
    char text[48];
    std::snprintf(text, sizeof text, remaining > 0 ? "%lld:%02lld left" : "overtime %lld:%02lld",
                  static_cast<long long>(s / 60), static_cast<long long>(s % 60));
    return text;
}
}  // namespace

void Story::tellTimer() {
    if (!PZTimerWindowController::exists()) return;
    auto& timer = PZTimerWindowController::sharedInstance();
    if (timerToldRunning_ || timer.state() != PZTimerWindowController::kStateRunning) return;
    timerToldRunning_ = true;
    std::printf("The timer window counts down %s: %s\n", timer.menuText().c_str(), countdownText(timer.remaining()).c_str());
    std::fflush(stdout);
    // At the press that started it, which may have come before detection knew of the slide show.
    record_.noteAt(timer.countdownStart().value_or(platform::clock().now()),
                   "timer started " + timer.timeText());
}

namespace {
// A presenter control as the story names it.
std::string controlName(std::int64_t control) {
    switch (control) {
        case 0xD8:
            return "the pointer button";
        case 0xD9:
            return "next";
        case 0xDA:
            return "next held long";
        case 0xDB:
            return "back";
        case 0xDC:
            return "back held long";
        default:
            return "control " + std::to_string(control);
    }
}
}  // namespace

void Story::tellRefusedPress(std::int64_t control, std::int64_t heldControl) {
    const std::string what = controlName(control), held = controlName(heldControl);
    std::printf("  the press of %s is refused: %s holds its action\n", what.c_str(), held.c_str());
    std::fflush(stdout);
    record_.note("press refused: " + what + " while " + held + " is held");
}

void Story::tellTimerAlert(const std::string& alert, bool vibrated) {
    std::printf("The timer alerts: %s%s\n", alert.c_str(), vibrated ? ", and the remote vibrates" : "");
    std::fflush(stdout);
    record_.note("timer alert " + alert + (vibrated ? ", remote vibrated" : ""));
}

void Story::onPresentation(bool started) {
    if (!started && timerToldRunning_ && PZTimerWindowController::exists()) {
        timerToldRunning_ = false;
        const auto remaining = PZTimerWindowController::sharedInstance().remaining();
        std::printf("The timer window showed %s\n", countdownText(remaining).c_str());
        record_.note("timer ended " + countdownText(remaining));
    }
    std::string text = started ? "Presentation detected: " + world_.frontName() + " plays its slide show"
                               : std::string("The presentation ended");
    if (started && world_.hasSlideShow()) text += " (" + world_.slidePosition() + ")";
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    record_.note(started ? "presentation detected" : "presentation ended");
}

void Story::tellUpdate() {
    auto& update = PZUpdate::sharedInstance();
    const auto* window = update.updateWindowController();
    std::string face;
    if (window && window->visible) {
        if (window->stack == std::vector<std::string>{"updating"}) {
            face = window->titleString + (window->checkmarkShown ? ", with its check mark" : "");
            if (!window->hideUpdateCloseButton) face += " [" + window->blackString + "]";
        } else {
            face = window->noticeTitle;
            if (!window->noticeText.empty()) face += ": " + window->noticeText;
            // As read on the screen: one line, the link's marks left out.
            std::replace(face.begin(), face.end(), '\n', ' ');
            if (window->noticeTextHasLink) face.erase(std::remove(face.begin(), face.end(), '|'), face.end());
            for (const auto& item : window->stack)
                if (item == "accept" || item == "close")
                    face += " [" + (item == "accept" ? window->yellowString : window->blackString) + "]";
        }
    }
    if (face != updateFace_) {
        if (!face.empty())
            std::printf("Update window: %s\n", face.c_str());
        else if (!updateFace_.empty())
            std::printf("Update window closed\n");
        updateFace_ = face;
    }
    if (window && window->isUpdating()) {
        const int quarter = std::atoi(window->percentageDone.c_str()) / 25;
        if (quarter != updateQuarter_) {
            std::printf("Firmware transfer: %d %%\n", quarter * 25);
            updateQuarter_ = quarter;
        }
    } else {
        updateQuarter_ = -1;
    }
    const bool running = update.updateInProgress();
    if (updateRunning_ && !running) {
        std::printf("Update run over\n");
        for (const auto& remote : world_.remotes()) {
            // What the bootloader took, with a hash of its bytes (FNV-1a, 32 bits) to hold against the image.
            const auto blocks = remote->dfu().blocks();
            if (!blocks.empty()) {
                std::uint32_t hash = 2166136261u;
                std::size_t bytes = 0;
                for (const auto& block : blocks)
                    for (const auto b : block) {
                        hash = (hash ^ static_cast<std::uint8_t>(b)) * 16777619u;
                        ++bytes;
                    }
                std::printf("Its bootloader took %zu blocks, %zu bytes, hash %08x\n", blocks.size(), bytes,
                            static_cast<unsigned>(hash));
            }
            for (const auto& entity : remote->firmwareInfo().entities())
                if (entity.type == 0 && entity.active)
                    std::printf("The %s runs firmware %s %x.%02x build %04x\n",
                                remote->kind() == sim::RemoteKind::Corvex ? "Corvex" : "Lumenor",
                                entity.prefix.c_str(), entity.version >> 8, entity.version & 0xFF, entity.build);
        }
    }
    updateRunning_ = running;
    std::fflush(stdout);
}

}  // namespace scenario
