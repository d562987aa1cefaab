#pragma once

// Runs a piece of a test as another account, in a child process: what that account's program would
// see of files, folders and locks the test's own account made.

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

#include "platform/core/RaisedRights.h"

// What `work` returned in a child that became `who` (its groups dropped); none when the child could
// not become the account or did not end normally. The child makes only the calls `work` makes.
inline std::optional<std::string> runAsAccount(const platform::raised::Owner& who,
                                               const std::function<std::string()>& work) {
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return std::nullopt;
    }
    if (child == 0) {
        ::close(out[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(who.gid) != 0 || ::setuid(who.uid) != 0) ::_exit(1);
        const std::string result = work();
        for (std::size_t sent = 0; sent < result.size();) {
            const ssize_t n = ::write(out[1], result.data() + sent, result.size() - sent);
            if (n <= 0) ::_exit(2);
            sent += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(out[1]);
    std::string result;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        result.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return result;
}
