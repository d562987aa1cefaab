#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Mac/VornMgrUpdater/Results.h"
#include "Mac/VornMgrUpdater/XmlRecordStore.h"

namespace demalu {
class IDemaluRequest;
}

namespace Velmora::VDeviceMgr::VUpdater::Records {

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
class SilentUpdates : public XmlRecordStore<SilentUpdates, tagOfRecord> {
  public:
    static constexpr const char* kFileName = "SilentUpdates.xml";

    explicit SilentUpdates(const std::string& folder);
    virtual ~SilentUpdates();

    void LoadRecords();
    static bool ReadRecord(const pugi::xml_node& element, tagOfRecord& record);
    bool InsertRecord(const tagOfRecord& record, bool replace);
    // FindRecord, ModifyRecord, RemoveRecord, PopRecord, FirstRecord and NextRecord: XmlRecordStore.
    bool SaveRecords();
    static void SetAttribute(pugi::xml_node& element, const char* name, const std::string& text, bool writeEmpty);
    static void SetAttribute(pugi::xml_node& element, const char* name, std::int32_t value);

    const std::string& path() const { return path_; }
    // For fuzzing: the document as if loaded from these bytes.
    void LoadFromBuffer(const void* data, std::size_t size);

  private:
    friend XmlRecordStore;
    bool recordsLoaded() {
        LoadRecords();
        return loaded_ == 1;
    }

    std::string path_;
    int loaded_ = -1;  // -1 not loaded, 0 failed, 1 loaded
};

}  // namespace Velmora::VDeviceMgr::VUpdater::Records

namespace demalu::SilentUpdates {
// Updates the record of the request's package after an installation phase.
void LogResult(const IDemaluRequest& request, InstallResult result, std::uint32_t exitCode);
void LogResult(const IDemaluRequest& request, int downloaderResult, DownloadResult result);
}  // namespace demalu::SilentUpdates
