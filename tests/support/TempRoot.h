#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

// A private $VELMORA_ROOT for one test, removed afterwards. Beside the root lies its record (the
// process's id, "<root>.run"), which the process keeps locked while the root is in use; the root itself
// holds only what the test puts there. A test process that is killed cannot remove its root: the first
// TempRoot of a later run removes every root whose record no process holds any more.
class TempRoot {
  public:
    static constexpr const char* kRecordSuffix = ".run";

    TempRoot() {
        static std::once_flag swept;
        std::call_once(swept, [] { removeRootsOfEndedRuns("/tmp"); });
        char tmpl[] = "/tmp/velmora-test-XXXXXX";
        made_ = ::mkdtemp(tmpl) != nullptr;
        path_ = made_ ? tmpl : "/tmp";  // the fallback is not this object's to remove
        if (made_) record_ = holdRecord(path_);
        ::setenv("VELMORA_ROOT", path_.c_str(), 1);
    }
    ~TempRoot() {
        std::error_code ec;
        // The record stays locked until both have gone, so that no other run takes them for an ended one's.
        if (made_) std::filesystem::remove_all(path_, ec);
        if (record_ >= 0) {
            ::unlink((path_ + kRecordSuffix).c_str());
            ::close(record_);
        }
        ::unsetenv("VELMORA_ROOT");
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;
    const std::string& path() const { return path_; }

    // Removes, in `parent`, the test roots whose run has ended: for each record ("velmora-test-*.run")
    // that is a file of this user no process holds locked, the folder it stands beside when that is a
    // folder of this user with no file system mounted inside, then the record. A folder without a
    // record (another kind of run's, or one being made), a record that is a link, and anything of
    // another user's stay.
    static void removeRootsOfEndedRuns(const std::string& parent) {
        namespace fs = std::filesystem;
        const auto mounts = mountPoints();
        const std::string suffix = kRecordSuffix;
        std::error_code ec;
        for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string recordPath = it->path().string(), name = it->path().filename().string();
            if (name.rfind("velmora-test-", 0) != 0 || name.size() <= suffix.size() ||
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            const int record = ::open(recordPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (record < 0) continue;
            struct stat recordStat {};
            // The lock stays held while the root goes, so two later runs do not both take it.
            if (::fstat(record, &recordStat) == 0 && S_ISREG(recordStat.st_mode) &&
                recordStat.st_uid == ::geteuid() && ::flock(record, LOCK_EX | LOCK_NB) == 0 &&
                removeEndedRoot(recordPath.substr(0, recordPath.size() - suffix.size()), mounts)) {
                // Unless a run that got the lock after another had removed both finds a new record there.
                struct stat now {};
                if (::lstat(recordPath.c_str(), &now) == 0 && now.st_ino == recordStat.st_ino &&
                    now.st_dev == recordStat.st_dev)
                    ::unlink(recordPath.c_str());
            }
            ::close(record);
        }
    }

  private:
    // Removes the root of an ended run; whether it is gone (or was never made).
    static bool removeEndedRoot(const std::string& folder, const std::vector<std::string>& mounts) {
        struct stat before {};
        if (::lstat(folder.c_str(), &before) != 0) return errno == ENOENT;
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat folderStat {};
        const bool ours = dir >= 0 && ::fstat(dir, &folderStat) == 0 && folderStat.st_uid == ::geteuid() &&
                          folderStat.st_ino == before.st_ino && folderStat.st_dev == before.st_dev;
        if (dir >= 0) ::close(dir);
        for (const auto& m : mounts)
            if (m.rfind(folder + "/", 0) == 0) return false;
        if (!ours) return false;
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        return !ec;
    }
    // The record, made under another name and locked before it takes its own, so that no later run
    // sees it unlocked; -1 when it could not be made (the root then stays after a killed run).
    static int holdRecord(const std::string& folder) {
        std::string made = folder + ".new-XXXXXX";
        const int fd = ::mkostemp(made.data(), O_CLOEXEC);
        if (fd < 0) return -1;
        const std::string pid = std::to_string(::getpid()) + "\n";
        if (::flock(fd, LOCK_EX) != 0 || ::write(fd, pid.data(), pid.size()) != ssize_t(pid.size()) ||
            ::rename(made.c_str(), (folder + kRecordSuffix).c_str()) != 0) {
            ::unlink(made.c_str());
            ::close(fd);
            return -1;
        }
        return fd;
    }
    // The mount points this process sees (the fifth field of each mountinfo line).
    static std::vector<std::string> mountPoints() {
        std::vector<std::string> out;
        std::ifstream in("/proc/self/mountinfo");
        for (std::string id, parentId, device, source, at; in >> id >> parentId >> device >> source >> at;) {
            out.push_back(at);
            in.ignore(1 << 20, '\n');
        }
        return out;
    }

    std::string path_;
    bool made_ = false;
    int record_ = -1;
};
