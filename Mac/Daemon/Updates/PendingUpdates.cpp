#include "Updates/PendingUpdates.h"

#include <cerrno>
#include <sstream>

#include "Mac/VornMgrUpdater/XmlNesting.h"
#include "Updates/PackageDescriptions.h"
#include "Updates/PathUtils.h"

namespace Velmora::VDeviceMgr::VUpdater {

namespace Records::PendingUpdates {

PendingUpdates::PendingUpdates() : PendingUpdates(DefaultPath()) {}
PendingUpdates::PendingUpdates(std::string path) : path_(std::move(path)) {}

std::string PendingUpdates::DefaultPath() { return PathUtils::GetUpdatesFolder() + "/PendingUpdates.xml"; }

void PendingUpdates::startAfresh() {
    document_.reset();
    auto declaration = document_.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "utf-8";
    document_.append_child("pending");
    cursor_ = pugi::xml_node();
}

bool PendingUpdates::LoadRecords() {
    if (loadStatus_ == 0) return true;
    // Read through the folder's descriptor: a link, pipe or folder in the record's place is not
    // read (it is replaced by the next save), then parsed.
    pugi::xml_parse_status status = pugi::status_file_not_found;
    const auto [folder, name] = placeOfFile();
    if (const auto fd = PathUtils::OpenUpdatesFolder(folder); !fd.valid())
        status = pugi::status_io_error;
    else if (std::string text; PathUtils::ReadUpdatesRecord(fd.get(), folder, name, text))
        status = document_.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_declaration).status;
    else if (errno != ENOENT)
        status = pugi::status_io_error;
    // Nested deeper than any record file: damaged, as one that does not parse.
    if (status == pugi::status_ok && !nestsWithin(document_, kDeepestRecordLevel))
        status = pugi::status_bad_start_element;
    if (status != pugi::status_ok || !document_.child("pending")) startAfresh();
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
    std::ostringstream text;
    document_.save(text, "    ", pugi::format_indent);
    const auto [folder, name] = placeOfFile();
    const auto fd = PathUtils::OpenUpdatesFolder(folder);
    if (!fd.valid() || !PathUtils::WriteUpdatesRecord(fd.get(), folder, name, text.str())) return false;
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

pugi::xml_node PendingUpdates::FindRecord(const Matcher& matcher) {
    LoadRecords();
    if (loadStatus_ != 0) return {};
    for (auto e : document_.child("pending").children("request")) {
        tagOfRecord r;
        ReadRecord(e, r);
        if (!matcher || matcher(r)) return e;
    }
    return {};
}

void PendingUpdates::writeAttribute(pugi::xml_node& element, const char* name, const std::string& value,
                                    bool skipEmpty) {
    if (skipEmpty && value.empty()) return;
    auto a = element.attribute(name);
    if (!a) a = element.append_attribute(name);
    a.set_value(value.c_str());
}

bool PendingUpdates::InsertRecord(const tagOfRecord& record, bool overwrite) {
    LoadRecords();
    auto element = FindRecord([&](const tagOfRecord& r) {
        return r.name == record.name && r.extension == record.extension && r.version == record.version &&
               r.packageIdentifier == record.packageIdentifier;
    });
    if (element && !overwrite) return false;
    if (!element) {
        // A file that never loaded still has the fresh document made for it.
        if (auto root = document_.child("pending")) element = root.append_child("request");
    }
    if (element) {
        writeAttribute(element, "name", record.name, false);
        writeAttribute(element, "version", record.version, false);
        writeAttribute(element, "extension", record.extension, false);
        writeAttribute(element, "flavor", record.flavor, false);
        writeAttribute(element, "mp", record.mp, false);
        writeAttribute(element, "result", std::to_string(record.result), false);
        writeAttribute(element, "rank", std::to_string(static_cast<std::int32_t>(record.rank)), false);
        writeAttribute(element, "status", std::to_string(record.status), false);
        writeAttribute(element, "attempt", std::to_string(record.attempt), false);
        writeAttribute(element, "path", record.path, true);
        writeAttribute(element, "success", record.success, true);
        writeAttribute(element, "cancel", record.cancel, true);
        writeAttribute(element, "failure", record.failure, true);
        writeAttribute(element, "force", record.force ? "1" : "0", false);
        writeAttribute(element, "packageIdentifier", record.packageIdentifier, false);
    }
    return SaveRecords();
}

bool PendingUpdates::ModifyRecord(const Matcher& matcher, const Modifier& modifier) {
    auto element = FindRecord(matcher);
    if (!element || !modifier) return false;
    tagOfRecord r;
    ReadRecord(element, r);
    modifier(r);
    if (!InsertRecord(r, true)) return false;
    return SaveRecords();
}

bool PendingUpdates::RemoveRecord(const Matcher& matcher) {
    auto element = FindRecord(matcher);
    if (!element) return false;
    if (cursor_ == element) cursor_ = pugi::xml_node();
    if (!element.parent().remove_child(element)) return false;
    return SaveRecords();
}

bool PendingUpdates::PopRecord(tagOfRecord& record) {
    LoadRecords();
    if (loadStatus_ != 0) return false;
    auto root = document_.child("pending");
    auto first = root.child("request");
    if (!first) return false;
    ReadRecord(first, record);
    if (cursor_ == first) cursor_ = pugi::xml_node();
    root.remove_child(first);
    return SaveRecords();
}

bool PendingUpdates::FirstRecord(tagOfRecord& record, const Matcher& filter) {
    if (!cursor_) {
        LoadRecords();
        if (loadStatus_ == 0) cursor_ = document_.child("pending").child("request");
    } else {
        // Every walk begins at the first element.
        cursor_ = document_.child("pending").child("request");
    }
    if (!cursor_) return false;
    ReadRecord(cursor_, record);
    if (!filter || filter(record)) return true;
    return NextRecord(record, filter);
}

bool PendingUpdates::NextRecord(tagOfRecord& record, const Matcher& filter) {
    if (!cursor_) return false;
    for (cursor_ = cursor_.next_sibling("request"); cursor_; cursor_ = cursor_.next_sibling("request")) {
        ReadRecord(cursor_, record);
        if (!filter || filter(record)) return true;
    }
    return false;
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
