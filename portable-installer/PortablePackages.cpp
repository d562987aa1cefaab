#include "portable-installer/PortablePackages.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <system_error>
#include <tuple>

#include "Mac/VornMgrUpdater/AuthenticateData.h"
#include "Mac/VornMgrUpdater/Downloader.h"
#include "Mac/VornMgrUpdater/Socket.h"
#include "Mac/VornMgrUpdater/UpdaterSettings.h"
#include "platform/core/Dispatch.h"
#include "platform/core/FileUtil.h"
#include "platform/core/Log.h"
#include "platform/core/Paths.h"
#include "platform/core/Process.h"
#include "platform/core/RaisedRights.h"
#include "platform/core/Timer.h"
#include "platform/volumes/Volumes.h"
#include "portable-installer/CommonSettings.h"

namespace fs = std::filesystem;

namespace {

std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

CustomDemaluRequest CustomDemaluRequest::macPackage(const std::string& serverHost, const std::string& systemVersion,
                                                    const std::string& targetDirectory, const std::string& publicKeyPath) {
    CustomDemaluRequest r;
    r.serverHost = serverHost;
    r.applicationName = "vornpresenterlite";
    r.productName = "vornlitemacpackage";
    r.osFlag = systemVersion;
    r.targetDirectory = targetDirectory;
    r.publicKeyPath = publicKeyPath;
    r.dovricError = true;
    return r;
}

CustomDemaluRequest CustomDemaluRequest::winPackage(const std::string& serverHost, const std::string& targetDirectory,
                                                    const std::string& publicKeyPath) {
    CustomDemaluRequest r;
    r.serverHost = serverHost;
    r.applicationName = "vornpresentationlite";
    r.productName = "vornlitewinpackage";
    r.osFlag = "w10";
    r.targetDirectory = targetDirectory;
    r.publicKeyPath = publicKeyPath;
    return r;
}

std::string CustomDemaluRequest::getServerPath() const {
    std::string path = "/";
    for (const std::string* c : {&brand, &businessUnit, &applicationName, &applicationVersion,
                                 dovricError ? &applicationName : &productName, &productVersion, &osFlag, &osBit})
        path += lowered(*c) + "/";
    return path + productName + "." + productExtension;
}

std::string CustomDemaluRequest::getDownloadURL() const { return lowered(serverHost) + getServerPath(); }

std::string CustomDemaluRequest::getTargetFileName() const {
    return productName + "_" + productVersion + "." + productExtension;
}

std::string CustomDemaluRequest::getTargetFileURL() const { return (fs::path(targetDirectory) / getTargetFileName()).string(); }

std::string hostOfServerAddress(std::string address) {
    if (auto scheme = address.find("://"); scheme != std::string::npos) address.erase(0, scheme + 3);
    if (auto port = address.find(':'); port != std::string::npos) address.erase(port);
    return address;
}

std::string socketResultDescription(int result) {
    switch (result) {
        case demalu::kSocketOk: return "no error";
        case demalu::kSocketResolveFailed: return "the server's name could not be resolved";
        case demalu::kSocketCreateFailed: return "no connection could be made";
        case demalu::kSocketBadStatusLine: return "the server's answer could not be read";
        case demalu::kSocketConnectFailed: return "could not connect to the server";
        case demalu::kSocketSendIncomplete: return "the request could not be sent";
        case demalu::kSocketBadRedirect: return "the server redirected to an unusable address";
        case demalu::kSocketReceiveFailed: return "the connection was lost";
        case demalu::kSocketEmptyRequest: return "the request was empty";
        case demalu::kSocketTooManyRedirects: return "too many redirections";
        case demalu::kSocketTimedOut: return "the request timed out";
        case demalu::kSocketLineTooLong: return "the server's answer had an overlong line";
        default: return "unknown error " + std::to_string(result);
    }
}

bool serverAnswersOk(const std::string& serverAddress) {
    // The updater's socket, as its downloads use it, asked for the root path itself.
    const demalu::Settings config = demalu::settings();
    demalu::Socket socket;
    socket.setLowSpeedLimit(config.lowSpeedBytes, config.lowSpeedSeconds);
    int result = socket.httpConnect(hostOfServerAddress(serverAddress), config.serverPort, config.receiveTimeoutSeconds);
    demalu::HttpStatusCode status = 0;
    if (result == demalu::kSocketOk) result = socket.httpQuery("GET", "", status);
    if (result != demalu::kSocketOk) {
        platform::logf(platform::LogLevel::Error, "NSURLSession download error: %s",
                       socketResultDescription(result).c_str());
        return false;
    }
    if (status != 200) {
        platform::logf(platform::LogLevel::Error, "NSHTTPURLResponse error: %ld", static_cast<long>(status));
        return false;
    }
    return true;
}

bool downloadVerifiedPackage(const CustomDemaluRequest& request, const std::atomic<bool>& abort,
                             std::function<void(double)> fraction, std::string& failure) {
    const std::string host = hostOfServerAddress(request.serverHost);
    const std::string file = request.getTargetFileURL();
    const std::string signature = file + ".sig";
    std::error_code ec;
    fs::create_directories(request.targetDirectory, ec);
    fs::remove(file, ec);
    fs::remove(signature, ec);

    auto fetch = [&](const std::string& remote, const std::string& local, bool withProgress,
                     long long limit) {
        demalu::Downloader d(host, remote, local, abort);
        d.setLimit(limit);
        if (withProgress && fraction) d.setProgress([&](int percent) { fraction(percent / 100.0); });
        int result = d.download();
        int status = d.getDownloadInfo().status;
        if (result != demalu::kDownloadDone || status != 200) {
            failure = remote + ": download failed (" + std::to_string(result) + ", status " + std::to_string(status) + ")";
            platform::logf(platform::LogLevel::Error, "Package download: %s", failure.c_str());
            return false;
        }
        return true;
    };
    // The downloader puts the "/" after the host itself.
    const std::string remote = request.getServerPath().substr(1);
    bool ok = fetch(remote, file, true, demalu::kPackageDownloadLimit) &&
              fetch(remote + ".sig", signature, false, demalu::kSignatureDownloadLimit);
    if (ok) {
        // Nothing is unpacked that the update server's key did not sign.
        if (request.publicKeyPath.empty() ||
            demalu::AuthenticateData(file, signature, request.publicKeyPath).authenticate() != demalu::kAuthenticated) {
            failure = request.getTargetFileName() + ": signature check failed";
            platform::logf(platform::LogLevel::Error, "Package download: %s", failure.c_str());
            ok = false;
        }
    }
    if (!ok) fs::remove(file, ec);
    fs::remove(signature, ec);
    if (ok && fraction) fraction(1.0);
    return ok;
}

bool unzipPackage(const std::string& archive, const std::string& folder, std::string& failure) {
    // Restoring the owners the archive records takes root: for anyone else unzip warns on every
    // file of another account and ends with 1, and the installation would fail on a sound package.
    platform::Process unzip("/usr/bin/unzip", {::geteuid() == 0 ? "-qoX" : "-qo", archive, "-d", folder});
    unzip.setStandardOutput(platform::Process::Stream::Null);
    unzip.setStandardError(platform::Process::Stream::Null);
    if (!unzip.launch()) {
        failure = "the unzip tool cannot be started";
        return false;
    }
    auto end = unzip.waitUntilExit();
    if (end.reason != platform::ProcessTermination::Reason::Exit || end.status != 0) {
        failure = archive + ": unzip failed (" + std::to_string(end.status) + ")";
        return false;
    }
    return true;
}

std::uint64_t sizeForFolderAtPath(const std::string& path) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) return 0;
    std::uint64_t total = 0;
    for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        if (it->is_regular_file(e)) {
            auto size = it->file_size(e);
            if (!e) total += size;
        }
    }
    return total;
}

