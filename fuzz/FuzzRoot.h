#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

// A private root folder (VELMORA_ROOT) for the files a target reads and writes, in memory where the
// machine has /dev/shm: a target that rewrites a file for every input would otherwise wait on the disk.
inline std::string useFuzzRoot(const char* name) {
    for (const char* base : {"/dev/shm", "/tmp"}) {
        std::string folder = std::string(base) + "/velmora-fuzz-" + name + "-XXXXXX";
        if (!::mkdtemp(folder.data())) continue;
        ::setenv("VELMORA_ROOT", folder.c_str(), 1);
        return folder;
    }
    std::abort();
}
