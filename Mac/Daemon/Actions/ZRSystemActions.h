#pragma once

#include "Actions/ZRActionBases.h"

// Keyboard, media and system actions.

class ZRVolumeControl {
  public:
    static void executeAction(bool up);
};
class ZRPreviousNextControl {
  public:
    static void executeAction(bool next);
};
class ZRBrightnessControl {
  public:
    static void executeAction(bool up);
};
class ZRBrowserNavigationBase {
  public:
    static void executeAction(bool back);
};

ZR_STATELESS_ACTION(ZRDashboardAction, false)
ZR_STATELESS_ACTION(ZRVolumeControlUpAction, true)
ZR_STATELESS_ACTION(ZRVolumeControlDownAction, true)
ZR_STATELESS_ACTION(ZRMuteAction, false)
ZR_STATELESS_ACTION(ZRPlayPauseAction, false)
ZR_STATELESS_ACTION(ZRPreviousNextControlUpAction, false)
ZR_STATELESS_ACTION(ZRPreviousNextControlDownAction, false)
ZR_STATELESS_ACTION(ZRLumenorWindowAction, false)
ZR_STATELESS_ACTION(ZRBrowserBackAction, false)
ZR_STATELESS_ACTION(ZRBrowserForwardAction, false)
ZR_STATELESS_ACTION(ZRShowDesktopAction, false)
ZR_STATELESS_ACTION(ZRLockScreenAction, false)
ZR_STATELESS_ACTION(ZRLaunchPadAction, false)
ZR_STATELESS_ACTION(ZRBrightnessControlDownAction, true)
ZR_STATELESS_ACTION(ZRBrightnessControlUpAction, true)
ZR_STATELESS_ACTION(ZRMissionControlAction, false)
ZR_STATELESS_ACTION(ZRInputSourceCycleAction, false)
ZR_STATELESS_ACTION(ZRAppExposeAction, false)
ZR_STATELESS_ACTION(ZRSmartZoomAction, false)
ZR_STATELESS_ACTION(ZRLookupAction, false)
ZR_STATELESS_ACTION(ZRPreviousDesktopAction, false)
ZR_STATELESS_ACTION(ZRNextDesktopAction, false)

// The custom keystroke of a held next or back button, sent whole at the press.
class ZRKeystrokeAction : public ZRStatefulAction {
  public:
    static constexpr std::string_view className = "ZRKeystrokeAction";
    static platform::Value defaultAssignmentDataForTask(std::int32_t task);
    void executeActionKeyPress(const platform::Value& data, ZROrlentaDevice* device, bool pressed,
                               std::int32_t controlId) override;
};

// Modifier keys held down from the press to the release.
class ZRModifiersAction : public ZRStatefulAction {
  public:
    static constexpr std::string_view className = "ZRModifiersAction";
    static platform::Value defaultAssignmentDataForTask(std::int32_t task);
    void executeActionKeyPress(const platform::Value& data, ZROrlentaDevice* device, bool pressed,
                               std::int32_t controlId) override;
    const platform::Value& modifiers() const { return modifiers_; }
    void setModifiers(platform::Value modifiers) { modifiers_ = std::move(modifiers); }

  private:
    platform::Value modifiers_;
};

// Keeps this unit, with its registrations, in every program that includes the header.
struct ZRSystemActionsInclusion {
    ZRSystemActionsInclusion();
};
static ZRSystemActionsInclusion kZRSystemActionsInclusion;
