#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "Mac/VornMgrUpdater/DemaluRequest.h"
#include "Mac/VornMgrUpdater/Results.h"

namespace demalu {

struct PackageManifest;

class IDemalu {
  public:
    virtual ~IDemalu() = default;
    virtual CheckResult checkUpdate() = 0;
    virtual DownloadResult downloadUpdate() = 0;
    virtual InstallResult installUpdate() = 0;
    virtual void AbortCurrentOperation() = 0;
    virtual std::string getDownloadPath() const = 0;
    virtual std::string getDownloadSigPath() const = 0;
    virtual std::string getLocalPayloadPath() const = 0;
};

// The three operations of one update request: check, download phase, installation phase. Runs on
// one worker thread; only the abort flag is written from elsewhere.
class Demalu : public IDemalu {
  public:
    explicit Demalu(const DemaluRequest& request);
    ~Demalu() override;

    CheckResult checkUpdate() override;
    DownloadResult downloadUpdate() override;
    InstallResult installUpdate() override;
    void AbortCurrentOperation() override { abort_.store(true); }
    std::string getDownloadPath() const override { return {}; }
    std::string getDownloadSigPath() const override { return {}; }
    std::string getLocalPayloadPath() const override { return targetPath_; }

    bool AuthenticatePayload(const std::string& file, const std::string& signature) const;
    bool AuthenticatePayload(const std::string& file, const std::string& signature, InstallResult& result) const;
    // The program to start from a package, or empty.
    std::string UnarchivedPayloadPath(const std::string& packagePath) const;

    void PostResult(int downloaderResult, CheckResult result) const;
    void PostResult(int downloaderResult, DownloadResult result, int percent = 0) const;
    void PostResult(InstallResult result, std::uint32_t exitCode) const;

    const DemaluRequest& request() const { return request_; }
    const std::string& targetPath() const { return targetPath_; }
    const std::string& copyPath() const { return copyPath_; }
    // The extraction root: the temporary folder's "com.velmora.sendrel/Extracted/".
    static std::string extractionRoot();

  private:
    DownloadResult endDownload(int downloaderResult, DownloadResult result) const;
    InstallResult endInstall(InstallResult result, std::uint32_t exitCode) const;
    // The manifest beside an authenticated package: true when there is none (empty manifest) or
    // it authenticates.
    bool readManifest(const std::string& manifest, const std::string& signature,
                      std::unique_ptr<PackageManifest>& read) const;

    std::string targetPath_;
    std::string partialPath_;
    std::string signaturePath_;
    std::string manifestPath_;
    std::string manifestSignaturePath_;
    std::string copyPath_;
    std::string copySignaturePath_;
    std::string copyManifestPath_;
    std::string copyManifestSignaturePath_;
    DemaluRequest request_;
    std::string remotePackage_;
    std::string remoteSignature_;
    std::string remoteManifest_;
    std::string remoteManifestSignature_;
    std::atomic<bool> abort_{false};
};

}  // namespace demalu
