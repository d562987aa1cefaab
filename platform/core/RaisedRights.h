#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// How a program run with raised rights ended. An error message or number means it did not run to
// a clean end: the request was refused, the program could not be started, or it exited non-zero.
struct RaisedRunResult {
    int exitStatus = -1;
    std::string errorMessage;
    int errorNumber = 0;
    bool failed() const { return !errorMessage.empty() || errorNumber != 0; }
};

// Runs a program with administrator rights and waits for it. The program gets its arguments as
// a vector: nothing passes through a shell.
class RaisedRights {
  public:
    virtual ~RaisedRights() = default;
    virtual RaisedRunResult runAndWait(const std::string& program,
                                       const std::vector<std::string>& arguments) = 0;

    // The facility in use: the system one unless a test put its own in place.
    static RaisedRights& shared();
    // Puts a replacement in place (nullptr restores the system facility).
    static void setSharedForTesting(std::shared_ptr<RaisedRights> replacement);
};

// The system facility: through "pkexec" when it is installed and the caller is not root, directly
// otherwise. A refused or dismissed authorisation comes back as an error.
class SystemRaisedRights final : public RaisedRights {
  public:
    RaisedRunResult runAndWait(const std::string& program,
                               const std::vector<std::string>& arguments) override;
    // The argument vector the request starts (program first), for a caller of the given user id
    // with or without pkexec at hand.
    static std::vector<std::string> commandLine(const std::string& program,
                                                const std::vector<std::string>& arguments, bool callerIsRoot,
                                                const std::string& pkexecPath);
};

// A stand-in for tests: records every request and either refuses it or runs the program directly
// (without raised rights) and answers its outcome.
class RecordingRaisedRights final : public RaisedRights {
  public:
    struct Request {
        std::string program;
        std::vector<std::string> arguments;
    };
    enum class Answer { RunDirectly, Refuse };
    explicit RecordingRaisedRights(Answer answer = Answer::RunDirectly) : answer_(answer) {}
    RaisedRunResult runAndWait(const std::string& program,
                               const std::vector<std::string>& arguments) override;
    std::vector<Request> requests() const;
    void setAnswer(Answer answer);

  private:
    mutable std::mutex mutex_;
    Answer answer_;
    std::vector<Request> requests_;
};

}  // namespace platform
