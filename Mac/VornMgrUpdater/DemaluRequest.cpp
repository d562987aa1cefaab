#include "Mac/VornMgrUpdater/DemaluRequest.h"

#include "Mac/VornMgrUpdater/FileSystem.h"
#include "Mac/VornMgrUpdater/UpdaterSettings.h"

namespace demalu {

namespace {

// Classic-locale lower case: only A-Z change.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}


}  // namespace

std::string DemaluRequest::defaultRecordFolder(const RequestInfo& info) {
    if (!info.copyDirectory.empty()) return info.copyDirectory;
    return systemEnvironment::getTempDirectory(true) + "Updates";
}

DemaluRequest::DemaluRequest(RequestInfo info) : info_(std::move(info)) {
    if (info_.serverHost.empty()) info_.serverHost = settings().serverHost;
    if (info_.success.Empty()) info_.success = ResultCodeSet(ResultCodeSet::kEqual, 0);
    if (info_.recordFolder.empty()) info_.recordFolder = defaultRecordFolder(info_);
}

std::string DemaluRequest::invalidReason() const {
    const std::pair<const char*, const std::string*> required[] = {
        {"serverHost", &info_.serverHost}, {"bu", &info_.bu},
        {"appName", &info_.appName},       {"appVersion", &info_.appVersion},
        {"brand", &info_.brand},           {"prodName", &info_.prodName},
        {"prodVersion", &info_.prodVersion}, {"prodExt", &info_.prodExt},
        {"osFlag", &info_.osFlag},         {"osBit", &info_.osBit},
        {"publicKey", &info_.publicKey},
    };
    for (const auto& [name, value] : required)
        if (value->empty()) return name;
    if (!info_.download && !info_.execute && !info_.check) return "operation";
    return {};
}

bool DemaluRequest::isValid() const { return invalidReason().empty(); }

std::string DemaluRequest::createDownloadLocation() const {
    std::string location;
    for (const auto* part : {&info_.brand, &info_.bu, &info_.appName, &info_.appVersion, &info_.prodName,
                             &info_.prodVersion, &info_.osFlag, &info_.osBit})
        location += *part + "/";
    location += info_.prodName + "." + info_.prodExt;
    return lower(location);
}

std::string DemaluRequest::createQueryStringParameters() const {
    std::string q = std::string("?dlu.uv=") + kSchemeVersion;
    q += "&dlu.han=" + info_.appName;
    q += "&dlu.hav=" + info_.appVersion;
    q += "&dlu.hpn=" + info_.prodName;
    q += "&dlu.hpv=" + info_.prodVersion;
    q += "&dlu.hpe=" + info_.prodExt;
    q += "&dlu.uos=" + info_.osFlag;
    q += "&dlu.ubi=" + info_.osBit;
    q += "&dlu.uid=" + info_.uid;
    for (const auto& extra : info_.queryStrings) q += "&" + extra;
    return lower(q);
}

std::string DemaluRequest::createTargetFileName() const {
    std::string name = info_.prodName + "_" + info_.prodVersion;
    if (!info_.packageIdentifier.empty()) name += "_" + info_.packageIdentifier;
    return name + "." + info_.prodExt;
}

std::string DemaluRequest::createTargetPath() const {
    std::string path = systemEnvironment::getTempDirectory(false);
    if (path.back() != '/') path += "/";
    fileSystem::appendFolder(path, info_.appName);
    fileSystem::appendFolder(path, "Updater");
    return path + createTargetFileName();
}

std::string DemaluRequest::createCopyPath() const {
    if (info_.copyDirectory.empty()) return {};
    return info_.copyDirectory + "/" + createTargetFileName();
}

}  // namespace demalu
