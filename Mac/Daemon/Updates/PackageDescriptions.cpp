#include "Updates/PackageDescriptions.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/core/Bundle.h"
#include "platform/core/FileUtil.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"

namespace Velmora::VDeviceMgr::VUpdater::Package {

namespace {

std::string hex(const char* format, std::uint64_t value) {
    char text[40];
    std::snprintf(text, sizeof text, format, static_cast<unsigned long>(value));
    return text;
}

}  // namespace

std::string ApplicationVersionText() {
    const auto& bundle = platform::Bundle::main();
    const std::string version = bundle.shortVersionString(), build = bundle.version();
    // Only a bundle without version keys falls back to the version this code was written for.
    if (version.empty()) return "1.60-92";
    return build.empty() ? version : version + "-" + build;
}

bool ISoftwarePackageResultCodeSet::Compare(const IComparable* other) const {
    auto o = dynamic_cast<const ISoftwarePackageResultCodeSet*>(other);
    return o && GetSuccessResultCodeSet() == o->GetSuccessResultCodeSet() &&
           GetCancelResultCodeSet() == o->GetCancelResultCodeSet() &&
           GetFailureResultCodeSet() == o->GetFailureResultCodeSet();
}

bool ISoftwarePackageLocation::Compare(const IComparable* other) const {
    auto o = dynamic_cast<const ISoftwarePackageLocation*>(other);
    return o && GetTargetDirectory() == o->GetTargetDirectory();
}

bool IUpdatePolicy::Compare(const IComparable* other) const {
    auto o = dynamic_cast<const IUpdatePolicy*>(other);
    return o && GetAutomaticUpdatePolicy() == o->GetAutomaticUpdatePolicy();
}

bool IAdditionalInformation::Compare(const IComparable* other) const {
    auto o = dynamic_cast<const IAdditionalInformation*>(other);
    return o && GetQueryStrings() == o->GetQueryStrings();
}

bool ISoftwarePackageDescription::Compare(const IComparable* other) const {
    auto o = dynamic_cast<const ISoftwarePackageDescription*>(other);
    if (!o) return false;
    if (GetBrand() != o->GetBrand() || GetBusinessName() != o->GetBusinessName() ||
        GetApplicationName() != o->GetApplicationName() || GetApplicationVersion() != o->GetApplicationVersion() ||
        GetProductName() != o->GetProductName() || GetProductVersion() != o->GetProductVersion() ||
        GetProductExtension() != o->GetProductExtension() || GetSoftwareId() != o->GetSoftwareId() ||
        GetPackageRank() != o->GetPackageRank() || GetUniquePackageIdentifier() != o->GetUniquePackageIdentifier())
        return false;
    return ISoftwarePackageLocation::Compare(other) && ISoftwarePackageResultCodeSet::Compare(other) &&
           IUpdatePolicy::Compare(other) && IAdditionalInformation::Compare(other);
}

CVornMgrPackagePackageDescription::CVornMgrPackagePackageDescription() { productVersion_ = ApplicationVersionText(); }

CVornMgrPackagePackageDescription::CVornMgrPackagePackageDescription(const std::string& version) {
    productVersion_ = version.empty() ? ApplicationVersionText() : version;
}

bool CVornMgrPackagePackageDescription::Compare(const IComparable* other) const {
    auto o = dynamic_cast<const CVornMgrPackagePackageDescription*>(other);
    return o && GetDeviceId() == o->GetDeviceId() && ISoftwarePackageDescription::Compare(other);
}

CVornMgrPortPackagePackageDescription::CVornMgrPortPackagePackageDescription() {
    productVersion_ = ApplicationVersionText();
}

CVornMgrPortPackagePackageDescription::CVornMgrPortPackagePackageDescription(const std::string& version) {
    productVersion_ = version.empty() ? ApplicationVersionText() : version;
}

bool CVornMgrPortPackagePackageDescription::Compare(const IComparable* other) const {
    auto o = dynamic_cast<const CVornMgrPortPackagePackageDescription*>(other);
    return o && GetDeviceId() == o->GetDeviceId() && ISoftwarePackageDescription::Compare(other);
}

CVDeviceFirmwarePackageDescription::CVDeviceFirmwarePackageDescription(std::uint64_t modelId, std::uint64_t unitId,
                                                                       const std::string& version)
    : unitId_(unitId) {
    deviceValue_ = modelId;
    productVersion_ = version;
}

std::string CVDeviceFirmwarePackageDescription::GetProductName() const { return hex("%04lx_fw", deviceValue_); }

std::string CVDeviceFirmwarePackageDescription::GetUniquePackageIdentifier() const {
    return unitId_ ? hex("%08lx", unitId_) : std::string();
}

CVDeviceImagePackageDescription::CVDeviceImagePackageDescription(std::uint64_t productId) { deviceValue_ = productId; }
std::string CVDeviceImagePackageDescription::GetProductName() const { return hex("%lx_image", deviceValue_); }

CVDeviceVideoPackageDescription::CVDeviceVideoPackageDescription(std::uint64_t productId) { deviceValue_ = productId; }
std::string CVDeviceVideoPackageDescription::GetProductName() const { return hex("%04lx_video", deviceValue_); }

CPellmarkPackageDescription::CPellmarkPackageDescription() {
    const std::string path = platform::hostPath(
        "/Library/Application Support/Velmora.localized/Velmora Presentation.localized/DeviceData/Pellmark.plist");
    std::vector<std::uint8_t> bytes;
    if (!platform::readFile(path, bytes)) return;
    const auto list = platform::parsePropertyList(bytes);
    if (!list || !list->isDictionary()) {
        productVersion_ = "0.0";
        return;
    }
    // A list without a version text keeps the default rather than naming no version at all.
    const auto& dict = list->dictionary();
    if (auto it = dict.find("version"); it != dict.end() && it->second.isString()) productVersion_ = it->second.string();
}

CUnknownDevicePackageDescription::CUnknownDevicePackageDescription(std::uint16_t productId, std::uint16_t) {
    deviceValue_ = productId;
}

CPendingPackageDescription::CPendingPackageDescription(Records::PendingUpdates::tagOfRecord record)
    : record_(std::move(record)) {}

}  // namespace Velmora::VDeviceMgr::VUpdater::Package
