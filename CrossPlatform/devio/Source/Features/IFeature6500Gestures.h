#pragma once

#include <cstdint>
#include <vector>

#include "Basics.h"

namespace devio {

// Feature 0x6500: the fixed catalogue of touch gestures (tap, scroll, swipe, zoom, rotate), switched on
// and off by id and reported as typed events.
class IFeature6500Gestures {
  public:
    static constexpr int FEATURE_ID = 0x6500;

    virtual bool GetGestureCount(int* count) = 0;
    virtual bool GetGestureIDInfo(int index, int* a, int* b, int* c) = 0;
    virtual bool IsEnabled(short id, short* enabled) = 0;
    virtual bool Enable(short id, int value) = 0;
    // Does nothing: the value is not written.
    virtual bool GetGestureParam(int id, int param, int* value) = 0;
    // Copies the value over the start of the caller's vector without resizing it.
    virtual bool GetGestureParam(int id, int param, std::vector<Byte>* value) = 0;
    // Does nothing and sends nothing.
    virtual bool SetGestureParam(int id, int param, int value) = 0;
    virtual void onFeatureReport(int function, const std::vector<Byte>& payload) = 0;
    virtual ~IFeature6500Gestures() = default;

    class Report {
      public:
        enum GestureId : std::uint16_t {};
        // Phase of a gesture: 1 start, 2 move, 3 end.
        enum EventType : std::uint8_t {};
        enum Direction : int { None = 0, Up = 1, Down = 2, Left = 3, Right = 4 };

        virtual ~Report() = default;
        virtual void OnGestureScrollEvent(GestureId, EventType, int /*x*/, int /*y*/, int /*k*/) {}
        virtual void OnGestureZoomEvent(GestureId, EventType, int, int, int /*start*/, int /*value*/) {}
        virtual void OnGestureTapEvent(GestureId, EventType) {}
        virtual void OnGestureSwipeEvent(GestureId, EventType, int /*x*/, int /*y*/, int /*k*/, Direction) {}
        virtual void OnGestureRotateEvent(GestureId, EventType, int, int, int /*start*/, int /*value*/) {}
    };
};

class IFeatureForceInclusion6500 {
  public:
    IFeatureForceInclusion6500();
};
static IFeatureForceInclusion6500 ForceInclusion6500;

}  // namespace devio
