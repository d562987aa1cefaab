#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Off-screen OpenGL for the effect views: a 3.2 core-profile context that renders into memory, so
// a frame can be read back as RGBA pixels.
namespace platform::gl {

// What a view asks of its pixel format. Every software context here meets the attributes the
// effect views ask for; an impossible request (a profile newer than the renderer offers) finds none.
struct PixelFormat {
    bool noRecovery = true;
    bool accelerated = true;
    int colorSize = 32;
    int alphaSize = 8;
    bool doubleBuffer = true;
    int depthSize = 24;
    int profileMajor = 3;
    int profileMinor = 2;

    bool operator==(const PixelFormat&) const = default;
};

// An RGBA frame, top row first, 4 bytes per pixel.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    // Red, green, blue, alpha of the pixel at column x, row y counted from the top.
    std::uint32_t pixel(int x, int y) const;
    std::uint8_t component(int x, int y, int c) const { return rgba[(std::size_t(y) * width + x) * 4 + c]; }
};

class Context {
public:
    // Null when no context with that format can be made (the reason is logged).
    static std::unique_ptr<Context> create(const PixelFormat& format, int width, int height);
    // A context given back earlier with that format, as a new one would be (nothing presented yet,
    // no observer) but keeping its size, its drawable's last frame and the note on it, else a new
    // one. A drawable the size of a screen is costly to make, and effects started one after the other
    // would otherwise each make their own.
    static std::unique_ptr<Context> reuseOrCreate(const PixelFormat& format, int width, int height);
    // A context given back earlier with that format, as reuseOrCreate gives it; null when none is kept.
    static std::unique_ptr<Context> reuse(const PixelFormat& format);
    // Keeps a context for reuseOrCreate, up to `keep` of them; one more is destroyed. Whatever was
    // made in the context must be deleted before, except the programs it keeps.
    static void giveBack(std::unique_ptr<Context> context, const PixelFormat& format, std::size_t keep);
    // Destroys the contexts kept for reuse (tests).
    static void discardKept();
    // Shrinks the drawables of the contexts kept for reuse to a pixel: their memory goes, the shader
    // programs compiled in them stay, and the next user's resize makes the drawable again.
    static void releaseKeptDrawables();
    // Contexts that exist now, kept or in use (tests, benchmarks).
    static std::uint64_t alive();
    // Contexts kept for reuse whose drawable is a single pixel: their programs are there, their
    // drawable is not.
    static std::size_t keptAtAPixel();
    // Contexts made so far in the process (tests, benchmarks).
    static std::uint64_t made();
    // Pixels read back from drawables by the flushes so far in the process (tests, benchmarks).
    static std::uint64_t pixelsRead();
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Makes this context current on the calling thread, drawing into its own buffer.
    bool makeCurrent();
    // Drawable size; the buffer is reallocated and the context made current again.
    bool resize(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }

    // Kept for the views that set them; a memory drawable has no display to wait for and no surface
    // behind it, so they change nothing in the rendering.
    void setSwapInterval(int interval) { swapInterval_ = interval; }
    int swapInterval() const { return swapInterval_; }
    void setSurfaceOpacity(int opacity) { surfaceOpacity_ = opacity; }
    int surfaceOpacity() const { return surfaceOpacity_; }

    // Guards all GL work of one view against another thread using the same context.
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

    // Finishes the frame and presents it. With a region (drawable pixels, origin at the bottom
    // left) only that part changed since the last presented frame, and only it is taken over.
    void flush();
    void flush(int x, int y, int width, int height);
    // The drawing since the last flush is not to be shown (a drawer that flushes no frame it drew
    // says so before the next read). The presented frame is read out of the drawable at the first
    // read of a frame of its size; one only the drawable held goes with this drawing, and reads show
    // nothing until the next flush.
    void discardDrawing();
    // Whether the drawable still holds the frame this context presented last, so that the next
    // frame may draw only what changed: each context draws into a surface of its own that keeps
    // its pixels from frame to frame; a resize starts a new one.
    bool keepsLastFrame() const { return keepsLastFrame_; }
    // Read on any thread (a frame drawn elsewhere is waited for by it).
    std::uint64_t flushCount() const { return flushes_.load(std::memory_order_acquire); }
    // Called after each presented frame, on the flushing thread (benchmarks time frames with it);
    // set from any thread, waiting for a flush in progress.
    void setFlushObserver(std::function<void()> observer) {
        std::lock_guard lock(mutex_);
        flushObserver_ = std::move(observer);
    }
    // The last presented frame (transparent black before the first flush), top row first.
    Frame readFrame();
    // Brings `copy`, a copy of the presented frame (top row first) as it was at `version`, up to the
    // frame presented last, and returns the version it now shows (0: nothing presented). Only what
    // the flushes since changed is copied (the older flushes' changes merged into one over them), the
    // whole frame when that is not known (another size, a version from before the last frame drawn
    // whole, or 0): a frame handed to another thread costs the main loop its changed part, not the
    // whole screen. Read from the frame buffer (the context is
    // made current on the calling thread).
    std::uint64_t updateCopy(std::vector<std::uint8_t>& copy, std::uint64_t version);
    // Whatever the drawer keeps with the drawable from one user to the next (the effect views: their
    // copies of its frame); it goes with the context.
    void setKeptWithDrawable(std::shared_ptr<void> kept);
    std::shared_ptr<void> keptWithDrawable() const;

    // Clears the calling thread's current context if it is this one.
    void clearCurrent();

    // What the drawable's last frame shows, in its drawer's words (`what`), and the part of it that
    // differs from that drawer's plain background (drawable pixels, origin at the bottom left). Kept
    // with the frame when the context is given back, so that a later drawer of the same thing draws
    // only what differs; a resize forgets it.
    struct FrameNote {
        std::string what;
        float x = 0, y = 0, width = 0, height = 0;
    };
    void setFrameNote(std::optional<FrameNote> note);
    std::optional<FrameNote> frameNote() const;

    // Shader programs stay with the context, also when it is given back and reused, under a key of
    // the caller's (what they were built from): compiling them in the software renderer is the
    // costliest part of an effect's start. They go with the context. keepProgram takes one over
    // unless kKeptPrograms are kept already or the key has one (false: the caller deletes it).
    static constexpr std::size_t kKeptPrograms = 8;
    std::uint32_t keptProgram(const std::string& key) const;
    // How many programs the context keeps (tests).
    std::size_t keptPrograms() const;
    bool keepProgram(const std::string& key, std::uint32_t program);

private:
    Context() = default;
    struct Impl;
    // Draws into a frame buffer of the context's own, so that a frame is read out only where it
    // changed; false leaves the drawing in the renderer's surface, copied out whole.
    bool makeFramebuffer();
    void deleteFramebuffer();
    void useSurface(int width, int height);
    // Lets the renderer free the buffers a resize replaced (the context current, after the resize).
    void dropReplacedBuffers();
    // Reads the presented frame out of the frame buffer when only that holds it.
    void readBackPresented();
    // Reads the frame buffer's rows [bottom, top), columns [left, right), into a copy top row first.
    void readRows(int left, int bottom, int right, int top, std::uint8_t* copy);

    std::unique_ptr<Impl> impl_;
    // The renderer's own surface for this context: the whole drawable only when the frame buffer
    // is missing, else a single pixel nothing draws on.
    std::unique_ptr<std::uint8_t[]> surface_;
    int surfaceWidth_ = 1;
    int surfaceHeight_ = 1;
    // What the last flush finished, first row the bottom of the picture; a frame that is not
    // flushed never shows. Made at the first readFrame of a frame of the drawable's size (and for
    // every frame without a frame buffer): until then the frame buffer alone holds the presented
    // frame (presentedInDrawable_), and copies are brought up to date from the frame buffer, so a
    // drawable whose frames only copies read costs no screen-sized buffer beside them; after it,
    // flushes read back what changed.
    std::vector<std::uint8_t> presented_;
    bool presentedInDrawable_ = false;
    int width_ = 0;
    int height_ = 0;
    int swapInterval_ = 0;
    int surfaceOpacity_ = 1;
    std::atomic<std::uint64_t> flushes_{0};
    bool keepsLastFrame_ = false;
    std::function<void()> flushObserver_;
    std::vector<std::pair<std::string, std::uint32_t>> programs_;
    // The version of the presented frame (unique in the process), the part each of the last flushes
    // changed (left, bottom, right, top) with the version it made, and the version before the
    // oldest of them: a copy at least that new needs only those parts.
    struct Change {
        std::uint64_t version;
        int left, bottom, right, top;
    };
    static constexpr std::size_t kChangesKept = 16;
    std::uint64_t frameVersion_ = 0;
    std::uint64_t changesSince_ = 0;
    std::vector<Change> changes_;
    std::shared_ptr<void> keptWithDrawable_;
    std::optional<FrameNote> frameNote_;
    mutable std::recursive_mutex mutex_;
};

}  // namespace platform::gl
