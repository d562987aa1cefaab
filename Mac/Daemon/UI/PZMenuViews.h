#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Button.h"
#include "platform/ui/FrameAnimation.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

// Small views the windows share: the coloured row and background of every menu page, a
// background that lights up under the pointer, a progress circle, a block-driven animation and a
// text button with titles of its own for the disabled state.

// A view filled with a colour, with an optional one-point line along its top edge. `label` and
// `setting` are texts a caller can hang on the row; they are not drawn.
class PZMenuColorView : public platform::ui::View {
  public:
    explicit PZMenuColorView(platform::Rect frame = {}) : View(frame) {}
    const std::optional<platform::Color>& color() const { return color_; }
    void setColor(std::optional<platform::Color> c) { color_ = c, setNeedsDisplay(true); }
    const std::optional<platform::Color>& topLineColor() const { return topLineColor_; }
    void setTopLineColor(std::optional<platform::Color> c) { topLineColor_ = c, setNeedsDisplay(true); }
    const std::string& label() const { return label_; }
    void setLabel(std::string s) { label_ = std::move(s); }
    const std::string& setting() const { return setting_; }
    void setSetting(std::string s) { setting_ = std::move(s); }

  protected:
    void drawRect(platform::ui::DrawingContext& context, platform::Rect dirtyRect) override;

  private:
    std::optional<platform::Color> color_, topLineColor_;
    std::string label_, setting_;
};

class PZColoredBGView;
class PZColoredBGViewDelegate {
  public:
    virtual ~PZColoredBGViewDelegate() = default;
    virtual void highlightStatusChangedForView(PZColoredBGView& view) = 0;
};

// Posted (any object) to take the highlight off every coloured background.
inline constexpr const char* kColoredBGViewClearHighLighting = "kColoredBGViewClearHighLighting";

// A background that takes its highlight colour while the pointer is over it.
class PZColoredBGView : public platform::ui::View {
  public:
    explicit PZColoredBGView(platform::Rect frame = {});
    ~PZColoredBGView() override;
    const std::optional<platform::Color>& backgroundColor() const { return background_; }
    void setBackgroundColor(std::optional<platform::Color> c) { background_ = c, setNeedsDisplay(true); }
    const std::optional<platform::Color>& highlightColor() const { return highlight_; }
    void setHighlightColor(std::optional<platform::Color> c) { highlight_ = c, setNeedsDisplay(true); }
    void setDelegate(std::weak_ptr<PZColoredBGViewDelegate> d) { delegate_ = std::move(d); }
    bool isHighlighted() const { return highlighted_; }
    void clearHighlight();
    std::optional<platform::Point> mousePositionInViewCoordinates() const;

    void mouseEntered(const platform::ui::Event& event) override;
    void mouseExited(const platform::ui::Event& event) override;
    void mouseMoved(const platform::ui::Event& event) override;

  protected:
    void drawRect(platform::ui::DrawingContext& context, platform::Rect dirtyRect) override;
    void viewDidMoveToWindow() override;

  private:
    void setHighlighted(bool on, bool tell);
    std::optional<platform::Color> background_, highlight_;
    std::weak_ptr<PZColoredBGViewDelegate> delegate_;
    bool highlighted_ = false;
};

// A filled circle whose diameter is `percentage` of the view's longer side, centred in the view.
class PZCircleView : public platform::ui::View {
  public:
    explicit PZCircleView(platform::Rect frame = {}) : View(frame) {}
    const std::optional<platform::Color>& color() const { return color_; }
    void setColor(std::optional<platform::Color> c) { color_ = c, setNeedsDisplay(true); }
    unsigned percentage() const { return percentage_; }
    void setPercentage(unsigned p) { percentage_ = p, setNeedsDisplay(true); }
    // The length of the bounds' diagonal.
    double diameter() const;

  protected:
    void drawRect(platform::ui::DrawingContext& context, platform::Rect dirtyRect) override;

  private:
    std::optional<platform::Color> color_;
    unsigned percentage_ = 0;
};

// A timed animation on the platform clock that hands each progress value (0 to 1) to a block and
// runs a completion block once at the end; it holds no blocks afterwards.
class PZBlockAnimation : public platform::ui::FrameAnimation {
  public:
    PZBlockAnimation(double duration, platform::ui::AnimationCurve curve) : FrameAnimation(duration, curve) {}
    void animateWithBlock(std::function<void(float)> block);
    void animateWithBlock(std::function<void(float)> block, std::function<void()> completion);

  protected:
    void setCurrentProgress(double progress) override;
    void animationDidEnd() override;

  private:
    std::function<void(float)> callbackBlock_;
    std::function<void()> completionHandlerBlock_;
};

// A button cell that draws its own titles while disabled (falling back to the enabled title of the
// same state when none is set).
class PZVornMenuTextButtonCell : public platform::ui::ButtonCell {
  public:
    const std::optional<platform::AttributedString>& attributedDisabledTitle() const { return disabledTitle_; }
    void setAttributedDisabledTitle(std::optional<platform::AttributedString> t) { disabledTitle_ = std::move(t); }
    const std::optional<platform::AttributedString>& attributedDisabledAlternateTitle() const {
        return disabledAlternateTitle_;
    }
    void setAttributedDisabledAlternateTitle(std::optional<platform::AttributedString> t) {
        disabledAlternateTitle_ = std::move(t);
    }
    // The title drawn now.
    platform::AttributedString titleToDraw(const platform::ui::Control& control) const;
    platform::Rect drawTitle(platform::ui::DrawingContext& context, const platform::AttributedString& title,
                             platform::Rect frame, platform::ui::Control& control) override;

  private:
    std::optional<platform::AttributedString> disabledTitle_, disabledAlternateTitle_;
};

class PZVornMenuTextButton : public platform::ui::Button {
  public:
    explicit PZVornMenuTextButton(platform::Rect frame = {})
        : Button(frame, std::make_unique<PZVornMenuTextButtonCell>()) {
        buttonCell().setBordered(false);
    }
    PZVornMenuTextButtonCell& textCell() const { return static_cast<PZVornMenuTextButtonCell&>(buttonCell()); }
};

// A window of the menu (the menu itself, its pop-up): Escape typed while it has the keyboard closes
// the menu and its pop-up, as menus close on every desktop. A field that takes the key first (a
// keystroke being recorded) keeps it.
class PZMenuPanelWindow : public platform::ui::Window {
  public:
    using Window::Window;
    void setEscapeHandler(std::function<void()> handler) { escapeHandler_ = std::move(handler); }
    void keyDown(const platform::ui::Event& event) override {
        if (event.keyCode == platform::ui::KeyCode::Escape && escapeHandler_) {
            escapeHandler_();
            return;
        }
        Window::keyDown(event);
    }

  private:
    std::function<void()> escapeHandler_;
};
