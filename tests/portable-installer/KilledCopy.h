#pragma once

// A run of the copy to the drive killed as a pulled stick or a power cut ends it: in a child process,
// which kills itself (SIGKILL, nothing cleans up) at a point a hook of the copy's marks.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "platform/core/Log.h"
#include "portable-installer/DriveCopy.h"

// Ends this process at once, as a pulled stick ends a run.
inline void killThisRun() {
    ::kill(::getpid(), SIGKILL);
}

// Runs `copy` in a child after `arm` set the hooks that call killThisRun; true when the child was
// killed so (not when the copy ended first).
inline bool copyKilledAt(const std::function<void()>& arm, const std::function<void()>& copy) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        arm();
        copy();
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Killed once the first block of a file whose shown path ends with `file` is written.
inline bool copyKilledMidFile(const std::string& file, const std::function<void()>& copy) {
    return copyKilledAt(
        [file] {
            CopyBundle::setBlockHookForTesting([file](const std::string& shown) {
                if (shown.size() >= file.size() &&
                    shown.compare(shown.size() - file.size(), file.size(), file) == 0)
                    killThisRun();
            });
        },
        copy);
}

// Killed between the swap's two renames (on a file system that exchanges no names): the previous
// copy aside, nothing at the copy's name.
inline bool copyKilledMidSwap(const std::function<void()>& copy) {
    return copyKilledAt(
        [] {
            CopyBundle::setNoReplaceRefusedForTesting(true);
            CopyBundle::setSwapHookForTesting(killThisRun);
        },
        copy);
}

// Killed once the previous copy left the copy's name: right after the exchange of names where the
// file system exchanges them, else between the swap's two renames.
inline bool copyKilledAfterThePreviousCopyLeft(const std::function<void()>& copy) {
    return copyKilledAt([] { CopyBundle::setSwapHookForTesting(killThisRun); }, copy);
}

// Killed when a line holding `part` is logged (the new copy is in place once the user's files are
// told carried into it, and the previous copy is still to go).
inline bool copyKilledAtLine(const std::string& part, const std::function<void()>& copy) {
    return copyKilledAt(
        [part] {
            platform::setLogSink([part](platform::LogLevel, std::string_view line) {
                if (line.find(part) != std::string_view::npos) killThisRun();
            });
        },
        copy);
}
