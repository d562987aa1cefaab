// The presenter effects on a real X server (an Xvfb of the test's own): the OpenGL frames their
// overlays draw show on the screen they cover; they start at the server's pointer, and keys and
// clicks made on the server take a frozen effect or the focus screen down.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <optional>

#include "PFFeatureControllerGL.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "display/XServerFixture.h"
#include "platform/desktop/Events.h"
#include "platform/ui/X11Presenter.h"
#include "presenter/ControllerTestSupport.h"
#include "support/GeometryPrinting.h"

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

TEST_F(X11EffectOverlayTest, TheHighlightDimsTheScreenAroundThePointer) {
    // Something white to dim: a window over the whole screen.
    platform::ui::Window desk({{0, 0}, kXvfbWidth, kXvfbHeight}, platform::ui::Window::kTitledStyle,
                              platform::ui::Window::kBufferedBacking, false);
    desk.setBackgroundColor(platform::Color::rgba(1, 1, 1, 1));
    desk.orderFront();
    PFVignetteControllerGL highlight(120, {200, 300}, platform::Color::rgba(0, 0, 0, 0.6));
    highlight.fadeIn();
    ASSERT_TRUE(runClockUntil([] { return !controller().animationInProgress(); })) << "the fade-in ends";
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

// Moved on the server, the pointer is where each effect starts, the cursor shown or hidden; one not
// moved since the last effect leaves the next where the last one was left.
TEST_F(X11EffectOverlayTest, EachEffectStartsAtTheServersPointer) {
    struct Case {
        std::optional<platform::Point> moveTo;
        bool cursorVisible;
        platform::Point startsAt;
    } const cases[] = {{platform::Point{200, 300}, true, {200, 299}},
                       {platform::Point{500, 100}, false, {500, 99}},
                       {platform::Point{50, 400}, false, {50, 399}},
                       {std::nullopt, false, {90, 429}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.startsAt.x);
        if (c.moveTo) {
            user_->moveTo(*c.moveTo);
            ASSERT_EQ(user_->pointer(),
                      (std::pair<int, int>(int(c.moveTo->x), kXvfbHeight - int(c.moveTo->y))));
        }
        controller().startVignetteWithCursorVisible(c.cursorVisible, 40, {});
        EXPECT_EQ(controller().highlightLocation(), c.startsAt);
        // The remote moves it on while it is held.
        controller().onRawX(40, -30);
        controller().stopCurrentFeature();
        EXPECT_TRUE(runClockUntil([] { return overlays().empty(); })) << "the highlight fades out";
    }
}

// A frozen highlight goes at a key of the unfreeze set typed on the server, and the key then goes
// on to the front application.
TEST_F(X11EffectOverlayTest, AFrozenHighlightGoesAtAnUnfreezeKeyTypedOnTheServer) {
    struct Case {
        std::uint32_t symbol;
        std::uint16_t key;
    } const cases[] = {{0xff53, 124}, {0xff1b, 53}, {' ', 49}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        controller().startVignetteWithCursorVisible(
            false, 40, {{kHighlightVignetteFreezeEffectKey, platform::Value(true)}});
        ASSERT_TRUE(runClockUntil([] {
            return overlays().size() == 1 && !controller().animationInProgress();
        })) << "the highlight shows, faded in";
        controller().stopCurrentFeature();
        ASSERT_TRUE(controller().frozenFeature());
        ASSERT_TRUE(presenter_->sync());
        platform::desktop::clearEventLog();
        ASSERT_TRUE(user_->typeSymbol(c.symbol));
        ASSERT_TRUE(waitFor([&] { return !controller().frozenFeature(); }));
        EXPECT_TRUE(runClockUntil([] { return overlays().empty(); })) << "the highlight fades out";
        std::vector<std::uint16_t> sent;
        for (const auto& e : platform::desktop::eventLog())
            if (e.family == platform::desktop::LogFamily::KeyboardEvent) sent.push_back(e.event.virtualKey);
        EXPECT_EQ(sent, (std::vector<std::uint16_t>{c.key, c.key})) << "down and up";
    }
}

// The focus screen goes at a click anywhere on the server.
TEST_F(X11EffectOverlayTest, TheFocusScreenGoesAtAClickOnTheServer) {
    controller().startFocusScreen();
    ASSERT_TRUE(runClockUntil([] {
        return controller().isFocusScreenActive() && !controller().animationInProgress();
    })) << "the screen has gone dark";
    ASSERT_TRUE(presenter_->sync());
    user_->clickAt({320, 240});
    ASSERT_TRUE(waitFor([&] { return controller().focusController() == nullptr; }));
    EXPECT_TRUE(runClockUntil([] { return overlays().empty(); })) << "the dark screen fades out";
    EXPECT_FALSE(controller().isFocusScreenActive());
}

}  // namespace
