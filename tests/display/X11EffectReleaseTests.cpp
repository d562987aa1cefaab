// An effect's button released on a real X server (an Xvfb of the test's own): nothing of the effect
// reaches the screen after the release unless it was on the screen before, and then only its
// fade-out, from what the screen showed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "PFFeatureControllerGL.h"
#include "display/XServerFixture.h"
#include "platform/ui/X11Presenter.h"
#include "presenter/ControllerTestSupport.h"

namespace {

class X11EffectReleaseTest : public XServerFixture<ControllerTest> {
  protected:
    void SetUp() override {
        ControllerTest::SetUp();
        connectToServer();
        // A black screen under a white cover: a pixel shows the cover's opacity, whether a
        // compositor blends it or the server shows the cover's premultiplied pixels as they are.
        desk_ = std::make_unique<platform::ui::Window>(platform::Rect{{0, 0}, kXvfbWidth, kXvfbHeight},
                                                       platform::ui::Window::kTitledStyle,
                                                       platform::ui::Window::kBufferedBacking, false);
        desk_->setBackgroundColor(platform::Color::rgba(0, 0, 0, 1));
        desk_->orderFront();
        sync();
    }
    void TearDown() override {
        desk_.reset();
        disconnectFromServer();
        ControllerTest::TearDown();
    }
    // The highlight's cover in a corner, far from its spot: its opacity there (0 to 255).
    int cover() { return int(user_->screenPixel(kXvfbWidth - 10, 10) >> 24); }
    // `into` more of the fade-in on, its newest frame goes to the drawing thread, which sends it to
    // a server held by another client and waits there; the effect is released meanwhile, then the
    // server let go. `gone` is set when the fade-out ends.
    void releaseWithAFrameOnItsWay(PFVignetteControllerGL& highlight, std::chrono::milliseconds into, bool& gone) {
        XUser holder(server_->display());
        struct Release {
            platform::ui::X11Presenter& presenter;
            XUser& holder;
            bool held = false;
            ~Release() {
                presenter.holdDrawingForTesting(false);
                if (held) holder.releaseServer();
            }
        } release{*presenter_, holder};
        presenter_->holdDrawingForTesting(true);
        platform::RunLoop::main()->runFor(into);
        holder.holdServer();
        release.held = true;
        presenter_->holdDrawingForTesting(false);
        presenter_->waitForPicturesTakenForTesting();
        highlight.fadeOut([&gone] { gone = true; });
        holder.releaseServer();
        release.held = false;
    }

    std::unique_ptr<platform::ui::Window> desk_;
};

// The highlight is released while its first visible picture is on its way to a server too busy to
// take it (held here by another client): the picture never shows, neither does a fade-out, once the
// server takes what was sent.
TEST_F(X11EffectReleaseTest, AnEffectReleasedWhileItsPictureIsOnItsWayNeverShows) {
    PFVignetteControllerGL highlight(120, {200, 300}, platform::Color::rgba(1, 1, 1, 0.6));
    highlight.fadeIn();
    // The fade's first picture, still clear, is on the server: the picture itself is kept there.
    PFWaitForEffectPictures();
    sync();
    presenter_->waitForPictures();
    ASSERT_EQ(cover(), 0);
    bool gone = false;
    releaseWithAFrameOnItsWay(highlight, std::chrono::milliseconds(150), gone);
    sync();
    EXPECT_EQ(cover(), 0) << "the released effect's picture reached the screen after the release";
    ASSERT_TRUE(runClockUntil([&] {
        sync();
        return gone;
    })) << "the fade-out ends all the same";
    sync();
    EXPECT_EQ(cover(), 0);
}

// A highlight released early in its fade-in fades out from what the screen shows, never from more:
// also when a brighter frame of its fade-in is on its way to a server too busy to take it (held by
// another client) at the release. That frame, sent before the release, lands after it all the same,
// and stands only until the fade-out's first frame follows it.
TEST_F(X11EffectReleaseTest, AFadeOutStartsFromWhatTheScreenShows) {
    for (const bool frameOnItsWay : {false, true}) {
        SCOPED_TRACE(frameOnItsWay ? "a frame on its way at the release" : "released at once");
        PFVignetteControllerGL highlight(120, {200, 300}, platform::Color::rgba(1, 1, 1, 0.6));
        highlight.fadeIn();
        // Its first frame drawn (off the main loop) before the fade-in runs on.
        PFWaitForEffectPictures();
        platform::RunLoop::main()->runFor(std::chrono::milliseconds(100));
        sync();
        presenter_->waitForPictures();
        const int before = cover();
        ASSERT_GT(before, 0) << "part of the fade-in is on the screen";
        ASSERT_LT(before, 0x60) << "the fade-in is not near its end";
        bool gone = false;
        if (frameOnItsWay)
            releaseWithAFrameOnItsWay(highlight, std::chrono::milliseconds(100), gone);
        else
            highlight.fadeOut([&] { gone = true; });
        sync();
        presenter_->waitForPictures();
        EXPECT_LE(cover(), before) << "the fade-out's first picture covers more than the screen showed";
        ASSERT_TRUE(runClockUntil([&] { return gone; }));
        sync();
        EXPECT_EQ(cover(), 0);
    }
}

// The drawing thread has fallen behind the fade-in at the release: the brighter frames that wait for
// it are dropped and the fade-out starts from what the screen shows, so nothing brighter reaches the
// screen after the release.
TEST_F(X11EffectReleaseTest, FramesStillWaitingAtTheReleaseNeverReachTheScreen) {
    PFVignetteControllerGL highlight(120, {200, 300}, platform::Color::rgba(1, 1, 1, 0.6));
    highlight.fadeIn();
    // Its first frame drawn (off the main loop) before the fade-in runs on.
    PFWaitForEffectPictures();
    platform::RunLoop::main()->runFor(std::chrono::milliseconds(100));
    sync();
    const int before = cover();
    ASSERT_GT(before, 0) << "part of the fade-in is on the screen";
    ASSERT_LT(before, 0x60) << "the fade-in is not near its end";
    struct Release {
        platform::ui::X11Presenter& presenter;
        ~Release() { presenter.holdDrawingForTesting(false); }
    } release{*presenter_};
    presenter_->holdDrawingForTesting(true);
    platform::RunLoop::main()->runFor(std::chrono::milliseconds(200));
    ASSERT_TRUE(presenter_->pictureWaitsForTesting(*highlight.featureWindowControllers().front()->window()));
    bool gone = false;
    highlight.fadeOut([&] { gone = true; });
    presenter_->holdDrawingForTesting(false);
    sync();
    EXPECT_LE(cover(), before) << "a frame of the fade-in that waited reached the screen after the release";
    ASSERT_TRUE(runClockUntil([&] { return gone; }));
    sync();
    EXPECT_EQ(cover(), 0);
}

}  // namespace
