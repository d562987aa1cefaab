#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>

#include "PFFeatureViewGL.h"
#include "PresenterTestSupport.h"
#include "platform/gl/GLContext.h"
#include "platform/gl/GLLibrary.h"
#include "platform/ui/Window.h"

using platform::Color;
using platform::Point;
using platform::Rect;

namespace {

// Frames that redraw only what moved must be the frames a whole redraw gives.
class FrameReuseTest : public PresenterTest {
protected:
    static constexpr double kScreenWidth = 320;
    static constexpr double kScreenHeight = 180;

    void SetUp() override {
        PresenterTest::SetUp();
        platform::desktop::setScreens(
            {{7, {{0, 0}, kScreenWidth, kScreenHeight}, {{0, 0}, kScreenWidth, kScreenHeight}, 1.0}});
    }

    struct Shown {
        std::unique_ptr<platform::ui::Window> window;
        std::shared_ptr<PFFeatureViewGL> view;
        platform::gl::Frame draw(Point center) {
            view->setFeatureCenter(center);
            view->display();
            return view->presentedFrame();
        }
    };
    static Shown show(const std::function<std::shared_ptr<PFFeatureViewGL>()>& make, double diameter) {
        Shown shown{std::make_unique<platform::ui::Window>(Rect{{0, 0}, kScreenWidth, kScreenHeight}, 0, 2, false),
                    make()};
        shown.window->setContentView(shown.view);
        shown.view->setFeatureDiameter(diameter);
        return shown;
    }
    // The view's picture of its newest frame. While every copy of the frame is held, the picture
    // thread makes another (the main loop copies no screen's worth), and the view draws again with it.
    std::shared_ptr<const platform::ui::Image> pictureOf(PFFeatureViewGL& view) {
        view.sharedPresentedContents();
        PFWaitForEffectPictures();
        return view.sharedPresentedContents();
    }
    static std::size_t differingPixels(const platform::gl::Frame& a, const platform::gl::Frame& b) {
        if (a.width != b.width || a.height != b.height) return std::size_t(-1);
        std::size_t count = 0;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) count += a.pixel(x, y) != b.pixel(x, y);
        return count;
    }
};

// A picture for the magnifier: every pixel its own colour.
std::vector<std::uint8_t> patternedCapture() {
    std::vector<std::uint8_t> pixels(std::size_t(320 * 180 * 4));
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = (i % 4 == 3) ? 0xFF : std::uint8_t(i * 13 + i / 1280);
    return pixels;
}

struct EffectCase {
    const char* name;
    double diameter;
    std::function<std::shared_ptr<PFFeatureViewGL>()> make;
};

std::vector<EffectCase> effectCases() {
    return {{"vignette", 40,
             [] { return std::make_shared<PFVignetteViewGL>(Rect{}, Color::rgba(0.2, 0.4, 0.6, 0.7)); }},
            {"magnifier", 40,
             [] {
                 auto view = std::make_shared<PFMagnifierViewGL>(Rect{});
                 view->setInnerColor(Color::rgba(1, 1, 0, 1));
                 view->setScreenCapture(patternedCapture(), 320);
                 return view;
             }},
            {"laser", 20, [] {
                 auto view = std::make_shared<PFLaserViewGL>(Rect{});
                 view->setLaserColor(Color::rgba(1, 0, 0, 1));
                 return view;
             }}};
}

// A small step, a jump, off the screen (nothing of the effect shows), back at a corner (clipped by
// the screen's edges), and the middle.
const Point kPath[] = {{100, 100}, {104, 97}, {250, 40}, {500, 50}, {3, 178}, {160, 90}, {161, 90}};

TEST_F(FrameReuseTest, AMovingEffectShowsWhatAWholeRedrawShows) {
    for (const auto& effect : effectCases()) {
        SCOPED_TRACE(effect.name);
        // Each position drawn whole by a view of its own.
        std::map<std::size_t, platform::gl::Frame> whole;
        for (std::size_t i = 0; i < std::size(kPath); ++i) whole[i] = show(effect.make, effect.diameter).draw(kPath[i]);

        auto moving = show(effect.make, effect.diameter);
        for (std::size_t i = 0; i < std::size(kPath); ++i) {
            const auto frame = moving.draw(kPath[i]);
            EXPECT_TRUE(moving.view->openGLContext()->keepsLastFrame()) << "the next frame draws what changed only";
            EXPECT_EQ(differingPixels(frame, whole[i]), 0u) << "at " << kPath[i].x << "," << kPath[i].y;
        }

        // Two screens of one size, drawn in turn: neither view picks up the other's picture.
        auto first = show(effect.make, effect.diameter);
        auto second = show(effect.make, effect.diameter);
        for (std::size_t i = 0; i + 1 < std::size(kPath); ++i) {
            EXPECT_EQ(differingPixels(first.draw(kPath[i]), whole[i]), 0u) << "first view, step " << i;
            EXPECT_EQ(differingPixels(second.draw(kPath[i + 1]), whole[i + 1]), 0u) << "second view, step " << i;
        }
    }
}

// A view that takes over a drawable given back draws its first frame only where it differs from the
// frame left there, when the effect before drew on the same background; whole otherwise. Either way
// it shows what a new drawable shows.
TEST_F(FrameReuseTest, ATakenOverDrawableShowsWhatANewOneShows) {
    const auto effects = effectCases();
    const Color colour = Color::rgba(0.2, 0.4, 0.6, 0.7);
    auto vignetteOf = [](Color c) {
        return [c]() -> std::shared_ptr<PFFeatureViewGL> { return std::make_shared<PFVignetteViewGL>(Rect{}, c); };
    };
    const struct Case {
        const char* before;
        std::function<std::shared_ptr<PFFeatureViewGL>()> made;
        std::function<std::shared_ptr<PFFeatureViewGL>()> after;
        bool partly;
    } cases[] = {
        {"a highlight of the same colour", vignetteOf(colour), vignetteOf(colour), true},
        {"a highlight of another colour", vignetteOf(Color::rgba(0.9, 0.1, 0.1, 0.7)), vignetteOf(colour), false},
        {"the laser, then a highlight", effects[2].make, vignetteOf(colour), false},
        {"the magnifier, then a highlight", effects[1].make, vignetteOf(colour), false},
        {"the laser, then the laser", effects[2].make, effects[2].make, true},
        {"a highlight, then the laser", vignetteOf(colour), effects[2].make, false},
    };
    const auto screen = std::uint64_t(kScreenWidth * kScreenHeight);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        platform::gl::Context::discardKept();
        const auto expected = show(c.after, 40).draw(kPath[2]);
        platform::gl::Context::discardKept();
        show(c.made, 40).draw(kPath[0]);  // the view goes at once and gives its drawable back
        auto shown = show(c.after, 40);
        const auto readBefore = platform::gl::Context::pixelsRead();
        const auto frame = shown.draw(kPath[2]);
        const auto read = platform::gl::Context::pixelsRead() - readBefore;
        EXPECT_EQ(differingPixels(frame, expected), 0u);
        if (c.partly)
            EXPECT_LT(read, screen) << "only where the two frames differ";
        else
            EXPECT_EQ(read, screen) << "drawn whole";
    }
}

// A frame handed out for the overlay's picture is handed out again, not copied, until the view draws
// another one; the one handed out before keeps its pixels, and the next is not read whole.
TEST_F(FrameReuseTest, AFrameIsSharedUntilTheNextIsDrawn) {
    for (const auto& effect : effectCases()) {
        SCOPED_TRACE(effect.name);
        auto shown = show(effect.make, effect.diameter);
        const auto firstFrame = shown.draw(kPath[0]);
        const auto first = shown.view->sharedPresentedContents();
        ASSERT_TRUE(first);
        EXPECT_EQ(shown.view->sharedPresentedContents().get(), first.get()) << "no copy while nothing is drawn";
        EXPECT_EQ(first->rgba, firstFrame.rgba);
        const auto secondFrame = shown.draw(kPath[2]);
        const auto readBefore = platform::gl::Context::pixelsRead();
        const auto second = pictureOf(*shown.view);
        EXPECT_LT(platform::gl::Context::pixelsRead() - readBefore,
                  std::uint64_t(kScreenWidth * kScreenHeight))
            << "the first copy held, the next is copied from it and read where the frame changed";
        ASSERT_TRUE(second);
        EXPECT_NE(second.get(), first.get());
        EXPECT_EQ(second->rgba, secondFrame.rgba);
        EXPECT_EQ(first->rgba, firstFrame.rgba) << "a picture handed out never changes";
        EXPECT_NE(first->rgba, second->rgba);
    }
}

// A frame nothing reads is not read back out of the drawable (a screen-sized copy each); the first
// read shows the frame presented last.
TEST_F(FrameReuseTest, AFrameIsReadBackOnlyWhenRead) {
    for (const auto& effect : effectCases()) {
        SCOPED_TRACE(effect.name);
        platform::gl::Context::discardKept();
        const auto expected = show(effect.make, effect.diameter).draw(kPath[1]);
        platform::gl::Context::discardKept();
        auto shown = show(effect.make, effect.diameter);
        const auto readBefore = platform::gl::Context::pixelsRead();
        for (const Point p : {kPath[0], kPath[1]}) {
            shown.view->setFeatureCenter(p);
            shown.view->display();
        }
        EXPECT_EQ(platform::gl::Context::pixelsRead(), readBefore);
        EXPECT_EQ(differingPixels(shown.view->presentedFrame(), expected), 0u);
    }
}

// Pictures after the first are copies brought up to date where the frame changed, kept with the
// drawable for the next effect: each shows what the drawable presents, moving, after a taken-over
// drawable and while pictures handed out before are still held (they keep their pixels).
TEST_F(FrameReuseTest, PicturesBroughtUpToDateShowThePresentedFrame) {
    for (const auto& effect : effectCases()) {
        SCOPED_TRACE(effect.name);
        platform::gl::Context::discardKept();
        std::vector<std::pair<std::shared_ptr<const platform::ui::Image>, std::vector<std::uint8_t>>> held;
        for (int round = 0; round < 2; ++round) {
            auto shown = show(effect.make, effect.diameter);
            for (std::size_t i = 0; i < std::size(kPath); ++i) {
                SCOPED_TRACE(testing::Message() << "round " << round << ", step " << i);
                const auto frame = shown.draw(kPath[(i + std::size_t(round) * 3) % std::size(kPath)]);
                const auto picture = pictureOf(*shown.view);
                ASSERT_TRUE(picture);
                EXPECT_EQ(picture->width, frame.width);
                EXPECT_EQ(picture->rgba, frame.rgba);
                if (i % 3 == 0) held.emplace_back(picture, frame.rgba);
            }
        }
        for (const auto& [picture, pixels] : held)
            EXPECT_EQ(picture->rgba, pixels) << "a picture held never changes";
    }
}

}  // namespace

namespace {

TEST(GLRendererThreads, AtMostFourUnlessTheEnvironmentSays) {
    const char* variable = platform::gl::Library::kThreadsVariable;
    const char* before = std::getenv(variable);
    const std::string saved = before ? before : "";
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
    struct Case {
        const char* set;  // null: unset
        std::string expected;
    };
    const Case cases[] = {{nullptr, std::to_string(std::min(CPU_COUNT(&cpus), 4))}, {"7", "7"}, {"0", "0"}};
    for (const auto& c : cases) {
        if (c.set)
            ::setenv(variable, c.set, 1);
        else
            ::unsetenv(variable);
        platform::gl::Library::chooseRendererThreads();
        ASSERT_NE(std::getenv(variable), nullptr);
        EXPECT_EQ(std::string(std::getenv(variable)), c.expected) << (c.set ? c.set : "unset");
    }
    if (before)
        ::setenv(variable, saved.c_str(), 1);
    else
        ::unsetenv(variable);
}

}  // namespace
