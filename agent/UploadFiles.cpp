// Uploads of the event file, phone-home and campaign requests.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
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
#include "platform/core/Log.h"

namespace vaclient {

using nlohmann::json;

namespace {

constexpr int kUploadsDisabled = 42;
constexpr int kCannotOpen = 43;
constexpr int kRenameFailed = 57;
// A completed transfer whose answer is not a 2xx status: not delivered.
constexpr int kNotAccepted = 22;
constexpr double PROCESSLEFTOVERSECONDS = 90;

const std::string kUploadSuffix = ".current";
// A file the server was reached for and did not take, in a run where it took another file, is
// counted in its name ("~1", "~2" before ".current"); at this many such runs it is given up on: kept
// aside as "<name>.refused" with a line, never sent again.
constexpr int kRefusedRunsBound = 3;
static_assert(kRefusedRunsBound <= 9, "a count is one digit in a name");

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
    const std::string& suffix = kUploadSuffix;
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

// Whether the name `name` of the folder is still the file of `held`.
bool stillNames(int folder, const std::string& name, const struct stat& held) {
    struct stat named {};
    return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// Removes the name `name` of the folder when it is still the open file fd.
void removeIfStill(int folder, const std::string& name, int fd) {
    struct stat held {};
    if (::fstat(fd, &held) == 0 && stillNames(folder, name, held)) ::unlinkat(folder, name.c_str(), 0);
}

// Appends the bytes [from, to) of the file `in` to the file `out`, adding them to the CRC-32 `crc`.
bool copyRange(int in, off_t from, off_t to, int out, unsigned long& crc) {
    char buf[65536];
    while (from < to) {
        const ssize_t n =
            ::pread(in, buf, static_cast<std::size_t>(std::min<off_t>(to - from, sizeof buf)), from);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buf), static_cast<uInt>(n));
        from += n;
    }
    return true;
}

// Whether the file `fd` still begins with the `length` bytes whose CRC-32 is `crc`.
bool beginsWith(int fd, off_t length, unsigned long crc) {
    char buf[65536];
    unsigned long now = 0;
    for (off_t at = 0; at < length;) {
        const ssize_t n =
            ::pread(fd, buf, static_cast<std::size_t>(std::min<off_t>(length - at, sizeof buf)), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        now = crc32(now, reinterpret_cast<const Bytef*>(buf), static_cast<uInt>(n));
        at += n;
    }
    return now == crc;
}

// Removes the name of a file that was sent while it still holds the open file fd, whose first `sent`
// bytes (CRC-32 `sentCrc`) went. What a writer wrote after they were read goes first into a new upload
// file (drawn by `newName`, young, so it waits for the next run), and once more after the name is gone,
// for what came in meanwhile: what lies past the bytes kept, or the whole file when it no longer begins
// with them (a writer truncated it and wrote anew). A writer that opens the name anew afterwards starts a
// file that stays; one that keeps its descriptor writes into a file no name holds. When that part cannot
// be kept, the file stays whole (sent again later) rather than losing it.
void removeSent(int folder, const std::string& folderPath, const std::string& name, int fd, off_t sent,
                unsigned long sentCrc, const std::function<std::string()>& newName) {
    platform::raised::UniqueFd rest;
    std::string restName;
    off_t kept = sent;
    unsigned long keptCrc = sentCrc;
    for (bool removed = false;; removed = true) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return;
        if (st.st_size < kept || !beginsWith(fd, kept, keptCrc)) {
            kept = 0;
            keptCrc = 0;
        }
        if (st.st_size > kept) {
            for (int draw = 0; draw < 8 && !rest.valid(); ++draw) {
                restName = newName();
                rest = platform::raised::UniqueFd(::openat(
                    folder, restName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
                if (!rest.valid() && errno != EEXIST) break;
            }
            if (!rest.valid() || !copyRange(fd, kept, st.st_size, rest.get(), keptCrc)) {
                const int error = errno;
                if (!removed && rest.valid()) ::unlinkat(folder, restName.c_str(), 0);
                platform::logf(
                    platform::LogLevel::Warning, "vaclient: lines written to %s/%s while it was sent %s (%s)",
                    folderPath.c_str(), name.c_str(),
                    removed ? "were lost as it was removed" : "cannot be kept apart: it stays whole",
                    std::strerror(error));
                return;
            }
            kept = st.st_size;
        }
        if (removed) return;
        removeIfStill(folder, name, fd);
    }
}

// Counts one more run in which the server was reached for the file `name` (still the file `file`)
// and took another one but not it; at the bound the file is kept aside, with a line. Only a count this
// agent writes ("~1" up to the bound) is read from a name; anything else is part of it. A name that
// cannot take its count or mark (too long, or the counted name taken) gives way to a short one drawn
// by `newStem` ("<event file><number>").
void countRefusal(int folder, const std::string& folderPath, const std::string& name, const struct stat& file,
                  const std::function<std::string()>& newStem) {
    if (name.size() <= kUploadSuffix.size() || !stillNames(folder, name, file)) return;
    std::string stem = name.substr(0, name.size() - kUploadSuffix.size());
    int runs = 1;
    if (const auto mark = stem.rfind('~'); mark != std::string::npos && mark + 2 == stem.size() &&
                                           stem[mark + 1] >= '1' &&
                                           stem[mark + 1] < '0' + kRefusedRunsBound) {
        runs += stem[mark + 1] - '0';
        stem.resize(mark);
    }
    int err = 0;
    const auto rename = [&](const std::string& from, const std::string& wanted, const std::string& ending) {
        if (!wanted.empty() && takeUploadName(folder, from, wanted, err) == 0) return wanted;
        // A name gone meanwhile (another run took the file) is no name to count in.
        for (int draw = 0; draw < 8 && err != ENOENT; ++draw)
            if (const std::string other = newStem() + ending; takeUploadName(folder, from, other, err) == 0)
                return other;
        return std::string();
    };
    if (runs < kRefusedRunsBound) {
        const std::string ending = "~" + std::to_string(runs) + kUploadSuffix;
        if (rename(name, stem + ending, ending).empty() && err != ENOENT)
            platform::logf(
                platform::LogLevel::Warning,
                "vaclient: %s/%s cannot be renamed to count the runs the server did not take it (%s): "
                "it is sent again",
                folderPath.c_str(), name.c_str(), std::strerror(err));
        return;
    }
    std::string aside = platform::keepFileAsideAt(folder, name, ".refused");
    if (aside.empty() && errno == ENAMETOOLONG)
        if (const std::string shorter = rename(name, {}, kUploadSuffix); !shorter.empty())
            aside = platform::keepFileAsideAt(folder, shorter, ".refused");
    platform::logf(platform::LogLevel::Warning, "vaclient: the server did not take %s/%s in %d runs: %s%s",
                   folderPath.c_str(), name.c_str(), runs,
                   aside.empty() ? "it cannot be moved aside and is tried again" : "given up on, kept as ",
                   aside.empty() ? "" : (folderPath + "/" + aside).c_str());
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
// changed and removed within that folder only. A file that fails waits for a later run while the
// others go now; only a failure that never reached the server ends the run, since every later file
// would fail alike. Answers 0, or the first failure's code.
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
    bool accepted = false;
    bool stopped = false;
    struct Refused {
        std::string name;
        struct stat file;
    };
    std::vector<Refused> refused;
    const auto failed = [&](int r) {
        if (result == 0) result = r;
    };

    auto sendOne = [&](const std::string& name, int fd) {
        if (auto id = getIdFrom(fd)) header["uploadid"] = *id;
        ::futimens(fd, nullptr);
        bool reached = false, timedOut = false;
        const int r =
            sendOpenFile(compactJson(header), folder.get(), folderPath + "/" + name, fd, &reached, &timedOut);
        struct stat st {};
        if (r == 0)
            accepted = true;
        else if (!reached || (timedOut && !accepted))
            // A server that took nothing yet and now lets a request run out of time would do the same
            // to every later file, each at the cost of a whole time-out.
            stopped = true;
        else if (::fstat(fd, &st) == 0)
            refused.push_back({name, st});
        if (r != 0) failed(r);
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
            if (rename != 0) {
                failed(kRenameFailed);
            } else {
                const int sent = sendOne(uploadName, events.get());
                dbg::rawline("sent normal curl file " + uploadPath + " returned " + std::to_string(sent));
            }
        }
    }

    // A pending upload under the error file's name.
    struct stat es {};
    if (!stopped && ::fstatat(folder.get(), errorName.c_str(), &es, AT_SYMLINK_NOFOLLOW) == 0) {
        dbg::rawline("error file exists already " + folderPath + "/" + errorName);
        const auto pending = openUploadFile(errorName, O_RDONLY);
        int resent = 0;
        if (!pending.valid()) {
            // Kept aside (nothing left to send) or a folder in its place.
            if (errno != ENOENT) failed(resent = kCannotOpen);
        } else if (::fstat(pending.get(), &es) == 0 && es.st_size > 0) {
            const std::string name = drawUploadName(base);
            int err = 0;
            const int rename = takeUploadName(folder.get(), errorName, name, err);
            dbg::rawline("curl file created by rename error file " + folderPath + "/" + name + " " +
                         std::to_string(rename) + " " + std::to_string(rename ? err : 0));
            if (rename == 0)
                resent = sendOne(name, pending.get());
            else
                failed(resent = kRenameFailed);
        } else {
            removeIfStill(folder.get(), errorName, pending.get());
        }
        dbg::rawline("resend result " + std::to_string(resent));
    }

    // Stranded upload files of earlier runs, listed once: a file that turns up meanwhile is young.
    for (const std::string& name : uploadFiles(folder.get(), base)) {
        if (stopped) break;
        const auto stranded = openUploadFile(name, O_RDONLY);
        struct stat st {};
        if (!stranded.valid() || ::fstat(stranded.get(), &st) != 0) continue;
        struct timeval now {};
        ::gettimeofday(&now, nullptr);
        double age = static_cast<double>(now.tv_sec - st.st_mtim.tv_sec) +
                     (static_cast<double>(now.tv_usec) * 1e3 - static_cast<double>(st.st_mtim.tv_nsec)) / 1e9;
        if (age < PROCESSLEFTOVERSECONDS) {
            dbg::rawline("found stranded file " + folderPath + "/" + name + " age is " +
                         std::to_string(static_cast<long>(age)) + " out of 90");
            continue;
        }
        sendOne(name, stranded.get());
    }

    // Only a run in which the server took another file tells a refused file from a server that takes
    // nothing at the moment.
    if (accepted)
        for (const Refused& r : refused)
            countRefusal(folder.get(), folderPath, r.name, r.file, [&] {
                const std::string drawn = drawUploadName(base);
                return drawn.substr(0, drawn.size() - kUploadSuffix.size());
            });
    if (result != 0 && OSXData::GetDiskFree(path) <= 1) ::unlinkat(folder.get(), errorName.c_str(), 0);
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

std::string Upload::drawUploadName(const std::string& base) {
    return base + std::to_string(nameDraw_ ? nameDraw_() : std::rand() % 10000) + kUploadSuffix;
}

void Upload::setNameDrawForTesting(std::function<int()> draw) {
    nameDraw_ = std::move(draw);
}

int Upload::sendOpenFile(const std::string& headerText, int folder, const std::string& path, int fd,
                         bool* reachedServer, bool* timedOut) {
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
    if (reachedServer) *reachedServer = r.reachedServer;
    if (timedOut) *timedOut = r.timedOut;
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
    const auto slash = path.rfind('/');
    const std::string eventFile = agent_.filename.substr(agent_.filename.rfind('/') + 1);
    removeSent(folder, path.substr(0, slash), path.substr(slash + 1), fd,
               static_cast<off_t>(stream.bytesIn()), stream.crcIn(),
               [&] { return drawUploadName(eventFile); });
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
