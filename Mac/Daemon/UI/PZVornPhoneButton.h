#pragma once

#include <optional>
#include <string>

#include "platform/ui/Control.h"

// The knob of the on/off switch: a filled oval in its bounds.
class PZButtonView : public platform::ui::View {
  public:
    static constexpr double kSlideDuration = 0.1;
    explicit PZButtonView(platform::Rect frame) : View(frame) {}
    const platform::Color& buttonColor() const { return buttonColor_; }
    void setButtonColor(platform::Color c) { buttonColor_ = c, setNeedsDisplay(true); }
    // Moves the knob to a frame origin: the frame at once, what is shown over 0.1 s of the clock.
    void setPosition(platform::Point origin);

  protected:
    void drawRect(platform::ui::DrawingContext& context, platform::Rect dirtyRect) override;

  private:
    platform::Color buttonColor_ = platform::Color::grey(1, 1);
};

// The on/off switch of the menu pages and the settings window: a 28 x 16 pill track 20 points from
// the left, centred in the control's height, with a 14-point knob that slides 12 points and takes
// the on or off colour. A mouse-up inside toggles it and sends the action (only with a target: a
// switch without one toggles and sends nothing); setState never sends. Flipped.
class PZVornPhoneButton : public platform::ui::Control {
  public:
    explicit PZVornPhoneButton(platform::Rect frame);
    void awakeFromNib();
    bool isFlipped() const override { return true; }

    bool state() const { return on_; }
    void setState(bool on);
    // The action goes only when a target is set as well (the owner that reads `state` and `tag`).
    bool hasTarget() const { return hasTarget_; }
    void setTarget(bool has) { hasTarget_ = has; }

    platform::Color buttonOffColor, buttonOnColor, buttonBackColor;
    PZButtonView& buttonView() const { return *buttonView_; }
    platform::Rect indicatorFrame() const { return indicatorFrame_; }
    const std::string& onStateToolTip() const { return onToolTip_; }
    void setOnStateToolTip(std::string tip);
    const std::string& offStateToolTip() const { return offToolTip_; }
    void setOffStateToolTip(std::string tip);

    void mouseDown(const platform::ui::Event& event) override;
    void mouseUp(const platform::ui::Event& event) override;

  protected:
    void drawRect(platform::ui::DrawingContext& context, platform::Rect dirtyRect) override;

  private:
    void setupIndicatorWithFrame(platform::Rect frame);
    bool on_ = false;
    bool hasTarget_ = false;
    platform::Rect indicatorFrame_;
    std::shared_ptr<PZButtonView> buttonView_;
    std::string onToolTip_, offToolTip_;
};
