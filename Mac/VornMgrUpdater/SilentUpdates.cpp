#include "Mac/VornMgrUpdater/SilentUpdates.h"

#include <pugixml.hpp>

#include "Mac/VornMgrUpdater/DemaluRequest.h"
#include "Mac/VornMgrUpdater/FileSystem.h"
#include "Mac/VornMgrUpdater/XmlRecordStore.h"
#include "platform/core/FileUtil.h"

namespace Velmora::VDeviceMgr::VUpdater::Records {

SilentUpdates::SilentUpdates(const std::string& folder)
    : XmlRecordStore("updates"), path_(folder + "/" + kFileName) {}

SilentUpdates::~SilentUpdates() = default;

void SilentUpdates::LoadRecords() {
    if (loaded_ == 1) return;
    std::string text;
    if (!platform::readTextFile(path_, text, platform::kDocumentFileLimit)) {
        loaded_ = 0;
        document_.startAfresh();
        return;
    }
    LoadFromBuffer(text.data(), text.size());
}

void SilentUpdates::LoadFromBuffer(const void* data, std::size_t size) {
    cursor_ = pugi::xml_node();
    loaded_ = document_.load(data, size) == pugi::status_ok ? 1 : 0;
}

bool SilentUpdates::ReadRecord(const pugi::xml_node& element, tagOfRecord& record) {
    if (!element) return false;
    record.name = element.attribute("name").as_string();
    record.version = element.attribute("version").as_string();
    record.extension = element.attribute("extension").as_string();
    record.path = element.attribute("path").as_string();
    record.success = element.attribute("success").as_string();
    record.cancel = element.attribute("cance").as_string();
    record.failure = element.attribute("failure").as_string();
    record.status = element.attribute("status").as_int(0);
    record.attempt = element.attribute("attempt").as_int(0);
    record.result = element.attribute("result").as_int(0);
    return true;
}

void SilentUpdates::SetAttribute(pugi::xml_node& element, const char* name, const std::string& text, bool writeEmpty) {
    XmlRecordDocument::setAttribute(element, name, text, !writeEmpty);
}

void SilentUpdates::SetAttribute(pugi::xml_node& element, const char* name, std::int32_t value) {
    XmlRecordDocument::setAttribute(element, name, std::to_string(value), false);
}

bool SilentUpdates::InsertRecord(const tagOfRecord& record, bool replace) {
    LoadRecords();
    pugi::xml_node element = FindRecord([&](const tagOfRecord& r) {
        return r.name == record.name && r.extension == record.extension && r.version == record.version;
    });
    if (element && !replace) return false;
    if (!element) element = document_.appendRecord();
    if (!element) return false;
    SetAttribute(element, "name", record.name, true);
    SetAttribute(element, "version", record.version, true);
    SetAttribute(element, "extension", record.extension, true);
    SetAttribute(element, "result", record.result);
    SetAttribute(element, "status", record.status);
    SetAttribute(element, "attempt", record.attempt);
    SetAttribute(element, "path", record.path, false);
    SetAttribute(element, "success", record.success, false);
    SetAttribute(element, "cance", record.cancel, false);
    SetAttribute(element, "failure", record.failure, false);
    return SaveRecords();
}

bool SilentUpdates::SaveRecords() {
    // Written beside and renamed, in a folder only this user can write.
    const auto folder = demalu::fileSystem::openPrivateFolder(demalu::fileSystem::parentFolder(path_));
    if (!folder.valid()) return false;
    const std::string bytes = document_.text();
    return platform::raised::writeFileAt(folder.get(), kFileName,
                                         std::vector<std::uint8_t>(bytes.begin(), bytes.end()), 0644);
}

}  // namespace Velmora::VDeviceMgr::VUpdater::Records

namespace demalu::SilentUpdates {

using Velmora::VDeviceMgr::VUpdater::Records::tagOfRecord;

void LogResult(const IDemaluRequest& request, InstallResult result, std::uint32_t exitCode) {
    const RequestInfo& info = request.getRequestInfo();
    Velmora::VDeviceMgr::VUpdater::Records::SilentUpdates records(info.recordFolder);
    const auto matches = [&](const tagOfRecord& r) {
        return r.name == info.prodName && r.extension == info.prodExt && r.version == info.prodVersion;
    };
    switch (static_cast<int>(result)) {
        case kInstallSucceeded: records.RemoveRecord(matches); break;
        case kInstallStarting: records.ModifyRecord(matches, [](tagOfRecord& r) { r.status = 1; }); break;
        case kInstallNeedsElevation:
        case kInstallCancelled:
        case 8:
        case 9: break;
        default:
            records.ModifyRecord(matches, [&](tagOfRecord& r) {
                r.status = 2;
                r.result = static_cast<std::int32_t>(exitCode);
            });
    }
}

void LogResult(const IDemaluRequest&, int, DownloadResult) {}

}  // namespace demalu::SilentUpdates
