#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OpenGL/GLArgs.h"
#include "platform/gl/GLContext.h"
#include "platform/ui/Color.h"
#include "platform/ui/View.h"

// Makes one effect's drawables (one per screen, each the screen's size) on a thread of its own and
// draws a frame of every effect in them, the highlight first: the renderer is loaded, its shaders
// compiled and the drawables made before the first press, which then takes them over as any later
// effect does, with none of that work on the main loop. An effect started meanwhile draws nothing
// until the preparation, at the end of the kind it draws, gives the drawables back to it; the main
// loop never waits for it. The application calls it when a remote that shows effects arrives, and at
// start-up when a remote it knows from before shows effects (its arrival then finds them made);
// while drawables exist (kept or shown) there is nothing to prepare.
void PFPrepareEffectDrawables();
// Waits for a preparation to end (tests, benchmarks).
void PFWaitForEffectDrawables();
// Waits for the work asked of the picture and render threads so far (frames drawn, frame copies made or
// let go, pictures worked out without the renderer) and runs what they handed the main loop (main
// thread; tests, benchmarks).
void PFWaitForEffectPictures();
// Holds a preparation back before it begins, until called with false (tests).
void PFHoldEffectPreparation(bool held);
// Ends a preparation at the next effect or screen and waits for it (the program's end).
void PFStopPreparingEffectDrawables();
// Waits for the frames being drawn and the pictures being made off the main loop (the program's
// end, once the effects are shut down: none of that work then runs on into the exit handlers, and
// the views it held are let go with the main loop's pending work).
void PFFinishEffectWork();

// 0xRRGGBB from a colour's components (each times 255, truncated); a grey counts as device RGB.
std::uint64_t PFPackedColor(const std::optional<platform::Color>& color);

class PFFeatureViewGLProtocol {
public:
    virtual ~PFFeatureViewGLProtocol() = default;
    virtual void drawView() = 0;
};

// An effect view: renders its effect over the whole screen through its own GL context, one quad per
// frame, with shaders from the application bundle. Where a presenter shows the windows' pictures, a
// shown view draws its frames on the render thread, never on the main loop: the main loop asks for a
// frame at the effect's place and shows the newest picture drawn (before the first, the picture
// worked out without the renderer, if it has one); the window is told when a new one is there.
class PFFeatureViewGL : public platform::ui::View, public PFFeatureViewGLProtocol {
public:
    explicit PFFeatureViewGL(platform::Rect frame);
    ~PFFeatureViewGL() override;
    // Works out an effect's frame without the renderer (pictureDrawer).
    using PictureDrawer = std::function<void(PFPoint P, float r, std::uint32_t width, std::uint32_t height,
                                             std::uint8_t* rgba, PFPixelBox& differs)>;

    platform::Point featureCenter() const { return featureCenter_; }
    void setFeatureCenter(platform::Point p) { featureCenter_ = p; }
    void setCenter(platform::Point p) { setFeatureCenter(p); }
    double featureDiameter() const { return featureDiameter_; }
    void setFeatureDiameter(double d) { featureDiameter_ = d; }
    GLArgs_ glData() const { return glData_; }
    void setGlData(const GLArgs_& data) { glData_ = data; }

    void awakeFromNib();
    // The screen this view covers (the last of the list with exactly its size), doubled when any
    // screen has a high-resolution backing. Without such a screen the view's own frame is used.
    PFRect currentScreen() const;
    void resizeWithWidth(std::uint32_t width, std::uint32_t height);
    void reshape();
    void renewGState();

    platform::gl::Context* openGLContext() const { return context_.get(); }
    // The last frame this view presented, once the frames asked for are drawn (tests, benchmarks).
    platform::gl::Frame presentedFrame() const;
    // The last frame, for pictures of the window (the GL drawing is not in the drawing record).
    std::optional<platform::ui::Image> presentedContents() const override;
    // Made once per presented frame: the frames of a fade show it again without a copy.
    std::shared_ptr<const platform::ui::Image> sharedPresentedContents() const override;
    // Whether the GL state was set up (the first frame's initGL has run).
    bool isPrepared() const { return prepared_; }
    // Whether the view waits for the drawables the preparation holds.
    bool awaiting() const;
    // Takes a drawable given back by the preparation (a new one if none is kept) and draws again.
    void takePreparedDrawable();
    // Gives the drawable back now, with what was made in it deleted, for the next effect (an
    // interrupted effect's view that goes within a moment); the view draws nothing after.
    void releaseDrawable();

protected:
    virtual void initGL();
    virtual void cleanupGL() = 0;
    // One frame of the effect at P (model units) with radius r; false when it must not be shown.
    virtual bool drawEffect(PFPoint P, float r) = 0;
    // The drawable pixels a frame at P with radius r can change from the effect's plain background.
    virtual PFRect drawBounds(PFPoint P, float r) const = 0;
    virtual bool updatesScreenField() const { return false; }
    // What the effect's plain background depends on, in a few words: a drawable whose last frame an
    // effect with the same words drew shows that background, so a frame drawn in it after a take-over
    // draws only where the two frames differ. Empty: always drawn whole at first.
    virtual std::string backgroundKey() const { return {}; }
    // How the frame at P with radius r is worked out without the renderer, shown while the view waits
    // for its drawable: into `rgba` (width x height, top row first), which is the frame's plain
    // background outside `differs` (all of it for fresh memory); `differs` becomes where the picture
    // drawn now differs from that background. Run on another thread, so it holds what it needs; none
    // (the default) leaves the window clear until the drawable comes.
    virtual PictureDrawer pictureDrawer() const { return {}; }
    void drawView() override;
    void drawRect(platform::ui::DrawingContext& context, platform::Rect dirtyRect) override;
    void frameSizeDidChange() override;
    // The two shader texts of an effect from the main bundle; empty when either is missing (logged).
    static std::optional<std::pair<std::string, std::string>> loadShaders(const std::string& name);
    static bool anyScreenHasHighResolution();
    // Runs with the view's context current (and locked); false when there is none.
    bool withContext(const std::function<void()>& work);
    // The screen the view covers (currentScreen) and whether its window has a high-resolution
    // backing, as the frame being drawn found them: initGL reads these, not the view, since it may
    // run on the render thread.
    PFRect glScreen() const { return glScreen_; }
    bool glWindowRetina() const { return glWindowRetina_; }

    GLArgs_ glData_{};
    bool shadersLoaded_ = false;

private:
    // What one frame needs of the view, read where the frame is asked for (the main loop).
    struct FrameRequest {
        PFPoint P;
        float r = 0;
        std::uint32_t width = 0, height = 0;
        PFRect field{};
        PFRect screen{};
        bool windowRetina = false;
        bool operator==(const FrameRequest& o) const;
    };
    bool frameRequest(FrameRequest& frame) const;
    // Draws the frame with the view's context: its size, its GL state the first time, then the
    // effect (where the drawable differs from the frame asked for). True when a frame was presented.
    bool drawFrame(const FrameRequest& frame);
    // Draws the frames asked for, newest first, on the render thread, each then copied for the
    // pictures handed out; a release asked for meanwhile deletes what the view made in its context
    // there, once the frame being drawn is done, and gives the drawable back on the main loop.
    void renderFrames();
    // A copy of the frame just presented, brought up to date where it changed (the render thread,
    // with the context).
    std::shared_ptr<const platform::ui::Image> copyPresentedFrame();
    void giveBackDrawable();
    // Where the next frame puts the effect (model units) and its radius; false when the view has no
    // size.
    bool effectPlace(PFPoint& P, float& r) const;
    // The newest picture pictureDrawer has made; one for the present place is asked for when that
    // moved (made on the picture thread, the view drawn again when it is there).
    std::shared_ptr<const platform::ui::Image> pictureWithoutRenderer() const;
    // Asks the picture thread for another copy of the drawable's frame, from the newest, unless one
    // is being made.
    void askForFrameCopy() const;
    // Lets the pictures drawn without the renderer go (the drawable came, or the view goes).
    void dropUnrendered() const;

    // Made on the preparation's thread.
    const bool preparing_;
    // A shown view whose frames the render thread draws (a presenter shows the windows' pictures).
    const bool rendersElsewhere_;
    platform::Point featureCenter_;
    double featureDiameter_ = 0;
    std::unique_ptr<platform::gl::Context> context_;
    bool prepared_ = false;
    // The reach of the frame the drawable holds; none when the next frame must be drawn whole.
    std::optional<PFRect> lastBounds_;
    // The last presented frame as handed out, and the context's flush count and size it was read at.
    mutable std::shared_ptr<const platform::ui::Image> sharedFrame_;
    mutable std::uint64_t sharedFrameFlushes_ = 0;
    // The pictures drawn without the renderer, made on the picture thread (made at the first ask).
    mutable std::shared_ptr<struct PFUnrenderedPictures> unrendered_;
    PFRect glScreen_{};
    bool glWindowRetina_ = false;
    // The render thread's work: the frame asked for and not yet begun, whether it has work (queued
    // or running), whether the drawable goes back once it is done, and the newest picture drawn.
    mutable std::mutex renderMutex_;
    std::optional<FrameRequest> pendingFrame_;
    bool renderQueued_ = false;
    bool releaseQueued_ = false;
    // Set at the release: nothing more is drawn or handed out.
    bool released_ = false;
    std::shared_ptr<const platform::ui::Image> renderedPicture_;
    // The render thread's own: the last frame drawn, when it was presented (the same frame asked for
    // again draws nothing).
    std::optional<FrameRequest> lastDrawn_;
};

class PFVignetteViewGL : public PFFeatureViewGL {
public:
    PFVignetteViewGL(platform::Rect frame, const std::optional<platform::Color>& color);
    ~PFVignetteViewGL() override;
    std::uint64_t bgColor() const { return bgColor_; }

protected:
    void initGL() override;
    void cleanupGL() override;
    bool drawEffect(PFPoint P, float r) override;
    PFRect drawBounds(PFPoint P, float r) const override;
    bool updatesScreenField() const override { return true; }
    std::string backgroundKey() const override;
    PictureDrawer pictureDrawer() const override;

  private:
    std::uint64_t bgColor_ = 0;
};

// A capture of the screen as the lens enlarges it: RGBA, premultiplied, its first row the bottom of
// the screen, bufferWidth pixels wide (empty: no picture).
struct PFScreenCapture {
    std::vector<std::uint8_t> rawData;
    std::uint64_t bufferWidth = 0;
};

class PFMagnifierViewGL : public PFFeatureViewGL {
public:
    // Takes the capture when called.
    using ScreenCapture = std::function<PFScreenCapture()>;

    explicit PFMagnifierViewGL(platform::Rect frame);
    ~PFMagnifierViewGL() override;
    std::optional<platform::Color> innerColor() const { return innerColor_; }
    void setInnerColor(std::optional<platform::Color> color) { innerColor_ = color; }
    // What takes the screen capture the lens enlarges, set before the first frame. It is called once,
    // as the GL state is made for the first frame, where that frame is drawn (the render thread where
    // a presenter shows the windows): a screen's picture is taken, converted and uploaded there, not
    // on the main loop. The texture upload consumes what it gives.
    void setScreenCapture(ScreenCapture take);
    // A capture taken already (tests, benchmarks).
    void setScreenCapture(std::vector<std::uint8_t> pixels, std::uint64_t bufferWidth);

protected:
    void initGL() override;
    void cleanupGL() override;
    bool drawEffect(PFPoint P, float r) override;
    PFRect drawBounds(PFPoint P, float r) const override;

private:
    std::optional<platform::Color> innerColor_;
    // Read and let go by initGL, wherever the frame is drawn.
    ScreenCapture takeCapture_;
};

class PFLaserViewGL : public PFFeatureViewGL {
public:
    explicit PFLaserViewGL(platform::Rect frame);
    ~PFLaserViewGL() override;
    double dotDiameter() const { return dotDiameter_; }
    void setDotDiameter(double d) { dotDiameter_ = d; }
    std::optional<platform::Color> laserColor() const { return laserColor_; }
    void setLaserColor(std::optional<platform::Color> color) { laserColor_ = color; }

protected:
    void initGL() override;
    void cleanupGL() override;
    bool drawEffect(PFPoint P, float r) override;
    PFRect drawBounds(PFPoint P, float r) const override;
    std::string backgroundKey() const override { return "laser"; }

private:
    double dotDiameter_ = 0;
    std::optional<platform::Color> laserColor_;
};
