#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Application.h"
#include "platform/core/Bundle.h"
#include "platform/core/Timer.h"

// The installer launcher: checks the system and the installed version, switches the updater's
// automatic checks on, runs the main installer with administrator rights, tells the outcome to
// whoever listens and quits.
inline constexpr const char* kNotificationInstallerStatus = "Presenter Installer Notification";
inline constexpr const char* kNotificationInstallerStatusCode = "InstallerNotificationCode";
inline constexpr const char* kInstallerUpdateMarkerPath = "/tmp/vornPresenterUpdate.plist";
inline constexpr const char* kMainInstallerResource =
    "VornPresentation Main Installer.app/Contents/MacOS/VornPresentation Main Installer";

// A warning line in the log: the method and what happened.
void installerTrace(const char* method, const std::string& message);

enum InstallerStatusCode : std::uint32_t {
    kInstallerStatusSuccess = 0,
    kInstallerStatusScriptFailed = 1,
    kInstallerStatusDowngrade = 2,
    kInstallerStatusSystemTooOld = 3,
};

// The two refusal windows. Each ends the launcher when the user dismisses it.
class InstallerRefusalWindows {
  public:
    enum class Kind { SystemTooOld, Downgrade };
    virtual ~InstallerRefusalWindows() = default;
    // Runs the window modally; onDismiss is called when the user dismisses it.
    virtual void runModal(Kind kind, const std::string& title, const std::string& label,
                          std::function<void()> onDismiss) = 0;
};

class InstallerApplicationDelegate : public platform::ApplicationDelegate {
  public:
    static constexpr auto kQuitDelay = std::chrono::milliseconds(2500);
    // Systems up to 10.11.x are refused.
    static constexpr std::uint32_t kNewestRefusedSystem = 0x1011FF;
    // Window texts; "%VornBrand%" becomes the regional brand.
    static constexpr const char* kDowngradeTitle = "%VornBrand% Presentation Installer";
    static constexpr const char* kDowngradeLabel =
        "A newer version of %VornBrand% Presentation is already installed on this computer.";
    static constexpr const char* kTooOldTitle = "%VornBrand% Presentation Needs a Newer System";
    static constexpr const char* kTooOldLabel = "%VornBrand% Presentation needs system version 10.12 or later.";

    explicit InstallerApplicationDelegate(std::shared_ptr<InstallerRefusalWindows> windows);

    void applicationDidFinishLaunching() override { start(); }
    void start();

    // The bundle's "CFBundleVersion" components (at least four; none without a version) and their
    // packed form. Versions are ordered by compareBundleVersions (negative, 0, positive).
    static std::vector<std::uint64_t> versionComponentsOfBundle(const platform::Bundle* bundle);
    static std::uint64_t versionOfBundle(const platform::Bundle* bundle);
    static int compareBundleVersions(const platform::Bundle* a, const platform::Bundle* b);
    static std::string replaceVornBrand(const std::string& text);
    // The main installer's first argument: the user's first preferred language, marked "_JP" in a
    // Japanese locale.
    static std::string languageArgument();
    void notifyInstallerStatusWithCode(std::uint32_t code);
    void scheduleQuit();
    void quit();

    // Replaces the application's termination (tests).
    void setQuitHandler(std::function<void()> handler) { quitHandler_ = std::move(handler); }
    // The status posted last (for tests); -1 before any.
    std::int64_t lastStatus() const { return lastStatus_; }

  private:
    void refuse(InstallerRefusalWindows::Kind kind, std::uint32_t code, const char* title, const char* label);

    std::shared_ptr<InstallerRefusalWindows> windows_;
    std::shared_ptr<platform::Timer> quitTimer_;
    std::int64_t lastStatus_ = -1;
    std::function<void()> quitHandler_;
};
