#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Mac/VornMgrUpdater/Results.h"

namespace pugi {
class xml_node;
}  // namespace pugi

namespace demalu {
class IDemaluRequest;
}

namespace Velmora::VDeviceMgr::VUpdater::Records {

class XmlRecordDocument;

struct tagOfRecord {
    std::string name;
    std::string version;
    std::string extension;
    std::string path;
    std::string success;
    std::string cancel;
    std::string failure;
    std::int32_t status = 0;  // 1 installing, 2 ended without success
    std::int32_t attempt = 0;
    std::int32_t result = 0;
};

// "SilentUpdates.xml": the requests that ask for silent installation, with the state and result
// of their last installation.
class SilentUpdates {
  public:
    static constexpr const char* kFileName = "SilentUpdates.xml";
    using Matcher = std::function<bool(const tagOfRecord&)>;
    using Modifier = std::function<void(tagOfRecord&)>;

    explicit SilentUpdates(const std::string& folder);
    virtual ~SilentUpdates();

    void LoadRecords();
    pugi::xml_node FindRecord(const Matcher& matcher);
    static bool ReadRecord(const pugi::xml_node& element, tagOfRecord& record);
    bool InsertRecord(const tagOfRecord& record, bool replace);
    bool ModifyRecord(const Matcher& matcher, const Modifier& modifier);
    bool RemoveRecord(const Matcher& matcher);
    bool PopRecord(tagOfRecord& record);
    bool FirstRecord(tagOfRecord& record, const Matcher& matcher = nullptr);
    bool NextRecord(tagOfRecord& record, const Matcher& matcher = nullptr);
    bool SaveRecords();
    static void SetAttribute(pugi::xml_node& element, const char* name, const std::string& text, bool writeEmpty);
    static void SetAttribute(pugi::xml_node& element, const char* name, std::int32_t value);

    const std::string& path() const { return path_; }
    // For fuzzing: the document as if loaded from these bytes.
    void LoadFromBuffer(const void* data, std::size_t size);

  private:
    bool loadedOk() const { return loaded_ == 1; }
    bool walkFrom(pugi::xml_node start, tagOfRecord& record, const Matcher& matcher);

    std::unique_ptr<XmlRecordDocument> doc_;
    std::string path_;
    int loaded_ = -1;  // -1 not loaded, 0 failed, 1 loaded
    std::unique_ptr<pugi::xml_node> cursor_;
};

}  // namespace Velmora::VDeviceMgr::VUpdater::Records

namespace demalu::SilentUpdates {
// Updates the record of the request's package after an installation phase.
void LogResult(const IDemaluRequest& request, InstallResult result, std::uint32_t exitCode);
void LogResult(const IDemaluRequest& request, int downloaderResult, DownloadResult result);
}  // namespace demalu::SilentUpdates
