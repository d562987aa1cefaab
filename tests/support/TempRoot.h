#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

// A private $VELMORA_ROOT for one test, removed afterwards. The root holds a record (the process's id)
// that the process keeps locked while the root is in use. A test process that aborts cannot remove its
// root: the first TempRoot of a later run removes every root whose record no process holds any more.
class TempRoot {
public:
    static constexpr const char* kRecord = ".velmora-test-run";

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
        // Still locked while it goes, so that no other run takes it for an ended one's.
        if (made_) std::filesystem::remove_all(path_, ec);
        if (record_ >= 0) ::close(record_);
        ::unsetenv("VELMORA_ROOT");
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;
    const std::string& path() const { return path_; }

    // Removes, in `parent`, the test roots whose run has ended: folders of this user that hold a
    // record of this user no process holds locked. A folder without a record (another kind of
    // run's, or one being made), a record that is a link, and a folder with a file system mounted
    // inside stay.
    static void removeRootsOfEndedRuns(const std::string& parent) {
        namespace fs = std::filesystem;
        const auto mounts = mountPoints();
        std::error_code ec;
        for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string folder = it->path().string();
            if (it->path().filename().string().rfind("velmora-test-", 0) != 0) continue;
            const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (dir < 0) continue;
            const int record = ::openat(dir, kRecord, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            struct stat folderStat {};
            struct stat recordStat {};
            const bool ended = record >= 0 && ::fstat(dir, &folderStat) == 0 && folderStat.st_uid == ::geteuid() &&
                               ::fstat(record, &recordStat) == 0 && S_ISREG(recordStat.st_mode) &&
                               recordStat.st_uid == ::geteuid() && ::flock(record, LOCK_EX | LOCK_NB) == 0;
            bool mounted = false;
            for (const auto& m : mounts) mounted = mounted || m.rfind(folder + "/", 0) == 0;
            // The lock stays held while it goes; a run that got the lock only once another had
            // removed the root finds the record unlinked, and the name perhaps taken by a new root.
            struct stat again {};
            const bool same = ended && ::fstat(record, &recordStat) == 0 && recordStat.st_nlink > 0 &&
                              ::lstat(folder.c_str(), &again) == 0 && again.st_ino == folderStat.st_ino &&
                              again.st_dev == folderStat.st_dev;
            std::error_code removal;
            if (same && !mounted) fs::remove_all(folder, removal);
            if (record >= 0) ::close(record);
            ::close(dir);
        }
    }

private:
    // The record, written under another name and locked before it takes its own, so that no
    // later run sees it unlocked; -1 when it could not be made.
    static int holdRecord(const std::string& folder) {
        const std::string made = folder + "/" + kRecord + ".new";
        const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return -1;
        const std::string pid = std::to_string(::getpid()) + "\n";
        if (::flock(fd, LOCK_EX) != 0 || ::write(fd, pid.data(), pid.size()) != ssize_t(pid.size()) ||
            ::rename(made.c_str(), (folder + "/" + kRecord).c_str()) != 0) {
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
