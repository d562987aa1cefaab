#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// How a program run with raised rights ended. An error message or number means it did not run to
// a clean end: the request was refused, the program could not be started, or it exited non-zero.
struct RaisedRunResult {
    int exitStatus = -1;
    std::string errorMessage;
    int errorNumber = 0;
    bool failed() const { return !errorMessage.empty() || errorNumber != 0; }
};

// Runs a program with administrator rights and waits for it. The program gets its arguments as
// a vector: nothing passes through a shell.
class RaisedRights {
  public:
    virtual ~RaisedRights() = default;
    virtual RaisedRunResult runAndWait(const std::string& program,
                                       const std::vector<std::string>& arguments) = 0;

    // The facility in use: the system one unless a test put its own in place.
    static RaisedRights& shared();
    // Puts a replacement in place (nullptr restores the system facility).
    static void setSharedForTesting(std::shared_ptr<RaisedRights> replacement);
};

// The system facility: through "pkexec" when it is installed and the caller is not root, directly
// otherwise. A refused or dismissed authorisation comes back as an error.
class SystemRaisedRights final : public RaisedRights {
  public:
    RaisedRunResult runAndWait(const std::string& program,
                               const std::vector<std::string>& arguments) override;
    // The argument vector the request starts (program first), for a caller of the given user id
    // with or without pkexec at hand.
    static std::vector<std::string> commandLine(const std::string& program,
                                                const std::vector<std::string>& arguments, bool callerIsRoot,
                                                const std::string& pkexecPath);
};

// A stand-in for tests: records every request and either refuses it or runs the program directly
// (without raised rights) and answers its outcome.
class RecordingRaisedRights final : public RaisedRights {
  public:
    struct Request {
        std::string program;
        std::vector<std::string> arguments;
    };
    enum class Answer { RunDirectly, Refuse };
    explicit RecordingRaisedRights(Answer answer = Answer::RunDirectly) : answer_(answer) {}
    RaisedRunResult runAndWait(const std::string& program,
                               const std::vector<std::string>& arguments) override;
    std::vector<Request> requests() const;
    void setAnswer(Answer answer);

  private:
    mutable std::mutex mutex_;
    Answer answer_;
    std::vector<Request> requests_;
};

}  // namespace platform

// Descriptor-based file work for code that runs with raised rights in places other users can
// change: every entry is opened once without following links, checked with fstat and changed only
// through its descriptor, so a link or a swapped entry planted between two steps leads nowhere.
namespace platform::raised {

// A descriptor that closes itself.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_ = -1;
};

// Who a file is handed to; no owner leaves files with the process's own.
struct Owner {
    unsigned uid = 0;
    unsigned gid = 0;
};
// The user's ids; none for an unknown name.
std::optional<Owner> ownerOfUser(const std::string& userName);
// An account as a child that acts for it needs it: its name, ids, groups and home folder.
struct Account {
    std::string name;
    Owner ids;
    std::vector<unsigned> groups;
    std::string home;
};
// None for an unknown name or user id.
std::optional<Account> accountOfUser(const std::string& userName);
std::optional<Account> accountOfUid(unsigned uid);
// Root, when the process runs as root; none otherwise (nothing to hand over then).
std::optional<Owner> rootOwnerIfPrivileged();

// Opens a folder by its full host path (its parents are trusted: the system's); the last
// component is not followed. Invalid when it is not a folder.
UniqueFd openDirectory(const std::string& hostPath);
// Opens (and with createMode, makes when missing) the folder `name` inside dirFd without following
// a link; invalid unless it is a folder.
UniqueFd openDirectoryAt(int dirFd, const std::string& name, std::optional<unsigned> createMode = std::nullopt);
// Makes the folder and any missing parents (a trusted path), then opens it as openDirectory does.
UniqueFd makeAndOpenDirectory(const std::string& hostPath, unsigned mode);

// Opens the folder `hostPath` as one only this user can write: one folder at a time, without
// following a link, from the home folder down when it lies there, else from the root folder
// (rootDirectory(), or "/" for a path outside it). That first folder is made by path when missing
// (it is the system's or the home's place); each folder below it is made with `mode` when missing and
// must be this user's own (one above the last may also be root's with nobody else able to write to
// it): otherwise another account could swap what it holds. The last one's mode becomes `mode`
// through its descriptor when it allows more. Invalid otherwise, with the reason in `why` ("a link", "it is
// another user's",
// "<folder> is a link" for a folder above it ...). With `privateParents`, a folder above the last one
// that another account may write (the first one too) is refused as well ("<folder> may be written by
// others"): another account could swap the folders it holds. Others' write bit always counts; the
// group's counts unless the group is the user's private one (groupHoldsUserAlone), as a umask of 002
// leaves folders on a system of user-private groups, and the folder has no access list (whose mask the
// group bits then show).
UniqueFd openPrivateFolder(const std::string& hostPath, unsigned mode, std::string* why = nullptr,
                           bool privateParents = false);

// What the account database says, as the private-group check reads it; none where it cannot be read.
// Tests put a table of their own in its place.
struct AccountFacts {
    // The account's name and primary group.
    std::function<std::optional<std::pair<std::string, unsigned>>(unsigned uid)> user;
    // The members a group lists.
    std::function<std::optional<std::vector<std::string>>(unsigned gid)> groupMembers;
    // Every account's user id and primary group.
    std::function<std::optional<std::vector<Owner>>()> accounts;
};
void setAccountFactsForTesting(std::optional<AccountFacts> facts);
// Whether the group `gid` holds this user (the effective one) alone: it is the user's primary group,
// lists no member but the user, and is no other account's primary group. What cannot be read counts
// as shared, and so does an account list without the user (it is not whole). The account list is read
// once per call, and only for the user's primary group.
bool groupHoldsUserAlone(unsigned gid);
// The same for the folders `relative` ("a/b/c") below the open folder dirFd; ".." is refused.
UniqueFd openPrivateFolderAt(int dirFd, const std::string& relative, unsigned mode,
                             std::string* why = nullptr);

// What stands at `name` in dirFd, without following a link: "a link", "a folder", "a named pipe",
// "a file" or "not a regular file"; empty when nothing does.
std::string entryKindAt(int dirFd, const std::string& name);

// Makes the new file `name` in dirFd (0600; O_CREAT | O_EXCL | O_NOFOLLOW): whatever stood under the
// name (a stale file, a link, a pipe) is removed first, never written through. Invalid when it cannot.
UniqueFd createNewFileAt(int dirFd, const std::string& name);

// Reads the regular file `name` in dirFd: never follows a link, never blocks on a FIFO or device,
// refuses anything but a regular file and anything longer than `limit` bytes.
std::optional<std::vector<std::uint8_t>> readRegularFileAt(int dirFd, const std::string& name, std::size_t limit);
// The same, only for a file that one of `owners` (user ids) owns and that neither its group nor
// others may write: what another account could have written is not taken for theirs. A refused file
// gives none with the reason in words in `why`, which stays empty when the file is missing.
std::optional<std::vector<std::uint8_t>> readOwnedFileAt(int dirFd, const std::string& name,
                                                         std::size_t limit,
                                                         const std::vector<unsigned>& owners,
                                                         std::string* why = nullptr);

// Gives fd the mode, or leaves it as it is where the file system keeps no modes (a FAT driver
// answers ENOSYS, EOPNOTSUPP or, to the file's owner, EPERM); false with errno otherwise.
bool setModeWhereKept(int fd, unsigned mode);

// Writes `name` in dirFd as a new file beside it that gets its mode (and owner) through its own
// descriptor and is then renamed over the old entry, whatever that was.
bool writeFileAt(int dirFd, const std::string& name, const std::vector<std::uint8_t>& bytes, unsigned mode,
                 std::optional<Owner> owner = std::nullopt);

// Writes a file below a user's home as that user: a child process drops to the user's ids and groups
// and makes the folders `folders` (each opened without following links) from the home's descriptor,
// then writes the file there. Run by a process that is not root, it writes with its own rights. The
// user can stop or hold that child: it is waited for at most kUserChildLimit and no longer than the
// next termination signal, then ended (false).
bool writeFileAsUser(int homeFd, const Owner& user, const std::vector<std::string>& folders,
                     const std::string& name, const std::vector<std::uint8_t>& bytes, unsigned mode);

// Starts a program as the user, with the user's ids and groups, without waiting for it to end. Its
// environment is ours with the user's HOME, USER and LOGNAME; its standard input is the null device.
// False, with the reason, when it could not be started (as for writeFileAsUser, the wait for its
// start is bounded and ends at a termination signal).
bool startProgramAsUser(const Account& user, const std::string& program, const std::vector<std::string>& arguments,
                        std::string* error = nullptr);

// How long a child acting as a user is waited for.
inline constexpr int kUserChildLimitMilliseconds = 30000;
// Tests: the children acting as a user stop themselves (as the user can stop them) once they run
// with the user's rights.
void setUserChildrenStopForTesting(bool stop);

// The names in a folder (without "." and ".."); none when it cannot be listed.
std::optional<std::vector<std::string>> entryNames(int dirFd);

// Whether a file system is mounted on the folder entry `name` of dirFd (dirFd itself for an empty
// name), found as `st`: its device is not `device` (its parent's), or the kernel marks it as a
// mount's root (a bind mount of a folder of the same file system keeps the device).
bool isMountPointAt(int dirFd, const std::string& name, const struct stat& st, dev_t device);

// The deepest folder level a tree walk enters below the entry it starts at: a deeper folder is not
// entered and fails the walk. Nothing the suite installs or keeps nests nearly that deep.
inline constexpr std::size_t kTreeDepthLimit = 512;

// One entry a tree walk reaches. With a paired tree (a copy's target), `pairDirFd` is the paired
// folder of dirFd and `pairName` the entry's name there.
struct TreeEntry {
    int dirFd;
    const std::string& name;
    const struct stat& st;  // as found, a link not followed
    std::size_t depth;      // 0 for the entry the walk starts at
    int fd;                 // a folder's own descriptor in `entered` and `left`, else -1
    int pairDirFd;
    const std::string& pairName;
    int pairFd;  // a folder's paired folder in `entered` and `left`, else -1
};

// Go on (a folder is entered), Skip (a folder is not entered), or Stop the walk, which then fails.
enum class TreeStep { Go, Skip, Stop };

// What a walk does at each entry; a step left empty goes on.
struct TreeVisitor {
    // Every entry, before a folder is opened (with a paired tree, this makes the folder's pair).
    std::function<TreeStep(const TreeEntry&)> reached;
    // A folder once it is open (and its pair), before its entries.
    std::function<TreeStep(const TreeEntry&)> entered;
    // A folder after its entries, with dirFd (and pairDirFd) its parent's again.
    std::function<TreeStep(const TreeEntry&)> left;
};

// Walks the entry `name` of dirFd and, for a folder, everything below it, depth first and without
// recursion. Only the folder the walk is in is held open (and its pair): a folder is entered from
// its parent without following a link and only when it is the folder looked at, and left through
// ".." only to the folder it was entered from. A folder that cannot be entered, listed or left that
// way, or deeper than kTreeDepthLimit, fails the walk with a line; the walk goes on beside it, except
// when it cannot find its way back. True when nothing failed and no step stopped; `failure` gets the
// walk's own first failure.
bool walkTreeAt(int dirFd, const std::string& name, const TreeVisitor& visitor, int pairDirFd = -1,
                const std::string& pairName = {}, std::string* failure = nullptr);

// Removes the entry `name` of dirFd, a folder with everything in it; links are removed, not
// followed, and nothing is removed on a file system mounted in the tree (or on the entry itself):
// the mount point stays with the folders above it. A tree deeper than kTreeDepthLimit, or one that
// another account fills while it goes, stays in part. True when nothing is left.
bool removeTreeAt(int dirFd, const std::string& name);

// Copies the regular file `from` into the new, empty file `to`: only what `from` holds as data is
// written, its holes stay holes (on a file system that keeps holes), and the copy has its length.
// At most the length `from` had when the copy began. `wrote` hears of each block written and stops
// the copy by answering false (errno ECANCELED). False with errno on a failed read or write.
bool copyFileData(int from, int to, const std::function<bool(std::uint64_t written)>& wrote = {});

// The room a copy of the entry `name` of dirFd takes (a folder with everything in it): the data its
// regular files hold, or with holesWritten their whole length. Links and special files are not
// followed and count nothing. The target decides holesWritten (targetWritesHoles).
std::uint64_t dataBytesAt(int dirFd, const std::string& name, bool holesWritten);
// Whether the file system of fd writes a file's holes out as data (FAT and exFAT keep no holes).
bool targetWritesHoles(int fd);
// What the caller may still write on the file system of fd; none when it cannot be told.
std::optional<std::uint64_t> freeBytesAt(int fd);
// A size for people to read: "512 bytes", "96.0 MB", "8.6 GB" (decimal units).
std::string sizeText(std::uint64_t bytes);

// Hands an entry and, for a folder, everything below it to the owner, through descriptors and
// without following links.
bool ownTreeAt(int dirFd, const std::string& name, const Owner& owner);

}  // namespace platform::raised
