#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "Actions/ZRActionBases.h"
#include "Devices/ZR1B04EventsListener.h"

namespace platform {
class Timer;
}
class ZRGestureHandlerBase;

// The presenter actions that the remote's buttons are bound to: slide keys, effects while held,
// the focus screen, starting the slide show, fast forward and backward, pan, volume and scroll.
// None repeats while held. Main thread only.

// A key press as the slide keys make it, at the HID tap: down now, up after the pause on the platform
// clock, from the main loop. A key still down from the press before goes up first.
void PZPostSlideKey(std::uint16_t virtualKey, std::chrono::milliseconds pause);
// Posts the up of a key still down now (the program's end).
void PZReleaseSlideKey();

// Stateful presenter actions: the press and release run only when the device has the special-keys bridge.
class PZPresenterStatefulAction : public ZRStatefulAction {
  public:
    void executeActionKeyPress(const platform::Value& data, ZROrlentaDevice* device, bool pressed,
                               std::int32_t controlId) override;

  protected:
    virtual void onPress(ZROrlentaDevice& device) = 0;
    virtual void onRelease(ZROrlentaDevice& device) = 0;
};

ZR_STATELESS_ACTION(PZPresenterNextAction, false)
ZR_STATELESS_ACTION(PZPresenterBackAction, false)
ZR_STATELESS_ACTION(PZPresenterFocusScreenAction, false)
ZR_STATELESS_ACTION(PZPresenterStartPresentationAction, false)

// Shows an effect while its button is held; the effects controller follows the remote's motion.
class PZPresenterEffectAction : public PZPresenterStatefulAction {
  public:
    static bool terminateActionRightAwayWhenGesture() { return true; }

  protected:
    void onRelease(ZROrlentaDevice& device) override;
};

class PZPresenterVignetteAction : public PZPresenterEffectAction {
  public:
    static constexpr std::string_view className = "PZPresenterVignetteAction";

  protected:
    void onPress(ZROrlentaDevice& device) override;
};

class PZPresenterMagnifierAction : public PZPresenterEffectAction {
  public:
    static constexpr std::string_view className = "PZPresenterMagnifierAction";

  protected:
    void onPress(ZROrlentaDevice& device) override;
};

class PZPresenterCircleHighlight : public PZPresenterEffectAction {
  public:
    static constexpr std::string_view className = "PZPresenterCircleHighlight";

  protected:
    void onPress(ZROrlentaDevice& device) override;
};

class PZPresenterNoAction : public PZPresenterEffectAction {
  public:
    static constexpr std::string_view className = "PZPresenterNoAction";

  protected:
    void onPress(ZROrlentaDevice& device) override;
};

// Presses a slide key ten times a second while held, the first at the press.
class PZPresenterFastAction : public PZPresenterStatefulAction {
  public:
    static bool terminateActionRightAwayWhenGesture() { return true; }
    ~PZPresenterFastAction() override;

  protected:
    explicit PZPresenterFastAction(std::uint16_t virtualKey) : virtualKey_(virtualKey) {}
    void onPress(ZROrlentaDevice& device) override;
    void onRelease(ZROrlentaDevice& device) override;

  private:
    std::uint16_t virtualKey_;
    std::shared_ptr<platform::Timer> timer_;
};

class PZPresenterFastForwardAction : public PZPresenterFastAction {
  public:
    static constexpr std::string_view className = "PZPresenterFastForwardAction";
    PZPresenterFastForwardAction() : PZPresenterFastAction(124) {}
};

class PZPresenterFastBackwardAction : public PZPresenterFastAction {
  public:
    static constexpr std::string_view className = "PZPresenterFastBackwardAction";
    PZPresenterFastBackwardAction() : PZPresenterFastAction(123) {}
};

// Drags with the left button held, following the remote.
class PZPresenterPanAction : public PZPresenterStatefulAction, public ZR1B04EventsProtocol2 {
  public:
    static constexpr std::string_view className = "PZPresenterPanAction";
    void onRawX(int dx, int dy) override;

  protected:
    void onPress(ZROrlentaDevice& device) override;
    void onRelease(ZROrlentaDevice& device) override;
};

// Volume steps from vertical motion of the remote.
class PZPresenterVolumeControlAction : public PZPresenterStatefulAction, public ZR1B04EventsProtocol2 {
  public:
    static constexpr std::string_view className = "PZPresenterVolumeControlAction";
    static bool terminateActionRightAwayWhenGesture() { return true; }
    void onRawX(int dx, int dy) override;
    void onUpAction();
    void onDownAction();
    std::int32_t applyXAcceleration(std::int32_t x) { return x; }
    std::int32_t applyYAcceleration(std::int32_t y) { return y; }

  protected:
    void onPress(ZROrlentaDevice& device) override;
    void onRelease(ZROrlentaDevice& device) override;

  private:
    std::int32_t sigmaDx_ = 0, sigmaDy_ = 0;
    bool gestureStarted_ = false, verticalLocked_ = false;
};

// Scrolls the front window with the remote's motion through the free-pan gesture.
class PZPresenterScrollAction : public PZPresenterStatefulAction, public ZR1B04EventsProtocol2 {
  public:
    static constexpr std::string_view className = "PZPresenterScrollAction";
    static bool terminateActionRightAwayWhenGesture() { return true; }
    PZPresenterScrollAction();
    ~PZPresenterScrollAction() override;
    // Makes the gesture of each new action (null: the free-pan gesture); tests record the moves.
    static std::function<std::unique_ptr<ZRGestureHandlerBase>()>& gestureFactoryForTesting();
    void onRawX(int dx, int dy) override;
    void updateDirectionChangeCounters(std::int32_t dx, std::int32_t dy);
    bool verticalLocked() const { return verticalLocked_; }

  protected:
    void onPress(ZROrlentaDevice& device) override;
    void onRelease(ZROrlentaDevice& device) override;

  private:
    std::unique_ptr<ZRGestureHandlerBase> gestureFreePan_;
    std::uint64_t lastScrollEvent_ = 0;
    bool verticalLocked_ = false;
    std::int32_t numberOfTimesMovingVertically_ = 0;
    std::int32_t numberOfTimesMovingHorizontally_ = 0;
};

struct PZPresenterActionsInclusion {
    PZPresenterActionsInclusion();
};
static PZPresenterActionsInclusion kPZPresenterActionsInclusion;
