#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/core/Bundle.h"
#include "platform/ui/AnimatedImage.h"
#include "support/TempRoot.h"
#include "support/VirtualClockTest.h"

using platform::Bundle;
using platform::ui::AnimatedImage;
using platform::ui::Image;
using namespace std::chrono_literals;

namespace {

// Frames of one pixel whose red channel is the frame's number.
std::vector<Image> numberedFrames(int count) {
    std::vector<Image> frames;
    for (int i = 0; i < count; ++i) frames.push_back(Image{1, 1, {std::uint8_t(i), 0, 0, 255}, false});
    return frames;
}

class AnimatedImageTest : public VirtualClockTest {
  protected:
    void TearDown() override {
        Bundle::setMain(nullptr);
        VirtualClockTest::TearDown();
    }
    // A bundle holding "strip.png" (the given width, three rows, a column's red channel its x) and
    // "strip.plist" with the given text.
    void bundleWith(int width, const std::string& plist) {
        const std::string resources = root_.path() + "/Strip.app/Contents/Resources";
        std::filesystem::create_directories(resources);
        Image strip{width, 3, {}, false};
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < width; ++x) strip.rgba.insert(strip.rgba.end(), {std::uint8_t(x), 0, 0, 255});
        ASSERT_TRUE(platform::ui::writePNG(strip, resources + "/strip.png"));
        std::ofstream(resources + "/strip.plist") << plist;
        Bundle::setMain(Bundle::atPath(root_.path() + "/Strip.app"));
    }
    static std::string info(const std::string& count, const std::string& seconds) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>FrameCount</key>" + count +
               "<key>FrameDuration</key>" + seconds + "</dict></plist>\n";
    }
    TempRoot root_;
};

TEST_F(AnimatedImageTest, FramesFollowTheClockAndALimitedLoopStopsOnTheLastFrame) {
    AnimatedImage endless(numberedFrames(4), 200ms);
    AnimatedImage twice(numberedFrames(4), 200ms);
    twice.setLoopCount(2);
    struct Step {
        std::chrono::milliseconds at;
        std::size_t endless, twice;
    };
    const std::vector<Step> steps = {{0ms, 0, 0},   {199ms, 0, 0},  {200ms, 1, 1},  {799ms, 3, 3},
                                     {800ms, 0, 0}, {1599ms, 3, 3}, {1600ms, 0, 3}, {5000ms, 1, 3}};
    const auto start = clock_->now();
    for (const auto& s : steps) {
        clock_->advanceTo(start + s.at);
        EXPECT_EQ(endless.currentFrame(), s.endless) << s.at.count();
        EXPECT_EQ(twice.currentFrame(), s.twice) << s.at.count();
        EXPECT_EQ(endless.currentImage().rgba[0], s.endless);
    }
    // Starting again shows the first frame.
    twice.start();
    EXPECT_EQ(twice.currentFrame(), 0u);
}

TEST_F(AnimatedImageTest, ABundlePictureIsCutIntoItsFrames) {
    bundleWith(6, info("<integer>3</integer>", "<real>0.25</real>"));
    auto image = platform::ui::animatedImageNamed("strip");
    ASSERT_TRUE(image);
    ASSERT_EQ(image->frameCount(), 3u);
    EXPECT_EQ(image->frameDuration(), 250ms);
    for (std::size_t f = 0; f < 3; ++f) {
        const Image& frame = image->frame(f);
        EXPECT_EQ(frame.width, 2);
        EXPECT_EQ(frame.height, 3);
        EXPECT_EQ(frame.pixel(0, 2) >> 24, 2 * f);      // its first column is the strip's 2f
        EXPECT_EQ(frame.pixel(1, 0) >> 24, 2 * f + 1);  // its second 2f + 1
    }
}

TEST_F(AnimatedImageTest, AStripThatDoesNotFitItsDescriptionGivesNoPicture) {
    const std::vector<std::pair<int, std::string>> cases = {
        {7, info("<integer>3</integer>", "<real>0.25</real>")},  // not a multiple of the count
        {6, info("<integer>0</integer>", "<real>0.25</real>")},
        {6, info("<integer>3</integer>", "<real>0</real>")},
        {2, info("<integer>3</integer>", "<real>0.25</real>")},  // more frames than columns
        {6, "not a property list"},
    };
    for (const auto& [width, plist] : cases) {
        bundleWith(width, plist);
        EXPECT_FALSE(platform::ui::animatedImageNamed("strip")) << width << " " << plist;
    }
    EXPECT_FALSE(platform::ui::animatedImageNamed("absent"));
}

TEST_F(AnimatedImageTest, TheViewRedrawsAtEachFrame) {
    auto view = std::make_shared<platform::ui::AnimatedImageView>(platform::Rect{{0, 0}, 10, 10});
    view->setImage(std::make_shared<AnimatedImage>(numberedFrames(3), 100ms));
    view->displayIfNeeded();
    const auto first = view->drawCount();
    platform::RunLoop::main()->runFor(100ms);
    view->displayIfNeeded();
    EXPECT_GT(view->drawCount(), first);
    ASSERT_FALSE(view->lastDrawing().operations().empty());
    EXPECT_EQ(view->lastDrawing().operations().back().image.rgba[0], 1);
    view->setImage(nullptr);
}

}  // namespace
