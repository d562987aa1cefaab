#include "platform/gl/GLLibrary.h"

#include <dlfcn.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/core/Log.h"

namespace platform::gl {

namespace {

template <class Fn>
bool resolve(void* handle, const char* name, Fn& entry, const std::string& file) {
    entry = reinterpret_cast<Fn>(dlsym(handle, name));
    if (!entry) platform::logf(platform::LogLevel::Error, "GL: the renderer %s lacks %s", file.c_str(), name);
    return entry != nullptr;
}

}  // namespace

std::unique_ptr<Library> Library::open(const std::string& file) {
    // Local binding: the renderer's own GL symbols never stand in for the program's.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        platform::logf(platform::LogLevel::Error, "GL: cannot load the software renderer %s: %s",
                       file.c_str(), reason ? reason : "unknown error");
        return nullptr;
    }
    auto library = std::make_unique<Library>();
    library->handle = handle;
    const bool complete =
        resolve(handle, "OSMesaCreateContextAttribs", library->createContextAttribs, file) &&
        resolve(handle, "OSMesaDestroyContext", library->destroyContext, file) &&
        resolve(handle, "OSMesaMakeCurrent", library->makeCurrent, file) &&
        resolve(handle, "OSMesaGetCurrentContext", library->currentContext, file) &&
        resolve(handle, "OSMesaGetProcAddress", library->getProcAddress, file);
    if (!complete) {
        dlclose(handle);
        return nullptr;
    }
    return library;
}

void Library::chooseRendererThreads() {
    // The renderer (llvmpipe) rasterises each context's frames on a pool of threads, one per
    // processor unless told otherwise. The effects redraw only the part of the screen around the
    // pointer, which four threads share as fast as more do (measured), while each extra thread is
    // one more wake-up per frame and per screen. A setting in the environment is left alone.
    if (std::getenv(kThreadsVariable)) return;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int available = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    const int threads = std::clamp(available, 1, kMaxRendererThreads);
    ::setenv(kThreadsVariable, std::to_string(threads).c_str(), 0);
}

const Library* Library::shared() {
    // Never unloaded: contexts and threads may outlive static destruction, and the renderer does
    // not support being unloaded while its state lives.
    static const Library* const library = [] {
        chooseRendererThreads();
        return open(kDefaultFile).release();
    }();
    return library;
}

OSMESAproc Library::procAddress(const char* name) const {
    if (OSMESAproc entry = getProcAddress(name)) return entry;
    return reinterpret_cast<OSMESAproc>(dlsym(handle, name));
}

}  // namespace platform::gl
