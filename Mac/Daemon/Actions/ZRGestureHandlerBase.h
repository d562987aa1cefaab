#pragma once

#include <cstdint>

#include "platform/core/Value.h"

class ZROrlentaDevice;

// A handler that turns a held button's raw motion into a gesture. The base does nothing.
class ZRGestureHandlerBase {
  public:
    explicit ZRGestureHandlerBase(ZROrlentaDevice* = nullptr) {}
    virtual ~ZRGestureHandlerBase() = default;
    ZRGestureHandlerBase(const ZRGestureHandlerBase&) = delete;
    ZRGestureHandlerBase& operator=(const ZRGestureHandlerBase&) = delete;

    static std::int32_t handlerID() { return -1; }
    // Event types: 1 press, 2 move, 3 release; the period is in milliseconds.
    virtual void onGestureDxDy(std::uint32_t, std::uint32_t, std::int32_t /*eventType*/, std::int32_t /*period*/,
                               std::int32_t /*dx*/, std::int32_t /*dy*/, std::int32_t /*dist*/,
                               std::int32_t /*angle*/) {}
    virtual void setupDevice(ZROrlentaDevice*, const platform::Value::Dictionary& /*pidDict*/) {}
    virtual const platform::Value* gestureProperties() const { return nullptr; }
    virtual void requestCancel() {}
    virtual void stopPendingGesture() {}
    virtual bool canRepeat() const { return false; }
};
