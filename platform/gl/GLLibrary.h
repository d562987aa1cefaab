#pragma once

#include <GL/osmesa.h>

#include <memory>
#include <string>

// The software renderer behind platform::gl. It is loaded when the first context is made, not at
// start-up: it brings a compiler library of some 40 MB that a program no presenter remote reached
// should not hold in memory (the application makes its effects' drawables when one arrives).
namespace platform::gl {

struct Library {
    // The renderer's shared-object name, searched for as the dynamic loader does.
    static constexpr const char* kDefaultFile = "libOSMesa.so.8";

    // Loads a renderer from `file` (a path or a shared-object name) and resolves its context calls.
    // Null when it cannot be loaded or lacks one of them; the reason is logged as an error.
    static std::unique_ptr<Library> open(const std::string& file);
    // The process's renderer, loaded by the first call from any thread and kept for the life of the
    // process; null from then on when it is unavailable.
    static const Library* shared();

    // How many threads the renderer draws each context's frames with, unless the environment says:
    // the processors this process may run on, at most kMaxRendererThreads. Set before loading it.
    static constexpr const char* kThreadsVariable = "LP_NUM_THREADS";
    static constexpr int kMaxRendererThreads = 4;
    static void chooseRendererThreads();

    // The entry of a GL call through the renderer's own lookup, or null.
    OSMESAproc procAddress(const char* name) const;

    decltype(&::OSMesaCreateContextAttribs) createContextAttribs = nullptr;
    decltype(&::OSMesaDestroyContext) destroyContext = nullptr;
    decltype(&::OSMesaMakeCurrent) makeCurrent = nullptr;
    decltype(&::OSMesaGetCurrentContext) currentContext = nullptr;
    decltype(&::OSMesaGetProcAddress) getProcAddress = nullptr;
    void* handle = nullptr;
};

}  // namespace platform::gl
