#include "Mac/VornMgrUpdater/Downloader.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "Mac/VornMgrUpdater/FileSystem.h"
#include "Mac/VornMgrUpdater/Socket.h"
#include "Mac/VornMgrUpdater/UpdaterSettings.h"

namespace demalu {

namespace {
constexpr std::size_t kBlock = 4096;

// The file a body is written to: removed again unless the whole body arrived, so part of a
// signature or package is never left behind to be taken for the whole of it later.
class BodyFile {
  public:
    explicit BodyFile(const std::string& path) : path_(path) {}
    BodyFile(const BodyFile&) = delete;
    BodyFile& operator=(const BodyFile&) = delete;
    ~BodyFile() {
        if (!file_) return;
        std::fclose(file_);
        std::remove(path_.c_str());
    }
    bool isOpen() const { return file_ != nullptr; }
    bool open() {
        fileSystem::createDirectories(fileSystem::parentFolder(path_));
        file_ = std::fopen(path_.c_str(), "wb");
        if (file_) std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
        return file_ != nullptr;
    }
    bool write(const char* data, std::size_t size) { return std::fwrite(data, 1, size, file_) == size; }
    // Keeps the file when everything reached it.
    bool finish() {
        const bool written = std::fclose(std::exchange(file_, nullptr)) == 0;
        if (!written) std::remove(path_.c_str());
        return written;
    }

  private:
    std::string path_;
    std::FILE* file_ = nullptr;
};
}  // namespace

int receiveBody(Socket& socket, long long length, const std::string& localPath, const std::atomic<bool>& abort,
                const std::function<void(int)>& progress) {
    socket.setCancelCheck([&abort] { return abort.load(); });
    BodyFile file(localPath);
    long long received = 0;
    int reported = 0;
    for (;;) {
        if (abort.load()) return kDownloadFailed;
        const int percent = static_cast<int>(static_cast<double>(received) * 100.0 / static_cast<double>(length));
        if (percent > reported) {
            reported = percent;
            if (progress) progress(percent);
        }
        // Never past the announced length: extra bytes are not part of the body.
        const std::size_t want = static_cast<std::size_t>(std::min<long long>(kBlock, length - received));
        long long got = 0;
        const char* block = nullptr;
        // A time-out, a failed receive, or a connection that ended before the length.
        if (socket.httpReadBlockInPlace(want, block, got) != kSocketOk || got <= 0) return kDownloadFailed;
        if (!file.isOpen() && !file.open()) return kDownloadFileFailed;
        if (!file.write(block, static_cast<std::size_t>(got))) return kDownloadFileFailed;
        received += got;
        if (received >= length) return file.finish() ? kDownloadDone : kDownloadFileFailed;
    }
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
    if (socket.httpConnect(host_, config.serverPort, config.receiveTimeoutSeconds) != kSocketOk) return kDownloadFailed;
    HttpStatusCode status = 0;
    if (socket.httpQuery("GET", remoteName_, status) != kSocketOk) return kDownloadFailed;
    info_.status = status;

    int transfer = kDownloadDone;
    long long length = -1;
    if (status == 200 || status == 302) {
        std::string type;
        socket.httpProcessHeader(length, type, status);
        info_.status = status;
        info_.contentLength = length;
        if (!socket.isValid()) transfer = kDownloadFailed;
    }
    if (socket.isValid() && !localPath_.empty() && length > 0)
        transfer = receiveBody(socket, length, localPath_, abort_, progress_);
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
