#pragma once

// The copy of the unpacked packages onto the drive: a new copy put together beside the previous one
// and swapped in, or, where the drive's driver cannot move folders, the copy updated in place.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "portable-installer/DriveLock.h"

namespace platform {
class Timer;
class UserDefaults;
}  // namespace platform

namespace portable_drive {
class CopyRun;
}

enum class PortableInstallMode { Plain, Update, Export };

// An application bundle the copy put on the drive: its path, and the device and inode of the folder
// that was made there, which tell it from anything later put under the same name.
struct CopiedBundle {
    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// What stopped a copy that the user can act on: a folder on the drive the copy can neither use nor
// move out of its way, another installation running on the same drive, a drive folder other accounts
// may change, or the installer's own folder for the drive's lock that cannot be used.
struct CopyObstacle {
    std::string folder;  // its path; empty when no folder stopped the copy
    bool driveBusy = false;
    // The account (its name, else its user id) whose entry at `folder` keeps it there; empty when
    // the entry is this user's.
    std::string owner;
    // The drive's folder, when other accounts may rename entries in it and nothing is installed.
    std::string openDriveFolder;
    // The folder the drive's lock lies in, when the lock could neither be taken nor found busy.
    std::string lockFolder;
};

class CopyBundleDelegate {
  public:
    virtual ~CopyBundleDelegate() = default;
    virtual void setCopyProgress(double fraction) = 0;
    // Empty on success.
    virtual void didFinishedCopyWithError(const std::string& failure) = 0;
};

// Copies the unpacked packages into the drive's folder. The new copy is put together in a folder
// beside the target and only swapped in once it is complete with its settings document, so a copy
// that fails (or a drive pulled out) leaves the previous copy as it was. One copy at a time works on a
// drive (this user's DriveLock): another one started meanwhile ends at once and says so. What the
// previous copy passes on is walked through before anything is written, so a tree deeper than walks
// go fails the copy first; what earlier runs left beside the target that cannot be removed is moved
// out of the way. It starts only when the drive has room for all it writes; a file's holes stay holes
// and take no room.
// A drive folder that another account may write to without the sticky bit is refused: there a
// neighbour could rename any of the user's folders to one of the copy's names. The working folders
// get names drawn at random for each run and are made (or taken by a rename) only where nothing
// stands. Only files identical (path, size, SHA-256) to what the installer put there, as the runs
// recorded beside the drive's lock, or to their twins in the new copy are ever removed, and a folder
// only when it holds nothing else; anything else in the way of the copy is set aside under a new
// leftover name, kept whole, and one line names it. Only the user's own folder closed to others that
// holds files of the installer's counts as the previous copy, which passes the user's entries on (on
// a driver that cannot move folders, the copy is made at its name instead). The drive's folder and
// the new copy's folder are held by their descriptors from the start, everything is made and copied
// relative to them without following links, and a link in the place of the previous copy is no
// previous copy.
class CopyBundle : public std::enable_shared_from_this<CopyBundle> {
  public:
    struct Options {
        PortableInstallMode mode = PortableInstallMode::Plain;
        bool analyticsOn = false;
        const platform::UserDefaults* presenterSettings = nullptr;  // export mode
    };
    CopyBundle(std::weak_ptr<CopyBundleDelegate> delegate, Options options);
    ~CopyBundle();

    // Starts the copy on a background queue and returns at once; progress every 0.1 s on the main loop.
    void copyBundleAtPath(const std::string& sourcePath, const std::string& targetPath);
    // The same, on the calling thread: empty on success, else the failure.
    std::string copyNow(const std::string& sourcePath, const std::string& targetPath);
    // A lock the caller took for the drive's folder for its whole run: the copy uses it instead of
    // taking its own (when it is the lock of the folder the copy finds).
    void useDriveLock(std::shared_ptr<DriveLock> lock) { heldLock_ = std::move(lock); }
    // Asks a running copy to stop (from any thread): it stops within one block of data, removes the
    // new copy's folder and ends as a failure; the previous copy stays. A copy not yet begun does not
    // begin.
    void stop();

    // The application bundles at the top of the target that the last successful copy put there.
    std::vector<CopiedBundle> copiedBundles() const;
    // Whether the last copy did not start because the drive lacked room for it.
    bool driveTooSmall() const { return driveTooSmall_; }
    // What stopped the last copy, when the user can act on it.
    CopyObstacle obstacle() const;
    // The folder the last copy kept whole out of its way (what the user had at the copy's name, or
    // the previous copy holding what the new one does not); empty when it kept none.
    std::string keptAside() const;

    // Called on the copying thread after each entry is copied (tests pull a drive out mid-copy).
    static void setEntryHookForTesting(std::function<void(const std::string& copied)> hook);
    // Called on the copying thread after each block of a file's data is written, with the file's
    // shown path (tests end a run mid-file).
    static void setBlockHookForTesting(std::function<void(const std::string& file)> hook);
    // Called on the stopping thread when a copy is asked to stop (a test's held copy lets go then).
    static void setStopHookForTesting(std::function<void()> hook);
    // Called with each working name the copy draws on the drive, before it takes it (tests plant an
    // entry there first).
    static void setWorkingNameHookForTesting(std::function<void(const std::string& name)> hook);
    // Called on the copying thread once the previous copy left the copy's name: after the exchange of
    // the two copies where the file system exchanges names, else between the swap's two renames, when
    // nothing stands at the copy's name (tests end a run there).
    static void setSwapHookForTesting(std::function<void()> hook);
    // Makes every rename that must replace nothing act as on a file system that cannot refuse to
    // replace (where the call answers EINVAL), so that the look before the rename is taken; such a
    // file system exchanges no names either, and the swap takes two renames.
    static void setNoReplaceRefusedForTesting(bool refused);

  private:
    friend class portable_drive::CopyRun;
    void prepare(const std::string& sourcePath, const std::string& targetPath);
    std::string copyPrepared();
    void checkFileSize();
    std::weak_ptr<CopyBundleDelegate> delegate_;
    Options options_;
    std::string sourcePath_, targetPath_;
    std::uint64_t sourceSize_ = 0;
    // What the new copy holds so far, in bytes: the progress (the previous copy's folder is the
    // drive's, the new one is measured by what was written into it).
    std::atomic<std::uint64_t> copiedBytes_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> driveTooSmall_{false};
    std::shared_ptr<platform::Timer> timer_;
    std::shared_ptr<DriveLock> heldLock_;
    mutable std::mutex mutex_;
    std::vector<CopiedBundle> copiedBundles_;
    CopyObstacle obstacle_;
    std::string keptAside_;
};
