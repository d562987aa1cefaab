// Uploads of the event file, phone-home and campaign requests.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "Mac/Daemon/Utils/MD5.h"
#include "agent/Agent.h"
#include "agent/DebugLog.h"
#include "agent/Events.h"
#include "agent/GzipStream.h"
#include "agent/OSXData.h"
#include "agent/Registry.h"
#include "agent/TimeText.h"
#include "agent/Transfer.h"
#include "agent/Upload.h"
#include "platform/core/FileUtil.h"

namespace vaclient {

using nlohmann::json;

namespace {

constexpr int kUploadsDisabled = 42;
constexpr int kCannotOpen = 43;
constexpr int kRenameFailed = 57;
// A completed transfer whose answer is not a 2xx status: not delivered.
constexpr int kNotAccepted = 22;
constexpr double PROCESSLEFTOVERSECONDS = 90;

void touch(const std::string& path) { ::utimes(path.c_str(), nullptr); }

std::string drawUploadName(const std::string& path) { return path + std::to_string(std::rand() % 10000) + ".current"; }

// The upload id the last lines of a file carry.
std::optional<std::string> getIdFrom(const std::string& path) {
    int fd = platform::openRegularFile(path, SIZE_MAX);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    ::fstat(fd, &st);
    off_t from = st.st_size > 500 ? st.st_size - 500 : 0;
    char buf[500];
    ssize_t n = ::pread(fd, buf, sizeof buf, from);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    std::string tail(buf, static_cast<std::size_t>(n));
    static const std::string marker = "upload\":\"";
    auto pos = tail.find(marker);
    if (pos == std::string::npos || pos + marker.size() + 36 > tail.size()) return std::nullopt;
    return tail.substr(pos + marker.size(), 36);
}

// Upload files beside the event file (names matching the event file's name, anything, ".current"),
// sorted as a pattern expansion would list them.
std::vector<std::string> uploadFiles(const std::string& path) {
    std::vector<std::string> out;
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    static const std::string suffix = ".current";
    while (struct dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.size() >= base.size() + suffix.size() && name.compare(0, base.size(), base) == 0 &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(dir + "/" + name);
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

void Upload::addParameterData(json& doc) {
    doc["clientid"] = clientid();
    doc["version"] = kSchemaVersion;
    doc["tags"] = getTags();
    doc["vabuild"] = std::to_string(build_number);
    doc["lipid"] = "123";
    doc["ostype"] = "mac";
    OSXData::GetOSVersionOnly(doc);
    doc["app"] = agent_.saveapp();
    Limits l = limits();
    doc["maxlinebuf"] = l.maxLineBuf;
    doc["maxpauseseconds"] = l.maxPauseSeconds;
    doc["maxlastuploadseconds"] = l.maxLastUploadSeconds;
    doc["minuploadsize"] = l.minUploadSize;
    doc["timeoutshutdownseconds"] = l.timeoutShutdownSeconds;
    doc["phonehomeseconds"] = l.phoneHomeSeconds;
    doc["auth"] = md5(uploadid() + clientid() + agent_.config().salt);
}

int Upload::checkAndUpload(bool /*force*/) {
    raiseShortUploadInterval();
    struct stat st {};
    unsigned long size = ::stat(agent_.filename.c_str(), &st) == 0 ? static_cast<unsigned long>(st.st_size) : 0;
    dbg::debugstreamline("file size is %lul errno %d", size, errno);
    checkSetLastUpload([](const std::string&) { return utctime(); });
    dbg::debugline("!!! UPLOAD forced !!!!");
    return uploadNow();
}

int Upload::uploadNow() {
    json header = CollectSystemData();
    return MultipartUpload(header, agent_.filename);
}

int Upload::MultipartUpload(json header, const std::string& path) {
    addParameterData(header);
    const std::string errorFile = path + ".send";
    int result = 0;

    auto sendOne = [&](const std::string& file) {
        if (auto id = getIdFrom(file)) header["uploadid"] = *id;
        touch(file);
        return SendFile(compactJson(header), file);
    };
    auto finish = [&](int r) {
        if (r != 0 && OSXData::GetDiskFree(path) <= 1) ::unlink(errorFile.c_str());
        return r;
    };

    // The event file: taken over under its lock, so that no writer appends to it once it
    // carries its upload name.
    touch(path);
    int fd = platform::openRegularFile(path, SIZE_MAX, O_RDWR);
    if (fd < 0) {
        dbg::debugline("no event file present");
    } else {
        ::flock(fd, LOCK_EX);
        struct stat st {};
        ::fstat(fd, &st);
        std::string uploadName;
        int rename = 0;
        int err = 0;
        bool taken = false;
        if (st.st_size == 0) {
            dbg::debugline("events file is zero");
            ::unlink(path.c_str());
        } else {
            uploadName = drawUploadName(path);
            struct stat exists {};
            if (::stat(uploadName.c_str(), &exists) == 0) {
                rename = -1;
                err = EEXIST;
            } else {
                rename = ::rename(path.c_str(), uploadName.c_str());
                err = errno;
            }
            taken = true;
        }
        ::flock(fd, LOCK_UN);
        ::close(fd);
        if (taken) {
            try {
                newUploadid();
            } catch (const std::exception& e) {
                dbg::debugstreamline("new upload id failed: %s", e.what());
            }
            dbg::rawline("curl file created by rename " + uploadName + " returned " + std::to_string(rename) + "," +
                         std::to_string(rename ? err : 0));
            if (rename != 0) return finish(kRenameFailed);
            result = sendOne(uploadName);
            dbg::rawline("sent normal curl file " + uploadName + " returned " + std::to_string(result));
            if (result != 0) return finish(result);
        }
    }

    // A pending upload under the error file's name.
    struct stat es {};
    if (::stat(errorFile.c_str(), &es) == 0) {
        dbg::rawline("error file exists already " + errorFile);
        if (es.st_size > 0) {
            const std::string name = drawUploadName(path);
            int rename = ::rename(errorFile.c_str(), name.c_str());
            int err = errno;
            dbg::rawline("curl file created by rename error file " + name + " " + std::to_string(rename) + " " +
                         std::to_string(rename ? err : 0));
            result = rename == 0 ? sendOne(name) : kRenameFailed;
        } else {
            ::unlink(errorFile.c_str());
            result = 0;
        }
        dbg::rawline("resend result " + std::to_string(result));
        if (result != 0) return finish(result);
    }

    // Stranded upload files of earlier runs; the list is read again after every file sent.
    std::set<std::string> young;
    for (;;) {
        std::string next;
        for (const std::string& f : uploadFiles(path))
            if (!young.count(f)) {
                next = f;
                break;
            }
        if (next.empty()) break;
        struct stat st {};
        if (::stat(next.c_str(), &st) != 0) {
            young.insert(next);
            continue;
        }
        struct timeval now {};
        ::gettimeofday(&now, nullptr);
        double age = static_cast<double>(now.tv_sec - st.st_mtim.tv_sec) +
                     (static_cast<double>(now.tv_usec) * 1e3 - static_cast<double>(st.st_mtim.tv_nsec)) / 1e9;
        if (age < PROCESSLEFTOVERSECONDS) {
            dbg::rawline("found stranded file " + next + " age is " + std::to_string(static_cast<long>(age)) +
                         " out of 90");
            young.insert(next);
            continue;
        }
        result = sendOne(next);
        if (result != 0) return finish(result);
        // A file that was sent but could not be deleted is not sent again in this run.
        young.insert(next);
    }
    return result;
}

int Upload::SendFile(const std::string& headerText, const std::string& path) {
    if (agent_.noUpload) return kUploadsDisabled;
    dbg::debugline("send file");
    int fd = platform::openRegularFile(path, SIZE_MAX);
    if (fd < 0) return kCannotOpen;
    GzipStream stream(fd);
    dbg::debugline("curl easy perform");
    HttpResult r = postEventForm(agent_.config(), agent_.config().serverBase + "/events", stream, headerText);
    if (r.code != 0) {
        dbg::debugline("curl fail");
        dbg::debugstreamline("curl_easy_perform() failed: %s", r.error.c_str());
        return r.code;
    }
    processReply(r.body, true);
    if (r.status < 200 || r.status > 299) {
        dbg::debugstreamline("upload not accepted: status %ld", r.status);
        return kNotAccepted;
    }
    dbg::debugline("curl success");
    dbg::rawline("upload complete, delete " + path);
    ::unlink(path.c_str());
    return 0;
}

json Upload::PhoneHome(bool campaign, const std::string& extra) {
    try {
        json params = json::object();
        addParameterData(params);
        std::string query;
        for (auto& [name, value] : params.items()) {
            std::string text = jsonval(value);
            if (text.empty()) continue;
            if (!query.empty()) query += '&';
            query += percentEncode(name) + "=" + percentEncode(text);
        }
        if (!extra.empty()) {
            std::string more;
            std::size_t start = 0;
            while (start <= extra.size()) {
                auto end = extra.find(' ', start);
                std::string piece = extra.substr(start, end == std::string::npos ? std::string::npos : end - start);
                if (!more.empty() || start > 0) more += '&';
                auto eq = piece.find('=');
                more += eq == std::string::npos ? percentEncode(piece)
                                                : percentEncode(piece.substr(0, eq)) + "=" +
                                                      percentEncode(piece.substr(eq + 1));
                if (end == std::string::npos) break;
                start = end + 1;
            }
            query += "&" + more;
        }
        const std::string url =
            agent_.config().serverBase + (campaign ? "/campaign?" : "/phonehome?") + query;
        HttpResult r = httpGet(agent_.config(), url);
        if (r.code == 0) {
            dbg::debugline("curl success");
            processReply(r.body, false);
            if (campaign) {
                json reply;
                try {
                    reply = parseJson(r.body);
                } catch (const std::exception&) {
                    return nullptr;
                }
                if (reply.is_object() && reply.contains("campaign")) return reply["campaign"];
                return nullptr;
            }
        } else {
            dbg::debugline("curl fail");
            dbg::debugstreamline("curl_easy_perform() failed: %s", r.error.c_str());
        }
        return json{{"error", r.code}};
    } catch (const std::exception& e) {
        dbg::debugstreamline("exception in SendFile %s", e.what());
        return json{{"error", -1}};
    }
}

}  // namespace vaclient
