#include "PFFeatureWindowControllerGL.h"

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

PFMagnifierWindowControllerGL::PFMagnifierWindowControllerGL(std::unique_ptr<PFOverlayWindow> window,
                                                             double diameter, Point position,
                                                             const std::optional<platform::Color>& color)
    : PFFeatureWindowControllerGL(std::move(window)) {
    for (const auto& screen : platform::ui::screens())
        if (screen.frame.origin.x == this->window()->frame().origin.x &&
            screen.frame.origin.y == this->window()->frame().origin.y)
            grabScreen(screen.displayId);
    if (rawData_.empty()) {
        // Said once: every start would say the same.
        static bool told = false;
        if (!told)
            platform::log(platform::LogLevel::Warning,
                          "magnifier: the screen has no picture to take (no X server shows it, and the "
                          "simulated screen has none): the lens shows nothing");
        told = true;
    }
    auto view = std::make_shared<PFMagnifierViewGL>(Rect{});
    innerColor_ = color ? std::optional(rgbSpaceColor(*color)) : std::nullopt;
    view->setInnerColor(innerColor_);
    // The capture has one owner at a time: from here on the view, then its texture.
    view->setScreenCapture(std::move(rawData_), bufferWidth_);
    rawData_.clear();
    installFeatureView(view);
    drawMagnifierAt(position, diameter);
    setViewLayer();
    alpha_ = 1;
}

void PFMagnifierWindowControllerGL::drawMagnifierAt(Point p, double diameter) { drawFeatureAt(p, diameter); }

void PFMagnifierWindowControllerGL::grabScreen(std::uint32_t displayId) {
    rawData_.clear();
    bufferWidth_ = 0;
    auto image = platform::desktop::displayCreateImage(displayId);
    if (!image) return;
    const std::size_t width = std::size_t(image->width);
    const std::size_t height = std::size_t(image->height);
    bufferWidth_ = width;
    rawData_.assign(height * width * 4, 0);
    // Premultiplied RGBA with the bottom row of the screen first, the row order of GL textures.
    for (std::size_t row = 0; row < height; ++row) {
        const std::uint8_t* in = &image->rgba[(height - 1 - row) * width * 4];
        std::uint8_t* out = &rawData_[row * width * 4];
        for (std::size_t x = 0; x < width; ++x, in += 4, out += 4) {
            const unsigned a = in[3];
            out[0] = std::uint8_t(in[0] * a / 255);
            out[1] = std::uint8_t(in[1] * a / 255);
            out[2] = std::uint8_t(in[2] * a / 255);
            out[3] = std::uint8_t(a);
        }
    }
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
