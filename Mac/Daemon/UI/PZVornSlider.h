#pragma once

#include <optional>

#include "platform/ui/Slider.h"

// The two sliders of the pointer pages and the settings window. PZVornSlider draws a 2-point bar in
// two colours (left of the knob, right of it, with an 8-point gap under the knob) and a round knob
// of a set size; PZColorSlider's bar is a colour-strip picture, its value a pixel column of that
// strip, and its knob is filled with the colour under it. The cells hold the state and draw.

// Knob geometry shared by both cells: a knob size of zero in either dimension keeps the standard one.
platform::Rect pzSliderKnobRect(const platform::ui::SliderCell& cell, platform::Size knobSize, bool flipped);

class PZVornSliderCell : public platform::ui::SliderCell {
  public:
    std::optional<platform::Color> leftBarColor, rightBarColor, knobColor;
    double barYOffset = 0;
    platform::Size knobSize;

    platform::Rect knobRectFlipped(bool flipped) const override;
    void drawBarInside(platform::ui::DrawingContext& context, platform::Rect rect, bool flipped) override;
    void drawKnob(platform::ui::DrawingContext& context, platform::Rect knobRect) override;
};

class PZVornSlider : public platform::ui::Slider {
  public:
    explicit PZVornSlider(platform::Rect frame = {}) : Slider(frame, std::make_unique<PZVornSliderCell>()) {}
    PZVornSliderCell& vornCell() const { return static_cast<PZVornSliderCell&>(sliderCell()); }
    std::optional<platform::Color> leftBarColor() const { return vornCell().leftBarColor; }
    void setLeftBarColor(std::optional<platform::Color> c) { vornCell().leftBarColor = c, setNeedsDisplay(true); }
    std::optional<platform::Color> rightBarColor() const { return vornCell().rightBarColor; }
    void setRightBarColor(std::optional<platform::Color> c) { vornCell().rightBarColor = c, setNeedsDisplay(true); }
    std::optional<platform::Color> knobColor() const { return vornCell().knobColor; }
    void setKnobColor(std::optional<platform::Color> c) { vornCell().knobColor = c, setNeedsDisplay(true); }
    double barYOffset() const { return vornCell().barYOffset; }
    void setBarYOffset(double v) { vornCell().barYOffset = v, setNeedsDisplay(true); }
    platform::Size knobSize() const { return vornCell().knobSize; }
    void setKnobSize(platform::Size s) { vornCell().knobSize = s, setNeedsDisplay(true); }
};

class PZColorSliderCell : public platform::ui::SliderCell {
  public:
    const std::optional<platform::ui::Image>& barImage() const { return barImage_; }
    // Makes the slider's range the strip's pixel columns and looks colours up in its middle row.
    void setBarImage(std::optional<platform::ui::Image> image);
    float y() const { return y_; }
    // The opaque colour under the knob; white without a strip.
    platform::Color color() const;
    // The colour the knob was last drawn in.
    const std::optional<platform::Color>& drawnColor() const { return color_; }
    platform::Size knobSize;

    platform::Rect knobRectFlipped(bool flipped) const override;
    void drawBarInside(platform::ui::DrawingContext& context, platform::Rect rect, bool flipped) override;
    void drawKnob(platform::ui::DrawingContext& context, platform::Rect knobRect) override;

  private:
    std::optional<platform::ui::Image> barImage_;
    float y_ = 0;
    std::optional<platform::Color> color_;
};

class PZColorSlider : public platform::ui::Slider {
  public:
    explicit PZColorSlider(platform::Rect frame = {}) : Slider(frame, std::make_unique<PZColorSliderCell>()) {}
    PZColorSliderCell& colorCell() const { return static_cast<PZColorSliderCell&>(sliderCell()); }
    const std::optional<platform::ui::Image>& colorBarImage() const { return colorCell().barImage(); }
    void setColorBarImage(std::optional<platform::ui::Image> image);
    platform::Size knobSize() const { return colorCell().knobSize; }
    void setKnobSize(platform::Size s) { colorCell().knobSize = s, setNeedsDisplay(true); }
    platform::Color color() const { return colorCell().color(); }
};
