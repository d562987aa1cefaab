#include "PZPresenterActions.h"

#include "Actions/ZRActionRegistry.h"

PZPresenterActionsInclusion::PZPresenterActionsInclusion() = default;

namespace {
const RegisterAction registrations[] = {
    {actionClass<PZPresenterNextAction>(), 182},
    {actionClass<PZPresenterVignetteAction>(), 183},
    {actionClass<PZPresenterBackAction>(), 184},
    {actionClass<PZPresenterMagnifierAction>(), 187},
    {actionClass<PZPresenterVolumeControlAction>(), 10000},
    {actionClass<PZPresenterScrollAction>(), 10001},
    {actionClass<PZPresenterPanAction>(), 10002},
    {actionClass<PZPresenterFocusScreenAction>(), 10004},
    {actionClass<PZPresenterFastForwardAction>(), 10005},
    {actionClass<PZPresenterFastBackwardAction>(), 10006},
    {actionClass<PZPresenterCircleHighlight>(), 10007},
    {actionClass<PZPresenterNoAction>(), 10008},
    {actionClass<PZPresenterStartPresentationAction>(), 10009},
};
}  // namespace
