#include "platform/gl/GLContext.h"

#include <algorithm>

#include "platform/core/Log.h"
#include "platform/gl/GL.h"
#include "platform/gl/GLLibrary.h"

namespace platform::gl {

struct Context::Impl {
    const Library* library = nullptr;
    OSMesaContext context = nullptr;
};

std::uint32_t Frame::pixel(int x, int y) const {
    const std::size_t i = (std::size_t(y) * width + x) * 4;
    return std::uint32_t(rgba[i]) << 24 | std::uint32_t(rgba[i + 1]) << 16 | std::uint32_t(rgba[i + 2]) << 8 |
           rgba[i + 3];
}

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
    context->impl_ = std::make_unique<Impl>();
    context->impl_->library = library;
    context->impl_->context = raw;
    if (!context->resize(width, height)) return nullptr;
    return context;
}

Context::~Context() {
    if (!impl_) return;
    clearCurrent();
    impl_->library->destroyContext(impl_->context);
}

bool Context::makeCurrent() {
    std::lock_guard lock(mutex_);
    return impl_->library->makeCurrent(impl_->context, buffer_.data(), GL_UNSIGNED_BYTE, width_, height_) ==
           GL_TRUE;
}

bool Context::resize(int width, int height) {
    std::lock_guard lock(mutex_);
    if (width <= 0 || height <= 0) return false;
    width_ = width;
    height_ = height;
    keepsLastFrame_ = false;
    buffer_.assign(std::size_t(width) * height * 4, 0);
    presented_.clear();
    return makeCurrent();
}

void Context::flush() {
    std::lock_guard lock(mutex_);
    if (impl_->library->currentContext() != impl_->context) makeCurrent();
    glFinish();
    // The finished buffer is presented as it is, and the next frame draws into the other one.
    if (presented_.size() != buffer_.size()) presented_.assign(buffer_.size(), 0);
    presented_.swap(buffer_);
    impl_->library->makeCurrent(impl_->context, buffer_.data(), GL_UNSIGNED_BYTE, width_, height_);
    ++flushes_;
    keepsLastFrame_ = true;
    if (flushObserver_) flushObserver_();
}

Frame Context::readFrame() {
    std::lock_guard lock(mutex_);
    Frame frame;
    frame.width = width_;
    frame.height = height_;
    frame.rgba.resize(buffer_.size());
    if (presented_.size() != buffer_.size()) return frame;
    // The drawable's first row is the bottom of the picture.
    const std::size_t row = std::size_t(width_) * 4;
    for (int y = 0; y < height_; ++y)
        std::copy_n(presented_.data() + std::size_t(height_ - 1 - y) * row, row, frame.rgba.data() + y * row);
    return frame;
}

void Context::clearCurrent() {
    if (impl_ && impl_->library->currentContext() == impl_->context)
        impl_->library->makeCurrent(nullptr, nullptr, 0, 0, 0);
}

}  // namespace platform::gl
