#include "PFFeatureControllerGL.h"

#include "PFPresenterFeatureController.h"
#include "platform/ui/Screen.h"

using platform::Point;

template <typename MakeController>
void PFFeatureControllerGL::createWindows(MakeController make) {
    for (const auto& screen : platform::ui::screens()) {
        auto window = std::make_unique<PFOverlayWindow>();
        window->setFrame(screen.frame, false);
        window->setLevel(kPFOverlayWindowLevel);
        window->setIsTransparentForInput(true);
        windowControllers_.push_back(make(std::move(window)));
    }
}

void PFFeatureControllerGL::moveFeatureAt(Point p) {
    for (auto& controller : windowControllers_) controller->moveFeatureAt(p);
}

void PFFeatureControllerGL::runOnEveryScreen(Step step, PFCompletionBlock last) {
    // Without a screen there is no fade to wait for: nothing is left in progress.
    if (windowControllers_.empty()) {
        if (last) last();
        return;
    }
    PFPresenterFeatureController::instance().setAnimationInProgress(true);
    for (std::size_t i = 0; i < windowControllers_.size(); ++i)
        ((*windowControllers_[i]).*step)(i + 1 == windowControllers_.size() ? last : PFCompletionBlock{});
}

void PFFeatureControllerGL::fadeIn() {
    runOnEveryScreen(&PFFeatureWindowControllerGL::fadeIn,
                     [] { PFPresenterFeatureController::instance().setAnimationInProgress(false); });
}

void PFFeatureControllerGL::fadeOut(PFCompletionBlock completion) {
    runOnEveryScreen(&PFFeatureWindowControllerGL::fadeOut, [completion = std::move(completion)] {
        if (completion) completion();
        PFPresenterFeatureController::instance().setAnimationInProgress(false);
    });
}

void PFFeatureControllerGL::interrupt() {
    runOnEveryScreen(&PFFeatureWindowControllerGL::interrupt,
                     [] { PFPresenterFeatureController::instance().setAnimationInProgress(false); });
}

PFVignetteControllerGL::PFVignetteControllerGL(double diameter, Point position,
                                               const std::optional<platform::Color>& color)
    : PFFeatureControllerGL(diameter) {
    createWindows([&](std::unique_ptr<PFOverlayWindow> window) {
        return std::make_shared<PFVignetteWindowControllerGL>(std::move(window), diameter_, position, color);
    });
}

void PFVignetteControllerGL::moveVignetteAt(Point p, double diameter) {
    for (auto& c : windowControllers_) static_cast<PFVignetteWindowControllerGL&>(*c).drawVignetteAt(p, diameter);
}

PFMagnifierControllerGL::PFMagnifierControllerGL(double diameter, Point position,
                                                 const std::optional<platform::Color>& color)
    : PFFeatureControllerGL(diameter) {
    createWindows([&](std::unique_ptr<PFOverlayWindow> window) {
        return std::make_shared<PFMagnifierWindowControllerGL>(std::move(window), diameter_, position, color);
    });
}

void PFMagnifierControllerGL::moveMagnifierAt(Point p, double diameter) {
    for (auto& c : windowControllers_)
        static_cast<PFMagnifierWindowControllerGL&>(*c).drawMagnifierAt(p, diameter);
}

PFLaserControllerGL::PFLaserControllerGL(double diameter, Point position, double dotDiameter,
                                         const std::optional<platform::Color>& color)
    : PFFeatureControllerGL(diameter), startPosition_(position), dotDiameter_(dotDiameter) {
    createWindows([&](std::unique_ptr<PFOverlayWindow> window) {
        return std::make_shared<PFLaserWindowControllerGL>(std::move(window), diameter_, position, dotDiameter,
                                                           color);
    });
}

void PFLaserControllerGL::moveLaserAt(Point p, double diameter, double dotDiameter) {
    for (auto& c : windowControllers_)
        static_cast<PFLaserWindowControllerGL&>(*c).drawLaserAt(p, diameter, dotDiameter);
}
