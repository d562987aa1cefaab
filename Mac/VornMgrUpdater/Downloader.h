#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace demalu {

enum DownloaderResult : int {
    kDownloadDone = 0,
    kDownloadNotFound = 2,
    kDownloadNoInternet = 3,
    kDownloadBadRequest = 5,
    kDownloadFileFailed = 6,
    kDownloadFailed = 7,
};

// What one download may bring when nothing states its size: a ceiling well above any package, and
// the most a signature's text can take. A manifest is taken up to the document limit.
inline constexpr long long kPackageDownloadLimit = 512LL << 20;
inline constexpr long long kSignatureDownloadLimit = 64LL << 10;

struct DownloadInfo {
    int status = 0;
    long long contentLength = 0;
};

class IDownloader {
  public:
    virtual ~IDownloader() = default;
    virtual int download() = 0;
    virtual DownloadInfo getDownloadInfo() const = 0;
};

// One fetch of one remote name from the update server: probe, connect, GET, headers, and either
// only the status (no local path) or the body written to the local file in 4096-byte blocks,
// with whole-percent progress and the engine's abort flag watched while waiting for the answer and
// before every block. A body has an end: its bound (the package ceiling unless set), which an
// announced length must not pass and a body is cut off at; each refusal is told in one line.
class Downloader : public IDownloader {
  public:
    using Progress = std::function<void(int percent)>;

    Downloader(std::string host, std::string remoteName, std::string localPath, const std::atomic<bool>& abort);
    Downloader(std::string host, std::string remoteName, const std::atomic<bool>& abort);

    int download() override;
    DownloadInfo getDownloadInfo() const override { return info_; }
    void setProgress(Progress progress) { progress_ = std::move(progress); }
    // The most bytes the body may bring.
    void setLimit(long long bytes) { limit_ = bytes; }

  private:
    std::string host_;
    std::string remoteName_;
    std::string localPath_;
    const std::atomic<bool>& abort_;
    Progress progress_;
    long long limit_ = kPackageDownloadLimit;
    DownloadInfo info_;
};

class Socket;

// Receives a body of `length` bytes (or, when the length is unknown (-1), up to the end of the
// connection) into the file at `localPath` (made with its folder on the first block): 0 when
// complete, 6 when the file cannot be written or its file system has no room for the announced
// length, 7 on an abort, a time-out, a connection that ended before the length, no body at all, an
// announced length above `limit` (refused before a byte is written) or a body that passes it (cut
// off there). Progress gets each new whole percent below 100 when the length is known. The file is
// removed again unless it is complete.
int receiveBody(Socket& socket, long long length, long long limit, const std::string& localPath,
                const std::atomic<bool>& abort, const std::function<void(int)>& progress);
// The body of an answer whose header phase is done: in chunks when the answer said so, else as
// receiveBody; an empty body fails (7).
int receiveAnswerBody(Socket& socket, long long length, long long limit, const std::string& localPath,
                      const std::atomic<bool>& abort, const std::function<void(int)>& progress);

namespace internet {
// Whether a TCP connection to the probe host can be made within 2 s. Nothing is sent.
bool checkInternetConnection();
}  // namespace internet

}  // namespace demalu
