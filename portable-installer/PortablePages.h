#pragma once

// The installer's pages: the header strip and the pages the page machine shows below it. Each is a
// view controller that builds its view and its outlets when the view is first asked for, styles
// them as it loads, and turns its buttons into its actions (most of them steps of the page machine).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Observable.h"
#include "platform/core/RunLoop.h"
#include "platform/ui/AnimatedImage.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Text.h"
#include "platform/ui/View.h"
#include "portable-installer/MainViewController.h"
#include "portable-installer/PortableControls.h"

// The window's width and the heights of the header and of a page shown below it; a page without
// the header takes the whole height.
namespace portable_layout {
inline constexpr double kWidth = 520;
inline constexpr double kHeaderHeight = 50;
inline constexpr double kPageHeight = 395;
inline constexpr double kHeight = kHeaderHeight + kPageHeight;
}  // namespace portable_layout

// Fonts and texts of the pages: the typeface falls back to the system's when it is not installed;
// a text missing from the strings table shows its key (or the default given).
platform::Font portableBold(double size);
platform::Font portableRegular(double size);
platform::Color portableWhite();
platform::Color portableDarkGrey();
std::string portableLocalized(const std::string& key, const std::string& value = {});
// Every "%Vornbrand%" and "%VORNBRAND%" replaced by the brand, mixed and upper case.
std::string branded(std::string text);
// The product's name as the header strip shows it, and the window carries it.
std::string portableProductName();

// A label its panel draws in a fixed rectangle.
class PanelLabel {
  public:
    const std::string& stringValue() const { return text_.string; }
    const platform::AttributedString& attributedStringValue() const { return text_; }
    void setAttributedStringValue(platform::AttributedString text);
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    platform::Rect frame() const { return rect_; }

  private:
    friend class PortablePanel;
    platform::AttributedString text_;
    platform::Rect rect_;
    bool hidden_ = false;
    std::weak_ptr<platform::ui::View> panel_;
};

// A flipped panel of one colour that draws its labels, in the order they were added, below its
// subviews.
class PortablePanel : public BaseView {
  public:
    PortablePanel(platform::Rect frame, platform::Color fill) : BaseView(frame) { setColor(fill); }
    bool isFlipped() const override { return true; }
    std::shared_ptr<PanelLabel> addLabel(platform::Rect rect, platform::AttributedString text = {});

  protected:
    void drawRect(platform::ui::DrawingContext& context, platform::Rect dirtyRect) override;

  private:
    std::vector<std::shared_ptr<PanelLabel>> labels_;
};

// The drive tiles shown on one page of the choose page, three at most: the first shown and how many.
// A page past the last is brought back to the last; the last page shows the last three tiles.
struct ShownTiles {
    std::size_t first = 0;
    std::size_t count = 0;
    std::size_t page = 0;
    std::size_t pages = 0;
};
ShownTiles shownTiles(std::size_t tiles, std::size_t page);

// A view controller of the window: its view is made, with its outlets, on first use.
class PortableViewController {
  public:
    PortableViewController(std::string identifier, double height);
    virtual ~PortableViewController();
    PortableViewController(const PortableViewController&) = delete;
    PortableViewController& operator=(const PortableViewController&) = delete;

    const std::string& identifier() const { return identifier_; }
    std::shared_ptr<platform::ui::View> view();
    bool isViewLoaded() const { return loaded_; }
    // A button of the page that a user can see, by its title.
    PZVornMenuButton* button(const std::string& label) const;

    std::shared_ptr<BaseView> baseView;

  protected:
    // Builds the view and its outlets and styles them.
    virtual void viewDidLoad() = 0;
    // The page's panel, as wide as the window and as high as the page.
    std::shared_ptr<PortablePanel> makePanel(platform::Color fill);
    // An action for a control of the page: it does nothing once the page has gone.
    std::function<void()> action(std::function<void()> run) const;
    // Buttons are listed as the page makes them.
    template <class Button>
    std::shared_ptr<Button> listed(std::shared_ptr<Button> button) {
        buttons_.push_back(button);
        return button;
    }

    double height_;

  private:
    std::string identifier_;
    bool loaded_ = false;
    std::vector<std::shared_ptr<PZVornMenuButton>> buttons_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A page that moves the page machine on: its buttons raise Next, Back or Error through its steps
// delegate, and do nothing without one.
class InstallerViewController : public PortableViewController {
  public:
    using PortableViewController::PortableViewController;
    // Not owned: the page machine outlives the pages it shows.
    InstallerStepsDelegate* stepsDelegate() const { return stepsDelegate_; }
    void setStepsDelegate(InstallerStepsDelegate* delegate) { stepsDelegate_ = delegate; }
    virtual void NextAction();
    void BackAction();
    void ErrorAction();

  private:
    InstallerStepsDelegate* stepsDelegate_ = nullptr;
};

// The strip above the pages: the product's name, a back arrow and a close button.
class HeaderViewController : public InstallerViewController {
  public:
    HeaderViewController();
    std::shared_ptr<PanelLabel> lblCaption;
    std::shared_ptr<CustomDrawButton> btnClose, btnBack;
    // Closes the window; the program then ends.
    void btnCloseClick();
    void setHiddenBack(bool hidden);
    bool backShown() const;

  private:
    void viewDidLoad() override;
};

class StartPageController : public InstallerViewController {
  public:
    StartPageController();
    std::shared_ptr<PanelLabel> lblCaption, lblText;
    std::shared_ptr<HyperlinkButton> btnUserAgreement;
    std::shared_ptr<CustomDrawButton> btnContinue;
    void btnUserAgreementClick();

  private:
    void viewDidLoad() override;
};

// Whether usage data may be shared: either answer moves on.
class AnalitycsPageController : public InstallerViewController {
  public:
    AnalitycsPageController();
    std::shared_ptr<PanelLabel> lblCaption, lblText;
    std::shared_ptr<CustomDrawButton> btnNoThanks, btnYesShare;
    std::shared_ptr<HyperlinkButton> btnPrivacyPolicy;
    std::shared_ptr<platform::ui::ImageView> imageView;
    void btnActionClick(const PZVornMenuButton& sender);
    void btnPrivatePolicyClick();

  private:
    void viewDidLoad() override;
};

// No drive is plugged in: the page waits for one (the page machine moves on when one arrives).
class NothingHereVolumeController : public PortableViewController {
  public:
    NothingHereVolumeController();
    std::shared_ptr<PanelLabel> lblCaption, lblTextFirst;
    std::shared_ptr<HyperlinkButton> btnHyperLink;
    void btnHyperLinkClick();

  private:
    void viewDidLoad() override;
};

// A drive tile of the choose page: its drive's name and free space (or what is wrong with it), and
// a picture that lights up while the pointer is over the tile. A click chooses a drive that can
// take the copy (observable "Selected").
class USBDriveViewController : public PortableViewController,
                               public platform::Observable,
                               public USBDriveViewDelegate {
  public:
    explicit USBDriveViewController(std::shared_ptr<Volume> volume);
    // A tile with its view loaded, the delegate of its view.
    static std::shared_ptr<USBDriveViewController> make(std::shared_ptr<Volume> volume);
    const std::shared_ptr<Volume>& representedObject() const { return volume_; }
    bool Selected() const { return selected_; }
    // The picture the tile shows now: "unselectedVolume", "selectedVolume" or "selectedFullVolume".
    const std::string& mainImageName() const { return mainImage_; }
    bool warningShown() const { return imgWarning && !imgWarning->isHidden(); }
    void itemHighlighted(USBDriveView& view) override;
    void mouseUp(USBDriveView& view) override;

    std::shared_ptr<platform::ui::TextField> lblTitle, lblDescription;
    std::shared_ptr<platform::ui::ImageView> imgWarning, imgMain;

  private:
    void viewDidLoad() override;
    void showMainImage(const std::string& name);
    std::shared_ptr<Volume> volume_;
    std::string mainImage_;
    bool selected_ = false;
};

// Several drives: a tile for each, three a page, with page dots and arrows; choosing a tile moves on.
class ChooseVolumePageController : public InstallerViewController, public RemovableDriveWatcherDelegate {
  public:
    ChooseVolumePageController();
    ~ChooseVolumePageController() override;
    std::shared_ptr<PanelLabel> lblCaption, lblText;
    std::shared_ptr<platform::ui::View> devicesView, pagesView;
    std::shared_ptr<PZVornMenuButton> btnLeft, btnRight;
    void btnLeftClick();
    void btnRightClick();
    void approveDrive(const std::string& busPath) override;
    void removeDrive(const std::string& busPath) override;

    std::size_t currentPage() const { return currentPage_; }
    // The tiles of every drive, and which of them show now.
    const std::vector<std::shared_ptr<USBDriveViewController>>& drives() const { return drives_; }
    ShownTiles tiles() const { return shownTiles(drives_.size(), currentPage_); }
    USBDriveViewController* tile(const std::string& driveName) const;
    const std::vector<std::shared_ptr<CircleView>>& dots() const { return dots_; }

  private:
    void viewDidLoad() override;
    void addTile(const std::shared_ptr<Volume>& volume);
    // The tile of the drive at a bus path, or the end of the list.
    std::vector<std::shared_ptr<USBDriveViewController>>::iterator tileOf(const std::string& busPath);
    void layoutTiles();
    void updateDots();
    void layoutButtons();
    std::size_t currentPage_ = 0;
    std::vector<std::shared_ptr<USBDriveViewController>> drives_;
    std::vector<std::shared_ptr<CircleView>> dots_;
    bool watching_ = false;
};

// The drive about to be written: ready, too full or of a kind the portable copy cannot use.
class ConfirmPageController : public InstallerViewController {
  public:
    ConfirmPageController();
    ~ConfirmPageController() override;
    std::shared_ptr<PanelLabel> lblCaption, lblText, lblVolume, lblBottom;
    std::shared_ptr<platform::ui::ImageView> imgWarning;
    std::shared_ptr<CustomDrawButton> btnInstall;
    std::shared_ptr<HyperlinkButton> btnSupport;
    void confirmAction();
    void supportAction();

    const std::shared_ptr<Volume>& currentVolume() const { return currentVolume_; }
    // "ready", "storage full" or "incompatible"; empty without a drive.
    const std::string& configuration() const { return configuration_; }
    // The warning picture's name: "complete" or "triangle".
    const std::string& warningImage() const { return warningImage_; }

  private:
    void viewDidLoad() override;
    void applyConfiguration();
    std::shared_ptr<Volume> currentVolume_;
    std::string configuration_;
    std::string warningImage_;
};

class InstallationSuccessfulPageController : public InstallerViewController {
  public:
    // `keptAside`: the folder the copy kept whole out of its way, named in one line; empty for none.
    explicit InstallationSuccessfulPageController(std::string keptAside = {});
    std::shared_ptr<PanelLabel> lblCaption, lblDescription;
    std::shared_ptr<CustomDrawButton> btnClose;

  private:
    void viewDidLoad() override;
    std::string keptAside_;
};

// How to use the portable copy: a tutorial that runs endlessly; the close button carries a message
// until the tutorial has shown its last frame once.
class NowToUsePageController : public InstallerViewController {
  public:
    NowToUsePageController();
    ~NowToUsePageController() override;
    std::shared_ptr<PanelLabel> lblCaption;
    std::shared_ptr<CustomDrawButton> btnClose;
    std::shared_ptr<platform::ui::AnimatedImageView> imgView;
    // Moves on only once the tutorial has reached its last frame.
    void NextAction() override;
    void checkCurrentFrame();
    bool doneWithAnimation() const { return doneWithAnimation_; }

  private:
    void viewDidLoad() override;
    void closeReady();
    platform::RunLoop::TimerId timer_ = 0;
    bool doneWithAnimation_ = false;
};

// What the two failure pages share: a caption, a description, a retry button that moves on and a
// link to help.
class RetryPageController : public InstallerViewController {
  public:
    std::shared_ptr<PanelLabel> lblCaption, lblDescription;
    std::shared_ptr<CustomDrawButton> btnRetry;
    std::shared_ptr<HyperlinkButton> btnHyperLink;
    void btnHyperLinkClick();

  protected:
    struct Texts {
        std::string caption, description, helpAddress;
    };
    using InstallerViewController::InstallerViewController;
    // The texts as the page loads.
    virtual Texts texts() const = 0;

  private:
    void viewDidLoad() override;
    std::string helpAddress_;
};

class InstallationFailedPageController : public RetryPageController {
  public:
    // Without the update key no package can be checked: the page says so rather than inviting a retry.
    // A drive without room for the new copy is named as the reason too.
    // A folder on the drive that stops the copy, or another installation on the drive, is named too.
    explicit InstallationFailedPageController(bool withoutUpdateKey = false, bool driveTooSmall = false,
                                              CopyObstacle obstacle = {});

  private:
    Texts texts() const override;
    bool withoutUpdateKey_;
    bool driveTooSmall_;
    CopyObstacle obstacle_;
};

class DownloadErrorViewController : public RetryPageController {
  public:
    DownloadErrorViewController();

  private:
    Texts texts() const override;
};
