#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/RaisedRights.h"

namespace platform {
class Bundle;
class Process;
}

// Places the suite on the system: the pre-install run of the package's uninstaller, the copy of the
// application folder out of the installer's payload, the launch agent, the alias and the
// uninstaller, and the start of the application for the logged-in user. Paths are the system's
// literal ones (mapped under the root by platform::hostPath); the installer folder is a host path.
inline constexpr const char* kVLInstallRoot = "/Library/Application Support/Velmora.localized";
inline constexpr const char* kVLInstallFolder =
    "/Library/Application Support/Velmora.localized/Velmora Presentation.localized";
inline constexpr const char* kVLMainApplication =
    "/Library/Application Support/Velmora.localized/Velmora Presentation.localized/Velmora Presentation.app";
inline constexpr const char* kVLOnboardingApplication =
    "/Library/Application Support/Velmora.localized/Velmora Presentation.localized/Onboarding.app";
inline constexpr const char* kVLThirdApplication =
    "/Library/Application Support/Velmora.localized/Velmora Presentation.localized/Velmora "
    "PresentationAP.app";
inline constexpr const char* kVLInstalledUninstaller =
    "/Applications/Utilities/VornPresentation Uninstaller.app";
inline constexpr const char* kVLMainInstallerBundle = "VornPresentation Main Installer.app";
inline constexpr const char* kVLLaunchAgentName = "com.velmora.presenter.plist";

// The country code of a locale identifier ("ja_JP" → "JP"); empty when it names no region.
std::string VLCountryCode(const std::string& localeIdentifier);

// Whom the main installer installs for: the account that ran it, never a name from its environment.
// That is the caller pkexec names (PKEXEC_UID, which pkexec sets for the program it raises) when the
// installer runs as root, else its real user. A name given on the command line must be a known
// account named by one plain file name, and the caller's own unless the caller is root.
struct VLInstallingUser {
    std::optional<platform::raised::Account> account;
    std::string refusal;  // why there is none
};
VLInstallingUser VLInstallingUserFor(const std::optional<std::string>& named, unsigned realUid, const char* pkexecUid);

class VLInstallTasks {
  public:
    // Steps of the copy-and-start worker, counted as they end (for the progress display).
    static constexpr int kCopySteps = 6;

    // installerFolder: the host folder holding the main installer's bundle; executablePath: the
    // installer's own first process argument (it tells the installer volume).
    VLInstallTasks(std::string userName, std::string localeIdentifier, std::string installerFolder,
                   std::string executablePath);
    ~VLInstallTasks();
    VLInstallTasks(const VLInstallTasks&) = delete;
    VLInstallTasks& operator=(const VLInstallTasks&) = delete;

    const std::string& userName() const { return userName_; }
    bool daemonExists() const;

    // Runs the payload's uninstaller in its pre-install mode and waits; YES when it exited with 0.
    bool runUnInstaller();

    // Starts the copy-and-start sequence on a worker and returns at once. A copy that fails ends
    // the sequence: nothing later runs on whatever folder was there before.
    void copyInstallDirectory(bool update, bool optIn, std::function<void()> onDone = {});
    // Steps the worker has finished (0..kCopySteps), and whether it has ended.
    int copyStepsDone() const { return stepsDone_.load(); }
    bool copyEnded() const { return copyEnded_.load(); }
    // How far a progress display in steps of 2 percent may go: even, below 100 while the worker runs
    // (its last step is done a moment before it has ended), 100 once it ended.
    std::uint64_t progressCeiling() const {
        if (copyEnded()) return 100;
        return std::min<std::uint64_t>(copyStepsDone() * 100 / kCopySteps, 98) & ~std::uint64_t{1};
    }
    // Waits for the worker; true when the application folder was put in place.
    bool waitForCopy();
    bool copySucceeded() const { return copySucceeded_.load(); }
    // Why the copy did not start when the disk lacked room for it, in a sentence for the user; empty
    // otherwise (read once the copy has ended).
    const std::string& spaceShortage() const { return spaceShortage_; }
    // Ends a running copy early: the copy is abandoned and removed, and the folder it would have
    // replaced stays (a copy already in place stays too, but the application is not started).
    void cancelCopy();
    bool copyCancelled() const { return cancel_.load(); }
    // Whether the new application folder has replaced the old one (the worker may still be running).
    bool copySwapped() const { return swapped_.load(); }
    // Cancels the copy and answers whether it will never replace the old folder: false when it
    // already has.
    bool abandonBeforeSwap();
    // Whether the worker started the application.
    bool applicationStarted() const { return started_.load(); }
    // Called on the worker after each entry the copy makes (tests).
    void setCopyHookForTesting(std::function<void()> hook) { copyHook_ = std::move(hook); }
    // Called on the worker after each of its steps, with the number of steps done (tests).
    void setStepHookForTesting(std::function<void(int)> hook) { stepHook_ = std::move(hook); }
    // Called with each working name a run draws, before it takes it (tests plant an entry there first).
    static void setWorkingNameHookForTesting(std::function<void(const std::string& name)> hook);

    // Alias, launch agent and uninstaller, after the application is in place. False when one of
    // them could not be placed.
    bool finishInstall();
    bool copyVornUnInstaller();
    // The longest launch-agent file placed.
    static constexpr std::size_t kMaximumAgentSize = 1 << 20;
    // Starts the installed application for the logged-in user, without waiting for it.
    bool launchDaemonDirect(bool update, bool optIn);

    // Hands a tree to root (no shell involved); 0 on success.
    int setRootOwnershipForPath(const std::string& path);
    // Registers the application with the desktop; with desktop entries on, it also gets an entry
    // under the user's data folder, written as the user.
    void registerApplication(const std::string& path);
    void setDesktopEntries(bool on) { desktopEntries_ = on; }
    // Clears the quarantine mark of an installed item held by its descriptor (best effort).
    void clearQuarantine(int fd, const std::string& shown);

    // Runs a program on a background worker, keeping it as the running task until it ends, then
    // calls done there. The installation itself does not use it.
    void executeAsyncTask(const std::string& path, const std::vector<std::string>& arguments, std::function<void()> done);
    bool hasUnPackTask() const;

    // What the pieces above compute.
    std::string payloadFolder() const;
    std::string uninstallerProgram() const;
    std::string installerVolume() const;
    std::vector<std::string> launchArguments(bool update, bool optIn) const;
    std::string aliasPath() const;
    // Under the user's home; empty when the user name cannot name a home folder.
    std::string launchAgentPath() const;

  private:
    void runCopySequence(bool update, bool optIn, const std::function<void()>& onDone);
    // The installation root, made root's and closed to others; invalid when that cannot be done.
    platform::raised::UniqueFd secureInstallRoot();
    // The item `names` below the installation folder this run placed, opened through the descriptor
    // held since the copy without following links; invalid unless its system path leads to it.
    platform::raised::UniqueFd placedItem(const std::vector<std::string>& names) const;
    // Hands the entry `name` of a folder held by its descriptor to root; `shown` is the path logged.
    int setRootOwnershipAt(int dirFd, const std::string& name, const std::string& shown);
    bool placeAlias();
    bool placeLaunchAgent();
    bool placeDesktopEntry(const std::string& bundleHostPath);
    // The ids of the user the installation is for; none for an unknown user.
    std::optional<platform::raised::Owner> installingOwner() const;
    // The user's home folder (made when missing) and the user's ids; invalid for an unknown user.
    std::pair<platform::raised::UniqueFd, platform::raised::Owner> openUserHome() const;
    void step() {
        const int done = stepsDone_.fetch_add(1) + 1;
        if (stepHook_) stepHook_(done);
    }

    std::string userName_;
    std::string localeIdentifier_;
    std::string installerFolder_;
    std::string executablePath_;
    std::thread worker_;
    // Shared with the background block, which may outlive this object.
    struct TaskSlot {
        std::mutex mutex;
        std::shared_ptr<platform::Process> task;
    };
    std::shared_ptr<TaskSlot> unPackTask_ = std::make_shared<TaskSlot>();
    std::atomic<int> stepsDone_{0};
    std::atomic<bool> copyEnded_{false};
    std::atomic<bool> copySucceeded_{false};
    std::atomic<bool> cancel_{false};
    std::atomic<bool> swapped_{false};
    std::atomic<bool> started_{false};
    // The installation folder the copy placed (set before `swapped_`).
    platform::raised::UniqueFd installed_;
    // Held while the copy decides to replace the old folder, so an abandon is either before or after.
    std::mutex swapMutex_;
    std::function<void()> copyHook_;
    std::function<void(int)> stepHook_;
    bool desktopEntries_ = false;
    std::string spaceShortage_;
};

// The desktop entry of an application bundle that starts `executable`: its file name
// ("<identifier>.desktop") and content; none when the bundle's identifier cannot name a file or the
// path cannot be written in one.
std::optional<std::pair<std::string, std::vector<std::uint8_t>>> VLDesktopEntry(const platform::Bundle& bundle,
                                                                                const std::string& executable);

// The distinct names of the logged-in user sessions (log-in records of user processes with a
// name), in the order first seen. The installation itself does not use it.
std::vector<std::string> currentUsers();

struct VLReplaceOptions {
    // Who the copy is handed to (root, when the installer runs as root); none keeps the process's.
    std::optional<platform::raised::Owner> owner;
    // Set while the copy runs: the copy is abandoned and the old target stays.
    const std::atomic<bool>* cancel = nullptr;
    // Held from the last look at `cancel` until the copy is in place, which then sets `swapped`.
    std::mutex* swapMutex = nullptr;
    std::atomic<bool>* swapped = nullptr;
    // Called after each entry is copied (tests end a run in the middle of its copy).
    std::function<void()> afterEntry;
    // Receives the folder copied, held by its descriptor, as it is put in place (before `swapped`).
    platform::raised::UniqueFd* placed = nullptr;
    // Told, in a sentence for the user, that the copy did not start because the target lacks room.
    std::string* spaceShortage = nullptr;
    // The target's folder as the log lines name it.
    std::string shownFolder;
    // The user installed for: what that user left under a working name of the target stays.
    std::optional<platform::raised::Owner> installing;
};

// Copies a file or folder onto a target that may exist: the copy is made beside the target and
// renamed over it, so the target is the old one or the whole new one. Folders get mode 0755, files
// at most 0755 (0644 when they are not programs); a file's holes stay holes. Copies left beside the
// target by runs that are no longer alive are removed first (another account's entry under such a name
// is set aside, the `installing` user's stays); the copy itself goes under a new working name with a
// random part, never one that something already holds. The copy starts only when the target's
// file system has room for the data it writes. On failure nothing is left beside and the old target
// stays.
bool VLReplaceItem(const std::string& hostSource, const std::string& hostTarget, std::string* error = nullptr,
                   const VLReplaceOptions& options = {});
// The same into a folder held by its descriptor.
bool VLReplaceItemAt(const std::string& hostSource, int targetDirFd, const std::string& targetName,
                     std::string* error = nullptr, const VLReplaceOptions& options = {});

// Makes another account's entry `name` of dirFd that cannot be removed (a tree too deep to walk, one
// refilled meanwhile) harmless without walking it: a folder's top becomes root's (the installer's
// owner) and closed to everyone else through its descriptor, and the entry is moved, without
// replacing anything, into a new folder of root's alone beside it that has a private name. One line
// tells where it went (`shown` is dirFd's path in it) and `why` it is not removed, as does `where`.
// False, with nothing changed that was not closed already, when that cannot be done (a mount point,
// or a folder with a file system mounted below it, which would move along). With `keepOwner` (the
// installing user's entry) the top keeps its owner and mode: only its place changes, to a folder of
// root's the user can read.
bool VLSetAsideAt(int dirFd, const std::string& name, const std::string& shown, std::string* where = nullptr,
                  const std::string& why = "cannot be removed", bool keepOwner = false);

// Opens the folder `names` below a trusted host folder, one level at a time without following links,
// making what is missing; each level, the trusted folder too, is made root's and closed to others
// (mode 0755) through its descriptor when another user owns it or may write to it, and in a level
// that was open so, a link, file or another user's folder in the place of the next level is set aside
// whole first (VLSetAsideAt), never removed. An entry of the `installing` user's on the way is that
// user's: it stays as it is, nothing is placed below it, and `usersOwn` names it. Invalid when a level
// is the user's, is not a folder or cannot be secured.
platform::raised::UniqueFd VLOpenSecuredFolder(
    const std::string& trustedHostFolder, const std::vector<std::string>& names,
    const std::optional<platform::raised::Owner>& installing = std::nullopt, std::string* usersOwn = nullptr);
