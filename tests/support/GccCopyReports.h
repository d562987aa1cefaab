#pragma once

// gcc 12 at -O2 and above makes false bounds, overflow, over-read and overlap reports inside the
// standard library's string and vector copies once they are inlined into a test helper: a short
// string's buffer taken for the whole string, a number text appended taken for a copy of more than
// half the address space. The copies are sound. These two marks switch the four reports off around
// such a helper and on again after it; other compilers see nothing.
#if defined(__GNUC__) && !defined(__clang__)
#define VELMORA_GCC_COPY_REPORTS_OFF                                                    \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Warray-bounds\"") \
        _Pragma("GCC diagnostic ignored \"-Wstringop-overflow\"")                       \
            _Pragma("GCC diagnostic ignored \"-Wstringop-overread\"")                   \
                _Pragma("GCC diagnostic ignored \"-Wrestrict\"")
#define VELMORA_GCC_COPY_REPORTS_ON _Pragma("GCC diagnostic pop")
#else
#define VELMORA_GCC_COPY_REPORTS_OFF
#define VELMORA_GCC_COPY_REPORTS_ON
#endif
