#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/RunLoop.h"
#include "platform/ui/DrawingContext.h"
#include "platform/ui/View.h"

namespace platform::ui {

// A picture of several frames shown one after another, each for the same time on the platform
// clock, from the moment it is started. The loop count says how often the frames run through (0:
// endlessly); once they have, the last frame stays.
class AnimatedImage {
public:
    AnimatedImage(std::vector<Image> frames, Clock::duration frameDuration);

    std::size_t frameCount() const { return frames_.size(); }
    Clock::duration frameDuration() const { return frameDuration_; }
    std::size_t loopCount() const { return loopCount_; }
    void setLoopCount(std::size_t loops) { loopCount_ = loops; }
    // Starts again from the first frame now.
    void start();
    // The frame showing now.
    std::size_t currentFrame() const;
    const Image& currentImage() const { return frames_.at(currentFrame()); }
    const Image& frame(std::size_t index) const { return frames_.at(index); }

private:
    std::vector<Image> frames_;
    Clock::duration frameDuration_;
    std::size_t loopCount_ = 0;
    Clock::time_point start_;
};

// The animated picture "name" of the main bundle's resources: "name.png" holds the frames side by
// side, all of one width, and "name.plist" their number ("FrameCount") and the seconds each shows
// ("FrameDuration"). None when either is absent or they do not fit together.
std::shared_ptr<AnimatedImage> animatedImageNamed(const std::string& name);

// Shows an animated picture unscaled from its origin, redrawn whenever the frame changes.
class AnimatedImageView : public View {
public:
    using View::View;
    ~AnimatedImageView() override;
    const std::shared_ptr<AnimatedImage>& image() const { return image_; }
    // Starts the picture from its first frame.
    void setImage(std::shared_ptr<AnimatedImage> image);

protected:
    void drawRect(DrawingContext& context, Rect dirtyRect) override;

private:
    std::shared_ptr<AnimatedImage> image_;
    RunLoop::TimerId timer_ = 0;
};

}  // namespace platform::ui
