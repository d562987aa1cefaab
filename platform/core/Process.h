#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// How a child process ended.
struct ProcessTermination {
    enum class Reason { Exit, UncaughtSignal };
    Reason reason = Reason::Exit;
    // The exit status, or the number of the signal that ended the process.
    int status = 0;
    bool operator==(const ProcessTermination&) const = default;
};

// A child program started from an executable path with an argument list (never through a shell).
// Standard streams are inherited unless a pipe or the null device is asked for. The child is
// reaped by a watcher thread, so a Process may be dropped while its child runs without leaving a
// zombie; its termination handler still runs.
class Process {
  public:
    enum class Stream { Inherit, Pipe, Null };
    using Environment = std::map<std::string, std::string>;
    using TerminationHandler = std::function<void(const ProcessTermination&)>;

    Process();
    Process(std::string executable, std::vector<std::string> arguments);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Set before launch.
    void setExecutable(std::string path) { executable_ = std::move(path); }
    const std::string& executable() const { return executable_; }
    // Arguments after the program name (argv[0] is the executable path).
    void setArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
    // Replaces the whole environment of the child; without it the child inherits ours.
    void setEnvironment(Environment environment) { environment_ = std::move(environment); }
    void setStandardInput(Stream s) { stdin_ = s; }
    void setStandardOutput(Stream s) { stdout_ = s; }
    void setStandardError(Stream s) { stderr_ = s; }
    // Runs on the main run loop once the child has ended.
    void setTerminationHandler(TerminationHandler handler);

    // Starts the child. Returns false with a readable reason in error() when the program cannot
    // be started (missing, not executable, already launched); nothing is left running then.
    bool launch();
    const std::string& error() const { return error_; }

    pid_t processIdentifier() const { return pid_; }
    bool isRunning() const;

    // Writes all bytes to the child's standard input pipe. False when there is no pipe or the
    // child closed its end (the write does not raise SIGPIPE in this process).
    bool writeToStandardInput(std::string_view bytes);
    // Writes what the input pipe takes at once, never waiting for the child to read: the number of
    // bytes written (0 while the pipe is full), or -1 without a pipe or when the child closed its end.
    long writeToStandardInputNow(std::string_view bytes);
    void closeStandardInput();
    // Reads the output pipes until the child closes them. Both are drained together, so a child
    // that fills one while we wait on the other cannot block either side. A stream without a
    // pipe reads as empty.
    void readToEnd(std::string* output, std::string* errorOutput = nullptr);
    // Descriptors of our pipe ends (-1 without a pipe), for callers that poll them.
    int standardInputDescriptor() const { return stdinFd_; }
    int standardOutputDescriptor() const { return stdoutFd_; }
    int standardErrorDescriptor() const { return stderrFd_; }

    // Blocks until the child has ended; immediately answers a default result when it never ran.
    ProcessTermination waitUntilExit();
    // Waits at most `limit` (real time); empty while the child still runs.
    std::optional<ProcessTermination> waitFor(std::chrono::milliseconds limit);
    std::optional<ProcessTermination> termination() const;

    // Sends SIGTERM (or the given signal) to a running child. False when it is not running.
    bool terminate(int signal = 15);

    // A copy of this process's environment, for callers that change a few entries.
    static Environment currentEnvironment();

  private:
    struct State;
    static void watchChild(const std::shared_ptr<State>& state, pid_t pid);
    long writeInput(std::string_view bytes, bool wait);
    std::string executable_;
    std::vector<std::string> arguments_;
    std::optional<Environment> environment_;
    Stream stdin_ = Stream::Inherit;
    Stream stdout_ = Stream::Inherit;
    Stream stderr_ = Stream::Inherit;
    std::string error_;
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    int stderrFd_ = -1;
    std::shared_ptr<State> state_;
};

}  // namespace platform
