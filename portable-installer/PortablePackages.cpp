#include "portable-installer/PortablePackages.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "Mac/VornMgrUpdater/AuthenticateData.h"
#include "Mac/VornMgrUpdater/Downloader.h"
#include "Mac/VornMgrUpdater/Socket.h"
#include "Mac/VornMgrUpdater/UpdaterSettings.h"
#include "platform/core/Dispatch.h"
#include "platform/core/FileUtil.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"
#include "platform/core/Timer.h"
#include "portable-installer/CommonSettings.h"

namespace fs = std::filesystem;

namespace {

std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool hidden(const fs::path& p) { return p.filename().string().rfind('.', 0) == 0; }

std::function<void(const std::string&)>& entryHook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

bool isApplicationBundle(const fs::path& p) {
    std::error_code ec;
    return p.extension() == ".app" && !fs::is_symlink(p, ec) && fs::is_directory(p, ec);
}

// Copies the visible content of one folder into another, entry by entry; any failing entry fails
// the copy (the new copy would be incomplete). A copied application bundle gets an empty
// quarantine attribute where the file system keeps one (FAT keeps none; that is no failure); what
// lies inside a bundle is copied unchanged.
bool copyFolderContent(const fs::path& from, const fs::path& to, std::string& failure, bool insideBundle = false) {
    std::error_code ec;
    fs::directory_iterator it(from, ec), end;
    if (ec) {
        failure = "cannot list " + from.string() + ": " + ec.message();
        return false;
    }
    for (; it != end; it.increment(ec)) {
        if (ec) {
            failure = "cannot list " + from.string() + ": " + ec.message();
            return false;
        }
        const fs::path& entry = it->path();
        if (hidden(entry)) continue;
        fs::path target = to / entry.filename();
        std::error_code e;
        if (fs::is_symlink(entry, e)) continue;  // packages hold no links; one could point anywhere
        if (fs::is_directory(entry, e)) {
            fs::create_directory(target, e);
            const bool bundle = !insideBundle && isApplicationBundle(entry);
            if (e || !copyFolderContent(entry, target, failure, insideBundle || bundle)) {
                if (failure.empty()) failure = "cannot make " + target.string() + ": " + e.message();
                return false;
            }
            if (bundle) platform::setUserExtendedAttribute(target.string(), "com.apple.quarantine", {});
        } else {
            fs::copy_file(entry, target, fs::copy_options::none, e);
            if (e) {
                failure = "cannot copy " + entry.string() + ": " + e.message();
                return false;
            }
        }
        if (entryHook()) entryHook()(target.string());
    }
    return true;
}

// Carries what the previous copy keeps into the new one: its hidden top-level entries and, in an
// update, every settings document at its place. NO when any of it could not be carried: the new
// copy would then replace the old one without it.
bool carryOver(const fs::path& previous, const fs::path& staging, bool keepSettings, std::string& failure) {
    std::error_code ec;
    if (!fs::is_directory(previous, ec)) return true;
    auto failed = [&](const fs::path& what, const std::error_code& e) {
        failure = "cannot keep " + what.string() + ": " + e.message();
        return false;
    };
    for (fs::directory_iterator it(previous, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        if (!hidden(it->path()) || fs::is_symlink(it->path(), e)) continue;
        fs::copy(it->path(), staging / it->path().filename(), fs::copy_options::recursive | fs::copy_options::skip_existing | fs::copy_options::skip_symlinks, e);
        if (e) return failed(it->path(), e);
    }
    if (ec) return failed(previous, ec);
    if (!keepSettings) return true;
    for (fs::recursive_directory_iterator it(previous, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e;
        if (it->path().filename() != "settings.json" || !it->is_regular_file(e)) continue;
        fs::path dest = staging / fs::relative(it->path(), previous, e);
        fs::create_directories(dest.parent_path(), e);
        if (!e) fs::copy_file(it->path(), dest, fs::copy_options::overwrite_existing, e);
        if (e) return failed(it->path(), e);
    }
    if (ec) return failed(previous, ec);
    return true;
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

    auto fetch = [&](const std::string& remote, const std::string& local, bool withProgress) {
        demalu::Downloader d(host, remote, local, abort);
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
    bool ok = fetch(remote, file, true) && fetch(remote + ".sig", signature, false);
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
    platform::Process unzip("/usr/bin/unzip", {"-qoX", archive, "-d", folder});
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

CopyBundle::CopyBundle(std::weak_ptr<CopyBundleDelegate> delegate, Options options)
    : delegate_(std::move(delegate)), options_(options) {}

CopyBundle::~CopyBundle() {
    if (timer_) timer_->invalidate();
}

void CopyBundle::checkFileSize() {
    if (sourceSize_ == 0) return;
    if (auto d = delegate_.lock())
        d->setCopyProgress(static_cast<double>(sizeForFolderAtPath(stagingPath_)) / static_cast<double>(sourceSize_));
}

void CopyBundle::prepare(const std::string& sourcePath, const std::string& targetPath) {
    fs::path target(targetPath);
    sourcePath_ = sourcePath;
    targetPath_ = targetPath;
    stagingPath_ = (target.parent_path() / ("." + target.filename().string() + ".incoming")).string();
    sourceSize_ = sizeForFolderAtPath(sourcePath);
}

std::string CopyBundle::copyNow(const std::string& sourcePath, const std::string& targetPath) {
    prepare(sourcePath, targetPath);
    return copyPrepared();
}

std::string CopyBundle::copyPrepared() {
    const std::string& sourcePath = sourcePath_;
    fs::path target(targetPath_);
    fs::path staging(stagingPath_);
    fs::path previous = target.parent_path() / ("." + target.filename().string() + ".previous");

    std::string failure;
    std::error_code ec;
    // A swap cut short (drive pulled out, installer stopped) left the previous copy only aside: it
    // goes back to its place first, so that a failing copy leaves it working and an update keeps
    // its settings.
    if (!fs::exists(fs::symlink_status(target, ec)) && fs::is_directory(fs::symlink_status(previous, ec)))
        fs::rename(previous, target, ec);
    fs::remove_all(staging, ec);
    auto fail = [&](std::string why) {
        std::error_code e;
        fs::remove_all(staging, e);
        platform::logf(platform::LogLevel::Error, "Copy to the drive: %s", why.c_str());
        return why;
    };
    if (!fs::is_directory(sourcePath, ec)) return fail("cannot list " + sourcePath);
    if (!fs::create_directory(staging, ec) || ec) return fail("cannot make " + staging.string() + ": " + ec.message());
    if (!copyFolderContent(sourcePath, staging, failure)) return fail(failure);
    if (!carryOver(target, staging, options_.mode == PortableInstallMode::Update, failure)) return fail(failure);

    bool settingsWritten = true;
    if (options_.mode == PortableInstallMode::Plain)
        settingsWritten = portableWritePlainSettings(staging.string(), options_.analyticsOn);
    else if (options_.mode == PortableInstallMode::Export && options_.presenterSettings)
        settingsWritten = portableWriteExportSettings(staging.string(), *options_.presenterSettings);
    if (!settingsWritten) return fail("cannot write the settings document");

    // The new copy is complete: only now does the previous one step aside.
    fs::remove_all(previous, ec);
    ec.clear();
    const bool hadPrevious = fs::exists(target, ec);
    if (hadPrevious) {
        fs::rename(target, previous, ec);
        if (ec) return fail("cannot move the previous copy aside: " + ec.message());
    }
    fs::rename(staging, target, ec);
    if (ec) {
        std::error_code e;
        if (hadPrevious) fs::rename(previous, target, e);
        return fail("cannot put the new copy in place: " + ec.message());
    }
    fs::remove_all(previous, ec);
    std::vector<std::string> bundles;
    ec.clear();
    for (fs::directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec))
        if (!hidden(it->path()) && isApplicationBundle(it->path())) bundles.push_back(it->path().string());
    std::lock_guard lock(mutex_);
    copiedBundles_ = std::move(bundles);
    return {};
}

std::vector<std::string> CopyBundle::copiedBundles() const {
    std::lock_guard lock(mutex_);
    return copiedBundles_;
}

void CopyBundle::setEntryHookForTesting(std::function<void(const std::string&)> hook) { entryHook() = std::move(hook); }

void CopyBundle::copyBundleAtPath(const std::string& sourcePath, const std::string& targetPath) {
    // Measured here, before the worker and the progress timer exist; both only read it afterwards.
    prepare(sourcePath, targetPath);
    std::weak_ptr<CopyBundle> weak = weak_from_this();
    platform::DispatchQueue::main().async([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->timer_ = platform::Timer::scheduled(std::chrono::milliseconds(100), true, [weak](platform::Timer& t) {
            if (auto s = weak.lock())
                s->checkFileSize();
            else
                t.invalidate();
        });
    });
    platform::DispatchQueue::global(platform::QueuePriority::Background).async([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::string failure = self->copyPrepared();
        platform::DispatchQueue::main().async([weak] {
            if (auto s = weak.lock(); s && s->timer_) {
                s->timer_->invalidate();
                s->timer_.reset();
            }
        });
        if (auto d = self->delegate_.lock()) d->didFinishedCopyWithError(failure);
    });
}
