#pragma once

// The installer's one window: a borderless, draggable window that shows the header strip above the
// page of the current flow state (or a full-size page without the header), a page controller made
// afresh on every redraw, and the program's side of the flow: the connection check, the installing
// page's work and closing.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Geometry.h"
#include "platform/ui/Window.h"
#include "portable-installer/MainViewController.h"
#include "portable-installer/PortablePages.h"

namespace platform {
class UserDefaults;
}
class InstallingPageController;

// Where a dragged window goes: moved by the pointer's travel since the press, its top edge kept
// at or below the top of the visible area.
platform::Point draggedWindowOrigin(platform::Point origin, platform::Point pressedInWindow,
                                    platform::Point currentInWindow, platform::Rect visibleArea, double windowHeight);

class PortableMainWindow : public platform::ui::Window {
  public:
    using Window::Window;
    bool canBecomeKeyWindow() const override { return true; }
    bool canBecomeMainWindow() const override { return true; }
    void mouseDown(const platform::ui::Event& event) override;
    void mouseDragged(const platform::ui::Event& event) override;

  private:
    platform::Point pressed_;
};

class PortableWindowController : public RemovableDriveWatcherDelegate {
  public:
    static constexpr double kWidth = portable_layout::kWidth;
    static constexpr double kHeaderHeight = portable_layout::kHeaderHeight;
    static constexpr double kPageHeight = portable_layout::kPageHeight;
    static constexpr double kHeight = portable_layout::kHeight;

    struct Environment {
        std::string serverHost;  // "http://host"
        std::string systemVersion;
        std::string publicKeyPath;
        std::string temporaryFolder;
        // The presenter's settings an export carries to the drive.
        const platform::UserDefaults* presenterSettings = nullptr;
        std::function<void()> terminate;
        // The connection check; the answer on the main queue. None: the server's base address is
        // fetched with the updater's HTTP client.
        std::function<void(std::function<void(bool)>)> checkInternet;
    };

    explicit PortableWindowController(Environment environment);
    ~PortableWindowController() override;

    void showWindow();
    platform::ui::Window& window();
    MainViewController& flow() { return *flow_; }
    // The page shown now (none before the window is first shown).
    PortableViewController& page() const { return *currentPage_; }
    HeaderViewController& headerView() const { return *headerView_; }
    bool backShown() const { return headerView_ && headerView_->backShown(); }
    bool headerShown() const { return headerShown_; }
    // Closes the window; the program then ends.
    void close();
    // The program is ending (a termination signal or a quit): a run in progress is abandoned and its
    // work folder removed.
    void abandonRun();

    // Drives are logged as they arrive.
    void approveDrive(const std::string& busPath) override;
    void removeDrive(const std::string& busPath) override;

  private:
    void showPage(std::uint64_t state, bool withHeader, int backButton);
    void layOut();
    void startDownload();
    void checkInternet(std::function<void(bool)> answer);
    std::shared_ptr<PortableViewController> makePage(std::uint64_t state);
    std::shared_ptr<InstallingPageController> makeInstallingPage();

    Environment environment_;
    std::unique_ptr<PortableMainWindow> window_;
    std::unique_ptr<MainViewController> flow_;
    std::shared_ptr<HeaderViewController> headerView_;
    std::shared_ptr<PortableViewController> currentPage_;
    bool headerShown_ = false;
    std::shared_ptr<InstallingPageController> preparation_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
