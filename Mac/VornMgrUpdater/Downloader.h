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
// before every block.
class Downloader : public IDownloader {
  public:
    using Progress = std::function<void(int percent)>;

    Downloader(std::string host, std::string remoteName, std::string localPath, const std::atomic<bool>& abort);
    Downloader(std::string host, std::string remoteName, const std::atomic<bool>& abort);

    int download() override;
    DownloadInfo getDownloadInfo() const override { return info_; }
    void setProgress(Progress progress) { progress_ = std::move(progress); }

  private:
    std::string host_;
    std::string remoteName_;
    std::string localPath_;
    const std::atomic<bool>& abort_;
    Progress progress_;
    DownloadInfo info_;
};

class Socket;

// Receives a body of `length` bytes (or, when the length is unknown (-1), up to the end of the
// connection) into the file at `localPath` (made with its folder on the first block): 0 when
// complete, 6 when the file cannot be written, 7 on an abort, a time-out, a connection that ended
// before the length, or no body at all. Progress gets each new whole percent below 100 when the
// length is known. The file is removed again unless it is complete.
int receiveBody(Socket& socket, long long length, const std::string& localPath, const std::atomic<bool>& abort,
                const std::function<void(int)>& progress);
// The body of an answer whose header phase is done: in chunks when the answer said so, else as
// receiveBody; an empty body fails (7).
int receiveAnswerBody(Socket& socket, long long length, const std::string& localPath,
                      const std::atomic<bool>& abort, const std::function<void(int)>& progress);

namespace internet {
// Whether a TCP connection to the probe host can be made within 2 s. Nothing is sent.
bool checkInternetConnection();
}  // namespace internet

}  // namespace demalu
