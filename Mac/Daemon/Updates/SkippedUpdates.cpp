#include "Updates/SkippedUpdates.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "Updates/PackageDescriptions.h"
#include "Updates/PathUtils.h"
#include "platform/core/FileUtil.h"

namespace Velmora::VDeviceMgr::VUpdater {

namespace Records::SkippedUpdates {

bool SkippedUpdates::LoadRecords() {
    if (loadStatus_ == 0) return true;
    // There is no file: the document starts afresh at every look and only the set keeps state.
    document_.reset();
    auto declaration = document_.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "utf-8";
    document_.append_child("skipped");
    return false;
}

void SkippedUpdates::PopulateRecordSet() {
    if (loadStatus_ != 0) return;
    for (auto e : document_.child("skipped").children("request"))
        set_.insert(GetRecordSet({e.attribute("name").as_string(), e.attribute("version").as_string(),
                                  e.attribute("extension").as_string()}));
}

std::string SkippedUpdates::GetRecordSet(const tagOfRecord& r) {
    // Lengths first, so that no two different triples give the same key.
    return std::to_string(r.name.size()) + ":" + r.name + std::to_string(r.version.size()) + ":" + r.version +
           std::to_string(r.extension.size()) + ":" + r.extension;
}

bool SkippedUpdates::HasRecord(const tagOfRecord& record) {
    LoadRecords();
    return RecordExists(record);
}

void SkippedUpdates::PushRecord(const tagOfRecord& record) {
    LoadRecords();
    if (RecordExists(record)) return;
    auto e = document_.child("skipped").append_child("request");
    e.append_attribute("name") = record.name.c_str();
    e.append_attribute("version") = record.version.c_str();
    e.append_attribute("extension") = record.extension.c_str();
    set_.insert(GetRecordSet(record));
}

bool SkippedUpdates::PopRecord(tagOfRecord&) {
    LoadRecords();
    return false;
}

bool SkippedUpdates::RemoveRecord(const tagOfRecord&) {
    LoadRecords();
    return false;
}

}  // namespace Records::SkippedUpdates

namespace Records {

PackageHistory::PackageHistory() : PackageHistory(PathUtils::GetUpdatesFolder() + "/PackageHistory.log") {}

PackageHistory::PackageHistory(std::string path) : path_(std::move(path)) {
    open();
    trimToLimit();
}

PackageHistory::~PackageHistory() {
    if (stream_) std::fclose(stream_);
}

void PackageHistory::open() {
    // Through the folder's descriptor, never through a link; the log trims itself, so any size will do.
    const auto slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash);
    const auto folderFd = PathUtils::OpenUpdatesFolder(folder);
    const int fd = folderFd.valid() ? PathUtils::OpenUpdatesRecordForAppending(folderFd.get(), folder,
                                                                               path_.substr(slash + 1))
                                    : -1;
    stream_ = fd < 0 ? nullptr : ::fdopen(fd, "a+");
    if (fd >= 0 && !stream_) ::close(fd);
}

void PackageHistory::trimToLimit() {
    if (!stream_ || std::fseek(stream_, 0, SEEK_END) != 0) return;
    const long size = std::ftell(stream_);
    if (size <= kMaxBytes) return;
    std::string tail(static_cast<std::size_t>(kMaxBytes), '\0');
    std::fseek(stream_, size - kMaxBytes, SEEK_SET);
    tail.resize(std::fread(tail.data(), 1, tail.size(), stream_));
    // Start at a whole entry: past the line the cut fell into, and past an entry's second line
    // (which begins with a blank and a tab) when the cut left its time line behind.
    std::size_t start = tail.find('\n');
    start = start == std::string::npos ? tail.size() : start + 1;
    if (tail.compare(start, 2, " \t") == 0) {
        const auto end = tail.find('\n', start);
        start = end == std::string::npos ? tail.size() : end + 1;
    }
    // The kept entries go to a new file of a name nobody can place beforehand, renamed over the log.
    if (!platform::writeFileAtomically(
            path_, std::vector<std::uint8_t>(tail.begin() + static_cast<long>(start), tail.end())))
        return;
    std::fclose(stream_);
    open();
}

bool PackageHistory::AppendHistory(std::uint32_t, const std::string& text1, const std::string& text2,
                                   const std::string& text3, const std::string& text4, bool automatic,
                                   std::uint16_t action, std::uint16_t result, bool completed) {
    if (!stream_) return false;
    if (result == 0) return true;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char time[64];
    asctime_r(&local, time);
    std::fprintf(stream_, "%s \t%s \t%s \t%s \t%s \t%s \t%s \t%s ", time, text1.c_str(), text2.c_str(), text3.c_str(),
                 text4.c_str(), ConvertAutomaticToString(automatic).c_str(), ConvertActionToString(action).c_str(),
                 ConvertUpdaterResultToString(result).c_str());
    if (completed) std::fputs("\tcompleted", stream_);
    std::fputs("\n", stream_);
    std::fflush(stream_);
    trimToLimit();
    return true;
}

std::string PackageHistory::ConvertAutomaticToString(bool automatic) {
    return automatic ? "AutomaticRequest" : "ManualRequest";
}

std::string PackageHistory::ConvertActionToString(std::uint16_t action) {
    static const char* const kNames[] = {"Nothing ", "DownloadUpdate ", "InstallUpdate ", "DownloadInstallUpdate "};
    const std::string number = "(" + std::to_string(action) + ")";
    return action < 4 ? kNames[action] + number : number;
}

std::string PackageHistory::ConvertUpdaterResultToString(std::uint16_t result) {
    static const char* const kNames[] = {"NoUpdateAvailable ",    "DownloadSuccess ",   "DownloadFailure ",
                                         "InstallSuccess ",       "InstallFailure ",    "DownloadInProgress ",
                                         "InstallInProgress ",    "NoInternetConnection "};
    const std::string number = "(" + std::to_string(result) + ")";
    if (result < 8) return kNames[result] + number;
    if (result == 14) return "InstallRequiresElevation" + number;
    if (result == 15) return "PayloadClearsPendingStatus" + number;
    return number;
}

}  // namespace Records

namespace Adapters {

Records::SkippedUpdates::tagOfRecord CreateSkippedUpdatesRecord(const Package::ISoftwarePackageDescription* package) {
    if (!package) return {};
    return {package->GetProductName(), package->GetProductVersion(), package->GetProductExtension()};
}

Records::SkippedUpdates::tagOfRecord CreateSkippedUpdatesRecord(const Records::PendingUpdates::tagOfRecord& record) {
    return {record.name, record.version, record.extension};
}

}  // namespace Adapters

}  // namespace Velmora::VDeviceMgr::VUpdater
