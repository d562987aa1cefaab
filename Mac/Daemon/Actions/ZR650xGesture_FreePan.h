#pragma once

#include <cstdint>
#include <memory>

#include "Actions/ZR650xGesture.h"
#include "Actions/ZRGestureHandlerBase.h"

// Free pan: a held button becomes a two-finger scroll once it has moved more than 20 counts or has
// been held 501 ms; a short press that never became a scroll is a smart zoom.
class ZR650xGesture_FreePan : public ZRGestureHandlerBase {
  public:
    explicit ZR650xGesture_FreePan(ZROrlentaDevice* device = nullptr);
    ~ZR650xGesture_FreePan() override;

    static std::int32_t handlerID() { return 402; }
    void onGestureDxDy(std::uint32_t, std::uint32_t, std::int32_t eventType, std::int32_t period, std::int32_t dx,
                       std::int32_t dy, std::int32_t dist, std::int32_t angle) override;
    // "scrollDirectionNatural" (true when absent) sets natural scrolling on both axes.
    void setupDevice(ZROrlentaDevice* device, const platform::Value::Dictionary& pidDict) override;
    void stopPendingGesture() override;
    std::int32_t buttonPressDurationInMs() const;

    bool gestureStarted() const { return _gestureStarted; }
    ZR650xGesture_2FingerScroll& scrollEngine() { return *_Gesture2FingerScrollHandler; }

  private:
    void forward(std::int32_t eventType, std::int32_t dx, std::int32_t dy, std::int32_t period);

    std::unique_ptr<ZR650xGesture_2FingerScroll> _Gesture2FingerScrollHandler;
    double _accumulatedDeltaX = 0, _accumulatedDeltaY = 0;
    std::uint64_t _buttonPressedTime = 0, _buttonReleasedTime = 0;
    bool _gestureStarted = false;
};
