#include "portable-installer/InstallingPageController.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "platform/core/Dispatch.h"
#include "platform/core/Log.h"
#include "platform/core/RaisedRights.h"
#include "platform/ui/Controls.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextLayout.h"
#include "Utils/TamberAdditions.h"

namespace fs = std::filesystem;

InstallingPageController::InstallingPageController(Config config, std::function<void(unsigned)> onPercent,
                                         std::function<void(bool)> onEnd)
    : InstallerViewController("kInstallingPage", portable_layout::kHeight),
      config_(std::move(config)),
      onPercent_(std::move(onPercent)),
      onEnd_(std::move(onEnd)) {}

void InstallingPageController::viewDidLoad() {
    using platform::Rect;
    const double width = portable_layout::kWidth;
    installingView = std::make_shared<InstallingView>(Rect{{0, 0}, width, height_});
    baseView = installingView;
    installingView->setColor(acierColor());
    installingView->setColorCircle(eletriccoColor());
    // Caption, the percentage in large figures with its sign, and a reminder below, all dark on the
    // light panel and on the disc alike.
    auto label = [&](Rect frame, const platform::AttributedString& text) {
        auto field = platform::ui::TextField::label(frame, "");
        field->setBezeled(false);
        field->setDrawsBackground(false);
        field->setLineBreakMode(platform::LineBreakMode::TruncatingTail);
        field->setAttributedStringValue(text);
        installingView->addSubview(field);
        return field;
    };
    auto bold = [](const std::string& text, double size) {
        return attributedString(text, portableBold(size), portableDarkGrey(), platform::TextAlignment::Center, 0, 0);
    };
    // The view is not flipped: frames count from its bottom edge.
    lblCaption = label(Rect{{0, height_ - 150}, width, 30},
                       bold(portableLocalized(ParametersContainer::instance().isUpdate ? "UPDATING" : "INSTALLING..."),
                            18));
    lblValue = label(Rect{{0, height_ / 2 - 60}, width, 100}, bold("0", 80));
    lblPercent = label(Rect{{0, height_ / 2 - 10}, 40, 30}, bold("%", 20));
    lblBottom = label(Rect{{0, 70}, width, 26},
                      attributedString(portableLocalized("Please do not unplug the USB drive."), portableRegular(16),
                                       kohleColor(), platform::TextAlignment::Center, 20, 0));
    showPercent(0);
}

void InstallingPageController::showPercent(std::uint64_t percent) {
    if (!isViewLoaded()) return;
    installingView->setPercent(percent);
    const auto shown = attributedString(std::to_string(percent), portableBold(80), portableDarkGrey(),
                                        platform::TextAlignment::Center, 0, 0);
    lblValue->setAttributedStringValue(shown);
    // The sign follows the number's right edge, a little above its baseline.
    const double width = platform::ui::measureText(shown).size.width;
    platform::Rect sign = lblPercent->frame();
    sign.origin.x = portable_layout::kWidth / 2 + width / 2 - 8;
    lblPercent->setFrame(sign);
}

// Left before its end (the installer closed during the copy), the run hears nothing more: its work
// folder goes now. A copy still reading from it then fails, and the drive keeps its previous copy.
InstallingPageController::~InstallingPageController() {
    {
        std::lock_guard lock(workFolderMutex_);
        if (copy_) copy_->stop();
    }
    removeWorkFolder();
}

void InstallingPageController::removeWorkFolder() {
    std::lock_guard lock(workFolderMutex_);
    std::error_code ec;
    if (!workFolder_.empty()) fs::remove_all(workFolder_, ec);
}

namespace {

// How long an ending program waits for the run to stop. Its downloads see the abort within a
// fraction of a second; an unpacking or a stuck connection may take longer, and the program must end.
constexpr auto kRunStopWait = std::chrono::seconds(5);

}  // namespace

void InstallingPageController::abandon() {
    std::unique_lock lock(workFolderMutex_);
    abandoned_ = true;
    // A copy to the drive under way stops and removes the new copy's folder; the drive keeps its
    // previous copy.
    if (copy_) copy_->stop();
    // Until the run and its copy have stopped, their threads may still write into the work folder or
    // make it again: removed before, it could stay behind once the program has ended.
    if (!runEnded_.wait_for(lock, kRunStopWait, [this] { return running_ == 0; }))
        platform::logf(platform::LogLevel::Warning, "the installation did not stop within %lld s; its work folder goes now",
                       static_cast<long long>(kRunStopWait.count()));
    lock.unlock();
    removeWorkFolder();
}

unsigned InstallingPageController::percentFor(int step, double x) {
    double p = (step + x) * 10;
    if (!(p > 0)) return 0;
    return static_cast<unsigned>(std::min(100.0, std::trunc(p)));
}

void InstallingPageController::updateProgress(double x) {
    unsigned percent = percentFor(currentStep_.load(), x);
    std::weak_ptr<InstallingPageController> weak = weak_from_this();
    platform::DispatchQueue::main().async([weak, percent] {
        auto self = weak.lock();
        if (!self) return;
        self->showPercent(percent);
        if (self->onPercent_) self->onPercent_(percent);
    });
}

void InstallingPageController::finish(bool ok) {
    // The run has ended: the drive is free for the next one (the copy let its hold go already).
    {
        std::lock_guard guard(driveLockMutex_);
        driveLock_.reset();
    }
    std::weak_ptr<InstallingPageController> weak = weak_from_this();
    platform::DispatchQueue::main().async([weak, ok] {
        if (auto self = weak.lock(); self && self->onEnd_) self->onEnd_(ok);
    });
}

void InstallingPageController::startDownload() {
    std::weak_ptr<InstallingPageController> weak = weak_from_this();
    platform::DispatchQueue::global(platform::QueuePriority::Background).async([weak] {
        if (auto self = weak.lock()) self->run();
    });
}

// The run's work folder is made fresh, readable by this user only, under the temporary folder. A
// shared temporary folder under a fixed name could be made beforehand by another user, who could
// then change a package between its signature check and its unpacking.
namespace {

constexpr const char* kWorkFolderPrefix = "com.velmora.presenterlite.installer.";

}  // namespace

std::string InstallingPageController::makeWorkFolder(const std::string& parent) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    std::string pattern =
        (fs::path(parent) / (kWorkFolderPrefix + std::to_string(::getpid()) + ".XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return {};
    return pattern;
}

int InstallingPageController::removeLeftoverWorkFolders(const std::string& parent) {
    namespace raised = platform::raised;
    raised::UniqueFd folder = raised::openDirectory(parent);
    if (!folder.valid()) return 0;
    const std::string prefix = kWorkFolderPrefix;
    int removed = 0;
    for (const auto& name : raised::entryNames(folder.get()).value_or(std::vector<std::string>{})) {
        // "<prefix><pid>.<six characters>"
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const auto dot = name.find('.', prefix.size());
        const std::string digits = name.substr(prefix.size(), dot == std::string::npos ? 0 : dot - prefix.size());
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos ||
            name.size() != dot + 7)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(digits));
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        // A folder of this user only: the temporary folder is shared.
        struct stat st {};
        if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        if (raised::removeTreeAt(folder.get(), name)) {
            platform::logf(platform::LogLevel::Info, "removed the work folder %s an ended run left", name.c_str());
            ++removed;
        }
    }
    return removed;
}

void InstallingPageController::run() {
    {
        std::lock_guard lock(workFolderMutex_);
        if (abandoned_) return finish(false);
        ++running_;
    }
    runSteps();
    endPart();
}

void InstallingPageController::endPart() {
    std::lock_guard lock(workFolderMutex_);
    --running_;
    runEnded_.notify_all();
}

void InstallingPageController::runSteps() {
    // One installation at a time on a drive, from the run's start to its end: another one started
    // meanwhile ends at once, before it downloads anything. (A drive folder gone already fails the
    // run at its copy, as one that goes during the downloads.)
    if (const platform::raised::UniqueFd drive = config_.driveFolder.empty()
                                                     ? platform::raised::UniqueFd()
                                                     : platform::raised::openDirectory(config_.driveFolder);
        drive.valid()) {
        bool busy = false;
        std::string why;
        auto lock = DriveLock::take(drive.get(), busy, why);
        if (!lock) {
            driveBusy_ = busy;
            lockUnusable_ = !busy;
            if (busy) why = "another installation runs on the drive " + config_.driveFolder;
            platform::logf(platform::LogLevel::Error, "%s", why.c_str());
            return finish(false);
        }
        std::lock_guard guard(driveLockMutex_);
        driveLock_ = std::move(lock);
    }
    // Without the update key no package could pass its check: nothing is downloaded.
    if (config_.publicKeyPath.empty()) {
        platform::log(platform::LogLevel::Error,
                      "this installer has no update key (no \"Velmora Updater Public Key.pem\" among its "
                      "resources): packages cannot be checked, nothing is installed");
        return finish(false);
    }
    std::error_code ec;
    {
        std::lock_guard lock(workFolderMutex_);
        if (abandoned_) return finish(false);
        workFolder_ = makeWorkFolder(config_.temporaryFolder);
    }
    if (workFolder_.empty()) {
        platform::logf(platform::LogLevel::Error, "cannot make a work folder in %s", config_.temporaryFolder.c_str());
        return finish(false);
    }
    // A run that ends before the copy leaves nothing behind either.
    auto fail = [this] {
        removeWorkFolder();
        finish(false);
    };

    auto mac = CustomDemaluRequest::macPackage(config_.serverHost, config_.systemVersion, workFolder_,
                                               config_.publicKeyPath);
    auto win = CustomDemaluRequest::winPackage(config_.serverHost, workFolder_, config_.publicKeyPath);
    std::atomic<bool>& abort = abandoned_;
    DownloadOperation macOperation(mac, this), winOperation(win, this);
    mac_ = &macOperation;
    win_ = &winOperation;
    {
        // Both packages at once; the page waits for both.
        std::jthread macThread([&] { macOperation.main(abort); });
        std::jthread winThread([&] { winOperation.main(abort); });
    }
    mac_ = win_ = nullptr;
    if (macOperation.error() || winOperation.error() || abandoned_) return fail();
    platform::logf(platform::LogLevel::Info, "packages download complete");
    currentStep_ = 2;
    updateProgress(0);

    const std::string packages = (fs::path(workFolder_) / "Packages").string();
    std::string failure;
    if (!unzipPackage(mac.getTargetFileURL(), packages, failure)) return fail();
    platform::logf(platform::LogLevel::Info, "mac package unzip complete");
    updateProgress(0.5);
    if (abandoned_ || !unzipPackage(win.getTargetFileURL(), packages, failure) || abandoned_) return fail();
    platform::logf(platform::LogLevel::Info, "win package unzip complete");
    currentStep_ = 3;
    updateProgress(0);

    if (config_.driveFolder.empty() || !fs::is_directory(config_.driveFolder, ec) ||
        (config_.driveAttached && !config_.driveAttached())) {
        platform::logf(platform::LogLevel::Error, "The drive at %s is gone", config_.driveFolder.c_str());
        return fail();
    }
    std::shared_ptr<CopyBundle> copy;
    {
        // The copy is one more part of the run that abandon() stops and waits for.
        std::lock_guard lock(workFolderMutex_);
        if (!abandoned_) {
            copy = copy_ = std::make_shared<CopyBundle>(weak_from_this(), config_.copy);
            std::lock_guard guard(driveLockMutex_);
            copy->useDriveLock(driveLock_);
            ++running_;
        }
    }
    if (!copy) return fail();
    copy->copyBundleAtPath(packages, (fs::path(config_.driveFolder) / "VornPresentation").string());
}

std::vector<CopiedBundle> InstallingPageController::installedBundles() const {
    std::lock_guard lock(workFolderMutex_);
    return copy_ ? copy_->copiedBundles() : std::vector<CopiedBundle>{};
}

std::string InstallingPageController::keptAside() const {
    std::lock_guard lock(workFolderMutex_);
    return copy_ ? copy_->keptAside() : std::string();
}

bool InstallingPageController::driveTooSmall() const {
    std::lock_guard lock(workFolderMutex_);
    return copy_ && copy_->driveTooSmall();
}

CopyObstacle InstallingPageController::copyObstacle() const {
    std::lock_guard lock(workFolderMutex_);
    CopyObstacle atStart;
    atStart.driveBusy = driveBusy_;
    if (lockUnusable_) atStart.lockFolder = DriveLock::folder();
    if (atStart.driveBusy || !atStart.lockFolder.empty()) return atStart;
    return copy_ ? copy_->obstacle() : CopyObstacle{};
}

void InstallingPageController::progressChanged(DownloadOperation& operation) {
    (&operation == mac_ ? macFraction_ : winFraction_) = operation.fractionCompleted();
    updateProgress(macFraction_ + winFraction_);
}

void InstallingPageController::setCopyProgress(double fraction) { updateProgress(7 * fraction); }

void InstallingPageController::didFinishedCopyWithError(const std::string& failure) {
    removeWorkFolder();
    endPart();
    finish(failure.empty());
}
