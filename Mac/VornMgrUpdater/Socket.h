#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace demalu {

// Results of socket operations; 0 is success.
enum SocketResult : int {
    kSocketOk = 0,
    kSocketResolveFailed = 0x0D01,
    kSocketCreateFailed = 0x0D02,
    kSocketBadStatusLine = 0x0D04,
    kSocketConnectFailed = 0x0D05,
    kSocketSendIncomplete = 0x0D06,
    kSocketBadRedirect = 0x0D07,
    kSocketReceiveFailed = 0x0D09,
    kSocketEmptyRequest = 0x0D0B,
    kSocketTooManyRedirects = 0x0D0C,
    kSocketTimedOut = 0x0D12,
    kSocketLineTooLong = 0x0D13,
    kSocketHeaderTooLarge = 0x0D14,
};

using HttpStatusCode = int;

class ISocket {
  public:
    virtual ~ISocket() = default;
    virtual int httpConnect(const std::string& host, int port, double timeoutSeconds) = 0;
    virtual int httpQuery(const std::string& method, const std::string& path, HttpStatusCode& status) = 0;
    virtual int httpParseRedirectUrl(const std::string& location, std::string& path) = 0;
    virtual int httpReadLine(std::string& line) = 0;
    virtual int httpReadLine(char* buffer, std::size_t size, std::size_t& count) = 0;
    virtual int httpReadBlock(long long position, char* buffer, std::size_t size, long long& length) = 0;
    virtual int httpProcessHeader(long long& contentLength, std::string& contentType, HttpStatusCode& status) = 0;
    virtual int httpHandleRedirect(const std::string& location, long long& contentLength, std::string& contentType,
                                   HttpStatusCode& status) = 0;
    virtual bool isValid() const = 0;
};

// One HTTP/1.1 GET connection over IPv4 TCP: request, status line, header lines, "302"
// redirects to other "http://" locations, body blocks.
//
// Every receive is bounded: a single receive waits at most the connection's time-out, a
// connection that delivers fewer than the low-speed limit's bytes within its window fails as a
// time-out, and so does one still receiving at its deadline: neither a silent nor a trickling
// server can hold the caller for long. The header block is bounded by its line count and size.
class Socket : public ISocket {
  public:
    static constexpr int kRedirectLimit = 3;
    static constexpr std::size_t kHeaderLineBuffer = 512;
    // The longest status line taken; a longer one is refused, as are header lines that do not fit
    // the header buffer.
    static constexpr std::size_t kMaxStatusLine = kHeaderLineBuffer - 1;
    // The most header lines, and header bytes, one fetch takes (redirects included).
    static constexpr int kHeaderLineLimit = 100;
    static constexpr std::size_t kHeaderByteLimit = 32 * 1024;
    // Why the last receive timed out.
    enum class TimeOut { None, Silence, LowSpeed, Deadline };

    Socket();
    ~Socket() override;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int httpConnect(const std::string& host, int port, double timeoutSeconds) override;
    int httpQuery(const std::string& method, const std::string& path, HttpStatusCode& status) override;
    // Sets the host and port of the redirect target; path without its leading "/".
    int httpParseRedirectUrl(const std::string& location, std::string& path) override;
    int httpReadLine(std::string& line) override;
    int httpReadLine(char* buffer, std::size_t size, std::size_t& count) override;
    int httpReadBlock(long long position, char* buffer, std::size_t size, long long& length) override;
    int httpProcessHeader(long long& contentLength, std::string& contentType, HttpStatusCode& status) override;
    int httpHandleRedirect(const std::string& location, long long& contentLength, std::string& contentType,
                           HttpStatusCode& status) override;
    // Like httpReadBlock, but hands out the bytes where they lie (valid until the next read).
    int httpReadBlockInPlace(std::size_t size, const char*& data, long long& length);
    bool isValid() const override { return fd_ >= 0; }
    // The answer's body comes in chunks ("Transfer-Encoding: chunked"), known after the header phase.
    bool chunked() const { return chunked_; }
    void Close();
    // Takes over an already connected stream (a socket pair in fuzzing).
    void adopt(int fd, std::string host, int port, double timeoutSeconds);

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    // The exact text of a request, as sent.
    static std::string requestText(const std::string& method, const std::string& path, const std::string& host,
                                   int port);

    // A receive waiting for data gives up (as a failed receive) once this answers true.
    void setCancelCheck(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }
    void setLowSpeedLimit(long long bytes, double seconds);
    // No receive goes on once this many seconds from now have passed.
    void setTimeLimit(double seconds);
    TimeOut timedOut() const { return timedOut_; }
    // What a result of this socket's last operation means, in words for a log line.
    std::string failureText(int result) const;
    void setFollowRedirects(bool on) { followRedirects_ = on; }

  private:
    using clock = std::chrono::steady_clock;
    // At most n bytes, from what was read ahead or else from one receive: the count, 0 when the
    // peer ended, -1 with a socket result.
    long long receive(char* buffer, std::size_t n, int& failure);
    // One receive into the read-ahead buffer, waiting as bounded above.
    long long fill(int& failure);
    bool tooSlow(clock::time_point now);
    // Fails the receive as a time-out, noting why.
    long long timeOut(TimeOut why, int& failure);

    int fd_ = -1;
    std::string host_;
    int port_ = 0;
    bool chunked_ = false;
    int redirectCount_ = 0;
    bool followRedirects_ = true;
    int redirectLimit_ = kRedirectLimit;
    double timeoutSeconds_ = 0;
    std::string redirectHost_;
    int redirectPort_ = 80;
    std::function<bool()> cancelled_;
    long long lowSpeedBytes_ = 0;
    clock::duration lowSpeedWindow_{};
    clock::time_point windowStart_{};
    long long windowBytes_ = 0;
    clock::time_point deadline_ = clock::time_point::max();
    double timeLimitSeconds_ = 0;
    TimeOut timedOut_ = TimeOut::None;
    bool tooManyHeaderLines_ = false;
    // Bytes taken from the kernel in one call but not yet handed out: header lines and 4096-byte
    // body blocks come from here, so the connection is not read one system call per byte or block.
    static constexpr std::size_t kReadAhead = 64 * 1024;
    std::unique_ptr<char[]> ahead_;
    std::size_t aheadStart_ = 0;
    std::size_t aheadEnd_ = 0;
};

}  // namespace demalu
