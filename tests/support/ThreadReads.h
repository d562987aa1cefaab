#pragma once

#include <cstdint>
#include <fstream>
#include <string>

// Bytes this thread has read through system calls so far.
inline std::uint64_t bytesReadOnThisThread() {
    std::ifstream io("/proc/thread-self/io");
    for (std::string name; io >> name;) {
        std::uint64_t value = 0;
        io >> value;
        if (name == "rchar:") return value;
    }
    return 0;
}
