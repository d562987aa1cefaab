#include "Actions/ZRSystemActions.h"

#include <chrono>
#include <string>

#include "Actions/AppleScriptRunner.h"
#include "Actions/IOHIDSystemUtils.h"
#include "Actions/ZRActionRegistry.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "platform/core/Clock.h"
#include "platform/core/Paths.h"
#include "platform/core/Process.h"
#include "platform/desktop/Desktop.h"
#include "platform/desktop/Events.h"

using platform::Value;
namespace desktop = platform::desktop;

ZRSystemActionsInclusion::ZRSystemActionsInclusion() = default;

std::function<Value(ZROrlentaDevice*)>& ZRActionEnvironment::settingsForDevice() {
    static std::function<Value(ZROrlentaDevice*)> lookup = [](ZROrlentaDevice*) { return Value(); };
    return lookup;
}
std::function<void()>& ZRActionEnvironment::suspendDevioRunloopEvents() {
    static std::function<void()> f = [] {};
    return f;
}
std::function<void()>& ZRActionEnvironment::resumeDevioRunloopEvents() {
    static std::function<void()> f = [] {};
    return f;
}

namespace {

constexpr std::uint8_t kAuxSoundUp = 0, kAuxSoundDown = 1, kAuxMute = 7, kAuxPlay = 16, kAuxNext = 17,
                       kAuxPrevious = 18;
constexpr std::int32_t kHoldNextControl = 0xDA, kHoldBackControl = 0xDC;

// Down and up of a virtual key at the session tap, no source, no delay.
void pressVirtualKey(std::uint16_t virtualKey) {
    desktop::postEvent(desktop::EventTap::Session, desktop::createKeyboardEvent(desktop::SourceKind::None, virtualKey, true));
    desktop::postEvent(desktop::EventTap::Session, desktop::createKeyboardEvent(desktop::SourceKind::None, virtualKey, false));
}

}  // namespace

void ZRVolumeControl::executeAction(bool up) { IOHIDSystemUtils::postAuxKey(up ? kAuxSoundUp : kAuxSoundDown); }
void ZRPreviousNextControl::executeAction(bool next) { IOHIDSystemUtils::postAuxKey(next ? kAuxNext : kAuxPrevious); }
void ZRBrightnessControl::executeAction(bool up) { pressVirtualKey(up ? 113 : 107); }
void ZRBrowserNavigationBase::executeAction(bool) {}

void ZRVolumeControlUpAction::executeAction(const Value&, ZROrlentaDevice*, std::int32_t) { ZRVolumeControl::executeAction(true); }
void ZRVolumeControlDownAction::executeAction(const Value&, ZROrlentaDevice*, std::int32_t) { ZRVolumeControl::executeAction(false); }
void ZRMuteAction::executeAction(const Value&, ZROrlentaDevice*, std::int32_t) { IOHIDSystemUtils::postAuxKey(kAuxMute); }
void ZRPlayPauseAction::executeAction(const Value&, ZROrlentaDevice*, std::int32_t) { IOHIDSystemUtils::postAuxKey(kAuxPlay); }
void ZRPreviousNextControlUpAction::executeAction(const Value&, ZROrlentaDevice*, std::int32_t) { ZRPreviousNextControl::executeAction(true); }
void ZRPreviousNextControlDownAction::executeAction(const Value&, ZROrlentaDevice*, std::int32_t) { ZRPreviousNextControl::executeAction(false); }
void ZRBrightnessControlUpAction::executeAction(const Value&, ZROrlentaDevice*, std::int32_t) { ZRBrightnessControl::executeAction(true); }
void ZRBrightnessControlDownAction::executeAction(const Value&, ZROrlentaDevice*, std::int32_t) { ZRBrightnessControl::executeAction(false); }
void ZRDashboardAction::executeAction(const Value&, ZROrlentaDevice*, std::int32_t) { pressVirtualKey(130); }
void ZRLumenorWindowAction::executeAction(const Value&, ZROrlentaDevice*, std::int32_t) { desktop::workspaceShowSearchResults(""); }
void ZRBrowserBackAction::executeAction(const Value&, ZROrlentaDevice*, std::int32_t) { ZRBrowserNavigationBase::executeAction(true); }
void ZRBrowserForwardAction::executeAction(const Value&, ZROrlentaDevice*, std::int32_t) { ZRBrowserNavigationBase::executeAction(false); }
void ZRShowDesktopAction::executeAction(const Value&, ZROrlentaDevice*, std::int32_t) {}
void ZRLaunchPadAction::executeAction(const Value&, ZROrlentaDevice*, std::int32_t) {}
void ZRMissionControlAction::executeAction(const Value&, ZROrlentaDevice*, std::int32_t) {}
void ZRAppExposeAction::executeAction(const Value&, ZROrlentaDevice*, std::int32_t) {}
void ZRSmartZoomAction::executeAction(const Value&, ZROrlentaDevice*, std::int32_t) {}
void ZRLookupAction::executeAction(const Value&, ZROrlentaDevice*, std::int32_t) {}
void ZRPreviousDesktopAction::executeAction(const Value&, ZROrlentaDevice*, std::int32_t) {}
void ZRNextDesktopAction::executeAction(const Value&, ZROrlentaDevice*, std::int32_t) {}

void ZRLockScreenAction::executeAction(const Value&, ZROrlentaDevice*, std::int32_t) {
    // Started and forgotten: the child is reaped on its own; a missing tool does nothing.
    platform::Process tool(
        platform::hostPath("/System/Library/CoreServices/Menu Extras/User.menu/Contents/Resources/CGSession"),
        {"-suspend"});
    tool.launch();
}

void ZRInputSourceCycleAction::executeAction(const Value&, ZROrlentaDevice*, std::int32_t) {
    const std::string current = desktop::currentInputSource();
    const auto sources = desktop::inputSources();
    std::vector<desktop::InputSource> candidates;
    for (bool layout : {true, false})
        for (const auto& s : sources)
            if (s.keyboardCategory && s.layout == layout && s.selectCapable && s.enabled &&
                !s.localizedName.empty() && s.localizedName.rfind("com.apple.inputmethod", 0) != 0)
                candidates.push_back(s);
    if (candidates.empty()) return;
    std::size_t position = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (candidates[i].identifier == current) position = i;
    desktop::selectInputSource(candidates[(position + 1) % candidates.size()].identifier);
}

Value ZRKeystrokeAction::defaultAssignmentDataForTask(std::int32_t) {
    return Value::Dictionary{{"name", "keystroke"}, {"modifiers", Value::Array{}}, {"keystroke", 0}};
}

void ZRKeystrokeAction::executeActionKeyPress(const Value&, ZROrlentaDevice* device, bool pressed,
                                              std::int32_t controlId) {
    if (pressed) ctrlID_ = controlId;
    const Value settings = ZRActionEnvironment::settingsForDevice()(device);
    const char* keyKey;
    const char* modifiersKey;
    if (controlId == kHoldBackControl) {
        keyKey = kHoldBackKeystrokeKey;
        modifiersKey = kHoldBackKeystrokeModifiersKey;
    } else if (controlId == kHoldNextControl) {
        keyKey = kHoldNextKeystrokeKey;
        modifiersKey = kHoldNextKeystrokeModifiersKey;
    } else {
        return;
    }
    const Value* key = settings.find(keyKey);
    if (!key || key->isNull()) return;
    const std::int64_t keyCode = key->isNumber() ? key->integerValue() : 0;
    const Value* found = settings.find(modifiersKey);
    const Value modifiers = found ? *found : Value();
    // The whole keystroke goes at the press: modifiers and key down, 50 ms, key up, modifiers up.
    if (!pressed) return;
    const auto usage = static_cast<std::uint8_t>(keyCode & 0xFF);
    IOHIDSystemUtils::HIDPostHIDKey(usage, modifiers, false, false);
    platform::clock().sleepFor(std::chrono::milliseconds(50));
    if (keyCode != 0) IOHIDSystemUtils::HIDPostHIDKey(usage, Value(), true, false);
    IOHIDSystemUtils::HIDPostHIDKey(0, modifiers, true, false);
}

Value ZRModifiersAction::defaultAssignmentDataForTask(std::int32_t) {
    return Value::Dictionary{{"name", "modifiers"}, {"modifiers", Value::Array{}}};
}

void ZRModifiersAction::executeActionKeyPress(const Value& data, ZROrlentaDevice*, bool pressed,
                                              std::int32_t controlId) {
    if (pressed) ctrlID_ = controlId;
    // A release comes without data and keeps the modifiers of the press.
    if (!data.isNull()) {
        const Value* m = data.find("modifiers");
        modifiers_ = m ? *m : Value();
    }
    ZRActionEnvironment::suspendDevioRunloopEvents()();
    AppleScriptRunner::PostModifiers(modifiers_, pressed ? 0 : 1);
    ZRActionEnvironment::resumeDevioRunloopEvents()();
}

namespace {
const RegisterAction systemRegistrations[] = {
    {actionClass<ZRDashboardAction>(), -100},
    {actionClass<ZRVolumeControlUpAction>(), 1},
    {actionClass<ZRVolumeControlDownAction>(), 2},
    {actionClass<ZRMuteAction>(), 3},
    {actionClass<ZRPlayPauseAction>(), 4},
    {actionClass<ZRPreviousNextControlUpAction>(), 5},
    {actionClass<ZRPreviousNextControlDownAction>(), 6},
    {actionClass<ZRLumenorWindowAction>(), 45},
    {actionClass<ZRBrowserBackAction>(), 59},
    {actionClass<ZRBrowserForwardAction>(), 61},
    {actionClass<ZRShowDesktopAction>(), 67},
    {actionClass<ZRLockScreenAction>(), 68},
    {actionClass<ZRKeystrokeAction>(), 73},
    {actionClass<ZRLaunchPadAction>(), 110},
    {actionClass<ZRBrightnessControlDownAction>(), 111},
    {actionClass<ZRBrightnessControlUpAction>(), 112},
    {actionClass<ZRMissionControlAction>(), 150},
    {actionClass<ZRLaunchPadAction>(), 151},
    {actionClass<ZRBrowserBackAction>(), 153},
    {actionClass<ZRInputSourceCycleAction>(), 154},
    {actionClass<ZRAppExposeAction>(), 158},
    {actionClass<ZRSmartZoomAction>(), 159},
    {actionClass<ZRLookupAction>(), 160},
    {actionClass<ZRPreviousDesktopAction>(), 602},
    {actionClass<ZRNextDesktopAction>(), 603},
    {actionClass<ZRModifiersAction>(), 604},
};
}  // namespace
