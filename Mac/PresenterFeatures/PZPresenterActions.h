#pragma once

#include "Actions/ZRActionStubs.h"

// The presenter actions that buttons are bound to. The effects behind them are not built yet; the
// classes answer the action protocol as registered and log their calls.

ZR_STATELESS_ACTION_STUB(PZPresenterNextAction)
ZR_GESTURE_ENDED_ACTION_STUB(PZPresenterVignetteAction)
ZR_STATELESS_ACTION_STUB(PZPresenterBackAction)
ZR_GESTURE_ENDED_ACTION_STUB(PZPresenterMagnifierAction)
ZR_GESTURE_ENDED_ACTION_STUB(PZPresenterVolumeControlAction)
ZR_GESTURE_ENDED_ACTION_STUB(PZPresenterScrollAction)
ZR_STATEFUL_ACTION_STUB(PZPresenterPanAction)
ZR_STATELESS_ACTION_STUB(PZPresenterFocusScreenAction)
ZR_GESTURE_ENDED_ACTION_STUB(PZPresenterFastForwardAction)
ZR_GESTURE_ENDED_ACTION_STUB(PZPresenterFastBackwardAction)
ZR_GESTURE_ENDED_ACTION_STUB(PZPresenterCircleHighlight)
ZR_GESTURE_ENDED_ACTION_STUB(PZPresenterNoAction)
ZR_STATELESS_ACTION_STUB(PZPresenterStartPresentationAction)

struct PZPresenterActionsInclusion {
    PZPresenterActionsInclusion();
};
static PZPresenterActionsInclusion kPZPresenterActionsInclusion;
