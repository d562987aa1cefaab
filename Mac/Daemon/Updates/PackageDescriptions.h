#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "Updates/PendingUpdates.h"

// What one run of the updater tool is about: immutable descriptions of update packages. Compare is
// equality (same class family and every value equal), never an order.
namespace Velmora::VDeviceMgr::VUpdater::Package {

using QueryStrings = std::list<std::string>;

class IComparable {
  public:
    virtual ~IComparable() = default;
    virtual bool Compare(const IComparable* other) const = 0;
};

class ISoftwarePackageResultCodeSet : public virtual IComparable {
  public:
    bool Compare(const IComparable* other) const override;
    virtual std::string GetSuccessResultCodeSet() const = 0;
    virtual std::string GetCancelResultCodeSet() const = 0;
    virtual std::string GetFailureResultCodeSet() const = 0;
};

class ISoftwarePackageLocation : public virtual IComparable {
  public:
    bool Compare(const IComparable* other) const override;
    virtual std::string GetTargetDirectory() const = 0;
};

class IUpdatePolicy : public virtual IComparable {
  public:
    bool Compare(const IComparable* other) const override;
    virtual int GetAutomaticUpdatePolicy() const = 0;
};

class IAdditionalInformation : public virtual IComparable {
  public:
    bool Compare(const IComparable* other) const override;
    virtual QueryStrings GetQueryStrings() const = 0;
};

class ISoftwarePackageDescription : public virtual ISoftwarePackageResultCodeSet,
                                    public virtual ISoftwarePackageLocation,
                                    public virtual IUpdatePolicy,
                                    public virtual IAdditionalInformation {
  public:
    bool Compare(const IComparable* other) const override;
    virtual std::string GetBrand() const = 0;
    virtual std::string GetBusinessName() const = 0;
    virtual std::string GetApplicationName() const = 0;
    virtual std::string GetApplicationVersion() const = 0;
    virtual std::string GetProductName() const = 0;
    virtual std::string GetProductVersion() const = 0;
    virtual std::string GetProductExtension() const = 0;
    virtual int GetSoftwareId() const = 0;
    virtual int GetPackageRank() const = 0;
    virtual std::string GetUniquePackageIdentifier() const = 0;
};

// The running application's version as the update server is told it ("1.60-92": the bundle's
// short version and build), read from the bundle so that an installed update reports itself.
std::string ApplicationVersionText();

// Defaults of every description: success "0", failure ">0", no cancel set, brand, business name,
// extension "dmg", no target folder, no query strings.
class CCPSoftwarePackageDescription : public ISoftwarePackageDescription {
  public:
    std::string GetSuccessResultCodeSet() const override { return "0"; }
    std::string GetCancelResultCodeSet() const override { return {}; }
    std::string GetFailureResultCodeSet() const override { return ">0"; }
    std::string GetTargetDirectory() const override { return {}; }
    int GetAutomaticUpdatePolicy() const override { return 0; }
    QueryStrings GetQueryStrings() const override { return {}; }
    std::string GetBrand() const override { return "velmora"; }
    std::string GetBusinessName() const override { return "larkspire"; }
    std::string GetProductVersion() const override { return productVersion_; }
    std::string GetProductExtension() const override { return "dmg"; }

  protected:
    std::string productVersion_ = "0.0";
};

// The application's own package.
class CVornMgrPackagePackageDescription : public CCPSoftwarePackageDescription {
  public:
    CVornMgrPackagePackageDescription();
    explicit CVornMgrPackagePackageDescription(const std::string& version);
    bool Compare(const IComparable* other) const override;
    std::string GetApplicationName() const override { return "vornpresenter"; }
    std::string GetApplicationVersion() const override { return ApplicationVersionText(); }
    std::string GetProductName() const override { return "vornpresenter"; }
    int GetSoftwareId() const override { return 0; }
    int GetPackageRank() const override { return 0; }
    std::string GetUniquePackageIdentifier() const override { return {}; }
    virtual std::uint16_t GetDeviceId() const { return static_cast<std::uint16_t>(deviceValue_ & 0xFFFF); }

  protected:
    std::uint64_t deviceValue_ = 0;
};

// The portable edition's package.
class CVornMgrPortPackagePackageDescription : public CCPSoftwarePackageDescription {
  public:
    CVornMgrPortPackagePackageDescription();
    explicit CVornMgrPortPackagePackageDescription(const std::string& version);
    bool Compare(const IComparable* other) const override;
    std::string GetApplicationName() const override { return "vornpresenterportable"; }
    std::string GetApplicationVersion() const override { return ApplicationVersionText(); }
    std::string GetProductName() const override { return "vornpresenterportable"; }
    int GetSoftwareId() const override { return 0; }
    int GetPackageRank() const override { return 0; }
    std::string GetUniquePackageIdentifier() const override { return {}; }
    virtual std::uint16_t GetDeviceId() const { return 0; }
};

// A remote's firmware: "<model>_fw" in at least four lower-case hex digits, identified by unit.
class CVDeviceFirmwarePackageDescription : public CVornMgrPackagePackageDescription {
  public:
    CVDeviceFirmwarePackageDescription(std::uint64_t modelId, std::uint64_t unitId, const std::string& version);
    std::string GetSuccessResultCodeSet() const override { return "0"; }
    std::string GetCancelResultCodeSet() const override { return "2"; }
    std::string GetFailureResultCodeSet() const override { return "1"; }
    std::string GetProductName() const override;
    std::string GetProductExtension() const override { return "zip"; }
    int GetSoftwareId() const override { return 1; }
    int GetPackageRank() const override { return -1; }
    std::string GetUniquePackageIdentifier() const override;

  private:
    std::uint64_t unitId_;
};

class CVDeviceImagePackageDescription : public CVornMgrPackagePackageDescription {
  public:
    explicit CVDeviceImagePackageDescription(std::uint64_t productId);
    std::string GetProductName() const override;
    int GetSoftwareId() const override { return 3; }
    int GetAutomaticUpdatePolicy() const override { return 1; }
};

class CVDeviceVideoPackageDescription : public CVornMgrPackagePackageDescription {
  public:
    explicit CVDeviceVideoPackageDescription(std::uint64_t productId);
    std::string GetProductName() const override;
    int GetSoftwareId() const override { return 2; }
    int GetAutomaticUpdatePolicy() const override { return 1; }
};

class CVDeviceZundlePackageDescription : public CVornMgrPackagePackageDescription {
  public:
    std::string GetProductName() const override { return "Zundle"; }
    int GetSoftwareId() const override { return 4; }
};

class CPellmarkPackageDescription : public CVornMgrPackagePackageDescription {
  public:
    CPellmarkPackageDescription();
    std::string GetProductName() const override { return "Pellmark"; }
    int GetSoftwareId() const override { return 8; }
    int GetAutomaticUpdatePolicy() const override { return 1; }
};

class CUnknownDevicePackageDescription : public CVornMgrPackagePackageDescription {
  public:
    CUnknownDevicePackageDescription(std::uint16_t productId, std::uint16_t secondId);
    std::string GetProductName() const override { return {}; }
    int GetSoftwareId() const override { return 7; }
};

class CVornMgrFirstRunPackageDescription : public CVornMgrPackagePackageDescription {
  public:
    std::string GetProductName() const override { return "firstrun"; }
};

// A recorded pending package, as the install step names it (never with its package identifier).
class CPendingPackageDescription : public CVornMgrPackagePackageDescription {
  public:
    explicit CPendingPackageDescription(Records::PendingUpdates::tagOfRecord record);
    std::string GetProductName() const override { return record_.name; }
    std::string GetProductVersion() const override { return record_.version; }
    std::string GetProductExtension() const override { return record_.extension; }
    std::string GetTargetDirectory() const override { return record_.path; }
    std::string GetSuccessResultCodeSet() const override { return record_.success; }
    std::string GetCancelResultCodeSet() const override { return record_.cancel; }
    std::string GetFailureResultCodeSet() const override { return record_.failure; }
    int GetSoftwareId() const override { return 5; }
    int GetPackageRank() const override { return static_cast<int>(record_.rank); }

  private:
    Records::PendingUpdates::tagOfRecord record_;
};

}  // namespace Velmora::VDeviceMgr::VUpdater::Package
