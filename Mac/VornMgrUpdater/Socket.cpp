#include "Mac/VornMgrUpdater/Socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace demalu {

namespace {

constexpr auto kPollSlice = std::chrono::milliseconds(50);

timeval toTimeval(double seconds) {
    timeval tv{};
    if (seconds <= 0) return tv;
    tv.tv_sec = static_cast<time_t>(seconds);
    tv.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(tv.tv_sec)) * 1e6);
    return tv;
}

// The first whitespace-delimited word after the prefix; false when the line does not start with
// the prefix or no word follows.
bool wordAfter(const std::string& line, const char* prefix, std::string& word) {
    const std::size_t n = std::strlen(prefix);
    if (line.compare(0, n, prefix) != 0) return false;
    std::size_t i = n;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    std::size_t end = i;
    while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])) && line[end] != '\0') ++end;
    if (end == i) return false;
    word = line.substr(i, end - i);
    return true;
}

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

}  // namespace

Socket::Socket() = default;
Socket::~Socket() { Close(); }

void Socket::setLowSpeedLimit(long long bytes, double seconds) {
    lowSpeedBytes_ = bytes;
    lowSpeedWindow_ = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
}

void Socket::setTimeLimit(double seconds) {
    timeLimitSeconds_ = seconds;
    // Beyond a year is no limit (and would not fit the clock's count).
    deadline_ = seconds > 3.2e7
                    ? clock::time_point::max()
                    : clock::now() +
                          std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
}

std::string Socket::failureText(int result) const {
    switch (result) {
        case kSocketTimedOut:
            switch (timedOut_) {
                case TimeOut::Deadline:
                    return "it was not over within " + secondsText(timeLimitSeconds_) +
                           ", the time its bound allows";
                case TimeOut::LowSpeed:
                    return "it brought fewer than " + std::to_string(lowSpeedBytes_) + " bytes in " +
                           secondsText(std::chrono::duration<double>(lowSpeedWindow_).count());
                default:
                    return "the server sent nothing for " + secondsText(timeoutSeconds_);
            }
        case kSocketHeaderTooLarge:
            return tooManyHeaderLines_
                       ? "its header block passed its bound of " + std::to_string(kHeaderLineLimit) + " lines"
                       : "its header block passed its bound of " + std::to_string(kHeaderByteLimit) +
                             " bytes";
        case kSocketLineTooLong:
            return "a line of its answer is too long";
        case kSocketBadStatusLine:
            return "its status line cannot be read";
        case kSocketBadRedirect:
            return "it redirects to a location that cannot be followed";
        case kSocketTooManyRedirects:
            return "it redirects more than twice in a row";
        case kSocketReceiveFailed:
            return "the connection ended or failed";
        default:
            return "the connection failed (" + std::to_string(result) + ")";
    }
}

std::string Socket::requestText(const std::string& method, const std::string& path, const std::string& host, int port) {
    return method + " /" + path + " HTTP/1.1\r\n" + "Host: " + host + ":" + std::to_string(port) + "\r\n" +
           "Connection: keep-alive\r\n" + "User-Agent: demalu\r\n" + "\r\n";
}

int Socket::httpConnect(const std::string& host, int port, double timeoutSeconds) {
    Close();
    timedOut_ = TimeOut::None;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return kSocketResolveFailed;
    sockaddr_in address = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
    ::freeaddrinfo(found);
    address.sin_port = htons(static_cast<uint16_t>(port));

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kSocketCreateFailed;
    const timeval tv = toTimeval(timeoutSeconds);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return kSocketConnectFailed;
    }
    fd_ = fd;
    host_ = host;
    port_ = port;
    timeoutSeconds_ = timeoutSeconds;
    windowStart_ = clock::now();
    windowBytes_ = 0;
    return kSocketOk;
}

void Socket::adopt(int fd, std::string host, int port, double timeoutSeconds) {
    Close();
    fd_ = fd;
    host_ = std::move(host);
    port_ = port;
    timeoutSeconds_ = timeoutSeconds;
    windowStart_ = clock::now();
    windowBytes_ = 0;
    timedOut_ = TimeOut::None;
}

void Socket::Close() {
    if (fd_ < 0) return;
    ::shutdown(fd_, SHUT_WR);
    // Give the peer a moment to see the end; one byte at most, never a long wait.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
        char c;
        (void)::recv(fd_, &c, 1, MSG_DONTWAIT);
    }
    ::close(fd_);
    fd_ = -1;
    aheadStart_ = aheadEnd_ = 0;
}

bool Socket::tooSlow(clock::time_point now) {
    if (lowSpeedWindow_ <= clock::duration::zero()) return false;
    if (now - windowStart_ < lowSpeedWindow_) return false;
    if (windowBytes_ < lowSpeedBytes_) return true;
    windowStart_ = now;
    windowBytes_ = 0;
    return false;
}

long long Socket::receive(char* buffer, std::size_t n, int& failure) {
    if (aheadStart_ == aheadEnd_) {
        const long long got = fill(failure);
        if (got <= 0) return got;
    }
    const std::size_t take = std::min(n, aheadEnd_ - aheadStart_);
    std::memcpy(buffer, ahead_.get() + aheadStart_, take);
    aheadStart_ += take;
    return static_cast<long long>(take);
}

long long Socket::timeOut(TimeOut why, int& failure) {
    timedOut_ = why;
    failure = kSocketTimedOut;
    return -1;
}

long long Socket::fill(int& failure) {
    if (!ahead_) ahead_ = std::make_unique<char[]>(kReadAhead);
    aheadStart_ = aheadEnd_ = 0;
    const auto start = clock::now();
    const auto limit = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(timeoutSeconds_));
    for (;;) {
        const ssize_t r = ::recv(fd_, ahead_.get(), kReadAhead, MSG_DONTWAIT);
        if (r >= 0) {
            windowBytes_ += r;
            if (r > 0) {
                const auto now = clock::now();
                if (now >= deadline_) return timeOut(TimeOut::Deadline, failure);
                if (tooSlow(now)) return timeOut(TimeOut::LowSpeed, failure);
            }
            aheadEnd_ = static_cast<std::size_t>(r);
            return r;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            failure = kSocketReceiveFailed;
            return -1;
        }
        // Never past the deadline: the last wait ends there.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - clock::now());
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(
            &p, 1, static_cast<int>(std::clamp<std::chrono::milliseconds>(left, {}, kPollSlice).count()));
        const auto now = clock::now();
        if (ready > 0) continue;
        if (cancelled_ && cancelled_()) {
            failure = kSocketReceiveFailed;
            return -1;
        }
        if (now >= deadline_) return timeOut(TimeOut::Deadline, failure);
        if (timeoutSeconds_ > 0 && now - start >= limit) return timeOut(TimeOut::Silence, failure);
        if (tooSlow(now)) return timeOut(TimeOut::LowSpeed, failure);
    }
}

int Socket::httpQuery(const std::string& method, const std::string& path, HttpStatusCode& status) {
    if (fd_ < 0) return kSocketOk;
    if (method.empty()) return kSocketEmptyRequest;
    const std::string text = requestText(method, path, host_, port_);
    const ssize_t sent = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(text.size())) return kSocketSendIncomplete;
    chunked_ = false;
    std::string line;
    if (const int rc = httpReadLine(line); rc != kSocketOk) return rc;
    int code = -1;
    if (std::sscanf(line.c_str(), "HTTP/1.%*d %03d", &code) != 1 || code < 0) return kSocketBadStatusLine;
    status = code;
    return kSocketOk;
}

int Socket::httpReadLine(std::string& line) {
    line.clear();
    for (;;) {
        char c;
        int failure = kSocketOk;
        const long long r = receive(&c, 1, failure);
        if (r <= 0) return r < 0 ? failure : kSocketReceiveFailed;
        if (c == '\n') return kSocketOk;
        if (c == '\r') continue;
        if (line.size() == kMaxStatusLine) return kSocketLineTooLong;
        line += c;
    }
}

int Socket::httpReadLine(char* buffer, std::size_t size, std::size_t& count) {
    count = 0;
    std::size_t stored = 0;
    int result = kSocketOk;
    while (count < size) {
        char c;
        int failure = kSocketOk;
        const long long r = receive(&c, 1, failure);
        if (r <= 0) {
            result = r < 0 ? failure : kSocketReceiveFailed;
            break;
        }
        ++count;
        if (c == '\n') break;
        if (c != '\r') buffer[stored++] = c;
        // A line that does not fit is refused whole: its rest must never be read as a line of its own.
        if (count == size) result = kSocketLineTooLong;
    }
    buffer[std::min(stored, size)] = '\0';
    return result;
}

int Socket::httpReadBlock(long long, char* buffer, std::size_t size, long long& length) {
    const char* data = nullptr;
    const int rc = httpReadBlockInPlace(size, data, length);
    if (length > 0) std::memcpy(buffer, data, static_cast<std::size_t>(length));
    return rc;
}

int Socket::httpReadBlockInPlace(std::size_t size, const char*& data, long long& length) {
    int failure = kSocketOk;
    if (aheadStart_ == aheadEnd_) length = fill(failure);
    if (aheadStart_ == aheadEnd_) {
        data = nullptr;
        length = std::min(length, 0LL);
        return length < 0 && failure == kSocketTimedOut ? kSocketTimedOut : kSocketOk;
    }
    data = ahead_.get() + aheadStart_;
    const std::size_t take = std::min(size, aheadEnd_ - aheadStart_);
    aheadStart_ += take;
    length = static_cast<long long>(take);
    return kSocketOk;
}

int Socket::httpProcessHeader(long long& contentLength, std::string& contentType, HttpStatusCode& status) {
    contentLength = -1;
    char buffer[kHeaderLineBuffer + 1];
    int lines = 0;
    std::size_t bytes = 0;
    for (;;) {
        std::size_t count = 0;
        const int rc = httpReadLine(buffer, kHeaderLineBuffer - 1, count);
        if (rc != kSocketOk) {
            // Nothing, or a line cut off by the end of the connection or a time-out.
            Close();
            return rc;
        }
        // Header lines without end would be read for ever: the block has a bound.
        bytes += count;
        if (++lines > kHeaderLineLimit || bytes > kHeaderByteLimit) {
            tooManyHeaderLines_ = lines > kHeaderLineLimit;
            Close();
            return kSocketHeaderTooLarge;
        }
        std::string line(buffer);
        if (line.empty()) return kSocketOk;
        const auto colon = line.find(':');
        for (std::size_t i = 0; i < std::min(colon, line.size()); ++i)
            line[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i])));
        std::string word;
        if (wordAfter(line, "content-length:", word)) {
            char* end = nullptr;
            errno = 0;
            const long long n = std::strtoll(word.c_str(), &end, 10);
            if (end != word.c_str() && errno == 0 && n >= 0) contentLength = n;
        } else if (wordAfter(line, "content-type:", word)) {
            contentType = word;
        } else if (wordAfter(line, "transfer-encoding:", word)) {
            // Chunked is always the last coding named.
            std::string value = line.substr(line.find(':') + 1);
            for (char& ch : value) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            value.erase(value.find_last_not_of(" \t") + 1);
            chunked_ = value.size() >= 7 && value.compare(value.size() - 7, 7, "chunked") == 0;
        } else if (status == 302 && wordAfter(line, "location:", word)) {
            const int redirected = httpHandleRedirect(word, contentLength, contentType, status);
            if (redirected != kSocketOk || status >= 400) {
                Close();
                return redirected;
            }
        }
    }
}

int Socket::httpHandleRedirect(const std::string& location, long long& contentLength, std::string& contentType,
                               HttpStatusCode& status) {
    if (!followRedirects_) return kSocketOk;
    if (++redirectCount_ >= redirectLimit_) {
        redirectCount_ = 0;
        return kSocketTooManyRedirects;
    }
    std::string path;
    if (const int rc = httpParseRedirectUrl(location, path); rc != kSocketOk) return rc;
    Close();
    const std::string host = redirectHost_;
    if (const int rc = httpConnect(host, redirectPort_, timeoutSeconds_); rc != kSocketOk) return rc;
    // The new answer brings its own headers.
    contentLength = -1;
    contentType.clear();
    return httpQuery("GET", path, status);
}

int Socket::httpParseRedirectUrl(const std::string& location, std::string& path) {
    if (location.size() <= 2) return kSocketBadRedirect;
    const auto scheme = location.find("://");
    if (scheme == std::string::npos || location.substr(0, scheme + 3) != "http://") return kSocketBadRedirect;
    const std::string rest = location.substr(scheme + 3);
    const auto slash = rest.find('/');
    if (slash == std::string::npos || slash == 0) return kSocketBadRedirect;
    std::string host = rest.substr(0, slash);
    int port = 80;
    if (const auto colon = host.find(':'); colon != std::string::npos) {
        // Digits only, read within the port range: a longer number must not wrap into a port.
        const std::string digits = host.substr(colon + 1);
        port = 0;
        for (char c : digits) {
            if (c < '0' || c > '9' || port > 65535) return kSocketBadRedirect;
            port = port * 10 + (c - '0');
        }
        host.erase(colon);
        if (port <= 0 || port > 65535 || host.empty()) return kSocketBadRedirect;
    }
    path = rest.substr(slash + 1);
    if (const auto q = path.find('?'); q != std::string::npos && q != 0) {
        const std::string after = path.substr(q + 1);
        auto escape = after.find("%3f");
        if (escape == std::string::npos) escape = after.find("%3F");
        if (escape != std::string::npos) path = path.substr(0, q) + "?" + after.substr(escape + 3);
    }
    redirectHost_ = host;
    redirectPort_ = port;
    return kSocketOk;
}

}  // namespace demalu
