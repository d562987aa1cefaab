#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "Actions/ZRInjector.h"

// Gesture-event builders, one per system release family: each writes the serialised form of a gesture
// event byte by byte, makes an event from it and posts it to the HID event tap. The later families
// keep a one-frame touch history so fingers that appear, stay and lift are reported.
class ZRInjectorVersioned : public ZRInjector {
  public:
    enum class Family { V108, V109, V1010, V1011, V1012 };
    ZRInjectorVersioned(Family family, double unit, double width, double height);

    void InjectEventType(std::int32_t type, std::int32_t subtype, std::int32_t begend, std::uint64_t actiontime,
                         std::uint64_t fingertime, const std::vector<TouchPoint>& fingers, std::int32_t fingercount,
                         std::int32_t state, std::uint32_t swipemask, std::uint16_t motion, double dx, double dy,
                         double progress, double vx, double vy, double cx, double cy) override;
    // The serialised event of one request (what InjectEventType posts), and its remapped subtype.
    std::vector<std::uint8_t> buildEvent(std::int32_t type, std::int32_t& subtype, std::int32_t begend,
                                         std::uint64_t actiontime, std::uint64_t fingertime,
                                         const std::vector<TouchPoint>& fingers, std::int32_t fingercount,
                                         std::int32_t state, std::uint32_t swipemask, std::uint16_t motion, double dx,
                                         double dy, double progress, double vx, double vy, double cx, double cy);

    // Touch history.
    bool PreviousFrameHadFingerId(std::int16_t id) const;
    void StoreFingers(const std::vector<TouchPoint>& fingers, std::int32_t fingercount, const bool* reportedTouch,
                      std::uint64_t fingertime);
    std::vector<TouchPoint> liftedTouchPointsFromPointsNow(const std::vector<TouchPoint>& fingers,
                                                           std::int32_t countNow) const;
    bool CalculateFingerVelocity(const TouchPoint& finger, std::uint64_t fingertime, double* vx, double* vy) const;

    Family family() const { return family_; }

  protected:
    // From 10.10 on, zoom and rotation are one plain gesture event for every state.
    void sendTwoPhase(std::uint64_t actiontime, std::uint64_t fingertime, const std::vector<TouchPoint>& fingers,
                      std::int32_t fingercount, std::int32_t state, std::uint32_t swipemask, std::int32_t subtype,
                      std::uint16_t motion, double dx, double dy, double cx, double cy) override;

  private:
    Family family_;
    std::array<TouchPoint, 10> previousFingers{};
    std::array<bool, 10> previousReportedTouch{};
    std::int32_t previousFingerCount = 0;
    std::uint64_t previousFingerTime = 0;
    std::int32_t fingerCountWhenGestureStarted = 0;
};

#define ZR_INJECTOR_FAMILY(Name, F)                                                                        \
    class Name : public ZRInjectorVersioned {                                                              \
      public:                                                                                              \
        Name(double unit, double width, double height) : ZRInjectorVersioned(Family::F, unit, width, height) {} \
    };
ZR_INJECTOR_FAMILY(ZRInjector108, V108)
ZR_INJECTOR_FAMILY(ZRInjector109, V109)
ZR_INJECTOR_FAMILY(ZRInjector1010, V1010)
ZR_INJECTOR_FAMILY(ZRInjector1011, V1011)
ZR_INJECTOR_FAMILY(ZRInjector1012, V1012)
#undef ZR_INJECTOR_FAMILY

class ZRInjectorFactory {
  public:
    // The injector for the running system (by its packed version); none below 10.8.
    static std::unique_ptr<ZRInjector> newInjectorWithUnit(double unit, double width, double height);
    static std::unique_ptr<ZRInjector> newInjectorForPackedVersion(std::uint32_t packed, double unit, double width,
                                                                   double height);
};
