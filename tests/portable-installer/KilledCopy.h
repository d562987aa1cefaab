#pragma once

// A run of the copy to the drive killed as a pulled stick or a power cut ends it: in a child process,
// which kills itself (SIGKILL, nothing cleans up) once the first block of a file whose shown path ends
// with `file` is written.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "portable-installer/PortablePackages.h"

// True when the child was killed so (not when the copy ended first).
inline bool copyKilledMidFile(const std::string& file, const std::function<void()>& copy) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        CopyBundle::setBlockHookForTesting([file](const std::string& shown) {
            if (shown.size() >= file.size() &&
                shown.compare(shown.size() - file.size(), file.size(), file) == 0)
                ::kill(::getpid(), SIGKILL);
        });
        copy();
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}
