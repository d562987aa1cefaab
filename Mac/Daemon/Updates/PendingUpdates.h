#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "Mac/VornMgrUpdater/XmlRecordStore.h"

namespace Velmora::VDeviceMgr::VUpdater {
namespace Package {
class ISoftwarePackageDescription;
}

namespace Records::PendingUpdates {

// One downloaded package waiting to be installed. Its key: name, extension, version and
// packageIdentifier.
struct tagOfRecord {
    std::string name;
    std::string version;
    std::string extension;
    std::string flavor;
    std::string mp;
    std::string path;
    std::string success;
    std::string cancel;
    std::string failure;
    std::string packageIdentifier;
    std::uint32_t rank = 0;  // all bits set: installed first
    std::int32_t status = 0;  // 0 waiting, 1 installation started, 2 failed or cancelled
    std::int32_t attempt = 0;
    std::uint32_t result = 0;
    bool force = false;

    bool operator==(const tagOfRecord&) const = default;
};

// "PendingUpdates.xml" in the updates folder: a "pending" root with one "request" element per
// record. Every change is saved at once; a missing or damaged file reads as no records until a
// load succeeds, after which the document in memory is the truth. A file of more than kMaxRecords
// records is no file this program wrote: it is kept aside ("PendingUpdates.xml.toomany") with a log
// line, and the records start empty.
class PendingUpdates : public XmlRecordStore<PendingUpdates, tagOfRecord> {
  public:
    static constexpr std::size_t kMaxRecords = 1024;

    PendingUpdates();
    explicit PendingUpdates(std::string path);
    virtual ~PendingUpdates() = default;

    static std::string DefaultPath();
    const std::string& path() const { return path_; }

    bool LoadRecords();
    bool SaveRecords();
    bool ReadRecord(const pugi::xml_node& element, tagOfRecord& record) const;
    bool InsertRecord(const tagOfRecord& record, bool overwrite);
    // FindRecord, ModifyRecord, RemoveRecord, PopRecord, FirstRecord and NextRecord: XmlRecordStore.

    // In one walk and one save: every record the matcher accepts, changed by the modifier, is written
    // back as InsertRecord(record, overwrite = true) would write it, one after another. A change of
    // the record's key is not written. Answers how many were written; the file is saved only when
    // there was one.
    std::size_t ModifyEach(const Matcher& matcher, const Modifier& modifier);
    // Removes every record, in one save, and hands them out in file order; false when the load
    // failed or the save did (the records are then gone from memory only).
    bool PopAll(std::vector<tagOfRecord>& records);
    // How many times this object wrote the file.
    std::uint64_t saves() const { return saves_; }

  private:
    friend XmlRecordStore;
    bool recordsLoaded() { return LoadRecords(); }
    // The folder and the name of the record's file.
    std::pair<std::string, std::string> placeOfFile() const;
    static void writeRecord(pugi::xml_node& element, const tagOfRecord& record);

    std::uint64_t saves_ = 0;
    std::int32_t loadStatus_ = 1;
    std::string path_;
};

}  // namespace Records::PendingUpdates

namespace Adapters {
Records::PendingUpdates::tagOfRecord CreatePendingUpdatesRecord(
    const Package::ISoftwarePackageDescription* package,
    const std::function<void(Records::PendingUpdates::tagOfRecord&)>& customiser = {});
}  // namespace Adapters

}  // namespace Velmora::VDeviceMgr::VUpdater
