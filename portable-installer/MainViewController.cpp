#include "portable-installer/MainViewController.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <utility>

#include "platform/core/Bundle.h"
#include "platform/core/Log.h"
#include "platform/core/Paths.h"
#include "platform/core/RaisedRights.h"
#include "platform/desktop/Workspace.h"

ParametersContainer& ParametersContainer::instance() {
    static ParametersContainer* p = new ParametersContainer;
    return *p;
}

void ParametersContainer::startWith(const std::vector<std::string>& arguments, const std::string& localeIdentifier) {
    for (const auto& a : arguments) {
        if (a == "--export")
            isExport_ = true;
        else if (a == "--update")
            isUpdate = true;
    }
    auto underscore = localeIdentifier.find('_');
    std::string country = underscore == std::string::npos ? "" : localeIdentifier.substr(underscore + 1, 2);
    isJapanese_ = country == "JP";
}

std::string ParametersContainer::getVornbrand(bool upperCase) const {
    std::string brand = platform::Bundle::main().localizedString("Vornbrand", "Velmora");
    if (isJapanese_)
        for (auto at = brand.find("Velmora"); at != std::string::npos; at = brand.find("Velmora", at + 8))
            brand.replace(at, 7, "Tarnelle");
    if (upperCase)
        std::transform(brand.begin(), brand.end(), brand.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return brand;
}

void ParametersContainer::resetForTesting() { *this = ParametersContainer(); }

MainViewController::MainViewController(Hooks hooks) : hooks_(std::move(hooks)) {}

MainViewController::~MainViewController() {
    auto& watcher = RemovableDriveWatcher::sharedInstance();
    watcher.removeObserver(this);
    watcher.stopScan();
}

void MainViewController::viewDidLoad() {
    state_ = kPageStart;
    auto& watcher = RemovableDriveWatcher::sharedInstance();
    watcher.addObserver(this);
    watcher.startScan();
    if (ParametersContainer::instance().isUpdate) startUpdate();
    updateViews();
}

namespace {

using platform::desktop::RunningApplication;
using platform::desktop::Workspace;

// The drive that holds a running application's bundle. The workspace gives bundle paths either as
// host paths or as desktop paths under the root folder.
std::optional<std::string> driveOf(const RunningApplication& app) {
    auto& watcher = RemovableDriveWatcher::sharedInstance();
    if (app.bundlePath.empty()) return std::nullopt;
    if (auto drive = watcher.volumePathHolding(app.bundlePath)) return drive;
    return watcher.volumePathHolding(platform::hostPath(app.bundlePath));
}

bool bundleExists(const RunningApplication& app) {
    std::error_code ec;
    return !app.bundlePath.empty() && (std::filesystem::exists(app.bundlePath, ec) ||
                                       std::filesystem::exists(platform::hostPath(app.bundlePath), ec));
}

}  // namespace

// Started by the updater: the drive to write to is the one the running portable copy came from;
// the copy is quit so its files can be replaced, and an updater running from that drive too.
void MainViewController::startUpdate() {
    auto& workspace = Workspace::shared();
    auto& watcher = RemovableDriveWatcher::sharedInstance();
    const auto portable = workspace.runningApplicationsWithBundleIdentifier(kPortableBundleIdentifier);
    if (!portable.empty()) {
        // A copy that does not run from a USB drive has no drive to update.
        if (auto drive = driveOf(portable.front())) {
            watcher.setSelectedVolume(*drive);
            workspace.terminateApplication(portable.front().processIdentifier);
            state_ = kPageConnectionCheck;
        } else {
            platform::logf(platform::LogLevel::Error, "No drive holds the running portable copy at %s",
                           portable.front().bundlePath.c_str());
            state_ = kPageInstallFailed;
        }
    }
    const auto updaters = workspace.runningApplicationsWithBundleIdentifier(kUpdaterBundleIdentifier);
    if (!updaters.empty()) {
        const auto& updater = updaters.front();
        // An updater elsewhere (the installed application's) is not on the drive and stays.
        const auto drive = driveOf(updater);
        if (!drive && !bundleExists(updater)) {
            platform::logf(platform::LogLevel::Error, "The running updater's volume is not known");
            state_ = kPageInstallFailed;
        } else if (drive && *drive == watcher.SelectedVolume()) {
            workspace.terminateApplication(updater.processIdentifier);
        }
    }
}

void MainViewController::checkRunningPresentationLite() {
    auto& workspace = Workspace::shared();
    const auto portable = workspace.runningApplicationsWithBundleIdentifier(kPortableBundleIdentifier);
    const auto selected = RemovableDriveWatcher::sharedInstance().SelectedVolume();
    if (portable.empty() || selected.empty()) return;
    if (driveOf(portable.front()) != selected) return;
    workspace.terminateApplication(portable.front().processIdentifier);
    ParametersContainer::instance().isLaunch = true;
}

void MainViewController::setInstalledBundles(const std::vector<CopiedBundle>& bundles) {
    installedBundles_ = bundles;
    for (auto& b : installedBundles_) b.path = std::filesystem::path(b.path).lexically_normal().string();
}

void MainViewController::launchPresentationLite() {
    namespace fs = std::filesystem;
    namespace raised = platform::raised;
    auto selected = RemovableDriveWatcher::sharedInstance().SelectedVolume();
    while (selected.size() > 1 && selected.back() == '/') selected.pop_back();
    if (selected.empty()) return;
    // Started by path, a bundle is only what the copy made while no one else can put anything in its
    // place: the folder holding the drive's folder (its mount point), the drive's folder and the
    // copy's folder are held, and must be this user's (or root's) and closed to others' writing.
    const std::string holder = fs::path(selected).parent_path().string();
    const raised::UniqueFd above = raised::openDirectory(holder);
    const raised::UniqueFd drive =
        above.valid() ? raised::openDirectoryAt(above.get(), fs::path(selected).filename().string())
                      : raised::UniqueFd();
    const raised::UniqueFd folder =
        drive.valid() ? raised::openDirectoryAt(drive.get(), "VornPresentation") : raised::UniqueFd();
    struct stat driveSeen {};
    if (!folder.valid() || ::fstat(drive.get(), &driveSeen) != 0) return;
    for (const auto& [fd, shown] : {std::pair{above.get(), holder}, std::pair{drive.get(), selected},
                                    std::pair{folder.get(), selected + "/VornPresentation"}}) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || (st.st_mode & 022) != 0 ||
            (st.st_uid != ::geteuid() && st.st_uid != 0)) {
            platform::logf(platform::LogLevel::Warning, "Nothing started: other users may write to %s",
                           shown.c_str());
            return;
        }
    }
    auto names = raised::entryNames(folder.get()).value_or(std::vector<std::string>{});
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        struct stat st {};
        if (name[0] == '.' || fs::path(name).extension() != ".app" ||
            ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
            continue;
        // Only what this run checked and copied is started from the drive.
        const auto path = (fs::path(selected) / "VornPresentation" / name).lexically_normal().string();
        const auto copied = std::find_if(
            installedBundles_.begin(), installedBundles_.end(),
            [&](const auto& b) { return b.path == path && b.device == st.st_dev && b.inode == st.st_ino; });
        if (copied == installedBundles_.end()) {
            platform::logf(platform::LogLevel::Warning, "Not started, not installed by this run: %s", path.c_str());
            continue;
        }
        if (const auto& hook = beforeStartHook()) hook(path);
        // Looked up once more right before the start: the drive's folder is still the one held, no
        // link, and the path still leads to the bundle the copy made.
        struct stat driveNow {};
        struct stat reached {};
        if (::lstat(selected.c_str(), &driveNow) != 0 || !S_ISDIR(driveNow.st_mode) ||
            driveNow.st_dev != driveSeen.st_dev || driveNow.st_ino != driveSeen.st_ino ||
            ::stat(path.c_str(), &reached) != 0 || reached.st_dev != copied->device ||
            reached.st_ino != copied->inode) {
            platform::logf(platform::LogLevel::Warning, "Not started, no longer the bundle installed: %s",
                           path.c_str());
            continue;
        }
        Workspace::shared().openApplicationAtPath(path);
    }
}

std::function<void(const std::string&)>& MainViewController::beforeStartHook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

void MainViewController::setBeforeStartHookForTesting(std::function<void(const std::string& path)> hook) {
    beforeStartHook() = std::move(hook);
}

std::uint64_t MainViewController::driveCount() const { return RemovableDriveWatcher::sharedInstance().Volumes().size(); }

std::uint64_t MainViewController::byDriveCount() const {
    auto n = driveCount();
    return n == 0 ? kPageNoDrive : n == 1 ? kPageConfirmOnly : kPageChoose;
}

void MainViewController::checkInternet() {
    if (!hooks_.checkInternet) return;
    checking_ = true;
    const std::uint64_t generation = ++checkGeneration_;
    hooks_.checkInternet([this, generation](bool ok) {
        // Only the check that is still awaited moves the flow: a late answer after the user left
        // the check is dropped.
        if (generation != checkGeneration_ || !checking_ || state_ != kPageConnectionCheck) return;
        checking_ = false;
        if (ok)
            gotoNextStep();
        else
            gotoErrorStep();
    });
}

void MainViewController::updateViews() {
    auto show = [&](bool header, int back) {
        if (hooks_.showPage) hooks_.showPage(state_, header, back);
    };
    switch (state_) {
    case kPageStart:
    case kPageInstallFailed: show(true, 0); break;
    case kPageAnalytics:
    case kPageNoDrive:
    case kPageConfirmOnly:
    case kPageChoose:
    case kPageConfirmChosen: show(true, 1); break;
    case kPageDownloadFailed: show(true, -1); break;
    case kPageConnectionCheck: checkInternet(); return;
    case kPageInstalling:
        installedBundles_.clear();
        checkRunningPresentationLite();
        show(false, -1);
        if (hooks_.startDownload) hooks_.startDownload();
        return;
    case kPageInstalled:
    case kPageHowToUse: show(false, -1); break;
    default: break;
    }
}

// Retry and Back of the failure page: an update checks the connection again for the same drive,
// any other run starts over without a drive.
void MainViewController::retryAfterFailure() {
    if (ParametersContainer::instance().isUpdate) {
        state_ = kPageConnectionCheck;
    } else {
        state_ = kPageStart;
        RemovableDriveWatcher::sharedInstance().setSelectedVolume({});
    }
}

void MainViewController::gotoNextStep() {
    auto& params = ParametersContainer::instance();
    checking_ = false;
    switch (state_) {
    case kPageStart: state_ = params.isExport() ? kPageConnectionCheck : kPageAnalytics; break;
    case kPageAnalytics: state_ = kPageConnectionCheck; break;
    case kPageConnectionCheck: state_ = params.isUpdate ? kPageInstalling : byDriveCount(); break;
    case kPageConfirmOnly: state_ = kPageInstalling; break;
    case kPageChoose: state_ = kPageConfirmChosen; break;
    case kPageConfirmChosen: state_ = kPageInstalling; break;
    case kPageInstalling: state_ = kPageInstalled; break;
    case kPageInstalled:
        if (params.isUpdate) {
            launchPresentationLite();
            if (hooks_.closeApplication) hooks_.closeApplication();
            return;
        }
        state_ = kPageHowToUse;
        break;
    case kPageHowToUse:
        if (params.isLaunch) launchPresentationLite();
        if (hooks_.closeApplication) hooks_.closeApplication();
        return;
    case kPageInstallFailed: retryAfterFailure(); break;
    case kPageDownloadFailed: state_ = kPageConnectionCheck; break;
    default:
        platform::logf(platform::LogLevel::Error, "Unknown state: %lu", static_cast<unsigned long>(state_));
        if (state_ > kPageDownloadFailed) return;
        break;
    }
    updateViews();
}

void MainViewController::gotoBackStep() {
    auto& params = ParametersContainer::instance();
    switch (state_) {
    // A check already runs: asking again would start a second one.
    case kPageConnectionCheck: return;
    case kPageAnalytics: state_ = kPageStart; break;
    case kPageNoDrive:
    case kPageConfirmOnly:
    case kPageChoose: state_ = params.isExport() ? kPageStart : kPageAnalytics; break;
    case kPageConfirmChosen: state_ = byDriveCount(); break;
    case kPageInstallFailed: retryAfterFailure(); break;
    default:
        if (state_ > kPageDownloadFailed) return;
        break;
    }
    updateViews();
}

void MainViewController::gotoErrorStep() {
    checking_ = false;
    if (state_ > kPageDownloadFailed) return;
    state_ = state_ == kPageConnectionCheck ? kPageDownloadFailed : kPageInstallFailed;
    updateViews();
}

void MainViewController::approveDrive(const std::string&) {
    // The drive list is already up to date when the news arrives: a drive that the confirm page
    // already counts (it came during the connection check) leaves a single drive, not a choice.
    if (state_ == kPageNoDrive)
        state_ = kPageConfirmOnly;
    else if (state_ == kPageConfirmOnly && driveCount() > 1)
        state_ = kPageChoose;
    else
        return;
    updateViews();
}

void MainViewController::removeDrive(const std::string&) {
    if (state_ == kPageConfirmOnly) {
        state_ = kPageNoDrive;
    } else if (state_ == kPageChoose) {
        if (driveCount() == 1) state_ = kPageConfirmOnly;
    } else {
        return;
    }
    updateViews();
}
