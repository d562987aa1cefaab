#pragma once

#include "platform/ui/Control.h"

namespace platform::ui {

// A horizontal slider's state and drawing: the range, the knob's place and the bar. A subclass
// changes the knob's geometry (knobRectFlipped) or draws its own bar and knob.
class SliderCell : public Cell {
public:
    SliderCell() { setObjectValue(Value(0.0)); }

    double minValue() const { return min_; }
    void setMinValue(double v) { min_ = v; }
    double maxValue() const { return max_; }
    void setMaxValue(double v) { max_ = v; }
    // The standard knob's side (limited by the control's height).
    double knobThickness() const { return knobThickness_; }
    void setKnobThickness(double t) { knobThickness_ = t; }

    // The value as a fraction of the range, 0 to 1 (0 when the range is empty).
    double fraction() const;

    // The standard knob: a square of knobThickness at the value's place along the control, centred
    // in its height.
    virtual Rect knobRectFlipped(bool flipped) const;
    // The standard bar: 4 points high across the middle, from half a knob in at both ends.
    virtual Rect barRectFlipped(bool flipped) const;
    virtual void drawBarInside(DrawingContext& context, Rect rect, bool flipped);
    virtual void drawKnob(DrawingContext& context, Rect knobRect);

    void drawWithFrame(DrawingContext& context, Rect frame, Control& control) override;

    // The value that puts the knob's centre at x (clamped to the range).
    double valueForX(double x) const;

protected:
    Rect controlBounds() const;

private:
    double min_ = 0;
    double max_ = 1;
    double knobThickness_ = 20;
};

// A horizontal slider. A click on the bar moves the knob there, a drag moves it with the pointer.
// Continuous: the action goes on every change while dragging and once more at the mouse-up; not
// continuous: once at the mouse-up. Nothing happens while disabled.
class Slider : public Control {
public:
    explicit Slider(Rect frame = {}, std::unique_ptr<SliderCell> cell = nullptr);

    SliderCell& sliderCell() const { return static_cast<SliderCell&>(*cell()); }
    double minValue() const { return sliderCell().minValue(); }
    void setMinValue(double v);
    double maxValue() const { return sliderCell().maxValue(); }
    void setMaxValue(double v);
    // Values outside the range are brought into it.
    void setObjectValue(Value value) override;
    // True between the mouse-down and the mouse-up (false while the action of the mouse-up runs).
    bool isTracking() const { return tracking_; }

    void mouseDown(const Event& event) override;
    void mouseDragged(const Event& event) override;
    void mouseUp(const Event& event) override;

private:
    void moveTo(const Event& event, bool tellChange);
    bool tracking_ = false;
    double grabOffset_ = 0;
};

}  // namespace platform::ui
