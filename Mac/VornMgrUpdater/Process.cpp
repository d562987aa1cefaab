#include "Mac/VornMgrUpdater/Process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/core/Process.h"

namespace demalu {

std::string trim(const std::string& text, const std::string& characters) {
    const auto first = text.find_first_not_of(characters);
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(characters);
    return text.substr(first, last - first + 1);
}

std::vector<std::string> splitArgumentText(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t i = 0;
    while (i < text.size()) {
        // A token ends at the next blank; one that opens with a double quote first runs to the
        // closing quote (blanks inside stay), then on to the next blank.
        std::size_t from = i;
        if (text[i] == '"') {
            const auto close = text.find('"', i + 1);
            from = close == std::string::npos ? text.size() : close + 1;
        }
        const auto blank = text.find(' ', from);
        const std::size_t end = blank == std::string::npos ? text.size() : blank;
        std::string piece = trim(text.substr(i, end - i), " \t");
        i = end + 1;
        if (piece.empty()) continue;
        if (piece.front() == '"') piece.erase(0, 1);
        if (!piece.empty() && piece.back() == '"') piece.pop_back();
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

Process::Process() = default;
Process::~Process() = default;

void Process::setApplicationPath(const std::string& path) {
    path_ = path;
    if (path.find(".app") == std::string::npos) return;
    path_ += "/Contents/MacOS";
    std::error_code ec;
    std::filesystem::directory_iterator it(path_, ec);
    if (!ec && it != std::filesystem::directory_iterator()) path_ += "/" + it->path().filename().string();
    // Only the program file itself is made executable, never what a link there points at.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, 0755);
        ::close(fd);
    }
}

bool Process::createProcess() {
    error_.clear();
    if (task_) {
        error_ = "a process was already started";
        return false;
    }
    std::error_code ec;
    if (path_.empty() || !std::filesystem::exists(path_, ec)) {
        error_ = "no program at '" + path_ + "'";
        return false;
    }
    auto task = std::make_unique<platform::Process>(path_, splitArgumentText(arguments_));
    if (!task->launch()) {
        error_ = task->error();
        return false;
    }
    task_ = std::move(task);
    return true;
}

bool Process::terminate() {
    return task_ && task_->terminate();
}

int Process::processIdentifier() const {
    return task_ ? task_->processIdentifier() : -1;
}

bool Process::waitForTermination() {
    if (!task_) return false;
    const auto end = task_->waitUntilExit();
    status_ = end.reason == platform::ProcessTermination::Reason::Exit ? static_cast<std::uint32_t>(end.status)
                                                                      : 128u + static_cast<std::uint32_t>(end.status);
    return status_ == 0;
}

}  // namespace demalu
