#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "PFFeatureWindowControllerGL.h"

// One running vignette, magnifier or laser: an overlay window per screen (in screen order), created
// hidden, faded in and out together. Fades set the effects controller's "animation in progress"
// until the last screen's fade has ended.
class PFFeatureControllerGL {
public:
    virtual ~PFFeatureControllerGL() = default;
    PFFeatureControllerGL(const PFFeatureControllerGL&) = delete;
    PFFeatureControllerGL& operator=(const PFFeatureControllerGL&) = delete;

    const std::vector<std::shared_ptr<PFFeatureWindowControllerGL>>& featureWindowControllers() const {
        return windowControllers_;
    }
    double diameter() const { return diameter_; }

    void moveFeatureAt(platform::Point p);
    void fadeIn();
    // The block runs once the last screen's fade has ended (at once when there is no screen).
    void fadeOut(PFCompletionBlock completion);
    void interrupt();

protected:
    explicit PFFeatureControllerGL(double diameter) : diameter_(diameter) {}
    // One overlay window per screen of the list, as the effects need them. Every overlay keeps the
    // window's clear background: what its view leaves clear shows the screen under it.
    template <typename MakeController>
    void createWindows(MakeController make);

    double diameter_ = 0;
    std::vector<std::shared_ptr<PFFeatureWindowControllerGL>> windowControllers_;

private:
    using Step = void (PFFeatureWindowControllerGL::*)(PFCompletionBlock);
    void runOnEveryScreen(Step step, PFCompletionBlock last);
};

class PFVignetteControllerGL : public PFFeatureControllerGL {
public:
    PFVignetteControllerGL(double diameter, platform::Point position, const std::optional<platform::Color>& color);
    void moveVignetteAt(platform::Point p, double diameter);
};

class PFMagnifierControllerGL : public PFFeatureControllerGL {
public:
    PFMagnifierControllerGL(double diameter, platform::Point position, const std::optional<platform::Color>& color);
    void moveMagnifierAt(platform::Point p, double diameter);
};

class PFLaserControllerGL : public PFFeatureControllerGL {
public:
    PFLaserControllerGL(double diameter, platform::Point position, double dotDiameter,
                        const std::optional<platform::Color>& color);
    void moveLaserAt(platform::Point p, double diameter, double dotDiameter);
    platform::Point startPosition() const { return startPosition_; }
    double dotDiameter() const { return dotDiameter_; }

private:
    platform::Point startPosition_;
    double dotDiameter_ = 0;
};
