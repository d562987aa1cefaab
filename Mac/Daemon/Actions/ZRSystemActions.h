#pragma once

#include "Actions/ZRActionStubs.h"

// Keyboard, media and system actions. Their effects are not built yet; the classes answer the
// protocol as registered and log their calls.

ZR_STATELESS_ACTION_STUB(ZRDashboardAction)
ZR_REPEATING_ACTION_STUB(ZRVolumeControlUpAction)
ZR_REPEATING_ACTION_STUB(ZRVolumeControlDownAction)
ZR_STATELESS_ACTION_STUB(ZRMuteAction)
ZR_STATELESS_ACTION_STUB(ZRPlayPauseAction)
ZR_STATELESS_ACTION_STUB(ZRPreviousNextControlUpAction)
ZR_STATELESS_ACTION_STUB(ZRPreviousNextControlDownAction)
ZR_STATELESS_ACTION_STUB(ZRLumenorWindowAction)
ZR_STATELESS_ACTION_STUB(ZRBrowserBackAction)
ZR_STATELESS_ACTION_STUB(ZRBrowserForwardAction)
ZR_STATELESS_ACTION_STUB(ZRShowDesktopAction)
ZR_STATELESS_ACTION_STUB(ZRLockScreenAction)
ZR_STATELESS_ACTION_STUB(ZRLaunchPadAction)
ZR_REPEATING_ACTION_STUB(ZRBrightnessControlDownAction)
ZR_REPEATING_ACTION_STUB(ZRBrightnessControlUpAction)
ZR_STATELESS_ACTION_STUB(ZRMissionControlAction)
ZR_STATELESS_ACTION_STUB(ZRInputSourceCycleAction)
ZR_STATELESS_ACTION_STUB(ZRAppExposeAction)
ZR_STATELESS_ACTION_STUB(ZRSmartZoomAction)
ZR_STATELESS_ACTION_STUB(ZRLookupAction)
ZR_STATELESS_ACTION_STUB(ZRPreviousDesktopAction)
ZR_STATELESS_ACTION_STUB(ZRNextDesktopAction)

ZR_DEFAULT_DATA_ACTION_STUB(ZRKeystrokeAction, ZRStatefulActionStub)

ZR_DEFAULT_DATA_ACTION_STUB(ZRModifiersAction, ZRStatefulActionStub)

// Keeps this unit, with its registrations, in every program that includes the header.
struct ZRSystemActionsInclusion {
    ZRSystemActionsInclusion();
};
static ZRSystemActionsInclusion kZRSystemActionsInclusion;
