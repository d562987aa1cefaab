#include "platform/ui/AnimatedImage.h"

#include <chrono>

#include "platform/core/Bundle.h"
#include "platform/core/Log.h"
#include "platform/ui/Controls.h"

namespace platform::ui {

AnimatedImage::AnimatedImage(std::vector<Image> frames, Clock::duration frameDuration)
    : frames_(std::move(frames)), frameDuration_(frameDuration), start_(clock().now()) {}

void AnimatedImage::start() { start_ = clock().now(); }

std::size_t AnimatedImage::currentFrame() const {
    if (frames_.empty() || frameDuration_ <= Clock::duration::zero()) return 0;
    const auto shown = static_cast<std::size_t>((clock().now() - start_) / frameDuration_);
    if (loopCount_ > 0 && shown >= loopCount_ * frames_.size()) return frames_.size() - 1;
    return shown % frames_.size();
}

std::shared_ptr<AnimatedImage> animatedImageNamed(const std::string& name) {
    const auto strip = imageNamed(name);
    const auto info = Bundle::main().propertyListResource(name);
    if (!strip || !info) return nullptr;
    const Value* countValue = info->find("FrameCount");
    const Value* secondsValue = info->find("FrameDuration");
    const std::int64_t count = countValue ? countValue->integer() : 0;
    const double seconds = secondsValue ? secondsValue->real() : 0;
    if (count <= 0 || count > strip->width || strip->width % count != 0 || !(seconds > 0)) {
        logf(LogLevel::Error, "Animated image %s: %lld frames do not fit a %d-wide picture", name.c_str(),
             static_cast<long long>(count), strip->width);
        return nullptr;
    }
    const int width = strip->width / static_cast<int>(count);
    std::vector<Image> frames;
    for (int f = 0; f < count; ++f) {
        Image frame;
        frame.width = width;
        frame.height = strip->height;
        frame.rgba.reserve(std::size_t(width) * strip->height * 4);
        for (int y = 0; y < strip->height; ++y) {
            const auto row = strip->rgba.begin() + (std::ptrdiff_t(y) * strip->width + std::ptrdiff_t(f) * width) * 4;
            frame.rgba.insert(frame.rgba.end(), row, row + std::ptrdiff_t(width) * 4);
        }
        frames.push_back(std::move(frame));
    }
    return std::make_shared<AnimatedImage>(
        std::move(frames), std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
}

AnimatedImageView::~AnimatedImageView() {
    if (timer_) RunLoop::main()->cancelTimer(timer_);
}

void AnimatedImageView::setImage(std::shared_ptr<AnimatedImage> image) {
    if (timer_) RunLoop::main()->cancelTimer(timer_);
    timer_ = 0;
    image_ = std::move(image);
    if (image_) {
        image_->start();
        if (image_->frameCount() > 1)
            timer_ = RunLoop::main()->addTimer(image_->frameDuration(), [this] { setNeedsDisplay(true); },
                                               image_->frameDuration());
    }
    setNeedsDisplay(true);
}

void AnimatedImageView::drawRect(DrawingContext& context, Rect) {
    if (!image_ || image_->frameCount() == 0) return;
    const Image& shown = image_->currentImage();
    const Rect whole{{0, 0}, double(shown.width), double(shown.height)};
    context.drawImage(shown, whole, whole, CompositingOperation::SourceOver, 1.0);
}

}  // namespace platform::ui
