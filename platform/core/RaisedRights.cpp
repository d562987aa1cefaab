#include "platform/core/RaisedRights.h"

#include <unistd.h>

#include "platform/core/Log.h"
#include "platform/core/Process.h"

namespace platform {

namespace {

std::mutex gSharedMutex;
std::shared_ptr<RaisedRights> gShared;

// pkexec's own statuses for an authorisation that was dismissed or could not be obtained.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorised = 127;

std::string findPkexec() {
    for (const char* candidate : {"/usr/bin/pkexec", "/bin/pkexec"})
        if (::access(candidate, X_OK) == 0) return candidate;
    return {};
}

RaisedRunResult runDirectly(const std::vector<std::string>& commandLine, bool throughPkexec) {
    RaisedRunResult result;
    Process process(commandLine.front(), {commandLine.begin() + 1, commandLine.end()});
    if (!process.launch()) {
        result.errorMessage = "could not start " + commandLine.front() + ": " + process.error();
        result.errorNumber = -1;
        return result;
    }
    const ProcessTermination end = process.waitUntilExit();
    if (end.reason == ProcessTermination::Reason::UncaughtSignal) {
        result.errorMessage = "the program ended by signal " + std::to_string(end.status);
        result.errorNumber = -1;
        return result;
    }
    result.exitStatus = end.status;
    if (end.status == 0) return result;
    result.errorNumber = end.status;
    if (throughPkexec && (end.status == kPkexecDismissed || end.status == kPkexecNotAuthorised))
        result.errorMessage = "the administrator request was refused";
    else
        result.errorMessage = "the program ended with status " + std::to_string(end.status);
    return result;
}

}  // namespace

RaisedRights& RaisedRights::shared() {
    std::lock_guard lock(gSharedMutex);
    if (!gShared) gShared = std::make_shared<SystemRaisedRights>();
    return *gShared;
}

void RaisedRights::setSharedForTesting(std::shared_ptr<RaisedRights> replacement) {
    std::lock_guard lock(gSharedMutex);
    gShared = std::move(replacement);
}

std::vector<std::string> SystemRaisedRights::commandLine(const std::string& program,
                                                         const std::vector<std::string>& arguments,
                                                         bool callerIsRoot, const std::string& pkexecPath) {
    std::vector<std::string> line;
    if (!callerIsRoot && !pkexecPath.empty()) line.push_back(pkexecPath);
    line.push_back(program);
    line.insert(line.end(), arguments.begin(), arguments.end());
    return line;
}

RaisedRunResult SystemRaisedRights::runAndWait(const std::string& program,
                                               const std::vector<std::string>& arguments) {
    const std::string pkexec = findPkexec();
    const bool root = ::geteuid() == 0;
    const auto line = commandLine(program, arguments, root, pkexec);
    logf(LogLevel::Info, "raised rights: running %s%s", program.c_str(),
         root             ? " (already root)"
         : pkexec.empty() ? " (no pkexec: with the caller's rights)"
                          : " through pkexec");
    return runDirectly(line, line.front() == pkexec && !pkexec.empty());
}

RaisedRunResult RecordingRaisedRights::runAndWait(const std::string& program,
                                                  const std::vector<std::string>& arguments) {
    Answer answer;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back({program, arguments});
        answer = answer_;
    }
    if (answer == Answer::Refuse) {
        RaisedRunResult refused;
        refused.errorMessage = "the administrator request was refused";
        refused.errorNumber = -128;
        return refused;
    }
    std::vector<std::string> line{program};
    line.insert(line.end(), arguments.begin(), arguments.end());
    return runDirectly(line, false);
}

std::vector<RecordingRaisedRights::Request> RecordingRaisedRights::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void RecordingRaisedRights::setAnswer(Answer answer) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
}

}  // namespace platform
