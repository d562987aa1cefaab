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

namespace vaclient {

using nlohmann::json;

namespace {

constexpr int kUploadsDisabled = 42;
constexpr int kCannotOpen = 43;
constexpr int kRenameFailed = 57;
// A completed transfer whose answer is not a 2xx status: not delivered.
constexpr int kNotAccepted = 22;
constexpr double PROCESSLEFTOVERSECONDS = 90;

std::string drawUploadName(const std::string& base) {
    return base + std::to_string(std::rand() % 10000) + ".current";
}

// The upload id the last lines of an open file carry.
std::optional<std::string> getIdFrom(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    off_t from = st.st_size > 500 ? st.st_size - 500 : 0;
    char buf[500];
    ssize_t n = ::pread(fd, buf, sizeof buf, from);
    if (n <= 0) return std::nullopt;
    std::string tail(buf, static_cast<std::size_t>(n));
    static const std::string marker = "upload\":\"";
    auto pos = tail.find(marker);
    if (pos == std::string::npos || pos + marker.size() + 36 > tail.size()) return std::nullopt;
    return tail.substr(pos + marker.size(), 36);
}

// Upload files in the folder beside the event file (names matching the event file's name, anything,
// ".current"), sorted as a pattern expansion would list them.
std::vector<std::string> uploadFiles(int folder, const std::string& base) {
    std::vector<std::string> out;
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!d) {
        if (listed >= 0) ::close(listed);
        return out;
    }
    static const std::string suffix = ".current";
    while (struct dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.size() >= base.size() + suffix.size() && name.compare(0, base.size(), base) == 0 &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(name);
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// Gives the file `from` of the folder a new upload name, never over a file that has it already.
int takeUploadName(int folder, const std::string& from, const std::string& to, int& err) {
    struct stat exists {};
    if (::fstatat(folder, to.c_str(), &exists, AT_SYMLINK_NOFOLLOW) == 0) {
        err = EEXIST;
        return -1;
    }
    const int renamed = ::renameat(folder, from.c_str(), folder, to.c_str());
    err = errno;
    return renamed;
}

// Removes the name `name` of the folder when it is still the open file fd.
void removeIfStill(int folder, const std::string& name, int fd) {
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) == 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        ::unlinkat(folder, name.c_str(), 0);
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
    unsigned long size =
        ::lstat(agent_.filename.c_str(), &st) == 0 ? static_cast<unsigned long>(st.st_size) : 0;
    dbg::debugstreamline("file size is %lul errno %d", size, errno);
    checkSetLastUpload([](const std::string&) { return utctime(); });
    dbg::debugline("!!! UPLOAD forced !!!!");
    return uploadNow();
}

int Upload::uploadNow() {
    json header = CollectSystemData();
    return MultipartUpload(header, agent_.filename);
}

// Every file of an upload is opened once in the agent's own folder, without following a link, and
// sent only when it is a regular file of the user's alone that no other account could have written:
// anything else there is kept aside with a line, never sent, renamed through or touched. Names are
// changed and removed within that folder only.
int Upload::MultipartUpload(json header, const std::string& path) {
    addParameterData(header);
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return kCannotOpen;
    const std::string folderPath = path.substr(0, slash);
    const std::string base = path.substr(slash + 1);
    const std::string errorName = base + ".send";
    const auto folder = openOwnFolder(folderPath);
    if (!folder.valid()) return kCannotOpen;
    const auto openUploadFile = [&](const std::string& name, int flags) {
        return platform::raised::UniqueFd(openOwnFileAt(folder.get(), folderPath, name, flags));
    };
    int result = 0;

    auto sendOne = [&](const std::string& name, int fd) {
        if (auto id = getIdFrom(fd)) header["uploadid"] = *id;
        ::futimens(fd, nullptr);
        return sendOpenFile(compactJson(header), folder.get(), folderPath + "/" + name, fd);
    };
    auto finish = [&](int r) {
        if (r != 0 && OSXData::GetDiskFree(path) <= 1) ::unlinkat(folder.get(), errorName.c_str(), 0);
        return r;
    };

    // The event file: taken over under its lock, so that no writer appends to it once it
    // carries its upload name.
    const auto events = openUploadFile(base, O_RDWR);
    if (!events.valid()) {
        dbg::debugline("no event file present");
    } else {
        ::futimens(events.get(), nullptr);
        ::flock(events.get(), LOCK_EX);
        struct stat st {};
        ::fstat(events.get(), &st);
        std::string uploadName;
        int rename = 0;
        int err = 0;
        bool taken = false;
        if (st.st_size == 0) {
            dbg::debugline("events file is zero");
            removeIfStill(folder.get(), base, events.get());
        } else {
            uploadName = drawUploadName(base);
            rename = takeUploadName(folder.get(), base, uploadName, err);
            taken = true;
        }
        ::flock(events.get(), LOCK_UN);
        if (taken) {
            try {
                newUploadid();
            } catch (const std::exception& e) {
                dbg::debugstreamline("new upload id failed: %s", e.what());
            }
            const std::string uploadPath = folderPath + "/" + uploadName;
            dbg::rawline("curl file created by rename " + uploadPath + " returned " + std::to_string(rename) +
                         "," + std::to_string(rename ? err : 0));
            if (rename != 0) return finish(kRenameFailed);
            result = sendOne(uploadName, events.get());
            dbg::rawline("sent normal curl file " + uploadPath + " returned " + std::to_string(result));
            if (result != 0) return finish(result);
        }
    }

    // A pending upload under the error file's name.
    struct stat es {};
    if (::fstatat(folder.get(), errorName.c_str(), &es, AT_SYMLINK_NOFOLLOW) == 0) {
        dbg::rawline("error file exists already " + folderPath + "/" + errorName);
        const auto pending = openUploadFile(errorName, O_RDONLY);
        if (!pending.valid()) {
            // Kept aside (nothing left to send) or a folder in its place.
            result = errno == ENOENT ? 0 : kCannotOpen;
        } else if (::fstat(pending.get(), &es) == 0 && es.st_size > 0) {
            const std::string name = drawUploadName(base);
            int err = 0;
            const int rename = takeUploadName(folder.get(), errorName, name, err);
            dbg::rawline("curl file created by rename error file " + folderPath + "/" + name + " " +
                         std::to_string(rename) + " " + std::to_string(rename ? err : 0));
            result = rename == 0 ? sendOne(name, pending.get()) : kRenameFailed;
        } else {
            removeIfStill(folder.get(), errorName, pending.get());
            result = 0;
        }
        dbg::rawline("resend result " + std::to_string(result));
        if (result != 0) return finish(result);
    }

    // Stranded upload files of earlier runs; the list is read again after every file sent.
    std::set<std::string> young;
    for (;;) {
        std::string next;
        for (const std::string& f : uploadFiles(folder.get(), base))
            if (!young.count(f)) {
                next = f;
                break;
            }
        if (next.empty()) break;
        const auto stranded = openUploadFile(next, O_RDONLY);
        struct stat st {};
        if (!stranded.valid() || ::fstat(stranded.get(), &st) != 0) {
            young.insert(next);
            continue;
        }
        struct timeval now {};
        ::gettimeofday(&now, nullptr);
        double age = static_cast<double>(now.tv_sec - st.st_mtim.tv_sec) +
                     (static_cast<double>(now.tv_usec) * 1e3 - static_cast<double>(st.st_mtim.tv_nsec)) / 1e9;
        if (age < PROCESSLEFTOVERSECONDS) {
            dbg::rawline("found stranded file " + folderPath + "/" + next + " age is " +
                         std::to_string(static_cast<long>(age)) + " out of 90");
            young.insert(next);
            continue;
        }
        result = sendOne(next, stranded.get());
        if (result != 0) return finish(result);
        // A file that was sent but could not be deleted is not sent again in this run.
        young.insert(next);
    }
    return result;
}

int Upload::SendFile(const std::string& headerText, const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return kCannotOpen;
    const std::string folderPath = path.substr(0, slash);
    const auto folder = openOwnFolder(folderPath);
    if (!folder.valid()) return kCannotOpen;
    const platform::raised::UniqueFd fd(
        openOwnFileAt(folder.get(), folderPath, path.substr(slash + 1), O_RDONLY));
    if (!fd.valid()) return kCannotOpen;
    return sendOpenFile(headerText, folder.get(), path, fd.get());
}

int Upload::sendOpenFile(const std::string& headerText, int folder, const std::string& path, int fd) {
    if (agent_.noUpload) return kUploadsDisabled;
    dbg::debugline("send file");
    const int streamed = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (streamed < 0 || ::lseek(streamed, 0, SEEK_SET) != 0) {
        if (streamed >= 0) ::close(streamed);
        return kCannotOpen;
    }
    GzipStream stream(streamed);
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
    removeIfStill(folder, path.substr(path.rfind('/') + 1), fd);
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
