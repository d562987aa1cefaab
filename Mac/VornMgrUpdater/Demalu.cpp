#include "Mac/VornMgrUpdater/Demalu.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "Mac/VornMgrUpdater/AuthenticateData.h"
#include "Mac/VornMgrUpdater/DiskImage.h"
#include "Mac/VornMgrUpdater/Downloader.h"
#include "Mac/VornMgrUpdater/FileSystem.h"
#include "Mac/VornMgrUpdater/IPC.h"
#include "Mac/VornMgrUpdater/ManifestFile.h"
#include "Mac/VornMgrUpdater/Process.h"
#include "Mac/VornMgrUpdater/SilentUpdates.h"
#include "Mac/VornMgrUpdater/UpdaterSettings.h"
#include "platform/core/FileUtil.h"
#include "platform/core/Log.h"
#include "platform/core/Process.h"

namespace fs = std::filesystem;

namespace demalu {

namespace {

std::string withSuffix(const std::string& path, const char* suffix) { return path.empty() ? path : path + suffix; }


}  // namespace

Demalu::Demalu(const DemaluRequest& request)
    : targetPath_(request.createTargetPath()), partialPath_(targetPath_ + ".part"),
      signaturePath_(targetPath_ + ".sig"), manifestPath_(targetPath_ + ".manifest"),
      manifestSignaturePath_(targetPath_ + ".manifest.sig"), copyPath_(request.createCopyPath()),
      copySignaturePath_(withSuffix(copyPath_, ".sig")), copyManifestPath_(withSuffix(copyPath_, ".manifest")),
      copyManifestSignaturePath_(withSuffix(copyPath_, ".manifest.sig")), request_(request) {
    const std::string location = request_.createDownloadLocation();
    const std::string query = request_.createQueryStringParameters();
    remotePackage_ = location + query;
    remoteSignature_ = location + ".sig" + query;
    remoteManifest_ = location + ".manifest" + query;
    remoteManifestSignature_ = location + ".manifest.sig" + query;
}

Demalu::~Demalu() = default;

std::string Demalu::extractionRoot() {
    std::string root = systemEnvironment::getTempDirectory(false);
    if (root.back() != '/') root += "/";
    fileSystem::appendFolder(root, "com.velmora.sendrel");
    fileSystem::appendFolder(root, "Extracted");
    return root;
}

void Demalu::PostResult(int downloaderResult, CheckResult result) const {
    IPC::PostResult(request_, downloaderResult, result);
}

void Demalu::PostResult(int downloaderResult, DownloadResult result, int percent) const {
    IPC::PostResult(request_, downloaderResult, result, percent);
    SilentUpdates::LogResult(request_, downloaderResult, result);
}

void Demalu::PostResult(InstallResult result, std::uint32_t exitCode) const {
    IPC::PostResult(request_, result, exitCode);
    SilentUpdates::LogResult(request_, result, exitCode);
}

bool Demalu::AuthenticatePayload(const std::string& file, const std::string& signature) const {
    AuthenticateFile check(file, signature, request_.getRequestInfo().publicKey);
    if (check.authenticate() == kAuthenticated) return true;
    fileSystem::deleteFile(file);
    fileSystem::deleteFile(signature);
    return false;
}

bool Demalu::AuthenticatePayload(const std::string& file, const std::string& signature, InstallResult& result) const {
    const bool ok = AuthenticatePayload(file, signature);
    result = ok ? kInstallSucceeded : kInstallNoPackage;
    return ok;
}

CheckResult Demalu::checkUpdate() {
    Downloader fetch(request_.getRequestInfo().serverHost, remoteSignature_, abort_);
    CheckResult result = kCheckNotRequested;
    int fetched = 0;
    if (request_.getRequestInfo().check) {
        fetched = fetch.download();
        switch (fetched) {
            case kDownloadDone: result = kCheckUpdateAvailable; break;
            case kDownloadNoInternet: result = kCheckNoInternet; break;
            case kDownloadNotFound:
            case kDownloadBadRequest: result = kCheckNotFound; break;
            default: result = kCheckFailed;
        }
    }
    PostResult(fetched, result);
    return result;
}

DownloadResult Demalu::endDownload(int downloaderResult, DownloadResult result) const {
    PostResult(downloaderResult, result, 0);
    return result;
}

DownloadResult Demalu::downloadUpdate() {
    const RequestInfo& info = request_.getRequestInfo();
    if (!info.download) return endDownload(0, kDownloadPhaseNotRequested);

    // Everything of the run is written in a folder only this user can write: nobody else can put a
    // link in a file's place, or swap the package once it is verified.
    if (!fileSystem::openPrivateFolder(fileSystem::parentFolder(targetPath_)).valid())
        return endDownload(kDownloadFileFailed, kDownloadPhaseSignatureFailed);

    const std::string& host = info.serverHost;
    Downloader signature(host, remoteSignature_, signaturePath_, abort_);
    Downloader manifestSignature(host, remoteManifestSignature_, manifestSignaturePath_, abort_);
    Downloader manifest(host, remoteManifest_, manifestPath_, abort_);
    Downloader package(host, remotePackage_, partialPath_, abort_);
    signature.setLimit(kSignatureDownloadLimit);
    manifestSignature.setLimit(kSignatureDownloadLimit);
    manifest.setLimit(static_cast<long long>(platform::kDocumentFileLimit));  // what its reader takes

    if (const int r = signature.download(); r != kDownloadDone)
        return endDownload(r, r == kDownloadNoInternet ? kDownloadPhaseNoInternet : kDownloadPhaseSignatureFailed);

    // The manifest is optional, but only one fetched whole and authenticated in this run is read:
    // a part left by a failed fetch, or a file of an earlier run, never sets a flag.
    bool manifestAuthentic = false;
    if (manifestSignature.download() == kDownloadDone && manifest.download() == kDownloadDone) {
        if (!AuthenticatePayload(manifestPath_, manifestSignaturePath_))
            return endDownload(kDownloadFailed, kDownloadPhaseNotAuthentic);
        manifestAuthentic = true;
    } else {
        fileSystem::deleteFile(manifestPath_);
        fileSystem::deleteFile(manifestSignaturePath_);
    }
    const auto packageManifest =
        manifestAuthentic ? ManifestFileReader::readFile(manifestPath_) : std::make_unique<PackageManifest>();

    // The authenticated manifest's length is the package's exact bound; without one, the ceiling.
    if (packageManifest->size > 0) package.setLimit(packageManifest->size);

    if (!info.execute && packageManifest->force) PostResult(1, kDownloadPhaseDone, 0);
    PostResult(4, kDownloadPhaseDone, 0);
    package.setProgress([this](int percent) { PostResult(4, kDownloadPhaseDone, percent); });

    if (!info.overwrite && fileSystem::fileExists(targetPath_)) {
        fileSystem::moveFile(targetPath_, partialPath_, true);
    } else if (const int r = package.download(); r != kDownloadDone) {
        return endDownload(r, r == kDownloadNoInternet ? kDownloadPhaseNoInternet : kDownloadPhasePackageFailed);
    }
    if (!AuthenticatePayload(partialPath_, signaturePath_)) return endDownload(kDownloadFailed, kDownloadPhaseNotAuthentic);
    if (!fileSystem::moveFile(partialPath_, targetPath_, true)) return endDownload(kDownloadFailed, kDownloadPhaseMoveFailed);

    if (!info.copyDirectory.empty()) {
        if (!fileSystem::openPrivateFolder(info.copyDirectory).valid())
            return endDownload(kDownloadFailed, kDownloadPhaseCopyFailed);
        // A package kept without the manifest it came with would install with the wrong switches,
        // so a failed manifest copy fails the phase like a failed package copy.
        bool copied = true;
        if (fileSystem::fileExists(manifestPath_))
            copied = fileSystem::copyFile(manifestPath_, copyManifestPath_) &&
                     fileSystem::copyFile(manifestSignaturePath_, copyManifestSignaturePath_);
        copied = copied && fileSystem::copyFile(targetPath_, copyPath_) &&
                 fileSystem::copyFile(signaturePath_, copySignaturePath_);
        if (!copied) {
            for (const auto* p : {&copyManifestPath_, &copyManifestSignaturePath_, &copyPath_, &copySignaturePath_})
                fileSystem::deleteFile(*p);
            return endDownload(kDownloadFailed, kDownloadPhaseCopyFailed);
        }
    }
    for (const auto* p : {&manifestPath_, &manifestSignaturePath_, &targetPath_, &signaturePath_}) fileSystem::deleteFile(*p);
    return endDownload(kDownloadDone, kDownloadPhaseDone);
}

bool Demalu::readManifest(const std::string& manifest, const std::string& signature,
                          std::unique_ptr<PackageManifest>& read) const {
    if (!fileSystem::fileExists(manifest)) {
        read = std::make_unique<PackageManifest>();
        return true;
    }
    if (!AuthenticatePayload(manifest, signature)) return false;
    read = ManifestFileReader::readFile(manifest);
    return true;
}

InstallResult Demalu::endInstall(InstallResult result, std::uint32_t exitCode) const {
    PostResult(result, exitCode);
    return result;
}

InstallResult Demalu::installUpdate() {
    const RequestInfo& info = request_.getRequestInfo();
    if (!info.execute) return endInstall(kInstallNotRequested, 0);

    std::unique_ptr<PackageManifest> manifest;
    std::string packagePath;
    // A package is only taken from a folder nobody else can write: the one verified is the one run.
    const auto privateFolder = [](const std::string& file) {
        return fileSystem::openPrivateFolder(fileSystem::parentFolder(file)).valid();
    };
    if (!copyPath_.empty() && privateFolder(copyPath_) &&
        AuthenticatePayload(copyPath_, copySignaturePath_)) {
        if (readManifest(copyManifestPath_, copyManifestSignaturePath_, manifest)) packagePath = copyPath_;
    } else if (privateFolder(targetPath_) && AuthenticatePayload(targetPath_, signaturePath_) &&
               readManifest(manifestPath_, manifestSignaturePath_, manifest)) {
        packagePath = targetPath_;
    }
    if (packagePath.empty()) return endInstall(kInstallNoPackage, 0);
    if (manifest->elevated && info.skipElevated) return endInstall(kInstallNeedsElevation, 0);

    PostResult(kInstallStarting, 0);
    Process installer;
    installer.setApplicationPath(UnarchivedPayloadPath(packagePath));
    installer.setArguments("--update " + manifest->arguments);
    if (!installer.createProcess()) {
        platform::logf(platform::LogLevel::Warning, "VornPresentationUpdater: installer not started: %s",
                       installer.error().c_str());
        return endInstall(kInstallNotJudged, 0);
    }
    installer.waitForTermination();
    const std::uint32_t exitCode = installer.getTerminationStatus();
    const auto code = static_cast<std::int64_t>(exitCode);
    InstallResult result = kInstallNotJudged;
    if (manifest->payloadClearsPendingStatus)
        result = kInstallClearsPending;
    else if (info.failure.EvaluateResultCode(code))
        result = kInstallFailed;
    else if (info.cancel.EvaluateResultCode(code))
        result = kInstallCancelled;
    else if (info.success.EvaluateResultCode(code))
        result = kInstallSucceeded;
    return endInstall(result, exitCode);
}

std::string Demalu::UnarchivedPayloadPath(const std::string& packagePath) const {
    const fs::path package(packagePath);
    const std::string base = package.stem().string();
    std::string extension = package.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    // Unpacked in a folder only this user can write, made new for each installation.
    const auto root = fileSystem::openPrivateFolder(extractionRoot());
    if (!root.valid() || base.empty() || base == "." || base == "..") return {};
    const std::string folder = extractionRoot() + base;
    if (!platform::raised::removeTreeAt(root.get(), base)) {
        platform::logf(platform::LogLevel::Warning, "VornPresentationUpdater: cannot remove %s",
                       folder.c_str());
        return {};
    }

    if (fileSystem::fileExists(packagePath)) {
        if (extension == "dmg") {
            const bool portable = packagePath.find("vornpresenterportable") != std::string::npos;
            const std::string application =
                portable ? "/VornPresentation Lite Installer.app" : "/VornPresentation Installer.app";
            // The installer comes from the volume this image was mounted on, never from a volume of
            // the same name that was there before.
            const std::string volume = diskImage::mount(packagePath);
            if (!volume.empty()) {
                ::mkdirat(root.get(), base.c_str(), 0700);
                const Settings config = settings();
                config.pause(std::chrono::seconds(4));
                const std::string location = volume + application;
                for (int look = 0; look < 10 && !fileSystem::fileExists(location); ++look)
                    config.pause(std::chrono::seconds(1));
                if (!fileSystem::fileExists(location) || !fileSystem::copyTree(location, folder + application)) return {};
            }
        } else if (extension == "zip") {
            ::mkdirat(root.get(), base.c_str(), 0700);
            platform::Process unzip("/usr/bin/unzip", {"-qoX", packagePath, "-d", folder});
            unzip.setStandardOutput(platform::Process::Stream::Null);
            unzip.setStandardError(platform::Process::Stream::Null);
            if (unzip.launch()) unzip.waitUntilExit();
        }
    }

    // A signed package may still hold a link to a program elsewhere on the system: nothing in it
    // runs unless everything it links to is part of it.
    if (fileSystem::fileExists(folder) && !fileSystem::linksStayInside(folder)) {
        platform::logf(platform::LogLevel::Warning,
                       "VornPresentationUpdater: %s links outside its folder, not run", packagePath.c_str());
        fileSystem::removeDirectory(folder);
        return {};
    }
    std::error_code ec;
    std::vector<std::string> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path().filename().string());
    if (ec || !fileSystem::fileExists(folder)) return {};
    if (auto ds = std::find(entries.begin(), entries.end(), ".DS_Store"); ds != entries.end()) entries.erase(ds);
    return entries.size() == 1 ? folder + "/" + entries.front() : std::string();
}

}  // namespace demalu
