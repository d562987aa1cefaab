#include "platform/gl/GLContext.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "platform/core/Log.h"
#include "platform/gl/GL.h"
#include "platform/gl/GLLibrary.h"

namespace platform::gl {

struct Context::Impl {
    const Library* library = nullptr;
    OSMesaContext context = nullptr;
    GLuint framebuffer = 0;
    GLuint colour = 0;
    GLuint depth = 0;
    // The renderer can hand rows out top row first (copies are kept so), else they are read one by one.
    bool packInvert = false;
};

std::uint32_t Frame::pixel(int x, int y) const {
    const std::size_t i = (std::size_t(y) * width + x) * 4;
    return std::uint32_t(rgba[i]) << 24 | std::uint32_t(rgba[i + 1]) << 16 | std::uint32_t(rgba[i + 2]) << 8 |
           rgba[i + 3];
}

namespace {

std::atomic<std::uint64_t>& madeContexts() {
    static std::atomic<std::uint64_t> count{0};
    return count;
}

std::atomic<std::uint64_t>& aliveContexts() {
    static std::atomic<std::uint64_t> count{0};
    return count;
}

std::atomic<std::uint64_t>& frameVersions() {
    static std::atomic<std::uint64_t> count{0};
    return count;
}

std::atomic<std::uint64_t>& pixelsReadBack() {
    static std::atomic<std::uint64_t> count{0};
    return count;
}

struct KeptContexts {
    std::mutex mutex;
    std::vector<std::pair<PixelFormat, std::unique_ptr<Context>>> kept;
};

// Never destroyed: a context kept at the process's end would otherwise outlive the renderer.
KeptContexts& keptContexts() {
    static auto* kept = new KeptContexts;
    return *kept;
}

}  // namespace

std::unique_ptr<Context> Context::reuseOrCreate(const PixelFormat& format, int width, int height) {
    if (auto reused = reuse(format)) return reused;
    return create(format, width, height);
}

std::unique_ptr<Context> Context::reuse(const PixelFormat& format) {
    std::unique_ptr<Context> reused;
    {
        auto& k = keptContexts();
        std::lock_guard lock(k.mutex);
        for (auto it = k.kept.begin(); it != k.kept.end(); ++it)
            if (it->first == format) {
                reused = std::move(it->second);
                k.kept.erase(it);
                break;
            }
    }
    if (!reused) return nullptr;
    std::lock_guard lock(reused->mutex_);
    // The drawable and its copy keep the last frame (readFrame shows nothing until the next flush).
    reused->flushes_ = 0;
    reused->flushObserver_ = nullptr;
    reused->swapInterval_ = 0;
    reused->surfaceOpacity_ = 1;
    return reused;
}

void Context::giveBack(std::unique_ptr<Context> context, const PixelFormat& format, std::size_t keep) {
    if (!context) return;
    context->clearCurrent();
    context->setFlushObserver(nullptr);
    {
        auto& k = keptContexts();
        std::lock_guard lock(k.mutex);
        if (k.kept.size() < keep) {
            k.kept.emplace_back(format, std::move(context));
            return;
        }
    }
}

void Context::discardKept() {
    std::vector<std::pair<PixelFormat, std::unique_ptr<Context>>> discarded;
    auto& k = keptContexts();
    std::lock_guard lock(k.mutex);
    discarded.swap(k.kept);
}

void Context::releaseKeptDrawables() {
    auto& k = keptContexts();
    std::lock_guard lock(k.mutex);
    bool shrunk = false;
    for (auto& [format, context] : k.kept) {
        if (context->width() == 1 && context->height() == 1) continue;
        context->resize(1, 1);
        context->dropReplacedBuffers();
        context->clearCurrent();
        shrunk = true;
    }
    // The buffers went back to the allocator, which keeps freed memory of this size for reuse: it
    // goes back to the system here, once.
    if (shrunk) malloc_trim(0);
}

std::size_t Context::keptAtAPixel() {
    auto& k = keptContexts();
    std::lock_guard lock(k.mutex);
    return std::size_t(std::count_if(k.kept.begin(), k.kept.end(), [](const auto& kept) {
        return kept.second->width() == 1 && kept.second->height() == 1;
    }));
}

std::uint64_t Context::alive() {
    return aliveContexts().load();
}

std::uint64_t Context::made() { return madeContexts().load(); }

std::uint64_t Context::pixelsRead() { return pixelsReadBack().load(); }

std::unique_ptr<Context> Context::create(const PixelFormat& format, int width, int height) {
    if (width <= 0 || height <= 0) {
        platform::logf(platform::LogLevel::Error, "GL: no context for a %dx%d drawable", width, height);
        return nullptr;
    }
    // The renderer is loaded here, for the first context, not at start-up.
    const Library* library = Library::shared();
    if (!library) {
        platform::log(platform::LogLevel::Error, "GL: no context without the software renderer");
        return nullptr;
    }
    const int attributes[] = {OSMESA_FORMAT,
                              OSMESA_RGBA,
                              OSMESA_DEPTH_BITS,
                              format.depthSize,
                              OSMESA_STENCIL_BITS,
                              0,
                              OSMESA_PROFILE,
                              OSMESA_CORE_PROFILE,
                              OSMESA_CONTEXT_MAJOR_VERSION,
                              format.profileMajor,
                              OSMESA_CONTEXT_MINOR_VERSION,
                              format.profileMinor,
                              0};
    OSMesaContext raw = library->createContextAttribs(attributes, nullptr);
    if (!raw) {
        platform::logf(platform::LogLevel::Error, "GL: no %d.%d core-profile context", format.profileMajor,
                       format.profileMinor);
        return nullptr;
    }
    std::unique_ptr<Context> context(new Context);
    ++madeContexts();
    ++aliveContexts();
    context->impl_ = std::make_unique<Impl>();
    context->impl_->library = library;
    context->impl_->context = raw;
    if (!context->resize(width, height)) return nullptr;
    glGetError();
    glPixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
    context->impl_->packInvert = glGetError() == GL_NO_ERROR;
    if (context->impl_->packInvert) glPixelStorei(GL_PACK_INVERT_MESA, GL_FALSE);
    return context;
}

Context::~Context() {
    if (!impl_) return;
    // The context's frame buffer goes with it.
    clearCurrent();
    impl_->library->destroyContext(impl_->context);
    --aliveContexts();
}

bool Context::makeCurrent() {
    std::lock_guard lock(mutex_);
    return impl_->library->makeCurrent(impl_->context, surface_.get(), GL_UNSIGNED_BYTE, surfaceWidth_,
                                       surfaceHeight_) == GL_TRUE;
}

bool Context::resize(int width, int height) {
    std::lock_guard lock(mutex_);
    if (width <= 0 || height <= 0) return false;
    width_ = width;
    height_ = height;
    keepsLastFrame_ = false;
    frameNote_.reset();
    // The copy of a larger drawable goes too: a drawable shrunk while kept holds no memory of it.
    if (presented_.capacity() > std::size_t(width) * std::size_t(height) * 4)
        std::vector<std::uint8_t>().swap(presented_);
    presented_.clear();
    presentedInDrawable_ = false;
    frameVersion_ = changesSince_ = 0;
    changes_.clear();
    keptWithDrawable_.reset();
    // The renderer's surface is needed only without a frame buffer: a pixel stands for it then.
    useSurface(1, 1);
    if (!makeCurrent()) return false;
    if (makeFramebuffer()) return true;
    useSurface(width, height);
    return makeCurrent();
}

void Context::dropReplacedBuffers() {
    // The renderer lets the replaced buffers go only once it takes up the new ones, at the next
    // drawing: until then the state of the last frame drawn holds them. A clear of the pixel (no
    // scissor box of a drawer's left outside it) is that drawing, and finishing it ends the hold.
    glDisable(GL_SCISSOR_TEST);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glFinish();
}

void Context::useSurface(int width, int height) {
    surfaceWidth_ = width;
    surfaceHeight_ = height;
    surface_.reset(new std::uint8_t[std::size_t(width) * std::size_t(height) * 4]);
}

bool Context::makeFramebuffer() {
    if (!impl_->framebuffer) {
        glGenFramebuffers(1, &impl_->framebuffer);
        glGenRenderbuffers(1, &impl_->colour);
        glGenRenderbuffers(1, &impl_->depth);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, impl_->framebuffer);
    const std::pair<GLuint, GLenum> attachments[] = {{impl_->colour, GL_RGBA8}, {impl_->depth, GL_DEPTH_COMPONENT24}};
    for (const auto& [buffer, format] : attachments) {
        glBindRenderbuffer(GL_RENDERBUFFER, buffer);
        glRenderbufferStorage(GL_RENDERBUFFER, format, width_, height_);
    }
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, impl_->colour);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, impl_->depth);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        glViewport(0, 0, width_, height_);
        return true;
    }
    platform::log(platform::LogLevel::Warning, "GL: no frame buffer of the context's own; frames are copied whole");
    deleteFramebuffer();
    return false;
}

void Context::deleteFramebuffer() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &impl_->framebuffer);
    const GLuint buffers[] = {impl_->colour, impl_->depth};
    glDeleteRenderbuffers(2, buffers);
    impl_->framebuffer = impl_->colour = impl_->depth = 0;
}

void Context::flush() { flush(0, 0, width_, height_); }

void Context::flush(int x, int y, int width, int height) {
    std::lock_guard lock(mutex_);
    if (impl_->library->currentContext() != impl_->context) makeCurrent();
    const std::size_t size = std::size_t(width_) * std::size_t(height_) * 4;
    // Without a frame buffer the next frame is drawn in the renderer's surface: each frame is copied
    // out whole. With one, the frame buffer keeps the presented frame, and copies are brought up to
    // date from it; the frame is read back here only into a copy readFrame made, where it changed.
    if (!impl_->framebuffer && presented_.size() != size) presented_.assign(size, 0);
    const bool kept = presented_.size() == size && !presentedInDrawable_;
    if (frameVersion_ == 0) {
        x = y = 0;
        width = width_;
        height = height_;
    }
    const int left = std::clamp(x, 0, width_);
    const int bottom = std::clamp(y, 0, height_);
    const int right = std::clamp(x + width, left, width_);
    const int top = std::clamp(y + height, bottom, height_);
    if (!impl_->framebuffer) {
        glFinish();
        std::copy_n(surface_.get(), size, presented_.data());
        pixelsReadBack() += std::uint64_t(width_) * std::uint64_t(height_);
    } else if (kept) {
        // Reading waits for the frame to be finished; only the changed part is copied.
        if (right > left && top > bottom) {
            glPixelStorei(GL_PACK_ROW_LENGTH, width_);
            glReadPixels(left, bottom, right - left, top - bottom, GL_RGBA, GL_UNSIGNED_BYTE,
                         presented_.data() + (std::size_t(bottom) * std::size_t(width_) + std::size_t(left)) * 4);
            glPixelStorei(GL_PACK_ROW_LENGTH, 0);
            pixelsReadBack() += std::uint64_t(right - left) * std::uint64_t(top - bottom);
        }
    } else {
        glFinish();
        presentedInDrawable_ = true;
    }
    const bool whole = frameVersion_ == 0 || (left == 0 && bottom == 0 && right == width_ && top == height_);
    const std::uint64_t previous = frameVersion_;
    frameVersion_ = ++frameVersions();
    if (whole) {
        changes_.clear();
        changesSince_ = frameVersion_;
    } else {
        if (changes_.size() == kChangesKept) {
            // The oldest two become one, over both: a copy that old is then brought up to date
            // through a little more than changed, never read whole on the main loop.
            Change& next = changes_[1];
            const Change& oldest = changes_.front();
            next = {next.version, std::min(oldest.left, next.left), std::min(oldest.bottom, next.bottom),
                    std::max(oldest.right, next.right), std::max(oldest.top, next.top)};
            changes_.erase(changes_.begin());
        }
        if (changes_.empty()) changesSince_ = previous;
        changes_.push_back({frameVersion_, left, bottom, right, top});
    }
    flushes_.fetch_add(1, std::memory_order_release);
    keepsLastFrame_ = true;
    if (flushObserver_) flushObserver_();
}

void Context::discardDrawing() {
    std::lock_guard lock(mutex_);
    // The frame buffer no longer holds the presented frame: copies are made whole after the next
    // flush, and a frame only the drawable held is gone.
    frameVersion_ = changesSince_ = 0;
    changes_.clear();
    presentedInDrawable_ = false;
}

void Context::readBackPresented() {
    if (!presentedInDrawable_) return;
    presentedInDrawable_ = false;
    if (impl_->library->currentContext() != impl_->context) makeCurrent();
    presented_.resize(std::size_t(width_) * std::size_t(height_) * 4);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, presented_.data());
    pixelsReadBack() += std::uint64_t(width_) * std::uint64_t(height_);
}

Frame Context::readFrame() {
    std::lock_guard lock(mutex_);
    readBackPresented();
    Frame frame;
    frame.width = width_;
    frame.height = height_;
    const std::size_t size = std::size_t(width_) * std::size_t(height_) * 4;
    frame.rgba.resize(size);
    if (presented_.size() != size || flushes_ == 0) return frame;
    // The drawable's first row is the bottom of the picture.
    const std::size_t row = std::size_t(width_) * 4;
    for (int y = 0; y < height_; ++y)
        std::copy_n(presented_.data() + std::size_t(height_ - 1 - y) * row, row, frame.rgba.data() + y * row);
    return frame;
}

void Context::readRows(int left, int bottom, int right, int top, std::uint8_t* copy) {
    const int columns = right - left;
    if (columns <= 0 || top <= bottom) return;
    // Drawable rows count from the bottom, the copy's from the top.
    const auto at = [&](int row) {
        return copy + (std::size_t(row) * std::size_t(width_) + std::size_t(left)) * 4;
    };
    glPixelStorei(GL_PACK_ROW_LENGTH, width_);
    if (impl_->packInvert) {
        glPixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
        glReadPixels(left, bottom, columns, top - bottom, GL_RGBA, GL_UNSIGNED_BYTE, at(height_ - top));
        glPixelStorei(GL_PACK_INVERT_MESA, GL_FALSE);
    } else {
        for (int y = bottom; y < top; ++y)
            glReadPixels(left, y, columns, 1, GL_RGBA, GL_UNSIGNED_BYTE, at(height_ - 1 - y));
    }
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    pixelsReadBack() += std::uint64_t(columns) * std::uint64_t(top - bottom);
}

std::uint64_t Context::updateCopy(std::vector<std::uint8_t>& copy, std::uint64_t version) {
    std::lock_guard lock(mutex_);
    const std::size_t row = std::size_t(width_) * 4;
    const std::size_t size = row * std::size_t(height_);
    if (frameVersion_ == 0 || (!impl_->framebuffer && presented_.size() != size)) return 0;
    if (impl_->framebuffer && impl_->library->currentContext() != impl_->context) makeCurrent();
    // From the frame buffer where there is one: no copy of the frame is kept beside the drawable.
    const auto copyRows = [&](int left, int bottom, int right, int top) {
        if (impl_->framebuffer) return readRows(left, bottom, right, top, copy.data());
        const std::size_t from = std::size_t(left) * 4, length = std::size_t(right - left) * 4;
        for (int y = bottom; y < top; ++y)
            std::copy_n(presented_.data() + std::size_t(y) * row + from, length,
                        copy.data() + std::size_t(height_ - 1 - y) * row + from);
    };
    if (copy.size() != size || version == 0 || version < changesSince_ || version > frameVersion_) {
        copy.resize(size);
        copyRows(0, 0, width_, height_);
    } else {
        for (const Change& c : changes_)
            if (c.version > version) copyRows(c.left, c.bottom, c.right, c.top);
    }
    return frameVersion_;
}

void Context::setKeptWithDrawable(std::shared_ptr<void> kept) {
    std::lock_guard lock(mutex_);
    keptWithDrawable_ = std::move(kept);
}

std::shared_ptr<void> Context::keptWithDrawable() const {
    std::lock_guard lock(mutex_);
    return keptWithDrawable_;
}

void Context::setFrameNote(std::optional<FrameNote> note) {
    std::lock_guard lock(mutex_);
    frameNote_ = std::move(note);
}

std::optional<Context::FrameNote> Context::frameNote() const {
    std::lock_guard lock(mutex_);
    return frameNote_;
}

std::uint32_t Context::keptProgram(const std::string& key) const {
    std::lock_guard lock(mutex_);
    for (const auto& [k, program] : programs_)
        if (k == key) return program;
    return 0;
}

std::size_t Context::keptPrograms() const {
    std::lock_guard lock(mutex_);
    return programs_.size();
}

bool Context::keepProgram(const std::string& key, std::uint32_t program) {
    std::lock_guard lock(mutex_);
    if (!program || programs_.size() >= kKeptPrograms || keptProgram(key)) return false;
    programs_.emplace_back(key, program);
    return true;
}

void Context::clearCurrent() {
    if (impl_ && impl_->library->currentContext() == impl_->context)
        impl_->library->makeCurrent(nullptr, nullptr, 0, 0, 0);
}

}  // namespace platform::gl
