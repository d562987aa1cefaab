#include "installer/VLInstallTasks.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmpx.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/core/Bundle.h"
#include "platform/core/Clock.h"
#include "platform/core/Dispatch.h"
#include "platform/core/Log.h"
#include "platform/core/Paths.h"
#include "platform/core/Process.h"
#include "platform/core/SystemInfo.h"

namespace fs = std::filesystem;

namespace {

void trace(const char* method, const std::string& message) {
    platform::logf(platform::LogLevel::Warning, "%s  - - - - ++    %s", method, message.c_str());
}

// Folders 0755 everywhere below; files and links as they came.
bool openFolders(const fs::path& top, std::error_code& ec) {
    fs::permissions(top, fs::perms(0755), ec);
    if (ec) return false;
    for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms(0755), ec);
        if (ec) return false;
    }
    return !ec;
}

// A user name that names a folder under /Users (no separators, not a dot name).
bool plainUserName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

std::string VLCountryCode(const std::string& identifier) {
    std::string id = identifier.substr(0, identifier.find_first_of(".@"));
    const auto underscore = id.rfind('_');
    if (underscore == std::string::npos) return {};
    std::string region = id.substr(underscore + 1);
    for (char& c : region) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return region;
}

bool VLReplaceItem(const std::string& source, const std::string& target, std::string* error) {
    std::error_code ec;
    auto fail = [&](const std::string& what, const fs::path& beside) {
        if (error) *error = what + (ec ? ": " + ec.message() : "");
        std::error_code ignored;
        if (!beside.empty()) fs::remove_all(beside, ignored);
        return false;
    };
    const fs::file_status status = fs::symlink_status(source, ec);
    if (ec || !fs::exists(status)) return fail("no source " + source, {});
    const fs::path targetPath(target);
    fs::create_directories(targetPath.parent_path(), ec);
    if (ec) return fail("cannot make " + targetPath.parent_path().string(), {});
    const fs::path beside = targetPath.parent_path() / ("." + targetPath.filename().string() +
                                                        ".installing-" + std::to_string(::getpid()));
    fs::remove_all(beside, ec);
    ec.clear();
    fs::copy(source, beside, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) return fail("cannot copy " + source, beside);
    if (fs::is_directory(fs::symlink_status(beside)) && !openFolders(beside, ec))
        return fail("cannot set the folder modes", beside);
    // An existing folder is swapped with the new one in one step, then the old one is removed.
    if (fs::exists(fs::symlink_status(targetPath, ec)) && fs::is_directory(fs::symlink_status(targetPath))) {
        if (::renameat2(AT_FDCWD, beside.c_str(), AT_FDCWD, targetPath.c_str(), RENAME_EXCHANGE) != 0) {
            ec = std::error_code(errno, std::generic_category());
            return fail("cannot replace " + target, beside);
        }
        fs::remove_all(beside, ec);
        return true;
    }
    ec.clear();
    if (::rename(beside.c_str(), targetPath.c_str()) != 0) {
        ec = std::error_code(errno, std::generic_category());
        return fail("cannot move into " + target, beside);
    }
    return true;
}

VLInstallTasks::VLInstallTasks(std::string userName, std::string localeIdentifier,
                               std::string installerFolder, std::string executablePath)
    : userName_(std::move(userName)),
      localeIdentifier_(std::move(localeIdentifier)),
      installerFolder_(std::move(installerFolder)),
      executablePath_(std::move(executablePath)) {}

VLInstallTasks::~VLInstallTasks() {
    if (worker_.joinable()) worker_.join();
}

bool VLInstallTasks::daemonExists() const {
    std::error_code ec;
    return fs::exists(platform::hostPath(kVLMainApplication), ec);
}

std::string VLInstallTasks::payloadFolder() const {
    return installerFolder_ + "/" + kVLMainInstallerBundle +
           "/Contents/Resources/Velmora.localized/Velmora Presentation.localized";
}

std::string VLInstallTasks::uninstallerProgram() const {
    return installerFolder_ + "/" + kVLMainInstallerBundle +
           "/Contents/Resources/VornPresentation Uninstaller.app/Contents/Resources/Uninstaller";
}

bool VLInstallTasks::runUnInstaller() {
    const std::string program = uninstallerProgram();
    if (::access(program.c_str(), X_OK) != 0) {
        trace("-[VLInstallTasks runUnInstaller]",
              "runUnInstaller:  cannot find the uninstaller bundle, quitting");
        return false;
    }
    // The user's real name: no shell stands between us and the program to expand anything.
    platform::Process uninstaller(program, {"--user", userName_, "--preinstall"});
    if (!uninstaller.launch()) {
        trace("-[VLInstallTasks runUnInstaller]", "runUnInstaller:  " + uninstaller.error());
        return false;
    }
    const auto end = uninstaller.waitUntilExit();
    return end.reason == platform::ProcessTermination::Reason::Exit && end.status == 0;
}

void VLInstallTasks::copyInstallDirectory(bool update, bool optIn, std::function<void()> onDone) {
    if (worker_.joinable()) worker_.join();
    stepsDone_ = 0;
    copyEnded_ = false;
    copySucceeded_ = false;
    worker_ = std::thread(
        [this, update, optIn, onDone = std::move(onDone)] { runCopySequence(update, optIn, onDone); });
}

bool VLInstallTasks::waitForCopy() {
    if (worker_.joinable()) worker_.join();
    return copySucceeded_;
}

void VLInstallTasks::runCopySequence(bool update, bool optIn, const std::function<void()>& onDone) {
    const char* method = "-[VLInstallTasks copyInstallDirectoryForUpdate:optIn:onDone:]";
    const bool rootMade = platform::makeDirectories(platform::hostPath(kVLInstallRoot), 0755);
    trace(method, "CopyInstallDirectoryForUpdate:  create root result = " + std::to_string(rootMade));
    step();
    platform::clock().sleepFor(std::chrono::seconds(4));
    step();
    std::string error;
    const bool copied = VLReplaceItem(payloadFolder(), platform::hostPath(kVLInstallFolder), &error);
    trace(method, "CopyInstallDirectoryForUpdate:  copy result = " + std::to_string(copied) +
                      (copied ? std::string() : " (" + error + ")"));
    if (!copied) {
        copyEnded_ = true;
        return;
    }
    copySucceeded_ = true;
    step();
    if (onDone) onDone();
    for (const char* app : {kVLMainApplication, kVLOnboardingApplication, kVLThirdApplication})
        registerApplication(app);
    step();
    platform::clock().sleepFor(std::chrono::seconds(2));
    setRootOwnershipForPath(kVLInstallRoot);
    step();
    launchDaemonDirect(update, optIn);
    step();
    copyEnded_ = true;
}

void VLInstallTasks::registerApplication(const std::string& path) {
    std::error_code ec;
    if (!fs::exists(platform::hostPath(path), ec)) return;
    // Nothing keeps a register of applications here: the installed place is where they are found.
    trace("-[VLInstallTasks registerApplication:]", "registered " + path);
}

int VLInstallTasks::setRootOwnershipForPath(const std::string& path) {
    const std::string host = platform::hostPath(path);
    int failures = 0;
    auto own = [&](const std::string& p) {
        if (::lchown(p.c_str(), 0, 0) != 0) ++failures;
    };
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(host, ec))) return 1;
    own(host);
    if (fs::is_directory(fs::symlink_status(host)))
        for (auto it = fs::recursive_directory_iterator(host, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            own(it->path());
    const int status = failures || ec ? 1 : 0;
    platform::logf(platform::LogLevel::Warning,
                   "-[VLInstallTasks setRootOwnershipForPath:] &&&&&&&& setRootOwnershipForPath command: %s, "
                   "response: %d",
                   path.c_str(), status);
    return status;
}

std::string VLInstallTasks::installerVolume() const {
    std::vector<std::string> components;
    const fs::path exe(executablePath_);
    for (const auto& c : exe) components.push_back(c.string());
    trace("-[VLInstallTasks launchDaemonDirect:optIn:]",
          "Installer launch path: " + executablePath_ + ", count: " + std::to_string(components.size()));
    if (components.size() > 3 && components[0] == "/") return "/" + components[1] + "/" + components[2];
    return executablePath_;
}

std::vector<std::string> VLInstallTasks::launchArguments(bool update, bool optIn) const {
    if (update) return {"--update", installerVolume()};
    return {"--installation", installerVolume(), "--optIn", optIn ? "YES" : "NO"};
}

bool VLInstallTasks::launchDaemonDirect(bool update, bool optIn) {
    const char* method = "-[VLInstallTasks launchDaemonDirect:optIn:]";
    trace(method, "launchDaemonDirect:  update = " + std::to_string(update));
    const std::string app = platform::hostPath(kVLMainApplication);
    auto bundle = platform::Bundle::atPath(app);
    std::string name =
        bundle ? bundle->objectForInfoDictionaryKey("CFBundleExecutable").string() : std::string();
    if (name.empty()) name = "velmora-presentation";
    const std::string executable = app + "/Contents/MacOS/" + name;
    std::vector<std::string> arguments = launchArguments(update, optIn);
    std::string program = executable;
    // Started as root, the installer hands the application to the user it installs for.
    if (::geteuid() == 0 && userName_ != platform::userName()) {
        if (!plainUserName(userName_) || !::getpwnam(userName_.c_str())) {
            trace(method, "launchDaemonDirect:  no such user " + userName_);
            return false;
        }
        arguments.insert(arguments.begin(), {"-u", userName_, "--", executable});
        program = "/usr/bin/sudo";
    }
    platform::Process process(program, arguments);
    process.setStandardInput(platform::Process::Stream::Null);
    if (!process.launch()) {
        trace(method, "launchDaemonDirect:  " + process.error());
        return false;
    }
    return true;
}

std::string VLInstallTasks::aliasPath() const {
    return VLCountryCode(localeIdentifier_) == "JP" ? "/Applications/Tarnelle Presentation"
                                                    : "/Applications/Velmora Presentation";
}

std::string VLInstallTasks::launchAgentPath() const {
    if (!plainUserName(userName_)) return {};
    return "/Users/" + userName_ + "/Library/LaunchAgents/" + kVLLaunchAgentName;
}

bool VLInstallTasks::finishInstall() {
    const char* method = "-[VLInstallTasks finishInstallForUpdate:]";
    bool allPlaced = true;
    const std::string app = platform::hostPath(kVLMainApplication);
    std::error_code ec;
    if (!fs::exists(app, ec)) {
        trace(method, "FinishInstallForUpdate: Nil bookmark data!!!");
        allPlaced = false;
    } else {
        // The alias is a link to the application, made beside and renamed into place.
        const std::string alias = platform::hostPath(aliasPath());
        fs::create_directories(fs::path(alias).parent_path(), ec);
        const std::string beside = alias + ".installing-" + std::to_string(::getpid());
        ::unlink(beside.c_str());
        if (::symlink(app.c_str(), beside.c_str()) != 0 || ::rename(beside.c_str(), alias.c_str()) != 0) {
            ::unlink(beside.c_str());
            trace(method, "FinishInstallForUpdate: Could not create the bookmark file!");
            allPlaced = false;
        }
        setRootOwnershipForPath(aliasPath());
    }
    const std::string agent = launchAgentPath();
    if (agent.empty() ||
        !VLReplaceItem(installerFolder_ + "/" + kVLLaunchAgentName, platform::hostPath(agent))) {
        trace(method, "FinishInstallForUpdate: could not place the launch agent");
        allPlaced = false;
    } else if (::geteuid() == 0) {
        // The agent lives in the user's own folder and belongs to the user.
        if (const passwd* pw = ::getpwnam(userName_.c_str()))
            if (::lchown(platform::hostPath(agent).c_str(), pw->pw_uid, pw->pw_gid) != 0)
                trace(method,
                      " ---- ++ FinishInstallForUpdate: Failed to set ownership of launchAgent plist");
    }
    return copyVornUnInstaller() && allPlaced;
}

bool VLInstallTasks::copyVornUnInstaller() {
    const std::string source = installerFolder_ + "/" + kVLMainInstallerBundle +
                               "/Contents/Resources/VornPresentation Uninstaller.app";
    std::string error;
    if (!VLReplaceItem(source, platform::hostPath(kVLInstalledUninstaller), &error)) {
        trace("-[VLInstallTasks copyVornUnInstaller:]", "copy failed: " + error);
        return false;
    }
    setRootOwnershipForPath(kVLInstalledUninstaller);
    return true;
}

void VLInstallTasks::executeAsyncTask(const std::string& path, const std::vector<std::string>& arguments,
                                      std::function<void()> done) {
    platform::DispatchQueue::global(platform::QueuePriority::Background).async([slot = unPackTask_, path, arguments,
                                                                                 done] {
        auto task = std::make_shared<platform::Process>(path, arguments);
        {
            std::lock_guard lock(slot->mutex);
            slot->task = task;
        }
        if (task->launch())
            task->waitUntilExit();
        else
            trace("-[VLInstallTasks executeAsyncTaskWithPath:arguments:doneBlock:]", task->error());
        {
            std::lock_guard lock(slot->mutex);
            if (slot->task == task) slot->task.reset();
        }
        if (done) done();
    });
}

bool VLInstallTasks::hasUnPackTask() const {
    std::lock_guard lock(unPackTask_->mutex);
    return unPackTask_->task != nullptr;
}

std::vector<std::string> currentUsers() {
    std::vector<std::string> users;
    ::setutxent();
    while (const utmpx* record = ::getutxent()) {
        if (record->ut_type != USER_PROCESS) continue;
        const std::string name(record->ut_user, ::strnlen(record->ut_user, sizeof record->ut_user));
        if (!name.empty() && std::find(users.begin(), users.end(), name) == users.end()) users.push_back(name);
    }
    ::endutxent();
    return users;
}
