#pragma once

// The installer's one window: a borderless, draggable window that shows the header strip above the
// page of the current flow state (or a full-size page without the header), built afresh on every
// redraw, and the program's side of the flow: the connection check, the installing page's work and
// closing.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Observable.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/AnimatedImage.h"
#include "platform/ui/Controls.h"
#include "portable-installer/MainViewController.h"
#include "portable-installer/PortableControls.h"

class PZVornMenuButton;
namespace platform {
class UserDefaults;
}
class InstallingPageController;

// Where a dragged window goes: moved by the pointer's travel since the press, its top edge kept
// at or below the top of the visible area.
platform::Point draggedWindowOrigin(platform::Point origin, platform::Point pressedInWindow,
                                    platform::Point currentInWindow, platform::Rect visibleArea, double windowHeight);

// The drive tiles shown on one page of the choose page, three at most: the first shown and how many.
// A page past the last is brought back to the last; the last page shows the last three tiles.
struct ShownTiles {
    std::size_t first = 0;
    std::size_t count = 0;
    std::size_t page = 0;
    std::size_t pages = 0;
};
ShownTiles shownTiles(std::size_t tiles, std::size_t page);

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

// A drive tile of the choose page: its drive's name and free space (or what is wrong with it), and
// a picture that lights up while the pointer is over the tile. A click chooses a drive that can
// take the copy (observable "Selected").
class USBDriveViewController : public platform::Observable, public USBDriveViewDelegate {
  public:
    explicit USBDriveViewController(std::shared_ptr<Volume> volume);
    static std::shared_ptr<USBDriveViewController> make(std::shared_ptr<Volume> volume);
    const std::shared_ptr<USBDriveView>& view() const { return baseView_; }
    const std::shared_ptr<Volume>& representedObject() const { return volume_; }
    bool Selected() const { return selected_; }
    // The picture the tile shows now: "unselectedVolume", "selectedVolume" or "selectedFullVolume".
    const std::string& mainImageName() const { return mainImage_; }
    bool warningShown() const { return imgWarning_ && !imgWarning_->isHidden(); }
    void itemHighlighted(USBDriveView& view) override;
    void mouseUp(USBDriveView& view) override;

  private:
    void showMainImage(const std::string& name);
    std::shared_ptr<Volume> volume_;
    std::shared_ptr<USBDriveView> baseView_;
    std::shared_ptr<platform::ui::ImageView> imgMain_, imgWarning_;
    std::string mainImage_;
    bool selected_ = false;
};

// One page as shown: its identifier, its view and its buttons by role.
struct PortablePage {
    std::string identifier;
    std::shared_ptr<platform::ui::View> view;
    std::vector<std::shared_ptr<PZVornMenuButton>> buttons;
    std::string caption;
    std::string text;
    // Confirm page: "ready", "storage full" or "incompatible"; empty without a drive.
    std::string configuration;
    std::shared_ptr<InstallingView> disc;
    // Installing page: the percentage and its sign beside it.
    std::shared_ptr<platform::ui::TextField> percentValue, percentSign;
    void showPercent(std::uint64_t percent) const;
    // Choose page: the tile page shown and how many there are.
    ShownTiles tiles;
    std::shared_ptr<platform::Observable> observed;
    std::shared_ptr<platform::ui::View> headerBack;
    // Choose page: the tiles of every drive, and the page dots shown.
    std::vector<std::shared_ptr<USBDriveViewController>> drives;
    std::vector<std::shared_ptr<CircleView>> dots;
    // Confirm page: the warning picture's name ("complete" or "triangle"); the bottom line.
    std::string warningImage;
    std::string bottom;
    // How-to-use page: the tutorial and whether it has reached its last frame once.
    std::shared_ptr<platform::ui::AnimatedImageView> tutorial;
    std::shared_ptr<bool> doneWithAnimation;
    PZVornMenuButton* button(const std::string& label) const;
    USBDriveViewController* tile(const std::string& driveName) const;
};

class PortableWindowController : public RemovableDriveWatcherDelegate {
  public:
    static constexpr double kWidth = 520;
    static constexpr double kHeaderHeight = 50;
    static constexpr double kPageHeight = 395;
    static constexpr double kHeight = kHeaderHeight + kPageHeight;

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
    const PortablePage& page() const { return page_; }
    bool backShown() const { return backShown_; }
    bool headerShown() const { return headerShown_; }
    void close();
    // The program is ending (a termination signal or a quit): a run in progress is abandoned and its
    // work folder removed.
    void abandonRun();

    // The choose page follows drives arriving and going while it shows.
    void approveDrive(const std::string& busPath) override;
    void removeDrive(const std::string& busPath) override;

  private:
    void showPage(std::uint64_t state, bool withHeader, int backButton);
    void layOut();
    void startDownload();
    void checkInternet(std::function<void(bool)> answer);
    PortablePage makeHeader();
    PortablePage makePage(std::uint64_t state);
    PortablePage makeChoosePage();
    PortablePage makeConfirmPage();
    PortablePage makeHowToUsePage();
    void applyConfirmConfiguration(PortablePage& page);
    void redrawChoosePage();
    void checkCurrentFrame();
    // The how-to-use page's close button becomes usable.
    void closeReady(PortablePage& page);

    Environment environment_;
    std::unique_ptr<PortableMainWindow> window_;
    std::unique_ptr<MainViewController> flow_;
    PortablePage header_;
    PortablePage page_;
    std::uint64_t shownState_ = ~0ULL;
    std::size_t choosePage_ = 0;
    bool headerShown_ = false;
    bool backShown_ = false;
    std::shared_ptr<InstallingPageController> preparation_;
    platform::RunLoop::TimerId animationTimer_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
