#include "agent/LineInput.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace vaclient {

FdLineInput::FdLineInput(int fd, bool waits, std::size_t maxLine) : fd_(fd), waits_(waits), maxLine_(maxLine) {}

FdLineInput FdLineInput::openFile(const std::string& path) {
    FdLineInput in(::open(path.c_str(), O_RDONLY | O_CLOEXEC), false);
    in.ownsFd_ = true;
    return in;
}

FdLineInput::FdLineInput(FdLineInput&& o) noexcept
    : fd_(o.fd_),
      stopFd_(o.stopFd_),
      ownsFd_(o.ownsFd_),
      waits_(o.waits_),
      maxLine_(o.maxLine_),
      buffer_(std::move(o.buffer_)),
      ended_(o.ended_) {
    o.ownsFd_ = false;
}

FdLineInput::~FdLineInput() {
    if (ownsFd_ && fd_ >= 0) ::close(fd_);
}

LineInput::Wait FdLineInput::wait(std::chrono::milliseconds timeout) {
    if (buffer_.find('\n') != std::string::npos || ended_) return Wait::Ready;
    struct pollfd p[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    int r;
    do {
        r = ::poll(p, stopFd_ >= 0 ? 2 : 1, static_cast<int>(timeout.count()));
    } while (r < 0 && errno == EINTR);
    if (r > 0 && stopFd_ >= 0 && (p[1].revents & POLLIN)) return Wait::Stopped;
    if (r == 0) return Wait::TimedOut;
    if (r < 0 || (p[0].revents & (POLLERR | POLLNVAL))) return Wait::Error;
    return Wait::Ready;  // data, or the writer closed (the read reports the end)
}

LineInput::Read FdLineInput::getline(std::string& line) {
    line.clear();
    if (fd_ < 0) return Read::Failed;
    bool truncated = false;
    for (;;) {
        auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            if (!truncated) line.append(buffer_, 0, std::min(nl, maxLine_ - line.size()));
            buffer_.erase(0, nl + 1);
            return Read::Line;
        }
        if (ended_) {
            if (buffer_.empty() && line.empty() && !truncated) return Read::End;
            if (!truncated) line.append(buffer_, 0, maxLine_ - line.size());
            buffer_.clear();
            return Read::Line;
        }
        if (!truncated && line.size() + buffer_.size() >= maxLine_) {
            line.append(buffer_, 0, maxLine_ - line.size());
            truncated = true;
        }
        if (truncated) buffer_.clear();
        char chunk[65536];
        ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Read::Failed;
        if (n == 0) {
            ended_ = true;
            continue;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace vaclient
