#include "Mac/VornMgrUpdater/Downloader.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "Mac/VornMgrUpdater/FileSystem.h"
#include "Mac/VornMgrUpdater/Socket.h"
#include "Mac/VornMgrUpdater/UpdaterSettings.h"
#include "platform/core/Log.h"

namespace demalu {

namespace {
constexpr std::size_t kBlock = 4096;

// One line for a download refused or ended at a bound: "refusing" or "ending", the file and why.
void tellBound(const char* what, const std::string& path, const std::string& why) {
    platform::logf(platform::LogLevel::Warning, "VornPresentationUpdater: %s the download of %s: %s", what,
                   path.c_str(), why.c_str());
}

// The file a body is written to: removed again unless the whole body arrived, so part of a
// signature or package is never left behind to be taken for the whole of it later. It is made new
// (O_CREAT | O_EXCL | O_NOFOLLOW) in its folder's descriptor: a link, pipe or older file under its
// name goes and is never written through.
class BodyFile {
  public:
    explicit BodyFile(const std::string& path) : path_(path) {
        const auto slash = path_.rfind('/');
        name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    }
    BodyFile(const BodyFile&) = delete;
    BodyFile& operator=(const BodyFile&) = delete;
    ~BodyFile() {
        if (!file_) return;
        std::fclose(file_);
        ::unlinkat(folder_.get(), name_.c_str(), 0);
    }
    bool isOpen() const { return file_ != nullptr; }
    // Makes the file once its folder's file system has room for `needed` bytes.
    bool open(long long needed) {
        const auto slash = path_.rfind('/');
        const std::string parent = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : path_.substr(0, slash);
        fileSystem::createDirectories(parent);
        folder_ = platform::raised::UniqueFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder_.valid() || name_.empty()) return false;
        struct statvfs room {};
        if (::fstatvfs(folder_.get(), &room) == 0) {
            const auto free =
                static_cast<long double>(room.f_bavail) * static_cast<long double>(room.f_frsize);
            if (static_cast<long double>(needed) > free) {
                tellBound("refusing", path_,
                          "it needs " + std::to_string(needed) + " bytes and only " +
                              std::to_string(static_cast<unsigned long long>(free)) + " are free");
                return false;
            }
        }
        platform::raised::UniqueFd fd = platform::raised::createNewFileAt(folder_.get(), name_);
        if (!fd.valid()) return false;
        file_ = ::fdopen(fd.get(), "wb");
        if (!file_) {
            ::unlinkat(folder_.get(), name_.c_str(), 0);
            return false;
        }
        fd.release();
        std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
        return true;
    }
    bool write(const char* data, std::size_t size) {
        if (std::fwrite(data, 1, size, file_) == size) return true;
        return toldUnwritten();
    }
    // Keeps the file when everything reached it.
    bool finish() {
        const bool written = std::fclose(std::exchange(file_, nullptr)) == 0;
        if (!written) {
            toldUnwritten();
            ::unlinkat(folder_.get(), name_.c_str(), 0);
        }
        return written;
    }

  private:
    // Why the file could not be written (a full file system, say), in one line; the download then fails.
    bool toldUnwritten() const {
        platform::logf(platform::LogLevel::Warning,
                       "VornPresentationUpdater: cannot write the download %s: %s", path_.c_str(),
                       std::strerror(errno));
        return false;
    }

    std::string path_;
    std::string name_;
    platform::raised::UniqueFd folder_;
    std::FILE* file_ = nullptr;
};

// A download the server's answer ended (a bound, a time-out, a broken answer), told in one line.
int ended(const std::string& path, const std::string& why) {
    tellBound("ending", path, why);
    return kDownloadFailed;
}

int refusedLength(const std::string& localPath, long long length, long long limit) {
    tellBound("refusing", localPath,
              "the server announces " + std::to_string(length) + " bytes, above its bound of " +
                  std::to_string(limit));
    return kDownloadFailed;
}

int passedLimit(const std::string& localPath, long long limit) {
    return ended(localPath, "its body passed its bound of " + std::to_string(limit) + " bytes");
}

// A receive that failed: told unless it was the engine's abort.
int receiveFailed(const Socket& socket, int result, const std::string& localPath,
                  const std::atomic<bool>& abort) {
    return abort.load() ? kDownloadFailed : ended(localPath, socket.failureText(result));
}

}  // namespace

int receiveBody(Socket& socket, long long length, long long limit, const std::string& localPath,
                const std::atomic<bool>& abort, const std::function<void(int)>& progress) {
    socket.setCancelCheck([&abort] { return abort.load(); });
    if (length > limit) return refusedLength(localPath, length, limit);
    BodyFile file(localPath);
    long long received = 0;
    int reported = 0;
    for (;;) {
        if (abort.load()) return kDownloadFailed;
        if (length > 0) {
            const int percent =
                static_cast<int>(static_cast<double>(received) * 100.0 / static_cast<double>(length));
            if (percent > reported) {
                reported = percent;
                if (progress) progress(percent);
            }
        }
        // Never past the announced length: extra bytes are not part of the body.
        const std::size_t want =
            length < 0 ? kBlock : static_cast<std::size_t>(std::min<long long>(kBlock, length - received));
        long long got = 0;
        const char* block = nullptr;
        // A time-out or a failed receive; with a known length also a connection that ended before it.
        if (const int rc = socket.httpReadBlockInPlace(want, block, got); rc != kSocketOk)
            return receiveFailed(socket, rc, localPath, abort);
        if (got < 0) return receiveFailed(socket, kSocketReceiveFailed, localPath, abort);
        if (got == 0) {
            if (length >= 0)
                return ended(localPath, "the connection ended after " + std::to_string(received) +
                                            " of its " + std::to_string(length) + " bytes");
            if (!file.isOpen()) return ended(localPath, "the connection ended before its body");
            return file.finish() ? kDownloadDone : kDownloadFileFailed;
        }
        if (received + got > limit) return passedLimit(localPath, limit);
        if (!file.isOpen() && !file.open(length >= 0 ? length : got)) return kDownloadFileFailed;
        if (!file.write(block, static_cast<std::size_t>(got))) return kDownloadFileFailed;
        received += got;
        if (length >= 0 && received >= length) return file.finish() ? kDownloadDone : kDownloadFileFailed;
    }
}

namespace {

// A chunk-size line: hexadecimal digits, optionally followed by extensions after ";". Empty when
// it is one, else why not.
std::string chunkSizeProblem(const char* line, long long& size) {
    size = 0;
    int digits = 0;
    const char* start = line;
    for (; std::isxdigit(static_cast<unsigned char>(*line)); ++line, ++digits) {
        // Beyond any body this client would take, and soon beyond the count.
        if (digits == 15) return "its chunk size overflows (more than 15 hexadecimal digits)";
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(*line)));
        size = size * 16 + (c <= '9' ? c - '0' : c - 'a' + 10);
    }
    while (*line == ' ' || *line == '\t') ++line;
    if (digits > 0 && (*line == '\0' || *line == ';')) return {};
    if (*start == '-') return "its chunk size is negative";
    return "its chunk size is not a hexadecimal number";
}

int receiveChunkedBody(Socket& socket, long long limit, const std::string& localPath,
                       const std::atomic<bool>& abort) {
    socket.setCancelCheck([&abort] { return abort.load(); });
    BodyFile file(localPath);
    long long received = 0;
    char line[Socket::kHeaderLineBuffer + 1];
    std::size_t count = 0;
    int rc = kSocketOk;
    const auto readLine = [&] {
        rc = socket.httpReadLine(line, Socket::kHeaderLineBuffer - 1, count);
        return rc == kSocketOk;
    };
    for (;;) {
        long long size = 0;
        if (!readLine()) return receiveFailed(socket, rc, localPath, abort);
        if (const std::string problem = chunkSizeProblem(line, size); !problem.empty())
            return ended(localPath, problem);
        if (size == 0) break;
        // A chunk that would take the body past its bound ends it before any of its bytes is written.
        if (size > limit - received) return passedLimit(localPath, limit);
        received += size;
        while (size > 0) {
            if (abort.load()) return kDownloadFailed;
            long long got = 0;
            const char* block = nullptr;
            const auto want = static_cast<std::size_t>(std::min<long long>(kBlock, size));
            rc = socket.httpReadBlockInPlace(want, block, got);
            if (rc != kSocketOk || got <= 0)
                return receiveFailed(socket, rc != kSocketOk ? rc : kSocketReceiveFailed, localPath, abort);
            if (!file.isOpen() && !file.open(size)) return kDownloadFileFailed;
            if (!file.write(block, static_cast<std::size_t>(got))) return kDownloadFileFailed;
            size -= got;
        }
        // The line end after the data.
        if (!readLine()) return receiveFailed(socket, rc, localPath, abort);
        if (line[0] != '\0') return ended(localPath, "a chunk is longer than its size");
    }
    // Trailer lines up to the empty line that ends the answer.
    do {
        if (!readLine()) return receiveFailed(socket, rc, localPath, abort);
    } while (line[0] != '\0');
    if (!file.isOpen()) return ended(localPath, "its body is empty");
    return file.finish() ? kDownloadDone : kDownloadFileFailed;
}

}  // namespace

int receiveAnswerBody(Socket& socket, long long length, long long limit, const std::string& localPath,
                      const std::atomic<bool>& abort, const std::function<void(int)>& progress) {
    if (socket.chunked()) return receiveChunkedBody(socket, limit, localPath, abort);
    if (length == 0) return ended(localPath, "its body is empty");
    return receiveBody(socket, length, limit, localPath, abort, progress);
}

Downloader::Downloader(std::string host, std::string remoteName, std::string localPath,
                       const std::atomic<bool>& abort)
    : host_(std::move(host)), remoteName_(std::move(remoteName)), localPath_(std::move(localPath)), abort_(abort) {}

Downloader::Downloader(std::string host, std::string remoteName, const std::atomic<bool>& abort)
    : Downloader(std::move(host), std::move(remoteName), std::string(), abort) {}

int Downloader::download() {
    info_ = {};
    if (host_.empty() || remoteName_.empty()) return kDownloadBadRequest;
    if (!internet::checkInternetConnection()) return kDownloadNoInternet;

    const Settings config = settings();
    Socket socket;
    socket.setLowSpeedLimit(config.lowSpeedBytes, config.lowSpeedSeconds);
    // The whole fetch, from the request to the body's end, has an end in time: a status-only fetch
    // only its grace.
    socket.setTimeLimit(config.downloadSeconds(localPath_.empty() ? 0 : limit_));
    const std::string& what = localPath_.empty() ? remoteName_ : localPath_;
    // An abort also ends the wait for the server's answer: a server that holds the request must not
    // keep an ending program waiting until the receive times out.
    socket.setCancelCheck([this] { return abort_.load(); });
    if (socket.httpConnect(host_, config.serverPort, config.receiveTimeoutSeconds) != kSocketOk) return kDownloadFailed;
    HttpStatusCode status = 0;
    if (const int rc = socket.httpQuery("GET", remoteName_, status); rc != kSocketOk)
        return receiveFailed(socket, rc, what, abort_);
    info_.status = status;

    int transfer = kDownloadDone;
    long long length = -1;
    const bool withHeaders = status == 200 || status == 302;
    if (withHeaders) {
        std::string type;
        const int rc = socket.httpProcessHeader(length, type, status);
        info_.status = status;
        info_.contentLength = length;
        if (!socket.isValid())
            transfer = rc == kSocketOk ? kDownloadFailed : receiveFailed(socket, rc, what, abort_);
    }
    // A fetch into a file has worked only when a body reached the file.
    if (transfer == kDownloadDone && !localPath_.empty() && status < 400)
        transfer = withHeaders ? receiveAnswerBody(socket, length, limit_, localPath_, abort_, progress_)
                               : kDownloadFailed;
    if (status < 400) return transfer;
    return status == 404 ? kDownloadNotFound : kDownloadFailed;
}

namespace internet {

bool checkInternetConnection() {
    const Settings config = settings();
    Socket probe;
    return probe.httpConnect(config.probeHost, config.probePort, config.probeTimeoutSeconds) == kSocketOk;
}

}  // namespace internet

}  // namespace demalu
