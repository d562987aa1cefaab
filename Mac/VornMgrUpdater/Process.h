#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class Process;
}

namespace demalu {

// The text without any of `characters` at both ends.
std::string trim(const std::string& text, const std::string& characters);

// Splits one argument text as the launcher does: at single blanks, a piece that begins with a
// double quote running to the next one and from there to the next blank; each piece trimmed of
// blanks and tabs, an empty one dropped, then stripped of one leading and one trailing quote (a
// lone quote gives an empty argument).
std::vector<std::string> splitArgumentText(const std::string& text);

class IProcess {
  public:
    virtual ~IProcess() = default;
    virtual bool createProcess() = 0;
    virtual bool waitForTermination() = 0;
    virtual std::uint32_t getTerminationStatus() const = 0;
    virtual void setApplicationPath(const std::string& path) = 0;
    virtual void setArguments(const std::string& text) = 0;
};

// Starts at most one child program from a path and an argument text (no shell). An application
// bundle path is resolved to the first program of its executable folder, which is made
// executable. Dropping the object does not stop a running child; terminate() does.
class Process : public IProcess {
  public:
    Process();
    ~Process() override;

    bool createProcess() override;
    // Blocks until the child ends; true when its status is 0. A child ended by a signal records
    // 128 + the signal number, so it never reads as success.
    bool waitForTermination() override;
    std::uint32_t getTerminationStatus() const override { return status_; }
    void setApplicationPath(const std::string& path) override;
    void setArguments(const std::string& text) override { arguments_ = text; }

    const std::string& applicationPath() const { return path_; }
    // Sends SIGTERM to the child while it runs; false when there is none running.
    bool terminate();
    // The child's process id, or -1.
    int processIdentifier() const;
    // Why the last createProcess failed (empty when it did not).
    const std::string& error() const { return error_; }

  private:
    std::string path_;
    std::string arguments_;
    std::unique_ptr<platform::Process> task_;
    std::uint32_t status_ = 0;
    std::string error_;
};

}  // namespace demalu
