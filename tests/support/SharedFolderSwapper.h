#pragma once

// Another account at work in a shared folder while a test runs: a child process with that account's
// ids keeps putting, under each of the names given, a file of its own and then a link to a target,
// over and over, until the test stops it. It shows that a program neither writes through what
// another account puts in its way nor takes a file that account swapped in. Needs root (to become
// the other account).

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/RaisedRights.h"

// What a test puts in the way of a program's folders: a link to a folder of its choice, or a folder
// of the account "nobody" (which needs the test to run as root).
struct FoldersInTheWay {
    std::string linkTarget;
    std::optional<platform::raised::Owner> nobody = platform::raised::ownerOfUser("nobody");

    bool otherAccountAvailable() const { return ::geteuid() == 0 && nobody.has_value(); }
    void linkAt(const std::string& path) const {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::create_directory_symlink(linkTarget, path);
    }
    void otherAccountsAt(const std::string& path, unsigned mode) const {
        std::filesystem::create_directories(path);
        ::chmod(path.c_str(), mode);
        if (nobody) (void)!::chown(path.c_str(), nobody->uid, nobody->gid);
    }
};

class SharedFolderSwapper {
  public:
    SharedFolderSwapper(unsigned uid, unsigned gid, const std::vector<std::string>& paths,
                        const std::string& linkTarget, const std::string& content)
        : paths_(paths), target_(linkTarget), content_(content) {
        for (const auto& p : paths_) {
            files_.push_back(p + ".swap");
            links_.push_back(p + ".swaplink");
        }
        pid_ = ::fork();
        if (pid_ != 0) return;
        // The child: only system calls from here on (the test process has threads).
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(1);
        for (;;) {
            for (std::size_t i = 0; i < paths_.size(); ++i) {
                const int fd =
                    ::open(files_[i].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
                if (fd >= 0) {
                    (void)!::write(fd, content_.data(), content_.size());
                    ::close(fd);
                    ::rename(files_[i].c_str(), paths_[i].c_str());
                }
                ::unlink(links_[i].c_str());
                if (::symlink(target_.c_str(), links_[i].c_str()) == 0)
                    ::rename(links_[i].c_str(), paths_[i].c_str());
            }
            ::usleep(500);
        }
    }
    ~SharedFolderSwapper() { stop(); }
    SharedFolderSwapper(const SharedFolderSwapper&) = delete;
    SharedFolderSwapper& operator=(const SharedFolderSwapper&) = delete;

    bool running() const { return pid_ > 0; }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    std::vector<std::string> paths_, files_, links_;
    std::string target_, content_;
    pid_t pid_ = -1;
};
