#include "Actions/ZRSystemActions.h"

#include "Actions/ZRActionRegistry.h"

ZRSystemActionsInclusion::ZRSystemActionsInclusion() = default;

platform::Value ZRKeystrokeAction::defaultAssignmentDataForTask(std::int32_t) {
    return platform::Value::Dictionary{
        {"name", "keystroke"}, {"modifiers", platform::Value::Array{}}, {"keystroke", 0}};
}

platform::Value ZRModifiersAction::defaultAssignmentDataForTask(std::int32_t) {
    return platform::Value::Dictionary{{"name", "modifiers"}, {"modifiers", platform::Value::Array{}}};
}

namespace {
const RegisterAction registrations[] = {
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
