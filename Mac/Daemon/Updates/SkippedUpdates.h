#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include <pugixml.hpp>

#include "Updates/PendingUpdates.h"

namespace Velmora::VDeviceMgr::VUpdater {

namespace Records::SkippedUpdates {

struct tagOfRecord {
    std::string name;
    std::string version;
    std::string extension;
};

// The packages the user chose not to install, for the life of the manager (never stored).
class SkippedUpdates {
  public:
    virtual ~SkippedUpdates() = default;
    bool LoadRecords();
    void PopulateRecordSet();
    bool SaveRecords() { return false; }
    static std::string GetRecordSet(const tagOfRecord& record);
    bool RecordExists(const tagOfRecord& record) const { return set_.count(GetRecordSet(record)) != 0; }
    bool HasRecord(const tagOfRecord& record);
    void PushRecord(const tagOfRecord& record);
    bool PopRecord(tagOfRecord& record);
    bool RemoveRecord(const tagOfRecord& record);

  private:
    std::set<std::string> set_;
    pugi::xml_document document_;
    std::int32_t loadStatus_ = 1;
};

}  // namespace Records::SkippedUpdates

namespace Records {

// "PackageHistory.log": two lines per processed result of the updater tool (the time, then the
// fields). The file keeps its last kMaxBytes: beyond that, the oldest entries are dropped whole.
class PackageHistory {
  public:
    static constexpr long kMaxBytes = 1024 * 1024;

    PackageHistory();
    explicit PackageHistory(std::string path);
    virtual ~PackageHistory();
    PackageHistory(const PackageHistory&) = delete;
    PackageHistory& operator=(const PackageHistory&) = delete;

    bool AppendHistory(std::uint32_t contextId, const std::string& text1, const std::string& text2,
                       const std::string& text3, const std::string& text4, bool automatic, std::uint16_t action,
                       std::uint16_t result, bool completed);
    static std::string ConvertAutomaticToString(bool automatic);
    static std::string ConvertActionToString(std::uint16_t action);
    static std::string ConvertUpdaterResultToString(std::uint16_t result);
    const std::string& path() const { return path_; }

  private:
    void open();
    void trimToLimit();

    std::string path_;
    std::FILE* stream_ = nullptr;
};

}  // namespace Records

namespace Adapters {
Records::SkippedUpdates::tagOfRecord CreateSkippedUpdatesRecord(const Package::ISoftwarePackageDescription* package);
Records::SkippedUpdates::tagOfRecord CreateSkippedUpdatesRecord(const Records::PendingUpdates::tagOfRecord& record);
}  // namespace Adapters

}  // namespace Velmora::VDeviceMgr::VUpdater
