#include "Updates/PendingUpdates.h"

#include <cerrno>
#include <map>
#include <tuple>

#include "Updates/PackageDescriptions.h"
#include "Updates/PathUtils.h"
#include "platform/core/Log.h"

namespace Velmora::VDeviceMgr::VUpdater {

namespace Records::PendingUpdates {

PendingUpdates::PendingUpdates() : PendingUpdates(DefaultPath()) {}
PendingUpdates::PendingUpdates(std::string path) : XmlRecordStore("pending"), path_(std::move(path)) {}

std::string PendingUpdates::DefaultPath() { return PathUtils::GetUpdatesFolder() + "/PendingUpdates.xml"; }

bool PendingUpdates::LoadRecords() {
    if (loadStatus_ == 0) return true;
    // Read through the folder's descriptor: a link, pipe or folder in the record's place is not
    // read (it is replaced by the next save), then parsed.
    pugi::xml_parse_status status = pugi::status_file_not_found;
    const auto [folder, name] = placeOfFile();
    const auto fd = PathUtils::OpenUpdatesFolder(folder);
    if (!fd.valid())
        status = pugi::status_io_error;
    else if (std::string text; PathUtils::ReadUpdatesRecord(fd.get(), folder, name, text))
        status = document_.load(text.data(), text.size());
    else if (errno != ENOENT)
        status = pugi::status_io_error;
    if (status != pugi::status_ok) document_.startAfresh();
    cursor_ = pugi::xml_node();
    // Far more records than downloads ever leave: no file of ours. Every pass over the records
    // would cost its length, so it is kept aside for a look and the records start empty.
    if (status == pugi::status_ok && document_.recordCount() > kMaxRecords) {
        const std::string aside = PathUtils::KeepUpdatesRecordAside(fd.get(), name, ".toomany");
        if (aside.empty()) {
            platform::logf(platform::LogLevel::Error,
                           "update: %s/%s holds more than %zu records and cannot be moved aside",
                           folder.c_str(), name.c_str(), kMaxRecords);
            status = pugi::status_io_error;
        } else {
            platform::logf(platform::LogLevel::Error, "update: %s/%s holds more than %zu records; kept as %s",
                           folder.c_str(), name.c_str(), kMaxRecords, aside.c_str());
        }
        document_.startAfresh();
    }
    loadStatus_ = static_cast<std::int32_t>(status);
    return loadStatus_ == 0;
}

std::pair<std::string, std::string> PendingUpdates::placeOfFile() const {
    const auto slash = path_.rfind('/');
    if (slash == std::string::npos) return {".", path_};
    return {slash == 0 ? "/" : path_.substr(0, slash), path_.substr(slash + 1)};
}

bool PendingUpdates::SaveRecords() {
    // Written beside and renamed over the record: whatever stood in its place is replaced, never
    // written through.
    ++saves_;
    const auto [folder, name] = placeOfFile();
    const auto fd = PathUtils::OpenUpdatesFolder(folder);
    if (!fd.valid() || !PathUtils::WriteUpdatesRecord(fd.get(), folder, name, document_.text())) return false;
    // What was just written is what a load would read: the document in memory stays the truth,
    // also if the file cannot be read or written later.
    loadStatus_ = 0;
    return true;
}

bool PendingUpdates::ReadRecord(const pugi::xml_node& e, tagOfRecord& r) const {
    if (!e) return false;
    r.name = e.attribute("name").as_string();
    r.version = e.attribute("version").as_string();
    r.extension = e.attribute("extension").as_string();
    r.flavor = e.attribute("flavor").as_string();
    r.mp = e.attribute("mp").as_string();
    r.result = static_cast<std::uint32_t>(e.attribute("result").as_int());
    r.rank = static_cast<std::uint32_t>(e.attribute("rank").as_int());
    r.status = e.attribute("status").as_int();
    r.attempt = e.attribute("attempt").as_int();
    r.path = e.attribute("path").as_string();
    r.success = e.attribute("success").as_string();
    r.cancel = e.attribute("cancel").as_string();
    r.failure = e.attribute("failure").as_string();
    r.force = e.attribute("force").as_bool();
    r.packageIdentifier = e.attribute("packageIdentifier").as_string();
    return true;
}

void PendingUpdates::writeRecord(pugi::xml_node& element, const tagOfRecord& record) {
    const auto write = [&element](const char* name, const std::string& value, bool skipEmpty = false) {
        XmlRecordDocument::setAttribute(element, name, value, skipEmpty);
    };
    write("name", record.name);
    write("version", record.version);
    write("extension", record.extension);
    write("flavor", record.flavor);
    write("mp", record.mp);
    write("result", std::to_string(record.result));
    write("rank", std::to_string(static_cast<std::int32_t>(record.rank)));
    write("status", std::to_string(record.status));
    write("attempt", std::to_string(record.attempt));
    write("path", record.path, true);
    write("success", record.success, true);
    write("cancel", record.cancel, true);
    write("failure", record.failure, true);
    write("force", record.force ? "1" : "0");
    write("packageIdentifier", record.packageIdentifier);
}

bool PendingUpdates::InsertRecord(const tagOfRecord& record, bool overwrite) {
    LoadRecords();
    auto element = FindRecord([&](const tagOfRecord& r) {
        return r.name == record.name && r.extension == record.extension && r.version == record.version &&
               r.packageIdentifier == record.packageIdentifier;
    });
    if (element && !overwrite) return false;
    // A file that never loaded still has the fresh document made for it.
    if (!element) element = document_.appendRecord();
    if (element) writeRecord(element, record);
    return SaveRecords();
}

std::size_t PendingUpdates::ModifyEach(const Matcher& matcher, const Modifier& modifier) {
    LoadRecords();
    if (loadStatus_ != 0 || !modifier) return 0;
    // A record goes to the first element of its key, as InsertRecord's search would find it: the
    // first element of each key is remembered as the walk meets it.
    using Key = std::tuple<std::string, std::string, std::string, std::string>;
    std::map<Key, pugi::xml_node> firstOfKey;
    std::size_t written = 0;
    for (auto e = document_.firstRecord(); e; e = XmlRecordDocument::nextRecord(e)) {
        tagOfRecord r;
        ReadRecord(e, r);
        auto first =
            firstOfKey.try_emplace(Key{r.name, r.extension, r.version, r.packageIdentifier}, e).first;
        if (matcher && !matcher(r)) continue;
        modifier(r);
        // A modifier that changes the key would make InsertRecord append: kept out of this walk.
        if (Key{r.name, r.extension, r.version, r.packageIdentifier} != first->first) continue;
        writeRecord(first->second, r);
        ++written;
    }
    if (written > 0) SaveRecords();
    return written;
}

bool PendingUpdates::PopAll(std::vector<tagOfRecord>& records) {
    LoadRecords();
    if (loadStatus_ != 0) return false;
    auto root = document_.root();
    for (auto e = document_.firstRecord(); e; e = document_.firstRecord()) {
        ReadRecord(e, records.emplace_back());
        root.remove_child(e);
    }
    cursor_ = pugi::xml_node();
    return SaveRecords();
}

}  // namespace Records::PendingUpdates

namespace Adapters {

Records::PendingUpdates::tagOfRecord CreatePendingUpdatesRecord(
    const Package::ISoftwarePackageDescription* package,
    const std::function<void(Records::PendingUpdates::tagOfRecord&)>& customiser) {
    Records::PendingUpdates::tagOfRecord r;
    if (package) {
        r.name = package->GetProductName();
        r.version = package->GetProductVersion();
        r.extension = package->GetProductExtension();
        r.path = package->GetTargetDirectory();
        r.success = package->GetSuccessResultCodeSet();
        r.cancel = package->GetCancelResultCodeSet();
        r.failure = package->GetFailureResultCodeSet();
        r.packageIdentifier = package->GetUniquePackageIdentifier();
        r.rank = static_cast<std::uint32_t>(package->GetPackageRank());
        if (customiser) customiser(r);
    }
    return r;
}

}  // namespace Adapters

}  // namespace Velmora::VDeviceMgr::VUpdater
