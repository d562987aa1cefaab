#include "PFFeatureViewGL.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "OpenGL/GLUtils.h"
#include "OpenGL/LaserGL.h"
#include "OpenGL/MagnifierGL.h"
#include "OpenGL/VignetteGL.h"
#include "platform/core/Bundle.h"
#include "platform/core/Dispatch.h"
#include "platform/core/FileUtil.h"
#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/gl/GL.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

using platform::Point;
using platform::Rect;

namespace {

// No recovery, accelerated, 32/8 bits, double buffer, depth 24, 3.2 core.
const platform::gl::PixelFormat kEffectPixelFormat{};

// How the views made on the preparation's thread come by their drawables: the first kind makes them
// (or takes those kept), the later kinds only take over what the kind before gave back.
enum class Preparing { No, MayMake, TakeOverOnly };
thread_local Preparing tPreparing = Preparing::No;

// Views of shown effects that wait for the drawables the preparation holds (main thread only).
std::vector<PFFeatureViewGL*>& awaitingViews() {
    static std::vector<PFFeatureViewGL*> views;
    return views;
}

// Views of shown effects that exist now, and the count of their last departures (main thread only).
std::size_t shownViews = 0;
std::uint64_t lastDeparture = 0;

// Drawables no effect has used for this long go (kept contexts shrink to a pixel); the programs
// compiled in them stay, so the next start only makes its drawables again.
constexpr auto kIdleDrawablesLifetime = std::chrono::minutes(5);

// When the drawables were last used: the last effect's end, or the last preparation asked for when
// later (main thread).
platform::Clock::time_point lastUse{};

// The drawables go kIdleDrawablesLifetime after their last use, unless used again meanwhile; `usedNow`
// false (a preparation's end, which may come long after the effects it stood behind) counts on from
// the last use.
void releaseDrawablesWhenIdle(bool usedNow = true) {
    const auto now = platform::clock().now();
    if (usedNow) lastUse = now;
    const std::uint64_t departure = ++lastDeparture;
    const auto left = std::max<platform::Clock::duration>(lastUse + kIdleDrawablesLifetime - now, {});
    platform::DispatchQueue::main().asyncAfter(left, [departure] {
        if (departure != lastDeparture || shownViews != 0) return;
        platform::gl::Context::releaseKeptDrawables();
        platform::ui::presenter().prepareOverlayPictures({});
    });
}

std::unique_ptr<platform::gl::Context> takeDrawable(PFFeatureViewGL* view, int width, int height);

// Where the effects' screen-sized pictures are made, copied and let go, one job at a time, so that
// the main loop makes, fills, copies and frees none: on the worker pool, since a thread of their
// own would have the main loop wait for it to start.
class PictureWork {
  public:
    void async(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        if (std::exchange(draining_, true)) return;
        platform::DispatchQueue::global().async([this] { drain(); });
    }
    void wait() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return !draining_; });
    }

  private:
    void drain() {
        std::unique_lock lock(mutex_);
        while (!jobs_.empty()) {
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            job = nullptr;  // what it held goes here too
            lock.lock();
        }
        draining_ = false;
        idle_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    bool draining_ = false;
};

// Never destroyed: the pool's workers may still drain it as the program ends.
PictureWork& pictureQueue() {
    static auto* work = new PictureWork;
    return *work;
}

// Where the shown effects' frames are drawn, one at a time, off the main loop: a frame of a
// screen-sized drawable costs the renderer tenths of a second on a large screen.
PictureWork& renderQueue() {
    static auto* work = new PictureWork;
    return *work;
}

// Drawables a release gives back once the frame being drawn in them is done (main thread only): a
// view made meanwhile waits for them rather than make its own.
std::size_t pendingGiveBacks = 0;

// The views that wait take the drawables given back, unless a preparation or a release still holds
// some (main thread).
void takeAwaitedDrawables();

// Copies of a drawable's frame handed out as pictures, kept with the drawable from one effect to the
// next, each with the frame version it shows: the next picture is brought up to date from the
// newest copy no one else holds any more, where the frame changed, instead of copied whole. When all
// are out, another is copied from the newest on the picture thread, not made on the main loop.
struct PFFrameCopies {
    static constexpr std::size_t kKept = 3;
    struct Copy {
        std::shared_ptr<platform::ui::Image> image;
        std::uint64_t version = 0;
        // Pictures of it handed out and the picture thread copying it; its last holder (the drawing
        // thread, as a rule) orders its reading before the next change here.
        std::shared_ptr<std::atomic<int>> holders = std::make_shared<std::atomic<int>>(0);
        bool free() const { return holders->load(std::memory_order_acquire) == 0; }
    };
    std::vector<Copy> copies;

    // The copies kept with the context's drawable, made at the first ask.
    static std::shared_ptr<PFFrameCopies> of(platform::gl::Context& context) {
        auto kept = std::static_pointer_cast<PFFrameCopies>(context.keptWithDrawable());
        if (!kept) {
            kept = std::make_shared<PFFrameCopies>();
            context.setKeptWithDrawable(kept);
        }
        return kept;
    }
    // The copy of the newest frame (some must be kept).
    Copy& newest() {
        return *std::max_element(copies.begin(), copies.end(),
                                 [](const Copy& a, const Copy& b) { return a.version < b.version; });
    }
    // The newest copy no one holds (the drawing thread may still read the others), else the end.
    std::vector<Copy>::iterator newestFree() {
        auto found = copies.end();
        for (auto it = copies.begin(); it != copies.end(); ++it)
            if (it->free() && (found == copies.end() || it->version > found->version)) found = it;
        return found;
    }
    // Copies made while all were out, taken out once they are free again: all beyond kKept but the
    // newest free one.
    std::vector<Copy> takePassing() {
        std::vector<Copy> passing;
        const auto keep = newestFree();
        const auto version = keep == copies.end() ? 0 : keep->version;
        for (auto it = copies.begin(); copies.size() > kKept && it != copies.end();)
            if (it->free() && it->version != version) {
                passing.push_back(std::move(*it));
                it = copies.erase(it);
            } else {
                ++it;
            }
        return passing;
    }
    // Set when a picture was asked for while all copies were out: the next one let go draws the view
    // again.
    std::atomic<bool> wanted{false};
    // Main thread only: the shown view whose pictures these are (none between effects), and whether
    // a copy is being made on the picture thread.
    PFFeatureViewGL* user = nullptr;
    bool making = false;

    // A holder of `copy` lets go (any thread).
    static void letGo(const std::weak_ptr<PFFrameCopies>& copies,
                      const std::shared_ptr<std::atomic<int>>& holders) {
        if (holders->fetch_sub(1, std::memory_order_release) != 1) return;
        if (auto kept = copies.lock(); kept && kept->wanted.exchange(false)) drawAgain(copies);
    }
    // Lets copies go on the picture thread: freeing a screen's worth is no work for the main loop
    // either.
    static void letGoElsewhere(std::vector<Copy> copies) {
        if (!copies.empty()) pictureQueue().async([copies = std::move(copies)] {});
    }
    static void drawAgain(const std::weak_ptr<PFFrameCopies>& copies) {
        platform::DispatchQueue::main().async([copies] {
            if (auto kept = copies.lock(); kept && kept->user) kept->user->setNeedsDisplay(true);
        });
    }
};

// A picture of `copy`, held until its last holder lets it go.
std::shared_ptr<const platform::ui::Image> handOut(const std::shared_ptr<PFFrameCopies>& kept,
                                                   PFFrameCopies::Copy& copy) {
    copy.holders->fetch_add(1, std::memory_order_relaxed);
    return std::shared_ptr<const platform::ui::Image>(
        copy.image.get(),
        [image = copy.image, holders = copy.holders, copies = std::weak_ptr<PFFrameCopies>(kept)](
            const platform::ui::Image*) { PFFrameCopies::letGo(copies, holders); });
}

}  // namespace

// The pictures an effect view shows while it waits for its drawable, worked out without the renderer
// on the picture thread: the main loop asks for the present place and shows the newest picture made.
// A picture no one holds any more is drawn again where its circle was and where the new one reaches,
// the rest of it kept as the cover it is.
struct PFUnrenderedPictures {
    struct Place {
        std::uint32_t width = 0, height = 0;
        PFPoint P;
        float r = 0;
        bool operator==(const Place& o) const {
            return width == o.width && height == o.height && P.x == o.P.x && P.y == o.P.y && r == o.r;
        }
    };
    PFFeatureViewGL::PictureDrawer draw;
    // Main thread only: the view drawn again when a picture is made (none once it has let them go),
    // and the last place asked for.
    PFFeatureViewGL* view = nullptr;
    std::optional<Place> asked;

    std::mutex mutex;
    std::optional<Place> wanted;  // asked for and not yet begun
    bool queued = false;          // the picture thread has work
    std::shared_ptr<const platform::ui::Image> newest;

    // Picture thread only: the kept pictures, each with where it differs from the cover.
    static constexpr std::size_t kKept = 2;
    struct Kept {
        std::shared_ptr<platform::ui::Image> image;
        std::shared_ptr<std::atomic<bool>> out = std::make_shared<std::atomic<bool>>(false);
        PFPixelBox differs;
    };
    std::vector<Kept> kept;

    static void make(const std::shared_ptr<PFUnrenderedPictures>& self);
};

std::uint64_t PFPackedColor(const std::optional<platform::Color>& color) {
    if (!color) return 0;
    const auto& c = color->components;
    auto byte = [](double v) { return std::uint64_t(v <= 0 ? 0 : v >= 1 ? 255 : std::uint64_t(v * 255)); };
    if (color->space == platform::Color::Space::Grey) return byte(c[0]) << 16 | byte(c[0]) << 8 | byte(c[0]);
    return byte(c[0]) << 16 | byte(c[1]) << 8 | byte(c[2]);
}

PFFeatureViewGL::PFFeatureViewGL(Rect frame)
    : View(frame),
      preparing_(tPreparing != Preparing::No),
      rendersElsewhere_(!preparing_ && platform::ui::presenterShowsWindows()) {
    featureCenter_ = {frame.width / 2, frame.height / 2};
    // The drawable of an effect that has gone is taken over: presses one after the other then cost
    // no new screen-sized buffer each. While the preparation holds them, the view waits for them
    // (drawing nothing) rather than making its own beside them.
    const int width = frame.width >= 1 ? int(frame.width) : 1;
    const int height = frame.height >= 1 ? int(frame.height) : 1;
    switch (tPreparing) {
        case Preparing::MayMake:
            context_ = platform::gl::Context::reuseOrCreate(kEffectPixelFormat, width, height);
            break;
        case Preparing::TakeOverOnly:
            context_ = platform::gl::Context::reuse(kEffectPixelFormat);
            return;
        case Preparing::No:
            ++shownViews;
            context_ = takeDrawable(this, width, height);
            if (awaiting()) return;
            break;
    }
    if (!context_) platform::log(platform::LogLevel::Error, "No OpenGL pixel format");
}

// The subclass has deleted what it made in the context; one effect's worth (a drawable per screen)
// is kept for the next.
PFFeatureViewGL::~PFFeatureViewGL() {
    giveBackDrawable();
    if (preparing_) return;
    std::erase(awaitingViews(), this);
    --shownViews;
    releaseDrawablesWhenIdle();
}

bool PFFeatureViewGL::awaiting() const {
    const auto& views = awaitingViews();
    return std::find(views.begin(), views.end(), this) != views.end();
}

void PFFeatureViewGL::giveBackDrawable() {
    dropUnrendered();
    // Of the frame's copies the newest goes on with the drawable; the others are let go.
    if (context_)
        if (auto kept = std::static_pointer_cast<PFFrameCopies>(context_->keptWithDrawable())) {
            if (!preparing_) kept->user = nullptr;
            std::sort(kept->copies.begin(), kept->copies.end(),
                      [](const auto& a, const auto& b) { return a.version > b.version; });
            // Off the main loop the preparation lets them go itself.
            if (kept->copies.size() > 1 && !preparing_)
                PFFrameCopies::letGoElsewhere(
                    std::vector<PFFrameCopies::Copy>(kept->copies.begin() + 1, kept->copies.end()));
            kept->copies.resize(std::min<std::size_t>(kept->copies.size(), 1));
        }
    platform::gl::Context::giveBack(std::move(context_), kEffectPixelFormat,
                                    std::max<std::size_t>(1, platform::ui::screens().size()));
}

void PFFeatureViewGL::releaseDrawable() {
    if (!context_) return;
    if (rendersElsewhere_) {
        std::shared_ptr<const platform::ui::Image> shown;
        std::lock_guard lock(renderMutex_);
        if (released_) return;
        released_ = true;
        pendingFrame_.reset();
        shown = std::move(renderedPicture_);
        // The frame being drawn is not waited for: the drawable goes back once it is done.
        if (renderQueued_) {
            releaseQueued_ = true;
            ++pendingGiveBacks;
            return;
        }
    }
    withContext([this] { cleanupGL(); });
    shadersLoaded_ = false;
    prepared_ = false;
    lastBounds_.reset();
    lastDrawn_.reset();
    sharedFrame_.reset();
    giveBackDrawable();
}

void PFFeatureViewGL::takePreparedDrawable() {
    if (context_ || released_) return;
    context_ = platform::gl::Context::reuseOrCreate(kEffectPixelFormat, 1, 1);
    if (!context_) platform::log(platform::LogLevel::Error, "No OpenGL pixel format");
    setNeedsDisplay(true);
}

void PFFeatureViewGL::awakeFromNib() { featureCenter_ = {bounds().width / 2, bounds().height / 2}; }

bool PFFeatureViewGL::withContext(const std::function<void()>& work) {
    if (!context_) return false;
    context_->lock();
    const bool current = context_->makeCurrent();
    if (current) work();
    context_->unlock();
    return current;
}

bool PFFeatureViewGL::anyScreenHasHighResolution() {
    for (const auto& s : platform::ui::screens())
        if (s.scale > 1.0) return true;
    return false;
}

PFRect PFFeatureViewGL::currentScreen() const {
    PFRect result{};
    bool found = false;
    bool retina = false;
    for (const auto& s : platform::ui::screens()) {
        if (s.scale > 1.0) retina = true;
        if (s.frame.width == frame().width && s.frame.height == frame().height) {
            result = PFMakeRect(float(s.frame.origin.x), float(s.frame.origin.y), float(s.frame.width),
                                float(s.frame.height));
            found = true;
        }
    }
    // No screen of exactly this size: the view's own size keeps the aspect ratio finite.
    if (!found) result = PFMakeRect(0, 0, float(frame().width), float(frame().height));
    if (retina) result = {result.x * 2, result.y * 2, result.width * 2, result.height * 2};
    return result;
}

void PFFeatureViewGL::resizeWithWidth(std::uint32_t width, std::uint32_t height) {
    glViewport(0, 0, GLsizei(width), GLsizei(height));
    glData_.viewWidth = width;
    glData_.viewHeight = height;
}

namespace {

// The largest drawable side the renderer is asked for. A view's size comes from the screens, which
// the outside world describes, so it is checked before it becomes a pixel count: nothing larger (or
// not a number) is turned into an integer.
constexpr double kLargestDrawableSide = 16384;

std::uint32_t drawableSide(double side) {
    if (!(side >= 0)) return 0;
    return std::uint32_t(std::min(side, kLargestDrawableSide));
}

// `size` bytes of fresh memory for a screen's worth of pixels, asked for in large pages where the
// system has them: its first touch then costs a few faults, not one per 4 KiB page (a first picture
// as the program starts waits for it).
std::vector<std::uint8_t> freshPixels(std::size_t size) {
    std::vector<std::uint8_t> pixels;
    // A large page's worth more than asked for, so that the last one lies whole in it.
    constexpr std::uintptr_t kLarge = std::uintptr_t(2) << 20;
    pixels.reserve(size + kLarge);
    const auto start = reinterpret_cast<std::uintptr_t>(pixels.data());
    const std::uintptr_t first = (start + kLarge - 1) & ~(kLarge - 1);
    const std::uintptr_t end = (start + size + kLarge - 1) & ~(kLarge - 1);
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    pixels.resize(size);
    return pixels;
}

}  // namespace

void PFFeatureViewGL::reshape() {
    const auto width = drawableSide(bounds().width);
    const auto height = drawableSide(bounds().height);
    if (!context_ || !width || !height) return;
    context_->lock();
    if (int(width) != context_->width() || int(height) != context_->height())
        context_->resize(int(width), int(height));
    if (context_->makeCurrent()) resizeWithWidth(width, height);
    context_->unlock();
}

void PFFeatureViewGL::renewGState() {
    if (auto* w = window()) w->disableScreenUpdatesUntilFlush();
}

void PFFeatureViewGL::frameSizeDidChange() {
    // Drawn elsewhere, the next frame takes the new size.
    if (rendersElsewhere_)
        setNeedsDisplay(true);
    else if (prepared_)
        reshape();
}

void PFFeatureViewGL::initGL() {
    context_->setSwapInterval(1);
    context_->setSurfaceOpacity(0);
    glData_.programKeeper = context_.get();
}

std::optional<std::pair<std::string, std::string>> PFFeatureViewGL::loadShaders(const std::string& name) {
    std::pair<std::string, std::string> texts;
    for (const char* type : {"vsh", "fsh"}) {
        // Read on the render thread too: the bundle is held while it is read.
        const std::string path = platform::Bundle::heldMain()->pathForResource(name, type);
        std::string text;
        if (path.empty() || !platform::readTextFile(path, text, platform::kSmallFileLimit)) {
            platform::logf(platform::LogLevel::Error, "Shader resource %s.%s is missing", name.c_str(), type);
            return std::nullopt;
        }
        (type[0] == 'v' ? texts.first : texts.second) = std::move(text);
    }
    return texts;
}

void PFFeatureViewGL::drawRect(platform::ui::DrawingContext&, Rect) { drawView(); }

std::optional<platform::ui::Image> PFFeatureViewGL::presentedContents() const {
    auto shared = sharedPresentedContents();
    if (!shared) return std::nullopt;
    return *shared;
}

std::shared_ptr<const platform::ui::Image> PFFeatureViewGL::sharedPresentedContents() const {
    if (rendersElsewhere_) {
        std::shared_ptr<const platform::ui::Image> drawn;
        {
            std::lock_guard lock(renderMutex_);
            if (released_) return nullptr;
            drawn = renderedPicture_;
        }
        if (drawn) {
            dropUnrendered();
            return drawn;
        }
        // Until its first frame is drawn, a view that took its drawable over goes on showing what
        // it showed while it waited.
        return awaiting() || unrendered_ ? pictureWithoutRenderer() : nullptr;
    }
    // Waiting for its drawable, an effect that can be worked out without the renderer shows that.
    if (!context_) return awaiting() ? pictureWithoutRenderer() : nullptr;
    dropUnrendered();
    if (sharedFrame_ && sharedFrameFlushes_ == context_->flushCount() && sharedFrame_->width == context_->width() &&
        sharedFrame_->height == context_->height())
        return sharedFrame_;
    auto previous = std::move(sharedFrame_);
    sharedFrame_.reset();
    if (context_->flushCount() > 0) {
        const auto kept = PFFrameCopies::of(*context_);
        if (!preparing_) {
            kept->user = const_cast<PFFeatureViewGL*>(this);
            PFFrameCopies::letGoElsewhere(kept->takePassing());
        }
        // The drawing thread may still hold the copies handed out before: those stay as they are.
        PFFrameCopies::Copy* free = nullptr;
        if (const auto newest = kept->newestFree(); newest != kept->copies.end()) free = &*newest;
        PFFrameCopies::Copy transient;
        if (!free && !preparing_ && !kept->copies.empty()) {
            // All out: the picture handed out last stays until one comes back or another copy is made.
            kept->wanted = true;
            askForFrameCopy();
            if (!previous) {
                // The effect's first picture: the newest frame the drawable kept, once more.
                previous = handOut(kept, kept->newest());
            }
            sharedFrame_ = std::move(previous);
            return sharedFrame_;
        }
        if (!free && kept->copies.size() < PFFrameCopies::kKept) free = &kept->copies.emplace_back();
        if (!free) free = &transient;
        if (!free->image) free->image = std::make_shared<platform::ui::Image>();
        free->version = context_->updateCopy(free->image->rgba, free->version);
        if (free->version) {
            free->image->width = context_->width();
            free->image->height = context_->height();
            sharedFrameFlushes_ = context_->flushCount();
            sharedFrame_ = handOut(kept, *free);
            return sharedFrame_;
        }
    }
    platform::gl::Frame frame = presentedFrame();
    if (frame.width <= 0 || frame.height <= 0) return nullptr;
    auto image = std::make_shared<platform::ui::Image>();
    image->width = frame.width;
    image->height = frame.height;
    image->rgba = std::move(frame.rgba);
    sharedFrameFlushes_ = context_->flushCount();
    sharedFrame_ = std::move(image);
    return sharedFrame_;
}

bool PFFeatureViewGL::effectPlace(PFPoint& P, float& r) const {
    const Point c = featureCenter_;
    Point p{0, 0};
    if (auto* w = window()) p = w->convertRectFromScreen({c, 100, 100}).origin;
    const Rect f = frame();
    if (f.width <= 0 || f.height <= 0) return false;
    const double w = f.width;
    const double h = f.height;
    P = {float((w / h) * ((w / 2 - p.x) / (w / 2) * 200)), float((h / 2 - p.y) / (h / 2) * 200)};
    r = platform::ui::pointInRect(p, f) ? float(featureDiameter_) : 0.0f;
    return true;
}

void PFUnrenderedPictures::make(const std::shared_ptr<PFUnrenderedPictures>& self) {
    for (;;) {
        Place place;
        {
            std::lock_guard lock(self->mutex);
            if (!self->wanted) {
                self->queued = false;
                return;
            }
            place = *std::exchange(self->wanted, std::nullopt);
        }
        const auto fits = [&](const Kept& k) {
            return k.image->width == int(place.width) && k.image->height == int(place.height);
        };
        // The drawing thread may still read the pictures handed out: those stay as they are.
        Kept* into = nullptr;
        for (auto& k : self->kept)
            if (!k.out->load(std::memory_order_acquire) && fits(k)) into = &k;
        Kept passing;
        if (!into) {
            std::erase_if(self->kept,
                          [&](const Kept& k) { return !k.out->load(std::memory_order_acquire) && !fits(k); });
            into = self->kept.size() < kKept ? &self->kept.emplace_back() : &passing;
            into->image = std::make_shared<platform::ui::Image>();
            into->image->width = int(place.width);
            into->image->height = int(place.height);
            into->image->rgba = freshPixels(std::size_t(place.width) * std::size_t(place.height) * 4);
            into->differs = {0, 0, int(place.width), int(place.height)};
        }
        self->draw(place.P, place.r, place.width, place.height, into->image->rgba.data(), into->differs);
        into->out->store(true, std::memory_order_relaxed);
        std::shared_ptr<const platform::ui::Image> picture(
            into->image.get(), [image = into->image, out = into->out](const platform::ui::Image*) {
                out->store(false, std::memory_order_release);
            });
        {
            std::lock_guard lock(self->mutex);
            self->newest = std::move(picture);
        }
        platform::DispatchQueue::main().async([self] {
            if (self->view) self->view->setNeedsDisplay(true);
        });
    }
}

std::shared_ptr<const platform::ui::Image> PFFeatureViewGL::pictureWithoutRenderer() const {
    PFPoint P;
    float r = 0;
    const auto width = drawableSide(bounds().width);
    const auto height = drawableSide(bounds().height);
    if (!width || !height || !effectPlace(P, r)) return nullptr;
    if (!unrendered_) {
        auto draw = pictureDrawer();
        if (!draw) return nullptr;
        unrendered_ = std::make_shared<PFUnrenderedPictures>();
        unrendered_->draw = std::move(draw);
        unrendered_->view = const_cast<PFFeatureViewGL*>(this);
    }
    auto& pictures = *unrendered_;
    const PFUnrenderedPictures::Place place{width, height, P, r};
    std::lock_guard lock(pictures.mutex);
    if (pictures.asked != place) {
        pictures.asked = place;
        pictures.wanted = place;
        if (!std::exchange(pictures.queued, true))
            pictureQueue().async([self = unrendered_] { PFUnrenderedPictures::make(self); });
    }
    return pictures.newest;
}

void PFFeatureViewGL::dropUnrendered() const {
    if (!unrendered_) return;
    unrendered_->view = nullptr;
    unrendered_.reset();
}

void PFFeatureViewGL::askForFrameCopy() const {
    auto kept = std::static_pointer_cast<PFFrameCopies>(context_->keptWithDrawable());
    if (!kept || kept->making || kept->copies.empty()) return;
    auto& newest = kept->newest();
    newest.holders->fetch_add(1, std::memory_order_relaxed);
    kept->making = true;
    pictureQueue().async([copies = std::weak_ptr<PFFrameCopies>(kept), image = newest.image,
                          holders = newest.holders, version = newest.version] {
        // Copied as it is (not zero-filled first), held against changes meanwhile.
        auto copy = std::make_shared<platform::ui::Image>(*image);
        PFFrameCopies::letGo(copies, holders);
        platform::DispatchQueue::main().async([copies, copy = std::move(copy), version]() mutable {
            auto kept = copies.lock();
            if (!kept) return;
            kept->making = false;
            // Between effects only the newest is kept.
            if (!kept->user) {
                PFFrameCopies::letGoElsewhere({PFFrameCopies::Copy{std::move(copy), version}});
                return;
            }
            kept->copies.push_back({std::move(copy), version});
            kept->user->setNeedsDisplay(true);
        });
    });
}

bool PFFeatureViewGL::FrameRequest::operator==(const FrameRequest& o) const {
    const auto same = [](const PFRect& a, const PFRect& b) {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    };
    return P.x == o.P.x && P.y == o.P.y && r == o.r && width == o.width && height == o.height &&
           same(field, o.field) && same(screen, o.screen) && windowRetina == o.windowRetina;
}

bool PFFeatureViewGL::frameRequest(FrameRequest& request) const {
    if (!(bounds().width >= 1 && bounds().height >= 1) || !effectPlace(request.P, request.r)) return false;
    request.width = drawableSide(bounds().width);
    request.height = drawableSide(bounds().height);
    const Rect f = frame();
    request.field = PFMakeRect(float(f.origin.x), float(f.origin.y), float(f.width), float(f.height));
    request.screen = currentScreen();
    request.windowRetina = window() && window()->backingScaleFactor() > 1.0;
    return request.width > 0 && request.height > 0;
}

void PFFeatureViewGL::drawView() {
    FrameRequest request;
    if (!context_ || !frameRequest(request)) return;
    if (!rendersElsewhere_) {
        drawFrame(request);
        return;
    }
    std::lock_guard lock(renderMutex_);
    if (released_) return;
    pendingFrame_ = request;
    if (std::exchange(renderQueued_, true)) return;
    // The render thread holds the view while it draws: a view let go meanwhile goes once its frame
    // is done, on the main loop.
    auto self = std::static_pointer_cast<PFFeatureViewGL>(shared_from_this());
    renderQueue().async([self = std::move(self)]() mutable {
        self->renderFrames();
        platform::DispatchQueue::main().async([self = std::move(self)] {});
    });
}

bool PFFeatureViewGL::drawFrame(const FrameRequest& request) {
    if (!context_) return false;
    glScreen_ = request.screen;
    glWindowRetina_ = request.windowRetina;
    bool drawn = false;
    context_->lock();
    if (int(request.width) != context_->width() || int(request.height) != context_->height())
        context_->resize(int(request.width), int(request.height));
    if (context_->makeCurrent()) {
        resizeWithWidth(request.width, request.height);
        if (!prepared_) {
            prepared_ = true;
            initGL();
            resizeWithWidth(request.width, request.height);
        }
        if (shadersLoaded_) {
            if (updatesScreenField()) glData_.screen = request.field;
            const PFPoint P = request.P;
            const float r = request.r;
            // Outside the effect's reach in the last frame and in this one both frames are the plain
            // background, so while the drawable still holds the last frame only that union is drawn.
            const PFRect whole = PFMakeRect(0, 0, float(glData_.viewWidth), float(glData_.viewHeight));
            const PFRect bounds = drawBounds(P, r);
            // A drawable taken over from an effect on the same background still holds that effect's
            // last frame: the first frame is drawn where the two differ, not over the whole screen.
            const std::string background = backgroundKey();
            if (!lastBounds_ && !background.empty() && context_->keepsLastFrame())
                if (auto note = context_->frameNote(); note && note->what == background)
                    lastBounds_ = PFMakeRect(note->x, note->y, note->width, note->height);
            PFRect region = whole;
            if (lastBounds_ && context_->keepsLastFrame())
                region = PFIntersectRect(PFUnionRect(*lastBounds_, bounds), whole);
            glEnable(GL_SCISSOR_TEST);
            glScissor(GLint(region.x), GLint(region.y), GLsizei(region.width), GLsizei(region.height));
            drawn = drawEffect(P, r);
            glDisable(GL_SCISSOR_TEST);
            // A frame that GL reported an error for is not shown; the previous one stays, and the
            // drawable, drawn over in part, is drawn whole next time.
            if (drawn) {
                context_->flush(int(region.x), int(region.y), int(region.width), int(region.height));
                lastBounds_ = bounds;
                context_->setFrameNote(platform::gl::Context::FrameNote{background, bounds.x, bounds.y,
                                                                        bounds.width, bounds.height});
            } else {
                lastBounds_.reset();
                context_->discardDrawing();
                context_->setFrameNote(std::nullopt);
            }
        }
    }
    context_->unlock();
    return drawn;
}

void PFFeatureViewGL::renderFrames() {
    for (;;) {
        FrameRequest request;
        {
            std::lock_guard lock(renderMutex_);
            if (!pendingFrame_) {
                renderQueued_ = false;
                if (!std::exchange(releaseQueued_, false)) return;
                break;
            }
            request = *std::exchange(pendingFrame_, std::nullopt);
        }
        // The frame on the screen already: nothing to draw (the view was only told to draw again).
        if (lastDrawn_ == request) continue;
        lastDrawn_.reset();
        std::shared_ptr<const platform::ui::Image> picture;
        const bool drawn = drawFrame(request);
        context_->lock();
        if (drawn) {
            lastDrawn_ = request;
            if (context_->makeCurrent()) picture = copyPresentedFrame();
        }
        // Not left current on a worker of the pool: a context current on a thread is flushed when
        // that thread makes another current, which must not happen while the context is drawn in
        // elsewhere, or after it is gone.
        context_->clearCurrent();
        context_->unlock();
        if (!picture) continue;
        {
            std::lock_guard lock(renderMutex_);
            if (released_) continue;
            std::swap(renderedPicture_, picture);
        }
        // The last picture goes here, not on the main loop.
        picture.reset();
        platform::DispatchQueue::main().async([weak = weak_from_this()] {
            if (const auto view = weak.lock())
                if (platform::ui::Window* window = view->window()) window->contentDidChange();
        });
    }
    // Released while a frame was drawn: what the view made goes here, the drawable back on the main
    // loop, where the views that wait for it take it.
    withContext([this] {
        cleanupGL();
        context_->clearCurrent();
    });
    shadersLoaded_ = false;
    prepared_ = false;
    lastBounds_.reset();
    lastDrawn_.reset();
    auto self = std::static_pointer_cast<PFFeatureViewGL>(shared_from_this());
    platform::DispatchQueue::main().async([self = std::move(self)] {
        self->giveBackDrawable();
        --pendingGiveBacks;
        takeAwaitedDrawables();
    });
}

std::shared_ptr<const platform::ui::Image> PFFeatureViewGL::copyPresentedFrame() {
    const auto kept = PFFrameCopies::of(*context_);
    auto& copies = kept->copies;
    // Those made while all were out go here, off the main loop.
    kept->takePassing();
    auto free = kept->newestFree();
    if (free == copies.end()) {
        if (copies.size() >= PFFrameCopies::kKept) {
            // All out: another copy, from the newest (copied as it is, not zero-filled first).
            const auto& newest = kept->newest();
            PFFrameCopies::Copy copy{std::make_shared<platform::ui::Image>(*newest.image), newest.version};
            copies.push_back(std::move(copy));
        } else {
            copies.emplace_back().image = std::make_shared<platform::ui::Image>();
        }
        free = copies.end() - 1;
    }
    free->version = context_->updateCopy(free->image->rgba, free->version);
    if (!free->version) return nullptr;
    free->image->width = context_->width();
    free->image->height = context_->height();
    return handOut(kept, *free);
}

platform::gl::Frame PFFeatureViewGL::presentedFrame() const {
    if (rendersElsewhere_) renderQueue().wait();
    return context_ ? context_->readFrame() : platform::gl::Frame{};
}

// Drawables made ahead.

namespace {

class EffectPreparation {
public:
    ~EffectPreparation() { stop(); }

    void start() {
        std::lock_guard lock(mutex_);
        if (quitting_) return;
        requested_ = true;
        pictures_ = platform::ui::presenterShowsWindows();
        if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !requested_ && !running_; });
    }
    void stop() {
        {
            std::lock_guard lock(mutex_);
            quitting_ = true;
            changed_.notify_all();
        }
        if (worker_.joinable()) worker_.join();
    }
    void hold(bool held) {
        std::lock_guard lock(mutex_);
        held_ = held;
        changed_.notify_all();
    }

    // A kept drawable, or none while the preparation holds them: the view is then told when they are
    // given back, and the preparation gives them back after the kind it is drawing. A new one when
    // there is no preparation to wait for.
    std::unique_ptr<platform::gl::Context> take(PFFeatureViewGL* view, int width, int height) {
        {
            std::lock_guard lock(mutex_);
            // A context kept at a pixel would be given its drawable here, on the main loop: while
            // the preparation runs, it does that.
            const bool preparing = requested_ || running_;
            // A released view's drawable comes back once its frame is done: this one waits for it.
            if (pendingGiveBacks > 0) {
                awaitingViews().push_back(view);
                return nullptr;
            }
            if (!preparing || platform::gl::Context::keptAtAPixel() == 0)
                if (auto kept = platform::gl::Context::reuse(kEffectPixelFormat)) return kept;
            if (preparing) {
                yield_ = true;
                awaitingViews().push_back(view);
                return nullptr;
            }
        }
        return platform::gl::Context::reuseOrCreate(kEffectPixelFormat, width, height);
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return quitting_ || (requested_ && !held_); });
            if (quitting_) return;
            requested_ = false;
            running_ = true;
            lock.unlock();
            prepare();
            lock.lock();
            running_ = false;
            // Asked again meanwhile: the views that wait take the drawables when that one is over.
            if (requested_ && !quitting_) continue;
            yield_ = false;
            changed_.notify_all();
            // The views that waited take the drawables now given back, on the main loop, unless
            // another preparation began meanwhile: they then wait for the drawables it makes.
            platform::DispatchQueue::main().async([] { takeAwaitedDrawables(); });
        }
    }

public:
    bool busy() {
        std::lock_guard lock(mutex_);
        return requested_ || running_;
    }

private:

    bool yielding() {
        std::lock_guard lock(mutex_);
        return yield_ || quitting_;
    }

    // Each kind of effect draws one frame per screen in views of the screens' sizes, all alive at
    // once so that each screen gets a drawable of its own; the views give them back as they go,
    // with the programs compiled in them, and the next kind takes them over. False when a drawable
    // to take over is gone (a shown effect took it) or the program ends.
    // Each frame is drawn with one of `diameters` in turn.
    template <class Make>
    bool drawEach(const std::vector<platform::desktop::Screen>& screens, Preparing how, Make make,
                  std::initializer_list<double> diameters = {100}) {
        tPreparing = how;
        const bool pictures = [this] {
            std::lock_guard lock(mutex_);
            return pictures_;
        }();
        std::vector<std::shared_ptr<PFFeatureViewGL>> views;
        for (const auto& screen : screens) {
            if (quitting_) return false;
            auto view = make(Rect{{0, 0}, screen.frame.width, screen.frame.height});
            if (!view->openGLContext()) return false;
            for (const double diameter : diameters) {
                view->setFeatureDiameter(diameter);
                static_cast<PFFeatureViewGLProtocol&>(*view).drawView();
                // The frame's picture too, kept with the drawable, where a presenter will ask for the
                // windows' pictures: the first effect's picture is then brought up to date where its
                // frame differs, not copied whole on the main loop. Off-screen nothing asks, and
                // neither the picture nor a frame read back costs a screen's worth of memory.
                if (pictures) view->sharedPresentedContents();
            }
            views.push_back(std::move(view));
        }
        return true;
    }

    static std::shared_ptr<PFFeatureViewGL> makeHighlight(Rect f) {
        return std::make_shared<PFVignetteViewGL>(
            f, platform::Color::rgba(0.184313725, 0.192156863, 0.196078431, 0.6));
    }

    // Every kind draws one frame in the views the first kind made; false when it was cut short.
    bool drawOtherKinds(const std::vector<platform::desktop::Screen>& screens) {
        // Without a picture of the screen (a screen's worth of memory, twice): the program is
        // compiled and kept, the texture is made at the magnifier's start as always.
        if (!drawEach(screens, Preparing::TakeOverOnly,
                      [](Rect f) { return std::make_shared<PFMagnifierViewGL>(f); }) ||
            yielding())
            return false;
        return drawEach(screens, Preparing::TakeOverOnly,
                        [](Rect f) {
                            auto view = std::make_shared<PFLaserViewGL>(f);
                            view->setDotDiameter(20);
                            view->setLaserColor(platform::Color::rgba(1, 0, 0, 1));
                            return view;
                        }) &&
               !yielding();
    }

    void prepare() {
        // Drawables made already (kept at their size, or an effect's): their programs are compiled.
        // Contexts kept at a pixel (let go when idle) have theirs and take their size here.
        if (platform::gl::Context::alive() > platform::gl::Context::keptAtAPixel()) return;
        const auto screens = platform::ui::screens();
        const auto highlight = makeHighlight;
        // The highlight first, the effect a remote's pointer button shows unless set otherwise: a press
        // during the preparation waits for no more than it.
        if (!drawEach(screens, Preparing::MayMake, highlight) || yielding()) return;
        if (!drawOtherKinds(screens)) return;
        // The highlight again last, ending without its clear circle: the drawables keep its
        // background all over, and a first highlight of the colour the remotes' default settings
        // give it (resources/4c2e*.plist) draws no more than its circle, wherever the pointer is.
        // Its circle is drawn once between, so that the renderer has made ready what a frame drawn
        // and read back in part needs (a part-cleared frame's own program) before a press asks.
        drawEach(screens, Preparing::TakeOverOnly, highlight, {0, 100, 0});
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread worker_;
    bool requested_ = false;
    bool running_ = false;
    bool held_ = false;
    bool yield_ = false;
    // Whether a presenter asks for the windows' pictures (read on the main loop at the start).
    bool pictures_ = false;
    std::atomic<bool> quitting_{false};
};

// Made by the first call: it goes before the screens and the bundle it reads, waiting for its thread.
EffectPreparation& preparation() {
    static EffectPreparation p;
    return p;
}

std::unique_ptr<platform::gl::Context> takeDrawable(PFFeatureViewGL* view, int width, int height) {
    return preparation().take(view, width, height);
}

void takeAwaitedDrawables() {
    if (pendingGiveBacks > 0 || preparation().busy()) return;
    for (auto* view : std::exchange(awaitingViews(), {})) view->takePreparedDrawable();
    releaseDrawablesWhenIdle(false);
}

}  // namespace

void PFPrepareEffectDrawables() {
    lastUse = platform::clock().now();
    // The worker pool is started, if it is not yet, before the preparation loads the renderer: a
    // thread started while a library loads waits for the loader, and the main loop would wait with it.
    platform::DispatchQueue::global().async([] {});
    preparation().start();
    // Where a presenter shows the effects' windows, what their first pictures need is made ready too.
    if (platform::ui::presenterShowsWindows()) {
        std::vector<platform::Size> sizes;
        for (const auto& screen : platform::ui::screens()) sizes.push_back(screen.frame.size());
        platform::ui::presenter().prepareOverlayPictures(sizes);
    }
}
void PFWaitForEffectDrawables() { preparation().wait(); }
void PFWaitForEffectPictures() {
    // What the picture thread hands the main loop may hand it more (a copy let go there).
    for (int round = 0; round < 4; ++round) {
        renderQueue().wait();
        pictureQueue().wait();
        if (!platform::RunLoop::main()->runOnce()) return;
    }
}
void PFHoldEffectPreparation(bool held) { preparation().hold(held); }
void PFStopPreparingEffectDrawables() { preparation().stop(); }
void PFFinishEffectWork() {
    renderQueue().wait();
    pictureQueue().wait();
}

// The vignette.

PFVignetteViewGL::PFVignetteViewGL(Rect frame, const std::optional<platform::Color>& color)
    : PFFeatureViewGL(frame), bgColor_(PFPackedColor(color)) {}

PFVignetteViewGL::~PFVignetteViewGL() { withContext([this] { cleanupGL(); }); }

void PFVignetteViewGL::initGL() {
    PFFeatureViewGL::initGL();
    const PFRect s = glScreen();
    auto texts = loadShaders("vignette");
    if (!texts) return;
    vglInitialize(&glData_, texts->first.c_str(), texts->second.c_str(), bgColor_, PFMakePoint(s.x, s.y),
                  PFMakePoint(s.width, s.height));
    shadersLoaded_ = true;
}

std::string PFVignetteViewGL::backgroundKey() const { return "vignette " + std::to_string(bgColor_); }

void PFVignetteViewGL::cleanupGL() {
    if (shadersLoaded_) vglCleanup(&glData_);
}

bool PFVignetteViewGL::drawEffect(PFPoint P, float r) { return vglDrawView(&glData_, P, r); }

PFFeatureViewGL::PictureDrawer PFVignetteViewGL::pictureDrawer() const {
    return [bgColor = bgColor_](PFPoint P, float r, std::uint32_t width, std::uint32_t height,
                                std::uint8_t* rgba, PFPixelBox& differs) {
        vglDrawPicture(width, height, bgColor, P, r, rgba, &differs);
    };
}

PFRect PFVignetteViewGL::drawBounds(PFPoint P, float r) const { return vglDrawBounds(&glData_, P, r); }

// The magnifier.

PFMagnifierViewGL::PFMagnifierViewGL(Rect frame) : PFFeatureViewGL(frame) {}

PFMagnifierViewGL::~PFMagnifierViewGL() { withContext([this] { cleanupGL(); }); }

void PFMagnifierViewGL::setScreenCapture(ScreenCapture take) {
    takeCapture_ = std::move(take);
}

void PFMagnifierViewGL::setScreenCapture(std::vector<std::uint8_t> pixels, std::uint64_t bufferWidth) {
    setScreenCapture([capture = std::make_shared<PFScreenCapture>(
                          PFScreenCapture{std::move(pixels), bufferWidth})] { return std::move(*capture); });
}

void PFMagnifierViewGL::initGL() {
    PFFeatureViewGL::initGL();
    const PFRect s = glScreen();
    auto texts = loadShaders("magnifier");
    if (!texts) return;
    PFScreenCapture capture;
    if (const auto take = std::exchange(takeCapture_, nullptr)) capture = take();
    mglInitialize(&glData_, std::move(capture.rawData), capture.bufferWidth, texts->first.c_str(),
                  texts->second.c_str(), PFPackedColor(innerColor_), PFMakePoint(s.x, s.y),
                  PFMakePoint(s.width, s.height));
    glData_.retina = anyScreenHasHighResolution() ? 1 : 0;
    shadersLoaded_ = true;
}

void PFMagnifierViewGL::cleanupGL() {
    if (shadersLoaded_) mglCleanup(&glData_);
}

bool PFMagnifierViewGL::drawEffect(PFPoint P, float r) { return mglDrawView(&glData_, P, r); }

PFRect PFMagnifierViewGL::drawBounds(PFPoint P, float r) const { return mglDrawBounds(&glData_, P, r); }

// The laser.

PFLaserViewGL::PFLaserViewGL(Rect frame) : PFFeatureViewGL(frame) {}

PFLaserViewGL::~PFLaserViewGL() { withContext([this] { cleanupGL(); }); }

void PFLaserViewGL::initGL() {
    PFFeatureViewGL::initGL();
    const PFRect s = glScreen();
    auto texts = loadShaders("laser");
    if (!texts) return;
    lglInitialize(&glData_, texts->first.c_str(), texts->second.c_str(), PFPackedColor(laserColor_),
                  PFMakePoint(s.x, s.y), PFMakePoint(s.width, s.height), float(dotDiameter_));
    glData_.retina = (glWindowRetina() || anyScreenHasHighResolution()) ? 1 : 0;
    shadersLoaded_ = true;
}

void PFLaserViewGL::cleanupGL() {
    if (shadersLoaded_) lglCleanup(&glData_);
}

bool PFLaserViewGL::drawEffect(PFPoint P, float r) { return lglDrawView(&glData_, P, r); }

PFRect PFLaserViewGL::drawBounds(PFPoint P, float r) const { return lglDrawBounds(&glData_, P, r); }
