// The presenter effects on a real X server (an Xvfb of the test's own): the OpenGL frames their
// overlays draw show on the screen they cover; they start at the server's pointer, and keys and
// clicks made on the server take a frozen effect or the focus screen down.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <optional>

#include "PFFeatureControllerGL.h"
#include "PFFeatureViewGL.h"
#include "PFFeatureWindowControllerGL.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "display/XServerFixture.h"
#include "platform/desktop/Events.h"
#include "platform/gl/GLContext.h"
#include "platform/ui/Screen.h"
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
    // The frames are drawn off the main loop: their pictures follow.
    PFWaitForEffectPictures();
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

// A highlight pressed while the drawables are still made (the preparation held back here) shows on
// the screen at once, dark around a clear spot at the pointer, before any drawable exists; the
// renderer's frames that follow show the same.
TEST_F(X11EffectOverlayTest, AHighlightWaitingForItsDrawableShowsAtThePointerAtOnce) {
    platform::ui::Window desk({{0, 0}, kXvfbWidth, kXvfbHeight}, platform::ui::Window::kTitledStyle,
                              platform::ui::Window::kBufferedBacking, false);
    desk.setBackgroundColor(platform::Color::rgba(1, 1, 1, 1));
    desk.orderFront();
    platform::gl::Context::releaseKeptDrawables();
    PFHoldEffectPreparation(true);
    struct Unhold {
        ~Unhold() { PFHoldEffectPreparation(false); }
    } unhold;
    PFPrepareEffectDrawables();
    PFVignetteControllerGL highlight(120, {200, 300}, platform::Color::rgba(0, 0, 0, 0.6));
    const auto& view = *highlight.featureWindowControllers().at(0)->featureView();
    highlight.fadeIn();
    ASSERT_TRUE(runClockUntil([] { return !controller().animationInProgress(); }));
    // Clear at the pointer, dark around it, within the frames that follow.
    EXPECT_TRUE(runClockUntil([&] {
        return presenter_->sync() && user_->screenPixel(200, kXvfbHeight - 300) == 0xFFFFFFFFu &&
               user_->screenPixel(kXvfbWidth - 10, 10) >> 24 < 0x40u;
    }));
    ASSERT_EQ(view.openGLContext(), nullptr) << "still waiting for its drawable";
    const auto waiting = user_->screenImage();
    EXPECT_TRUE(platform::ui::writePNG(waiting, pictureFolder() + "/x11-highlight-waiting.png"));
    PFHoldEffectPreparation(false);
    PFWaitForEffectDrawables();
    ASSERT_TRUE(runClockUntil([&] { return view.openGLContext() && view.openGLContext()->flushCount() > 0; }));
    PFWaitForEffectPictures();
    ASSERT_TRUE(presenter_->sync());
    ASSERT_TRUE(presenter_->sync());
    const auto drawn = user_->screenImage();
    ASSERT_EQ(drawn.rgba.size(), waiting.rgba.size());
    int largest = 0;
    for (std::size_t i = 0; i < drawn.rgba.size(); ++i)
        largest = std::max(largest, std::abs(int(drawn.rgba[i]) - int(waiting.rgba[i])));
    EXPECT_LE(largest, 1) << "the renderer's frame shows as the first picture did";
}

// An effect released before anything of it reached the screen (pressed while the drawables were
// made, its view waiting for one; its pictures, the first ones worked out without the renderer, held
// up behind a busy display, the drawing thread held here) never shows, not even as its fade-out
// after the release.
TEST_F(X11EffectOverlayTest, AnEffectReleasedBeforeItReachedTheScreenNeverShows) {
    platform::ui::Window desk({{0, 0}, kXvfbWidth, kXvfbHeight}, platform::ui::Window::kTitledStyle,
                              platform::ui::Window::kBufferedBacking, false);
    desk.setBackgroundColor(platform::Color::rgba(1, 1, 1, 1));
    desk.orderFront();
    ASSERT_TRUE(presenter_->sync());
    const auto dark = [&] { return user_->screenPixel(kXvfbWidth - 10, 10) != 0xFFFFFFFFu; };
    ASSERT_FALSE(dark());
    platform::gl::Context::releaseKeptDrawables();
    PFHoldEffectPreparation(true);
    struct Unhold {
        platform::ui::X11Presenter& presenter;
        ~Unhold() {
            PFHoldEffectPreparation(false);
            presenter.holdDrawingForTesting(false);
        }
    } unhold{*presenter_};
    PFPrepareEffectDrawables();
    PFVignetteControllerGL highlight(120, {200, 300}, platform::Color::rgba(0, 0, 0, 0.6));
    const auto& view = *highlight.featureWindowControllers().at(0)->featureView();
    ASSERT_EQ(view.openGLContext(), nullptr) << "the view waits for the preparation's drawable";
    presenter_->holdDrawingForTesting(true);
    highlight.fadeIn();
    ASSERT_TRUE(runClockUntil([] { return !controller().animationInProgress(); }));
    PFHoldEffectPreparation(false);
    PFWaitForEffectDrawables();
    ASSERT_TRUE(runClockUntil([&] { return view.openGLContext() && view.openGLContext()->flushCount() > 0; }))
        << "the highlight drawn, its picture held up";
    bool gone = false;
    highlight.fadeOut([&] { gone = true; });
    presenter_->holdDrawingForTesting(false);
    ASSERT_TRUE(presenter_->sync());
    EXPECT_FALSE(dark()) << "the released effect's picture was put on the screen";
    ASSERT_TRUE(runClockUntil([&] { return gone; })) << "the fade-out ends all the same";
    ASSERT_TRUE(presenter_->sync());
    EXPECT_FALSE(dark());
}

// An effect on the screen at its button's release fades out there: once the release is handled the
// screen still shows it, fainter frame by frame, and it is gone when the fade is over. A red cover
// here: without a compositing manager the server shows an overlay's colour laid on black, so a
// black one would look the same at every step of its fade.
TEST_F(X11EffectOverlayTest, AShownEffectFadesOutAtItsRelease) {
    platform::ui::Window desk({{0, 0}, kXvfbWidth, kXvfbHeight}, platform::ui::Window::kTitledStyle,
                              platform::ui::Window::kBufferedBacking, false);
    desk.setBackgroundColor(platform::Color::rgba(1, 1, 1, 1));
    desk.orderFront();
    PFVignetteControllerGL highlight(120, {200, 300}, platform::Color::rgba(1, 0, 0, 0.6));
    highlight.fadeIn();
    ASSERT_TRUE(runClockUntil([] { return !controller().animationInProgress(); }));
    const auto red = [&] { return user_->screenPixel(kXvfbWidth - 10, 10) >> 24; };
    const auto covered = [&] { return (user_->screenPixel(kXvfbWidth - 10, 10) >> 16 & 0xFF) == 0; };
    ASSERT_TRUE(runClockUntil([&] { return presenter_->sync() && covered() && red() > 0x90u; })) << "shown";
    // Held on after its fade-in: the presenter's frames have stopped, and nothing in the window draws.
    runFor(1.0);
    const auto shown = red();
    bool gone = false;
    highlight.fadeOut([&] { gone = true; });
    ASSERT_TRUE(presenter_->sync());
    ASSERT_TRUE(presenter_->sync());
    EXPECT_TRUE(covered()) << "it vanished at its release";
    ASSERT_TRUE(runClockUntil([&] { return presenter_->sync() && (gone || (covered() && red() < shown)); }));
    EXPECT_FALSE(gone) << "it stood unchanged on the screen until its fade-out was over";
    ASSERT_TRUE(runClockUntil([&] { return gone; }));
    EXPECT_TRUE(runClockUntil([&] {
        return presenter_->sync() && user_->screenPixel(kXvfbWidth - 10, 10) == 0xFFFFFFFFu;
    })) << "gone";
}

// The magnifier's still image is the server's screen as it was when the magnifier started: a known
// picture on the root window shows enlarged in the lens, and around the lens the screen is still
// that picture, not a fill.
TEST_F(X11EffectOverlayTest, TheMagnifierEnlargesTheServersScreenAndHidesNothingAroundItsLens) {
    constexpr std::uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF;
    // Blue left of x 320, green right of it, a red band along the top 40 rows.
    user_->paintRoot([&](int x, int y) { return y < 40 ? kRed : x < 320 ? kBlue : kGreen; });
    const auto rgba = [](std::uint32_t rgb) { return rgb << 8 | 0xFF; };
    ASSERT_EQ(user_->screenPixel(300, 240), rgba(kBlue));
    // The pointer 20 pixels left of the line between blue and green, in the middle of the height.
    PFMagnifierControllerGL magnifier(40, {300, 240}, platform::Color::rgba(1, 1, 1, 1));
    magnifier.fadeIn();
    ASSERT_TRUE(runClockUntil([] { return !controller().animationInProgress(); })) << "the fade-in ends";
    PFWaitForEffectPictures();
    sync();
    const auto shot = user_->screenImage();
    EXPECT_TRUE(platform::ui::writePNG(shot, pictureFolder() + "/x11-magnifier.png"));
    // In the lens, twice as large: 16 pixels right of the pointer shows 8 right of it (blue), 48
    // right shows 24 right of it (green).
    EXPECT_EQ(user_->screenPixel(300, 240), rgba(kBlue));
    EXPECT_EQ(user_->screenPixel(316, 240), rgba(kBlue));
    EXPECT_EQ(user_->screenPixel(348, 240), rgba(kGreen)) << "the line seen 24 pixels right, not 20";
    EXPECT_EQ(user_->screenPixel(324, 240), rgba(kBlue)) << "right of the line, and still blue in the lens";
    // Around the lens the screen as it is.
    const struct {
        int x, y;
        std::uint32_t rgb;
    } around[] = {
        {10, 240, kBlue}, {630, 240, kGreen}, {320, 10, kRed}, {10, 470, kBlue}, {630, 470, kGreen}};
    for (const auto& p : around) EXPECT_EQ(user_->screenPixel(p.x, p.y), rgba(p.rgb)) << p.x << "," << p.y;
    magnifier.interrupt();
    ASSERT_TRUE(runClockUntil([] { return !controller().animationInProgress(); }));
}

// A magnifier starts while the server answers no one (another client holds it, as a server busy
// with a screen-sized picture answers late): its fade-in runs on the main loop at once, the screen's
// picture being taken elsewhere, and once the server is let go the lens shows the screen enlarged.
TEST_F(X11EffectOverlayTest, AMagnifierStartsWithoutWaitingForTheServersPictureOfTheScreen) {
    constexpr std::uint32_t kBlue = 0x0000FF, kGreen = 0x00FF00;
    user_->paintRoot([&](int x, int) { return x < 320 ? kBlue : kGreen; });
    const auto rgba = [](std::uint32_t rgb) { return rgb << 8 | 0xFF; };
    ASSERT_EQ(user_->screenPixel(348, 240), rgba(kGreen));
    // Made before the server is held: making it asks where the pointer is, and waits for the answer.
    controller();
    std::optional<PFMagnifierControllerGL> magnifier;
    {
        ServerHold hold(*user_);
        magnifier.emplace(40, platform::Point{300, 240}, platform::Color::rgba(1, 1, 1, 1));
        magnifier->fadeIn();
        const bool faded = runClockUntil([] { return !controller().animationInProgress(); });
        EXPECT_TRUE(hold.letGo()) << "the main loop waited for the server's picture of the screen";
        ASSERT_TRUE(faded) << "the fade-in ends";
    }
    PFWaitForEffectPictures();
    sync();
    EXPECT_TRUE(
        platform::ui::writePNG(user_->screenImage(), pictureFolder() + "/x11-magnifier-held-server.png"));
    // Twice as large in the lens: 48 pixels right of the pointer shows 24 right of it (green), 16
    // right shows 8 right (blue); outside the lens the screen as it is.
    EXPECT_EQ(user_->screenPixel(348, 240), rgba(kGreen));
    EXPECT_EQ(user_->screenPixel(324, 240), rgba(kBlue)) << "the lens shows the screen enlarged";
    EXPECT_EQ(user_->screenPixel(316, 240), rgba(kBlue));
    EXPECT_EQ(user_->screenPixel(10, 240), rgba(kBlue));
    EXPECT_EQ(user_->screenPixel(630, 240), rgba(kGreen));
    magnifier->interrupt();
    ASSERT_TRUE(runClockUntil([] { return !controller().animationInProgress(); }));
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

// Moved by another program's warp (which no input event tells of) or by the mouse, the pointer is
// where the next effect starts, the cursor shown or hidden: the server is asked as the effect starts
// and its answer, taken when it comes, places the effect.
TEST_F(X11EffectOverlayTest, AnEffectStartsWherePointerIsWhoeverMovedIt) {
    struct Case {
        const char* name;
        bool warp;  // another program's warp to (400, 100), else the mouse moved by (-60, 40)
        bool cursorVisible;
    } const cases[] = {{"a warp, the cursor hidden", true, false},
                       {"a warp, the cursor shown", true, true},
                       {"a relative move", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An effect leaves the pointer where it is known, at (200, 300).
        user_->moveTo({200, 300});
        ASSERT_EQ(user_->pointer(), (std::pair<int, int>(200, kXvfbHeight - 300)));
        controller().startVignetteWithCursorVisible(c.cursorVisible, 40, {});
        // The move's own event may still be on its way to the program: the server's answer to the
        // start's question places it all the same.
        ASSERT_TRUE(presenter_->sync());
        ASSERT_EQ(controller().highlightLocation(), (platform::Point{200, 299}));
        controller().stopCurrentFeature();
        ASSERT_TRUE(runClockUntil([] { return overlays().empty(); }));
        ASSERT_TRUE(presenter_->sync());

        if (c.warp)
            user_->warpTo({400, 100});
        else
            user_->moveBy(-60, 40);
        const std::pair<int, int> now =
            c.warp ? std::pair(400, kXvfbHeight - 100) : std::pair(140, kXvfbHeight - 340);
        ASSERT_EQ(user_->pointer(), now);
        controller().startVignetteWithCursorVisible(c.cursorVisible, 40, {});
        // The server's answer has come once it has handled what the program sent since.
        ASSERT_TRUE(presenter_->sync());
        EXPECT_EQ(controller().highlightLocation(),
                  (platform::Point{double(now.first), double(kXvfbHeight - 1 - now.second)}));
        // The remote moves it on from there.
        controller().onRawX(40, -30);
        ASSERT_TRUE(runClockUntil([] { return !controller().animationInProgress(); }));
        EXPECT_EQ(controller().highlightLocation(),
                  (platform::Point{double(now.first + 40), double(kXvfbHeight - 1 - now.second + 30)}));
        controller().stopCurrentFeature();
        EXPECT_TRUE(runClockUntil([] { return overlays().empty(); })) << "the highlight fades out";
        // The program's own warps of this case have reached the server before the next case moves
        // the pointer: one still on its way would put the pointer back after the move.
        ASSERT_TRUE(presenter_->sync());
    }
}

// Whether a pixel of the server's screen (0xRRGGBBAA) is darkened: a highlight's cover lies on it
// where the screen is white.
bool covered(std::uint32_t pixel) {
    return (pixel >> 24) < 0xF0;
}

// Another program warps the pointer and an effect starts before this one hears of it (a warp makes
// no event): the first picture of the effect on the server has the highlight where the pointer is
// now. The server is held while the effect starts and fades in part way, so that the start's
// question waits there; the pictures made meanwhile reach the server once it is let go, before the
// answer can run on the main loop.
TEST_F(X11EffectOverlayTest, TheFirstPictureOnTheServerHasTheHighlightAtAPointerWarpedJustBefore) {
    user_->paintRoot([](int, int) { return 0xFFFFFFu; });
    // Made before the server is held: making it asks where the pointer is, and waits for the answer.
    controller();
    // Server pixels, from the top left.
    const std::pair<int, int> before{90, 80}, warped{550, 400};
    user_->moveTo({double(before.first), double(kXvfbHeight - before.second)});
    ASSERT_EQ(user_->pointer(), before);
    ASSERT_TRUE(presenter_->sync());
    // The program has the server's word for where the pointer is; no event tells it of the warp.
    platform::ui::latestMouseLocation();
    user_->warpTo({double(warped.first), double(kXvfbHeight - warped.second)});
    ASSERT_EQ(user_->pointer(), warped);
    XUser holder(server_->display());
    holder.holdServer();
    controller().startVignetteWithCursorVisible(
        false, 40,
        {{kHighlightVignetteColorKey, platform::Value(archivedColor(platform::Color::rgba(0, 0, 0, 0.6)))}});
    platform::RunLoop::main()->runFor(std::chrono::milliseconds(100));
    holder.releaseServer();
    presenter_->waitForPictures();
    EXPECT_FALSE(covered(user_->screenPixel(warped.first, warped.second)))
        << "a picture with the highlight where the pointer was before the warp reached the server";
    ASSERT_TRUE(presenter_->sync());
    ASSERT_TRUE(runClockUntil([] { return !controller().animationInProgress(); })) << "the fade-in ends";
    PFWaitForEffectPictures();
    ASSERT_TRUE(presenter_->sync());
    EXPECT_TRUE(
        platform::ui::writePNG(user_->screenImage(), pictureFolder() + "/x11-highlight-after-a-warp.png"));
    EXPECT_FALSE(covered(user_->screenPixel(warped.first, warped.second)))
        << "the highlight is at the pointer";
    EXPECT_TRUE(covered(user_->screenPixel(before.first, before.second)));
    controller().stopCurrentFeature();
    EXPECT_TRUE(runClockUntil([] { return overlays().empty(); })) << "the highlight fades out";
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
        const auto keysSent = [&] {
            sent.clear();
            for (const auto& e : platform::desktop::eventLog())
                if (e.family == platform::desktop::LogFamily::KeyboardEvent)
                    sent.push_back(e.event.virtualKey);
            return sent.size() >= 2;
        };
        // The key goes up a moment after it went down: a highlight that never showed (no colour
        // given, nothing to see) goes at once, before that.
        EXPECT_TRUE(runClockUntil(keysSent));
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
