#pragma once

#include <string>

#include "Mac/VornMgrUpdater/RequestInfo.h"

namespace demalu {

class IDemaluRequest {
  public:
    virtual ~IDemaluRequest() = default;
    virtual const RequestInfo& getRequestInfo() const = 0;
    virtual bool isValid() const = 0;
    virtual std::string createDownloadLocation() const = 0;
    virtual std::string createQueryStringParameters() const = 0;
    virtual std::string createTargetFileName() const = 0;
    virtual std::string createTargetPath() const = 0;
    virtual std::string createCopyPath() const = 0;
};

// Server-side names and local locations of one update request.
class DemaluRequest : public IDemaluRequest {
  public:
    static constexpr const char* kSchemeVersion = "4.0.00";

    // Fills in the update server's host when none was given, the set {0} as success set when
    // none was given, and the updates folder as the record folder.
    explicit DemaluRequest(RequestInfo info);

    const RequestInfo& getRequestInfo() const override { return info_; }
    bool isValid() const override;
    // Which required item is missing ("appName", "publicKey", "operation"); empty when valid.
    std::string invalidReason() const;
    std::string createDownloadLocation() const override;
    std::string createQueryStringParameters() const override;
    std::string createTargetFileName() const override;
    std::string createTargetPath() const override;
    std::string createCopyPath() const override;

    // The folder "SilentUpdates.xml" lives in when the caller named none: the updates folder,
    // which is where the caller keeps its packages (the copy directory), else the temporary
    // folder's "Updates"; never the root of the disk, where a user cannot write.
    static std::string defaultRecordFolder(const RequestInfo& info);

  private:
    RequestInfo info_;
};

}  // namespace demalu
