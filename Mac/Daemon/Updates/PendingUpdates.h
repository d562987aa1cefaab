#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <pugixml.hpp>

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
// load succeeds, after which the document in memory is the truth.
class PendingUpdates {
  public:
    using Matcher = std::function<bool(const tagOfRecord&)>;
    using Modifier = std::function<void(tagOfRecord&)>;

    PendingUpdates();
    explicit PendingUpdates(std::string path);
    virtual ~PendingUpdates() = default;

    static std::string DefaultPath();
    const std::string& path() const { return path_; }

    bool LoadRecords();
    bool SaveRecords();
    bool ReadRecord(const pugi::xml_node& element, tagOfRecord& record) const;
    pugi::xml_node FindRecord(const Matcher& matcher);
    bool InsertRecord(const tagOfRecord& record, bool overwrite);
    bool ModifyRecord(const Matcher& matcher, const Modifier& modifier);
    bool RemoveRecord(const Matcher& matcher);
    // The first record, removed; false when there is none or the file could not be saved (the
    // record is then gone from memory only).
    bool PopRecord(tagOfRecord& record);
    bool FirstRecord(tagOfRecord& record, const Matcher& filter = {});
    bool NextRecord(tagOfRecord& record, const Matcher& filter = {});

  private:
    void startAfresh();
    // The folder and the name of the record's file.
    std::pair<std::string, std::string> placeOfFile() const;
    static void writeAttribute(pugi::xml_node& element, const char* name, const std::string& value, bool skipEmpty);

    pugi::xml_document document_;
    std::int32_t loadStatus_ = 1;
    pugi::xml_node cursor_;
    std::string path_;
};

}  // namespace Records::PendingUpdates

namespace Adapters {
Records::PendingUpdates::tagOfRecord CreatePendingUpdatesRecord(
    const Package::ISoftwarePackageDescription* package,
    const std::function<void(Records::PendingUpdates::tagOfRecord&)>& customiser = {});
}  // namespace Adapters

}  // namespace Velmora::VDeviceMgr::VUpdater
