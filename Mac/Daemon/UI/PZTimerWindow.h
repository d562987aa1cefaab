#pragma once

#include <string>

#include "platform/ui/Control.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

// The presentation timer's window: borderless, never key or main, and a click on it does not make
// the application active (the presenter keeps the slide show in front). It is dragged by its body,
// never above the main screen's menu bar, and not at all while it fills its screen.
class PZTimerWindow : public platform::ui::Window {
  public:
    PZTimerWindow(platform::Rect contentRect, std::uint64_t styleMask, int backing, bool defer);

    bool canBecomeKeyWindow() const override { return false; }
    bool canBecomeMainWindow() const override { return false; }
    void mouseDown(const platform::ui::Event& event) override;
    void mouseDragged(const platform::ui::Event& event) override;
    void mouseUp(const platform::ui::Event& event) override;

    bool dragOK() const { return dragOK_; }

  private:
    platform::Point initialLocation_;
    bool dragOK_ = false;
};

// The timer window's pictures, drawn from their names: the title bar's close, swap and full-screen
// marks, the play, pause and reset marks, and the battery gauges. A name ending in "-black" draws in
// black, "-white" (or a hover name) in white; the battery names set how full the gauge is.
class PZTimerGlyphView : public platform::ui::View {
  public:
    explicit PZTimerGlyphView(platform::Rect frame = {}) : View(frame) {}
    const std::string& imageName() const { return name_; }
    void setImageName(std::string name);

  protected:
    void drawRect(platform::ui::DrawingContext& context, platform::Rect dirtyRect) override;

  private:
    std::string name_;
};

// A picture button of the timer window: its action runs on a mouse-up inside; while the pointer is
// over it, it shows its hover picture.
class PZTimerGlyphButton : public platform::ui::Control {
  public:
    explicit PZTimerGlyphButton(platform::Rect frame = {});
    const std::string& imageName() const { return image_; }
    const std::string& hoverImageName() const { return hoverImage_; }
    void setImages(std::string image, std::string hover);
    bool isHovering() const { return hovering_; }

    void mouseDown(const platform::ui::Event& event) override;
    void mouseUp(const platform::ui::Event& event) override;
    void mouseEntered(const platform::ui::Event& event) override;
    void mouseExited(const platform::ui::Event& event) override;
    void updateTrackingAreas() override;

  protected:
    void drawRect(platform::ui::DrawingContext& context, platform::Rect dirtyRect) override;

  private:
    std::string image_;
    std::string hoverImage_;
    bool hovering_ = false;
    bool pressed_ = false;
};

// Draws one of the named pictures into a rectangle (shared by the two classes above).
void drawTimerGlyph(platform::ui::DrawingContext& context, const std::string& name, platform::Rect rect);
