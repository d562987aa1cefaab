#pragma once

#include <malloc.h>

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELMORA_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_SANITIZER_ALLOCATOR 1
#endif
#ifdef VELMORA_SANITIZER_ALLOCATOR
// The sanitizers' runtime counts what it handed out (declared here: gcc ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// Bytes handed out by the allocator and not given back, as the process's allocator counts them (the
// sanitizer's where one runs): what a test holds a difference of to count the buffers kept, whoever
// allocated them (the renderer's own included).
inline double allocatedBytes() {
#ifdef VELMORA_SANITIZER_ALLOCATOR
    return double(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks) + double(info.hblkhd);
#endif
}
