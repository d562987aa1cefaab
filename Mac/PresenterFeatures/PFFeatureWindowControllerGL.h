#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "PFFeatureViewGL.h"
#include "PFOverlayWindow.h"
#include "platform/ui/Color.h"
#include "platform/ui/Window.h"

using PFCompletionBlock = std::function<void()>;

// One screen's overlay window of an effect and the GL view in it. Held by shared pointer: a fade keeps
// its controller alive until the fade's completion has run.
class PFFeatureWindowControllerGL : public platform::ui::WindowController,
                                    public std::enable_shared_from_this<PFFeatureWindowControllerGL> {
public:
    static constexpr double kFadeDuration = 0.5;
    static constexpr double kInterruptDuration = 0.001;

    explicit PFFeatureWindowControllerGL(std::unique_ptr<PFOverlayWindow> window);

    const std::shared_ptr<PFFeatureViewGL>& featureView() const { return featureView_; }
    void setFeatureView(std::shared_ptr<PFFeatureViewGL> view) { featureView_ = std::move(view); }
    double alpha() const { return alpha_; }
    void setAlpha(double alpha) { alpha_ = alpha; }
    platform::Point prevMousePos() const { return prevMousePos_; }
    void setPrevMousePos(platform::Point p) { prevMousePos_ = p; }

    void moveFeatureAt(platform::Point p);
    platform::Rect calculateFeatureUpdateRect(platform::Point p) const;
    void fadeIn(PFCompletionBlock completion);
    void fadeOut(PFCompletionBlock completion);
    void interrupt(PFCompletionBlock completion);

protected:
    // Puts the view in the window as the effects need it (content, visible, no mouse-moved events,
    // first responder); the caller sets its layer afterwards as each effect does.
    void installFeatureView(std::shared_ptr<PFFeatureViewGL> view);
    void setViewLayer();
    // New size, position and a full redraw.
    void drawFeatureAt(platform::Point p, double diameter);
    // From `from` when given, else from what is shown now.
    void animateAlpha(double duration, double to, PFCompletionBlock completion, bool keepAlive,
                      std::optional<double> from = std::nullopt);

    std::shared_ptr<PFFeatureViewGL> featureView_;
    double alpha_ = 0;
    platform::Point prevMousePos_;

private:
    // Each running fade's hold on this controller (the fade's timer owns it; an interruption
    // empties it).
    std::vector<std::weak_ptr<std::shared_ptr<PFFeatureWindowControllerGL>>> fadeHolds_;
};

class PFVignetteWindowControllerGL : public PFFeatureWindowControllerGL {
public:
    PFVignetteWindowControllerGL(std::unique_ptr<PFOverlayWindow> window, double diameter, platform::Point position,
                                 const std::optional<platform::Color>& color);
    void drawVignetteAt(platform::Point p, double diameter);
    std::optional<platform::Color> coverColor() const { return coverColor_; }

private:
    std::optional<platform::Color> coverColor_;
};

class PFMagnifierWindowControllerGL : public PFFeatureWindowControllerGL {
public:
    PFMagnifierWindowControllerGL(std::unique_ptr<PFOverlayWindow> window, double diameter,
                                  platform::Point position, const std::optional<platform::Color>& color);
    void drawMagnifierAt(platform::Point p, double diameter);
    // The capture of the display as RGBA whose first row is the bottom of the screen, taken when the
    // view draws its first frame, where it draws it: a screen's picture is neither waited for nor
    // converted on the main loop. No picture leaves the capture empty.
    void grabScreen(std::uint32_t displayId);
    std::optional<platform::Color> innerColor() const { return innerColor_; }

private:
    std::optional<platform::Color> innerColor_;
    // What takes the capture, until the view takes it over.
    PFMagnifierViewGL::ScreenCapture screenShot_;
};

class PFLaserWindowControllerGL : public PFFeatureWindowControllerGL {
public:
    PFLaserWindowControllerGL(std::unique_ptr<PFOverlayWindow> window, double diameter, platform::Point position,
                              double dotDiameter, const std::optional<platform::Color>& color);
    void drawLaserAt(platform::Point p, double diameter, double dotDiameter);
    std::optional<platform::Color> laserColor() const { return laserColor_; }

private:
    std::optional<platform::Color> laserColor_;
};
