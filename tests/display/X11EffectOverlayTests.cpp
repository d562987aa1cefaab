// The presenter effects' overlays on a real X server (an Xvfb of the test's own): the OpenGL frames
// they draw show on the screen they cover.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>

#include "PFFeatureControllerGL.h"
#include "display/XServerFixture.h"
#include "platform/ui/X11Presenter.h"
#include "presenter/ControllerTestSupport.h"

namespace {

class X11EffectOverlayTest : public XServerFixture<ControllerTest> {
  protected:
    void SetUp() override {
        ControllerTest::SetUp();
        connectToServer();
    }
    void TearDown() override {
        disconnectFromServer();
        ControllerTest::TearDown();
    }
};

TEST_F(X11EffectOverlayTest, TheSpotlightDimsTheScreenAroundThePointer) {
    // Something white to dim: a window over the whole screen.
    platform::ui::Window desk({{0, 0}, kXvfbWidth, kXvfbHeight}, platform::ui::Window::kTitledStyle,
                              platform::ui::Window::kBufferedBacking, false);
    desk.setBackgroundColor(platform::Color::rgba(1, 1, 1, 1));
    desk.orderFront();
    PFVignetteControllerGL spotlight(120, {200, 300}, platform::Color::rgba(0, 0, 0, 0.6));
    spotlight.fadeIn();
    runFor(0.6);
    ASSERT_TRUE(presenter_->sync());
    ASSERT_TRUE(presenter_->sync());
    const auto shown = overlays();
    ASSERT_EQ(shown.size(), 1u) << "one screen, one overlay";
    const auto id = presenter_->xWindowOf(*shown[0]);
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(user_->isOverrideRedirect(id));
    EXPECT_EQ(user_->geometry(id), (std::vector<int>{0, 0, kXvfbWidth, kXvfbHeight}));
    EXPECT_EQ(user_->stacking().back(), id) << "above every other window";
    // White in the spot (screen points from the bottom left; the server counts from the top), dark
    // around it.
    EXPECT_EQ(user_->screenPixel(200, kXvfbHeight - 300), 0xFFFFFFFFu);
    EXPECT_LT(user_->screenPixel(kXvfbWidth - 10, 10) >> 24, 0x40u);
    EXPECT_LT(user_->screenPixel(10, kXvfbHeight - 10) >> 24, 0x40u);
    // As the off-screen picture has it: clear in the spot, covered in the corners.
    const auto picture = shown[0]->picture(1.0);
    EXPECT_EQ(picture.pixel(200, kXvfbHeight - 300) & 0xFF, 0u);
    EXPECT_GT(picture.pixel(kXvfbWidth - 10, 10) & 0xFF, 0u);
}

}  // namespace
