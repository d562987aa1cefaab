#pragma once

#include <optional>
#include <string>

#include "UI/PFVignetteView.h"
#include "platform/ui/Controls.h"

// The live previews of the pointer sub-pages. Each follows its effect's "show the cursor" setting of
// the current remote (through the device registry) and draws a small cursor while it is on.

// Keeps a view's cursorOn in step with one cursor setting of the current remote while the view lives.
class PZMenuPreviewCursorFollower {
  public:
    PZMenuPreviewCursorFollower(std::string settingKey, platform::ui::View& view);
    ~PZMenuPreviewCursorFollower();
    PZMenuPreviewCursorFollower(const PZMenuPreviewCursorFollower&) = delete;
    PZMenuPreviewCursorFollower& operator=(const PZMenuPreviewCursorFollower&) = delete;
    bool cursorOn() const { return cursorOn_; }
    // Reads the setting again (no remote or no value: off).
    void refresh();
    const std::optional<std::string>& keyPath() const { return keyPath_; }
    // The cursor picture with its top-left corner (the pointer's tip) at `tip`.
    void drawCursor(platform::ui::DrawingContext& context, platform::Point tip) const;

  private:
    std::string key_;
    platform::ui::View& view_;
    std::optional<std::string> keyPath_;
    std::optional<platform::ui::Image> cursor_;
    bool cursorOn_ = false;
};

// Highlight: the vignette with the cursor at the circle's centre.
class PZUserMenuHighlightVignetteView : public PFVignetteView {
  public:
    explicit PZUserMenuHighlightVignetteView(platform::Rect frame);
    bool cursorOn() const { return follower_.cursorOn(); }
    platform::Point ctr() const { return ctr_; }

  protected:
    void drawRect(platform::ui::DrawingContext& context, platform::Rect dirtyRect) override;

  private:
    platform::Point ctr_;
    std::optional<platform::ui::Image> dot_;
    PZMenuPreviewCursorFollower follower_;
};

// Magnifier: a round window onto a sample picture, ringed in the magnifier colour.
class PZUserMenuHighlightMagView : public platform::ui::View {
  public:
    explicit PZUserMenuHighlightMagView(platform::Rect frame);
    platform::Point center() const { return center_; }
    float diameter() const { return diameter_; }
    void setDiameter(float d) { diameter_ = d; }
    const std::optional<platform::Color>& innerColor() const { return innerColor_; }
    void setInnerColor(std::optional<platform::Color> c) { innerColor_ = c; }
    bool cursorOn() const { return follower_.cursorOn(); }
    View* hitTest(platform::Point) override { return nullptr; }

  protected:
    void drawRect(platform::ui::DrawingContext& context, platform::Rect dirtyRect) override;

  private:
    platform::Point center_;
    float diameter_ = 0;
    std::optional<platform::Color> innerColor_ = platform::Color::grey(1, 1);
    std::optional<platform::ui::Image> image_;
    PZMenuPreviewCursorFollower follower_;
};

// Laser: a soft radial glow in the laser colour; a large circle without the cursor gets a small glow
// at its centre.
class PZUserMenuHighlightCircleView : public PFCircleView {
  public:
    explicit PZUserMenuHighlightCircleView(platform::Rect frame);
    bool cursorOn() const { return follower_.cursorOn(); }
    platform::Point ctr() const { return ctr_; }
    // The centre-dot picture, loaded with the view (the glow is drawn instead).
    const std::optional<platform::ui::Image>& dot() const { return dot_; }
    void drawCirclesAtCenter(platform::ui::DrawingContext& context, platform::Point center, double diameter,
                             bool fill) const;

  protected:
    void drawRect(platform::ui::DrawingContext& context, platform::Rect dirtyRect) override;

  private:
    platform::Point ctr_;
    std::optional<platform::ui::Image> dot_;
    PZMenuPreviewCursorFollower follower_;
};
