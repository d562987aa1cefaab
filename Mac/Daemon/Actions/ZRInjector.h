#pragma once

#include <cstdint>
#include <vector>

#include "platform/desktop/Events.h"

// One touch of a virtual touch surface.
struct TouchPoint {
    double x = 0, y = 0, width = 0, height = 0;
    std::int16_t id = 0;
    bool resting = false, rejected = false, thumb = false;
    std::uint8_t flags = 0;

    bool operator==(const TouchPoint& o) const {
        return x == o.x && y == o.y && id == o.id && width == o.width && height == o.height;
    }
    TouchPoint operator-(const TouchPoint& o) const { return withXY(x - o.x, y - o.y); }
    TouchPoint operator+(const TouchPoint& o) const { return withXY(x + o.x, y + o.y); }
    TouchPoint operator*(double f) const { return withXY(x * f, y * f); }
    TouchPoint operator/(double f) const { return withXY(x / f, y / f); }

  private:
    TouchPoint withXY(double nx, double ny) const {
        TouchPoint p = *this;
        p.x = nx;
        p.y = ny;
        return p;
    }
};

// Arbiter between two decaying inputs: the one whose sum reaches `ratio` times the other's takes over.
class HysteresisSwitch {
  public:
    HysteresisSwitch(double ratio, double timeConstant, double priorityRatio)
        : _ratio(ratio), _timeConstant(timeConstant), _priorityRatio(priorityRatio) {}
    void progressFirst(double amount);
    void progressSecond(double amount);
    void decay();
    void endFirst();
    void endSecond();
    bool doingFirst() const { return _active == 1; }
    bool doingSecond() const { return _active == 2; }
    double first() const { return _first; }
    double second() const { return _second; }

  private:
    double _first = 0, _second = 0;
    std::uint64_t _lasttime = 0;
    std::int32_t _active = 0;
    double _ratio, _timeConstant, _priorityRatio;
};

// Host uptime in nanoseconds, on the platform clock.
std::uint64_t upTimeInNanoSeconds();

// Turns gesture-level requests into synthetic events posted to the HID event tap: phased pixel
// scrolling, application swipes, zoom, rotation and smart zoom as gesture events, relative pointer
// moves, keyboard shortcuts and system views. Gesture events are built by the per-version subclasses.
class ZRInjector {
  public:
    ZRInjector(double unit, double width, double height);
    virtual ~ZRInjector() = default;

    void setNaturalScrolling(bool natural) { natural_ = natural; }
    void setSilent(bool silent) { silentPlayback_ = silent; }
    void SetSamePointsInNextEvent(bool same) { samePointsInNextEvent_ = same; }
    bool natural() const { return natural_; }

    void frameStart();
    void frameEndTime(std::uint64_t endTime, std::uint64_t fingertime, const std::vector<TouchPoint>& fingers,
                      std::int32_t fingercount);

    // The gesture-event primitive: the base only notes that a gesture event was sent.
    virtual void InjectEventType(std::int32_t type, std::int32_t subtype, std::int32_t begend, std::uint64_t actiontime,
                                 std::uint64_t fingertime, const std::vector<TouchPoint>& fingers,
                                 std::int32_t fingercount, std::int32_t state, std::uint32_t swipemask,
                                 std::uint16_t motion, double dx, double dy, double progress, double vx, double vy,
                                 double cx, double cy);

    void InjectMouseRelativeEventX(double dx, double dy, std::uint32_t eventType);
    void InjectScrollX(double x, double y, double xInches, double yInches, std::int32_t scrollphase,
                       std::int32_t inertia, std::uint64_t timestamp, bool pageswipe, bool applyHysteresis);
    void InjectAppSwipeWithActiontime(std::uint64_t t, bool end, bool deliberateEnd, bool horizontal, double dx,
                                      double dy, double xInches, double yInches);
    void InjectZoomWithactiontime(std::uint64_t actiontime, std::uint64_t fingertime,
                                          const std::vector<TouchPoint>& fingers, std::int32_t fingercount,
                                          std::int32_t state, std::uint32_t swipemask, double scaleFactor, double cx,
                                          double cy);
    void InjectRotateWithActiontime(std::uint64_t actiontime, std::uint64_t fingertime,
                                            const std::vector<TouchPoint>& fingers, std::int32_t fingercount,
                                            std::int32_t state, std::uint32_t swipemask, double rotation, double cx,
                                            double cy);
    void InjectSmartZoom();

    static void PostKeyboardEvent(platform::desktop::SourceKind source, std::uint16_t virtualKey, std::uint64_t flags,
                                  bool keyDown);
    void InjectDictionaryLookup();
    static void InjectMoveToLeftSpace();
    static void InjectMoveToRightSpace();
    void InjectMoveToRightApplication();
    static void InjectMissionControl();
    static void InjectAppExpose();
    static void InjectShowDesktop();
    static void InjectLaunchpad();
    void InjectDashboard();

    // The process-wide arbiter and phase state (shared by every injector).
    static HysteresisSwitch& hysteresisSwitchPhasedUnphased();
    static bool phasedScrollActive();
    static bool appSwipeActive();
    static void resetSharedStateForTesting();

  protected:
    double unit_, width_, height_;
    bool natural_ = false;
    bool silentPlayback_ = false;
    bool samePointsInNextEvent_ = false;

    // Zoom (subtype 8) and rotation (subtype 5) as gesture events: here a begin marker and a plain event
    // at state 1, one plain event at state 2, an end marker at states 4 and 8.
    virtual void sendTwoPhase(std::uint64_t actiontime, std::uint64_t fingertime,
                              const std::vector<TouchPoint>& fingers, std::int32_t fingercount, std::int32_t state,
                              std::uint32_t swipemask, std::int32_t subtype, std::uint16_t motion, double dx,
                              double dy, double cx, double cy);

  private:
    void sendAppSwipeEvent(std::uint64_t t, std::int32_t subtype, std::int32_t begend, std::int32_t state,
                           std::uint32_t mask, std::uint16_t motion, double dx, double dy);

    double scrollRemainderX_ = 0, scrollRemainderY_ = 0;
    double scrollXLastDir_ = 0, scrollYLastDir_ = 0;
    double scrollXAccumulatedPixelMotion_ = 0, scrollYAccumulatedPixelMotion_ = 0;
    double scrollXAccumulatedWheelInches_ = 0, scrollYAccumulatedWheelInches_ = 0;
    bool fullScreenZoom_ = false;
    std::int32_t zoomModifier_ = 0;
};
