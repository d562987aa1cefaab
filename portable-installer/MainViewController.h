#pragma once

// The installer's launch parameters and its page flow: which page the window shows, and how page
// buttons, drive arrivals and removals, the connection check and the installation's result move
// between the pages.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "portable-installer/DriveCopy.h"
#include "portable-installer/RemovableDriveWatcher.h"

class ParametersContainer {
  public:
    static ParametersContainer& instance();
    // Reads the flags from the process arguments and the region from the locale identifier.
    void startWith(const std::vector<std::string>& arguments, const std::string& localeIdentifier);

    bool isJapanese() const { return isJapanese_; }
    bool isExport() const { return isExport_; }
    bool isUpdate = false;
    bool isAnalyticOn = false;
    bool isLaunch = false;

    // The brand shown in pages, in upper case when asked.
    std::string getVornbrand(bool upperCase) const;
    void resetForTesting();

  private:
    ParametersContainer() = default;
    bool isJapanese_ = false;
    bool isExport_ = false;
};

enum PortablePageState : std::uint64_t {
    kPageStart = 0,
    kPageAnalytics = 1,
    kPageConnectionCheck = 2,
    kPageNoDrive = 3,
    kPageConfirmOnly = 4,
    kPageChoose = 5,
    kPageConfirmChosen = 6,
    kPageInstalling = 7,
    kPageInstalled = 8,
    kPageHowToUse = 9,
    kPageInstallFailed = 10,
    kPageDownloadFailed = 11,
};

class InstallerStepsDelegate {
  public:
    virtual ~InstallerStepsDelegate() = default;
    virtual void gotoNextStep() = 0;
    virtual void gotoBackStep() = 0;
    virtual void gotoErrorStep() = 0;
};

class MainViewController : public InstallerStepsDelegate, public RemovableDriveWatcherDelegate {
  public:
    // What the flow asks of the window and the system.
    struct Hooks {
        // Shows the page of a state; the Back button's visibility: 1 shown, 0 hidden, -1 unchanged.
        std::function<void(std::uint64_t state, bool withHeader, int backButton)> showPage;
        // Starts the connection check; the answer (YES: the server answered 200) on the main queue.
        std::function<void(std::function<void(bool)> answer)> checkInternet;
        std::function<void()> startDownload;
        std::function<void()> closeApplication;
    };

    // The portable application and the updater tool as the workspace lists them.
    static constexpr const char* kPortableBundleIdentifier = "com.velmora.presenterlite";
    static constexpr const char* kUpdaterBundleIdentifier = "com.Velmora.VornPresentationUpdater";

    explicit MainViewController(Hooks hooks);
    ~MainViewController() override;

    // Starts the drive watcher and shows the first page.
    void viewDidLoad();

    void gotoNextStep() override;
    void gotoBackStep() override;
    void gotoErrorStep() override;
    void approveDrive(const std::string& busPath) override;
    void removeDrive(const std::string& busPath) override;
    void updateViews();

    // Quits a portable copy that runs from the selected drive, to start it again at the end.
    void checkRunningPresentationLite();
    // Starts the application bundles in the drive's "VornPresentation" folder that this run
    // installed there, each only while it is the folder the copy made; anything else found there is
    // left alone, and nothing is started from a drive whose folders others may write to.
    void launchPresentationLite();
    // The application bundles (host paths and folders) the installation has just put on the drive.
    void setInstalledBundles(const std::vector<CopiedBundle>& bundles);
    // Called on the main thread right before a bundle is started, after its checks (tests change
    // the drive then).
    static void setBeforeStartHookForTesting(std::function<void(const std::string& path)> hook);

    std::uint64_t state() const { return state_; }
    void setState(std::uint64_t s) { state_ = s; }

  private:
    std::uint64_t byDriveCount() const;
    std::uint64_t driveCount() const;
    void checkInternet();
    void retryAfterFailure();
    void startUpdate();
    static std::function<void(const std::string&)>& beforeStartHook();
    Hooks hooks_;
    std::vector<CopiedBundle> installedBundles_;
    std::uint64_t state_ = kPageStart;
    std::uint64_t checkGeneration_ = 0;
    bool checking_ = false;
};
