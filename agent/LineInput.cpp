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
      start_(o.start_),
      scan_(o.scan_),
      moved_(o.moved_),
      ended_(o.ended_) {
    o.ownsFd_ = false;
}

FdLineInput::~FdLineInput() {
    if (ownsFd_ && fd_ >= 0) ::close(fd_);
}

LineInput::Wait FdLineInput::wait(std::chrono::milliseconds timeout) {
    if (ended_) return Wait::Ready;
    if (buffer_.find('\n', scan_) != std::string::npos) return Wait::Ready;
    scan_ = buffer_.size();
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

void FdLineInput::dropBuffer() {
    buffer_.clear();
    start_ = scan_ = 0;
}

LineInput::Read FdLineInput::getline(std::string& line) {
    line.clear();
    if (fd_ < 0) return Read::Failed;
    bool truncated = false;
    for (;;) {
        const auto nl = buffer_.find('\n', scan_);
        if (nl != std::string::npos) {
            if (!truncated) line.append(buffer_, start_, std::min(nl - start_, maxLine_ - line.size()));
            start_ = scan_ = nl + 1;
            return Read::Line;
        }
        scan_ = buffer_.size();
        const std::size_t unread = buffer_.size() - start_;
        if (ended_) {
            if (unread == 0 && line.empty() && !truncated) return Read::End;
            if (!truncated) line.append(buffer_, start_, maxLine_ - line.size());
            dropBuffer();
            return Read::Line;
        }
        if (!truncated && line.size() + unread >= maxLine_) {
            line.append(buffer_, start_, maxLine_ - line.size());
            truncated = true;
        }
        if (truncated || unread == 0) {
            dropBuffer();
        } else if (start_ > 0) {
            // The start of a line goes to the front once; the reads that follow append to it.
            buffer_.erase(0, start_);
            moved_ += unread;
            scan_ -= start_;
            start_ = 0;
        }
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
