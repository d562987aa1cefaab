#pragma once

// The installing page and what it runs: both packages downloaded at once and checked, unpacked
// into one folder, and copied to the selected drive, with one percentage for the whole of it, shown
// as a number and as a disc that grows to cover the page.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "portable-installer/DownloadOperation.h"
#include "portable-installer/DriveCopy.h"
#include "portable-installer/PortablePages.h"

namespace platform::ui {
class TextField;
}

class InstallingPageController : public InstallerViewController,
                                 public CopyBundleDelegate,
                                 public ProgressDelegate,
                                 public std::enable_shared_from_this<InstallingPageController> {
  public:
    struct Config {
        std::string serverHost;  // "http://host"
        std::string systemVersion;
        std::string publicKeyPath;
        std::string temporaryFolder;  // where the run makes its own work folder
        std::string driveFolder;  // the selected drive's mount folder; empty when none
        CopyBundle::Options copy;
        // Whether the drive is still plugged in, asked (on the preparation's thread) before the copy
        // starts: a pulled-out drive can leave its mount folder behind on the computer's own disk.
        std::function<bool()> driveAttached;
    };
    // onPercent and onEnd are called on the main queue.
    InstallingPageController(Config config, std::function<void(unsigned)> onPercent, std::function<void(bool)> onEnd);
    ~InstallingPageController() override;

    std::shared_ptr<platform::ui::TextField> lblCaption, lblBottom, lblValue, lblPercent;
    std::shared_ptr<InstallingView> installingView;
    // Shows a percentage on the page (once its view has loaded).
    void showPercent(std::uint64_t percent);

    // Runs on a background queue and returns at once.
    void startDownload();
    // The program is ending: the downloads and a copy to the drive stop (the copy removes the new
    // copy's folder, the drive keeps its previous copy), nothing further starts, and once the run's
    // threads have stopped (waited for a few seconds at most) the work folder goes.
    void abandon();

    // The shown percentage: (step + x) tenfold, whole, at most 100.
    static unsigned percentFor(int step, double x);

    // The application bundles the copy put on the drive (after a successful end).
    std::vector<CopiedBundle> installedBundles() const;
    // The folder the copy kept whole out of its way; empty when it kept none.
    std::string keptAside() const;
    // Whether the copy did not start because the drive lacked room for it (after the end).
    bool driveTooSmall() const;
    // What stopped the copy, when the user can act on it (after the end).
    CopyObstacle copyObstacle() const;

    void progressChanged(DownloadOperation& operation) override;
    void setCopyProgress(double fraction) override;
    void didFinishedCopyWithError(const std::string& failure) override;

    // A new folder only this user can reach, under `parent`, named with this run's process id; empty
    // when it cannot be made.
    static std::string makeWorkFolder(const std::string& parent);
    // Removes the work folders under `parent` that runs no longer alive left (ended by force), of
    // this user only. How many went.
    static int removeLeftoverWorkFolders(const std::string& parent);

  private:
    void viewDidLoad() override;
    void run();
    void runSteps();
    void updateProgress(double x);
    void finish(bool ok);
    Config config_;
    std::function<void(unsigned)> onPercent_;
    std::function<void(bool)> onEnd_;
    std::atomic<int> currentStep_{0};
    std::atomic<double> macFraction_{0}, winFraction_{0};
    // The two downloads while they run (set before their threads start, cleared after they end).
    DownloadOperation* mac_ = nullptr;
    DownloadOperation* win_ = nullptr;
    std::shared_ptr<CopyBundle> copy_;
    // This user's lock on the drive, held from the run's start to its end (guarded by its mutex).
    std::mutex driveLockMutex_;
    std::shared_ptr<DriveLock> driveLock_;
    // Whether the run ended at its start because another one holds the drive.
    std::atomic<bool> driveBusy_{false};
    // The drive's lock could be neither taken nor found held (its folder or file unusable).
    std::atomic<bool> lockUnusable_{false};
    mutable std::mutex workFolderMutex_;
    std::string workFolder_;
    std::atomic<bool> abandoned_{false};
    // How many parts of the run are under way, run() and its copy to the drive (guarded by
    // workFolderMutex_); abandon() waits for their end.
    int running_ = 0;
    std::condition_variable runEnded_;
    void endPart();
    void removeWorkFolder();
};
