#pragma once

#include <optional>

#include "platform/ui/View.h"

// The menu's small preview of the vignette: dark grey with a clear circle. Never takes the mouse.
// It lives with the menu pages, whose previews build on it; the effects layer uses it from here.
class PFVignetteView : public platform::ui::View {
public:
    explicit PFVignetteView(platform::Rect frame);
    void awakeFromNib();

    platform::Point vignetteCenter() const { return vignetteCenter_; }
    void setVignetteCenter(platform::Point p) { vignetteCenter_ = p; }
    float diameter() const { return diameter_; }
    void setDiameter(float d) { diameter_ = d; }

    View* hitTest(platform::Point point) override;

protected:
    void drawRect(platform::ui::DrawingContext& context, platform::Rect dirtyRect) override;

private:
    platform::Point vignetteCenter_;
    float diameter_ = 0;
};

// The laser preview: rings in the laser colour and dark grey, with an optional centre dot.
class PFCircleView : public PFVignetteView {
public:
    using PFVignetteView::PFVignetteView;

    double dotDiameter() const { return dotDiameter_; }
    void setDotDiameter(double d) { dotDiameter_ = d; }
    std::optional<platform::Color> innerColor() const { return innerColor_; }
    void setInnerColor(std::optional<platform::Color> color) { innerColor_ = color; }
    bool fill() const { return fill_; }
    void setFill(bool fill) { fill_ = fill; }

protected:
    void drawRect(platform::ui::DrawingContext& context, platform::Rect dirtyRect) override;

private:
    double dotDiameter_ = 0;
    std::optional<platform::Color> innerColor_;
    bool fill_ = false;
};
