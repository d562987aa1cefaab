#include "PFFeatureWindowControllerGL.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "PFGeometry.h"
#include "Utils/TamberAdditions.h"
#include "platform/core/Log.h"
#include "platform/desktop/DisplayCapture.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/Screen.h"

using platform::Point;
using platform::Rect;

PFFeatureWindowControllerGL::PFFeatureWindowControllerGL(std::unique_ptr<PFOverlayWindow> window)
    : WindowController(std::move(window)) {}

void PFFeatureWindowControllerGL::installFeatureView(std::shared_ptr<PFFeatureViewGL> view) {
    featureView_ = std::move(view);
    featureView_->setAlphaValue(0);
    window()->setContentView(featureView_);
    window()->setIsVisible(true);
    window()->setAcceptsMouseMovedEvents(false);
    window()->setInitialFirstResponder(featureView_.get());
}

void PFFeatureWindowControllerGL::setViewLayer() {
    featureView_->setWantsLayer(true);
    featureView_->setLayerContentsRedrawPolicy(platform::ui::LayerRedrawPolicy::DuringViewResize);
}

void PFFeatureWindowControllerGL::drawFeatureAt(Point p, double diameter) {
    featureView_->setFeatureDiameter(diameter);
    prevMousePos_ = p;
    featureView_->setFeatureCenter(p);
    featureView_->setNeedsDisplay(true);
}

void PFFeatureWindowControllerGL::moveFeatureAt(Point p) {
    featureView_->setFeatureCenter(p);
    const Rect update = calculateFeatureUpdateRect(p);
    prevMousePos_ = p;
    const Point origin = convertPointFromDesktop(window(), update.origin);
    featureView_->setNeedsDisplayInRect({origin, update.width, update.height});
}

Rect PFFeatureWindowControllerGL::calculateFeatureUpdateRect(Point p) const {
    const double d = featureView_->featureDiameter();
    const Rect previous{{prevMousePos_.x - d / 2, prevMousePos_.y - d / 2}, d, d};
    const Rect next{{p.x - d / 2, p.y - d / 2}, d, d};
    return platform::ui::unionRect(previous, next);
}

void PFFeatureWindowControllerGL::animateAlpha(double duration, double to, PFCompletionBlock completion,
                                               bool keepAlive, std::optional<double> from) {
    // A fade keeps this controller (its window and drawable) alive until it has ended, unless an
    // interruption lets go of it first: a fade taken over by the next effect ends there, and its
    // completion does not run. An interruption keeps nothing: whoever drops the controller ends its
    // windows at once, and the next effect takes over their drawables.
    auto hold = std::make_shared<std::shared_ptr<PFFeatureWindowControllerGL>>(
        keepAlive ? shared_from_this() : nullptr);
    if (keepAlive) fadeHolds_.push_back(hold);
    platform::ui::AnimationContext::runAnimationGroup(
        [&](platform::ui::AnimationContext& context) {
            context.setDuration(duration);
            context.animateAlphaValue(*featureView_, to, from);
        },
        [hold, keepAlive, completion = std::move(completion)] {
            const auto self = std::move(*hold);
            if (keepAlive && !self) return;
            if (self) std::erase_if(self->fadeHolds_, [](const auto& weak) { return weak.expired(); });
            if (completion) completion();
        });
}

void PFFeatureWindowControllerGL::fadeIn(PFCompletionBlock completion) {
    animateAlpha(kFadeDuration, alpha_, std::move(completion), true);
}

void PFFeatureWindowControllerGL::fadeOut(PFCompletionBlock completion) {
    // Nothing sent after the button's release is brighter than what the screen shows: the fade-out
    // starts from the picture on the screen (one already on its way lands all the same, and stands
    // until the fade-out's first picture follows it). When nothing of
    // the effect has reached it yet (its pictures wait behind a busy display), it never does, rather
    // than appear after the release: the fade runs on unseen.
    const auto reach = platform::ui::presenter().withdrawWaitingPictures(*window());
    if (reach && *reach <= 0) window()->setIsVisible(false);
    animateAlpha(kFadeDuration, 0, std::move(completion), true, reach);
}

void PFFeatureWindowControllerGL::interrupt(PFCompletionBlock completion) {
    const auto self = shared_from_this();
    // The effect that interrupts takes the drawable over at once: one effect's drawables per screen.
    featureView_->releaseDrawable();
    for (const auto& weak : std::exchange(fadeHolds_, {}))
        if (const auto hold = weak.lock()) hold->reset();
    animateAlpha(kInterruptDuration, 0, std::move(completion), false);
}

// The vignette.

PFVignetteWindowControllerGL::PFVignetteWindowControllerGL(std::unique_ptr<PFOverlayWindow> window,
                                                           double diameter, Point position,
                                                           const std::optional<platform::Color>& color)
    : PFFeatureWindowControllerGL(std::move(window)) {
    const std::optional<platform::Color> rgb = color ? std::optional(rgbSpaceColor(*color)) : std::nullopt;
    installFeatureView(std::make_shared<PFVignetteViewGL>(Rect{}, rgb));
    setViewLayer();
    drawVignetteAt(position, diameter);
    coverColor_ = rgb;
    // The colour's alpha is the cover's darkness; no colour at all reads as alpha 0.
    alpha_ = rgb ? rgb->alpha() : 0.0;
}

void PFVignetteWindowControllerGL::drawVignetteAt(Point p, double diameter) { drawFeatureAt(p, diameter); }

// The magnifier.

namespace {

// The display's picture as the lens enlarges it, taken now (where the view's first frame is drawn):
// premultiplied RGBA with the bottom row of the screen first, the row order of GL textures, made in
// place in the picture taken.
PFScreenCapture takeScreenCapture(std::optional<std::uint32_t> displayId) {
    PFScreenCapture capture;
    auto image = displayId ? platform::desktop::displayCreateImage(*displayId) : std::nullopt;
    if (!image) {
        // Said once: every start would say the same.
        static std::atomic<bool> told{false};
        if (!told.exchange(true))
            platform::log(platform::LogLevel::Warning,
                          "magnifier: the screen has no picture to take (no X server shows it, and the "
                          "simulated screen has none): the lens shows nothing");
        return capture;
    }
    const std::size_t width = std::size_t(image->width);
    const std::size_t height = std::size_t(image->height);
    const std::size_t row = width * 4;
    auto& pixels = image->rgba;
    for (std::size_t top = 0; top + 1 < height - top; ++top)
        std::swap_ranges(pixels.begin() + std::ptrdiff_t(top * row),
                         pixels.begin() + std::ptrdiff_t((top + 1) * row),
                         pixels.begin() + std::ptrdiff_t((height - 1 - top) * row));
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        const unsigned a = pixels[i + 3];
        pixels[i] = std::uint8_t(pixels[i] * a / 255);
        pixels[i + 1] = std::uint8_t(pixels[i + 1] * a / 255);
        pixels[i + 2] = std::uint8_t(pixels[i + 2] * a / 255);
    }
    capture.rawData = std::move(pixels);
    capture.bufferWidth = width;
    return capture;
}

}  // namespace

PFMagnifierWindowControllerGL::PFMagnifierWindowControllerGL(std::unique_ptr<PFOverlayWindow> window,
                                                             double diameter, Point position,
                                                             const std::optional<platform::Color>& color)
    : PFFeatureWindowControllerGL(std::move(window)) {
    // No screen at the window's place: the capture finds no picture.
    screenShot_ = [] { return takeScreenCapture(std::nullopt); };
    for (const auto& screen : platform::ui::screens())
        if (screen.frame.origin.x == this->window()->frame().origin.x &&
            screen.frame.origin.y == this->window()->frame().origin.y)
            grabScreen(screen.displayId);
    auto view = std::make_shared<PFMagnifierViewGL>(Rect{});
    innerColor_ = color ? std::optional(rgbSpaceColor(*color)) : std::nullopt;
    view->setInnerColor(innerColor_);
    // The capture has one owner at a time: from here on the view, which takes it at its first frame
    // (before that frame shows anything of the overlay), then its texture.
    view->setScreenCapture(std::exchange(screenShot_, nullptr));
    installFeatureView(view);
    drawMagnifierAt(position, diameter);
    setViewLayer();
    alpha_ = 1;
}

void PFMagnifierWindowControllerGL::drawMagnifierAt(Point p, double diameter) { drawFeatureAt(p, diameter); }

void PFMagnifierWindowControllerGL::grabScreen(std::uint32_t displayId) {
    screenShot_ = [displayId] { return takeScreenCapture(displayId); };
}

// The laser.

PFLaserWindowControllerGL::PFLaserWindowControllerGL(std::unique_ptr<PFOverlayWindow> window, double diameter,
                                                     Point position, double dotDiameter,
                                                     const std::optional<platform::Color>& color)
    : PFFeatureWindowControllerGL(std::move(window)) {
    auto view = std::make_shared<PFLaserViewGL>(Rect{});
    laserColor_ = color ? std::optional(rgbSpaceColor(*color)) : std::nullopt;
    view->setLaserColor(laserColor_);
    installFeatureView(view);
    drawLaserAt(position, diameter, dotDiameter);
    setViewLayer();
    alpha_ = 1;
}

void PFLaserWindowControllerGL::drawLaserAt(Point p, double diameter, double dotDiameter) {
    static_cast<PFLaserViewGL&>(*featureView_).setDotDiameter(dotDiameter);
    drawFeatureAt(p, diameter);
}
