#include "platform/core/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"

extern char** environ;

namespace platform {

struct Process::State {
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<ProcessTermination> result;
    TerminationHandler handler;
};

namespace {

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

ProcessTermination terminationFromWaitStatus(int status) {
    if (WIFSIGNALED(status)) return {ProcessTermination::Reason::UncaughtSignal, WTERMSIG(status)};
    return {ProcessTermination::Reason::Exit, WIFEXITED(status) ? WEXITSTATUS(status) : 0};
}

bool hasNul(const std::string& s) {
    return s.find('\0') != std::string::npos;
}

}  // namespace

// Waits for the child without reaping it first, so terminate() (which holds the state's lock)
// can never signal a process id the system has already handed to someone else.
void Process::watchChild(const std::shared_ptr<State>& state, pid_t pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    TerminationHandler handler;
    ProcessTermination result;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        int status = 0;
        pid_t r;
        while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        result = r == pid ? terminationFromWaitStatus(status)
                          : ProcessTermination{ProcessTermination::Reason::Exit, 0};
        state->result = result;
        handler = state->handler;
    }
    state->ended.notify_all();
    if (handler) RunLoop::main()->perform([handler, result] { handler(result); });
}

Process::Process() : state_(std::make_shared<State>()) {}

Process::Process(std::string executable, std::vector<std::string> arguments) : Process() {
    executable_ = std::move(executable);
    arguments_ = std::move(arguments);
}

Process::~Process() {
    closeFd(stdinFd_);
    closeFd(stdoutFd_);
    closeFd(stderrFd_);
}

void Process::setTerminationHandler(TerminationHandler handler) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->handler = std::move(handler);
}

Process::Environment Process::currentEnvironment() {
    Environment env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    return env;
}

bool Process::launch() {
    error_.clear();
    if (pid_ > 0) {
        error_ = "process already launched: " + executable_;
        return false;
    }
    if (executable_.empty()) {
        error_ = "no executable given";
        return false;
    }
    bool badText = hasNul(executable_);
    for (const auto& a : arguments_) badText = badText || hasNul(a);
    if (environment_)
        for (const auto& [k, v] : *environment_)
            badText = badText || hasNul(k) || hasNul(v) || k.find('=') != std::string::npos;
    if (badText) {
        error_ =
            "cannot start " + executable_ + ": an argument or environment entry holds a NUL or a bad name";
        return false;
    }

    // Our ends of the pipes carry close-on-exec; the child's ends are duplicated onto 0-2.
    int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    const Stream modes[3] = {stdin_, stdout_, stderr_};
    auto closeAll = [&] {
        for (auto& p : pipes) {
            closeFd(p[0]);
            closeFd(p[1]);
        }
    };
    for (int i = 0; i < 3; ++i) {
        if (modes[i] != Stream::Pipe) continue;
        if (::pipe2(pipes[i], O_CLOEXEC) != 0) {
            error_ = "cannot start " + executable_ + ": pipe: " + std::strerror(errno);
            closeAll();
            return false;
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int i = 0; i < 3; ++i) {
        if (modes[i] == Stream::Pipe) {
            // stdin reads from the pipe's read end; stdout/stderr write to the write end.
            posix_spawn_file_actions_adddup2(&actions, i == 0 ? pipes[i][0] : pipes[i][1], i);
        } else if (modes[i] == Stream::Null) {
            posix_spawn_file_actions_addopen(&actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
        }
    }
    // No descriptor of ours beyond the standard three leaks into the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // The child starts with default signal handling and an empty mask: a parent that ignores
    // SIGTERM (the application does) must not pass that on, or terminate() would not work.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable_.c_str()));
    for (auto& a : arguments_) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    std::vector<char*> envp;
    if (environment_) {
        for (const auto& [k, v] : *environment_) envStrings.push_back(k + "=" + v);
        for (auto& s : envStrings) envp.push_back(s.data());
        envp.push_back(nullptr);
    }

    pid_t pid = -1;
    // The C library reports a failed exec (missing file, no permission) as the spawn's result.
    // "Text file busy" is transient: a program written a moment ago can still be open for writing
    // in a child that another thread is starting right now (it closes the copy when it executes).
    int rc = 0;
    for (int attempt = 0; attempt < 50; ++attempt) {
        rc = ::posix_spawn(&pid, executable_.c_str(), &actions, &attr, argv.data(),
                           environment_ ? envp.data() : environ);
        if (rc != ETXTBSY) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);

    if (rc != 0) {
        error_ = "cannot start " + executable_ + ": " + std::strerror(rc);
        closeAll();
        logf(LogLevel::Warning, "%s", error_.c_str());
        return false;
    }

    pid_ = pid;
    closeFd(pipes[0][0]);
    closeFd(pipes[1][1]);
    closeFd(pipes[2][1]);
    stdinFd_ = pipes[0][1];
    stdoutFd_ = pipes[1][0];
    stderrFd_ = pipes[2][0];
    std::thread([state = state_, pid] { watchChild(state, pid); }).detach();
    return true;
}

bool Process::isRunning() const {
    if (pid_ <= 0) return false;
    std::lock_guard<std::mutex> lock(state_->mutex);
    return !state_->result;
}

bool Process::writeToStandardInput(std::string_view bytes) {
    return writeInput(bytes, true) == static_cast<long>(bytes.size());
}

long Process::writeToStandardInputNow(std::string_view bytes) { return writeInput(bytes, false); }

long Process::writeInput(std::string_view bytes, bool wait) {
    if (stdinFd_ < 0) return -1;
    // A child that closed its input would raise SIGPIPE and end this program; hold the signal
    // back for this thread and swallow it when our write produced it.
    sigset_t pipeSet, old, pending;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE);
    // Without waiting, the pipe takes what it has room for now; the flag is on our own end only.
    const int flags = wait ? 0 : ::fcntl(stdinFd_, F_GETFL);
    if (!wait) ::fcntl(stdinFd_, F_SETFL, flags | O_NONBLOCK);

    bool closed = false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(stdinFd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            closed = true;
            if (errno == EPIPE && !wasPending) {
                const timespec zero{0, 0};
                while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
                }
            }
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (!wait) ::fcntl(stdinFd_, F_SETFL, flags);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return closed ? -1 : static_cast<long>(done);
}

void Process::closeStandardInput() {
    closeFd(stdinFd_);
}

void Process::readToEnd(std::string* output, std::string* errorOutput) {
    std::string* sinks[2] = {output, errorOutput};
    int* fds[2] = {&stdoutFd_, &stderrFd_};
    char buffer[16384];
    for (;;) {
        pollfd pfds[2];
        int map[2];
        nfds_t n = 0;
        for (int i = 0; i < 2; ++i) {
            if (*fds[i] < 0) continue;
            pfds[n] = {*fds[i], POLLIN, 0};
            map[n++] = i;
        }
        if (n == 0) return;
        if (::poll(pfds, n, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (nfds_t k = 0; k < n; ++k) {
            if (!pfds[k].revents) continue;
            const int i = map[k];
            ssize_t got = ::read(*fds[i], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                closeFd(*fds[i]);
                continue;
            }
            if (sinks[i]) sinks[i]->append(buffer, static_cast<std::size_t>(got));
        }
    }
}

ProcessTermination Process::waitUntilExit() {
    if (pid_ <= 0) return {};
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->ended.wait(lock, [this] { return state_->result.has_value(); });
    return *state_->result;
}

std::optional<ProcessTermination> Process::waitFor(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return ProcessTermination{};
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->ended.wait_for(lock, limit, [this] { return state_->result.has_value(); });
    return state_->result;
}

std::optional<ProcessTermination> Process::termination() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->result;
}

bool Process::terminate(int signal) {
    if (pid_ <= 0) return false;
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->result) return false;
    return ::kill(pid_, signal) == 0;
}

}  // namespace platform
