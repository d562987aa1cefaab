#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "ControllerTestSupport.h"
#include "Settings/PZSettingsKeysAndConstants.h"

using platform::Color;
using platform::Point;
using platform::Value;
namespace desktop = platform::desktop;

namespace {

class FramePacingTest : public ControllerTest {
protected:
    // The effect's view on the first screen.
    static PFFeatureViewGL* firstScreenView() {
        auto windows = overlays();
        return windows.empty() ? nullptr : static_cast<PFFeatureViewGL*>(windows.front()->contentView().get());
    }
    // Reports of one count to the right, each followed by `gap` of the main loop.
    void reports(int count, double gap) {
        for (int i = 0; i < count; ++i) {
            controller().onRawX(1, 0);
            runFor(gap);
        }
    }
};

TEST_F(FramePacingTest, ReportsInsideOneRefreshGiveOneFrameAtTheLastPosition) {
    pointerAt({100, 100});
    controller().startVignetteWithCursorVisible(
        false, 40, settings({{kHighlightVignetteColorKey, Value(archivedColor(Color::rgba(0, 0, 0, 0.6)))}}));
    runFor(0.6);
    PFFeatureViewGL* view = firstScreenView();
    ASSERT_NE(view, nullptr);
    auto* context = view->openGLContext();
    ASSERT_NE(context, nullptr);

    // The first report after a pause is drawn at once.
    const auto beforeFirst = context->flushCount();
    reports(1, 0.0001);
    EXPECT_EQ(context->flushCount(), beforeFirst + 1);
    EXPECT_EQ(view->featureCenter(), (Point{101, 100}));

    // 100 reports within the next 10 ms: nothing until the refresh, then one frame at the newest place.
    const auto before = context->flushCount();
    reports(100, 0.0001);
    EXPECT_EQ(context->flushCount(), before) << "no frame before the next refresh";
    runFor(0.01);
    EXPECT_EQ(context->flushCount(), before + 1);
    EXPECT_EQ(controller().highlightLocation(), (Point{201, 100}));
    EXPECT_EQ(view->featureCenter(), (Point{201, 100}));
    const auto frame = view->presentedFrame();
    EXPECT_EQ(frame.pixel(201, 180 - 1 - 100), 0u) << "the clear circle is where the motion left it";
    EXPECT_EQ(frame.pixel(101, 180 - 1 - 100), 0x000000FFu) << "and no longer where it began";

    // Motion that stops draws nothing more.
    const auto draws = view->drawCount();
    runFor(1.0);
    EXPECT_EQ(context->flushCount(), before + 1);
    EXPECT_EQ(view->drawCount(), draws);

    // A release stops the effect as before: it fades out, its windows go, later motion is ignored.
    controller().stopCurrentFeature();
    runFor(0.6);
    EXPECT_EQ(controller().vignetteController(), nullptr);
    EXPECT_FALSE(controller().hasStoppingControllers());
    EXPECT_TRUE(overlays().empty());
    controller().onRawX(5, 0);
    runFor(0.1);
    EXPECT_EQ(controller().highlightLocation(), (Point{201, 100}));
}

TEST_F(FramePacingTest, FramesFollowTheRefreshOfTheScreenUnderTheHighlight) {
    struct Case {
        double rate;  // what the screen says; 0 for nothing
        double interval;
    };
    for (const Case c : {Case{0, 1.0 / 60}, Case{120, 1.0 / 120}, Case{30, 1.0 / 30}}) {
        SCOPED_TRACE(c.rate);
        desktop::setScreens({{1, kFirst, kFirst, 1.0, c.rate}, {2, kSecond, kSecond, 1.0, c.rate}});
        pointerAt({20, 90});
        controller().startCircleWithCursorVisible(false, {});
        runFor(0.6);
        PFFeatureViewGL* view = firstScreenView();
        ASSERT_NE(view, nullptr);
        const double startX = controller().highlightLocation().x;
        std::vector<std::pair<double, double>> frames;  // time, x drawn
        const auto start = platform::clock().now();
        view->openGLContext()->setFlushObserver([&] {
            frames.emplace_back(std::chrono::duration<double>(platform::clock().now() - start).count(),
                                view->featureCenter().x);
        });
        // A report every 4 ms for 200 ms.
        reports(50, 0.004);
        runFor(0.1);
        view->openGLContext()->setFlushObserver(nullptr);

        ASSERT_GE(frames.size(), std::size_t(0.2 / c.interval)) << "a frame every refresh while it moves";
        for (std::size_t i = 1; i < frames.size(); ++i) {
            const double gap = frames[i].first - frames[i - 1].first;
            EXPECT_GE(gap, c.interval - 1e-6) << "frame " << i;
            EXPECT_LE(gap, c.interval + 0.004 + 1e-6) << "frame " << i;
        }
        EXPECT_EQ(frames.back().second, controller().highlightLocation().x) << "the last position is drawn";
        EXPECT_EQ(controller().highlightLocation().x, startX + 50);
        controller().stopCurrentFeature();
        runFor(0.6);
    }
}

}  // namespace
