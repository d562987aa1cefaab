#include "portable-installer/PortablePages.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "UI/PZVornMenuButton.h"
#include "installer/VLPages.h"
#include "Utils/TamberAdditions.h"
#include "platform/core/Bundle.h"
#include "platform/core/Dispatch.h"
#include "platform/desktop/Desktop.h"
#include "platform/ui/DrawingContext.h"
#include "platform/ui/Window.h"

namespace ui = platform::ui;
using platform::Color;
using platform::Font;
using platform::Point;
using platform::Rect;
using portable_layout::kHeaderHeight;
using portable_layout::kHeight;
using portable_layout::kPageHeight;
using portable_layout::kWidth;

Font portableBold(double size) { return brownProBold(size).value_or(Font{"Sans Bold", size}); }
Font portableRegular(double size) { return brownProRegular(size).value_or(Font{"Sans", size}); }
Color portableWhite() { return Color::rgba(1, 1, 1, 1); }
Color portableDarkGrey() { return Color::rgba(1.0 / 3, 1.0 / 3, 1.0 / 3, 1); }

std::string portableLocalized(const std::string& key, const std::string& value) {
    return platform::Bundle::main().localizedString(key, value.empty() ? key : value);
}

namespace {

constexpr const char* kSupportSite = "https://support.velmora.com/";
constexpr const char* kLicenceAgreement = "https://www.velmora.com/legal/software-license-agreement.html";
constexpr const char* kDownloadHelp = "https://support.velmora.com/hc/en-us/articles/360023300194";

std::string replacedAll(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A page that cannot open its address stays as it is.
void openAddress(const std::string& url) { platform::desktop::workspaceOpenURL(url); }

// The text styles of the pages; each is centred.
platform::AttributedString captionStyle(const std::string& text) {
    return attributedString(text, portableBold(16), portableWhite(), platform::TextAlignment::Center, 24.5, 0.37);
}
platform::AttributedString bodyStyle(const std::string& text) {
    return attributedString(text, portableRegular(14), acierColor(), platform::TextAlignment::Center, 20, 0);
}
platform::AttributedString bodyTightStyle(const std::string& text) {
    return attributedString(text, portableRegular(14), acierColor(), platform::TextAlignment::Center, 20, -0.1);
}
// The parts between bars in bold and the accent colour.
platform::AttributedString linkStyle(const std::string& text) {
    return attributedString(text, portableRegular(14), acierColor(), "|", portableBold(14), eletriccoColor(),
                            platform::TextAlignment::Center, 20, 0);
}
platform::AttributedString buttonStyle(const std::string& text) {
    return attributedString(text, portableBold(14), kohleHoverColor(), platform::TextAlignment::Center, 20, 0);
}
platform::AttributedString tileStyle(const std::string& text) {
    return attributedString(text, portableBold(12), portableWhite(), platform::TextAlignment::Center, 24.5, 0.28);
}
// The caption of the light pages.
platform::AttributedString lightCaptionStyle(const std::string& text, Color color) {
    return attributedString(text, portableBold(18), color, platform::TextAlignment::Center, 20, 0);
}

// A button of the given kind placed like the other page buttons, its title in the given style.
template <class Button>
std::shared_ptr<Button> styledButton(ui::View& page, Rect frame, const std::string& title, Color fill,
                                     const platform::AttributedString& styled, std::function<void()> action,
                                     std::shared_ptr<Button> button = nullptr) {
    if (!button) button = std::make_shared<Button>(Rect{{0, 0}, frame.width, frame.height});
    pageButton(page, frame, title, fill, kohleColor(), std::move(action), button);
    button->labelField()->setAttributedStringValue(styled);
    return button;
}

// The page's main button: accent colour, lighter under the pointer.
std::shared_ptr<CustomDrawButton> accentButton(ui::View& page, Rect frame, const std::string& label,
                                               std::function<void()> action) {
    auto button = styledButton<CustomDrawButton>(page, frame, label, eletriccoColor(), buttonStyle(label),
                                                 std::move(action));
    button->setBackgroundHoverColor(eletriccoHoverColor());
    return button;
}

// A text button in the link style: its marked part in the accent colour, the pointing hand over it.
std::shared_ptr<HyperlinkButton> linkButton(ui::View& page, Rect frame, const std::string& text,
                                            std::function<void()> action) {
    auto styled = linkStyle(text);
    return styledButton<HyperlinkButton>(page, frame, styled.string, kohleColor(), styled, std::move(action));
}

// A picture of the bundle by name, placed with its centre at a point of a page.
std::shared_ptr<ui::ImageView> pictureAt(ui::View& page, const std::string& name, Point centre) {
    auto image = ui::imageNamed(name);
    const double w = image ? image->width : 0, h = image ? image->height : 0;
    auto view = std::make_shared<ui::ImageView>(Rect{{centre.x - w / 2, centre.y - h / 2}, w, h});
    view->setImage(image);
    page.addSubview(view);
    return view;
}

// A caption and a text below it, `top` points from the page's top edge.
struct TextLabels {
    std::shared_ptr<PanelLabel> caption, text;
};
TextLabels textLabels(PortablePanel& panel, platform::AttributedString caption, platform::AttributedString text,
                      double top = 50) {
    return {panel.addLabel(Rect{{40, top}, kWidth - 80, 60}, std::move(caption)),
            panel.addLabel(Rect{{50, top + 70}, kWidth - 100, 120}, std::move(text))};
}

// Where the pages put their main button and their link.
Rect mainButtonFrame(double height) { return Rect{{160, height - 95}, 200, 44}; }
Rect linkFrame(double height) { return Rect{{60, height - 40}, 400, 24}; }

}  // namespace

std::string branded(std::string text) {
    const auto& params = ParametersContainer::instance();
    text = replacedAll(std::move(text), "%Vornbrand%", params.getVornbrand(false));
    return replacedAll(std::move(text), "%VORNBRAND%", params.getVornbrand(true));
}

std::string portableProductName() {
    return branded(portableLocalized("%Vornbrand% Presentation Lite"));
}

void PanelLabel::setAttributedStringValue(platform::AttributedString text) {
    text_ = std::move(text);
    if (auto panel = panel_.lock()) panel->setNeedsDisplay(true);
}

void PanelLabel::setHidden(bool hidden) {
    hidden_ = hidden;
    if (auto panel = panel_.lock()) panel->setNeedsDisplay(true);
}

std::shared_ptr<PanelLabel> PortablePanel::addLabel(Rect rect, platform::AttributedString text) {
    auto label = std::make_shared<PanelLabel>();
    label->text_ = std::move(text);
    label->rect_ = rect;
    label->panel_ = weak_from_this();
    labels_.push_back(label);
    setNeedsDisplay(true);
    return label;
}

void PortablePanel::drawRect(ui::DrawingContext& c, Rect dirtyRect) {
    BaseView::drawRect(c, dirtyRect);
    for (const auto& label : labels_)
        if (!label->hidden_ && !label->text_.string.empty()) c.drawTextInRect(label->text_, label->rect_);
}

ShownTiles shownTiles(std::size_t tiles, std::size_t page) {
    ShownTiles shown;
    shown.pages = (tiles + 2) / 3;
    shown.page = shown.pages == 0 ? 0 : std::min(page, shown.pages - 1);
    if (shown.pages == 0) return shown;
    if (shown.page + 1 == shown.pages) {
        shown.count = std::min<std::size_t>(tiles, 3);
        shown.first = tiles - shown.count;
    } else {
        shown.first = shown.page * 3;
        shown.count = 3;
    }
    return shown;
}

// ---- The view controllers' common part

PortableViewController::PortableViewController(std::string identifier, double height)
    : height_(height), identifier_(std::move(identifier)) {}

PortableViewController::~PortableViewController() { *alive_ = false; }

std::shared_ptr<ui::View> PortableViewController::view() {
    if (!loaded_) {
        loaded_ = true;
        viewDidLoad();
    }
    return baseView;
}

PZVornMenuButton* PortableViewController::button(const std::string& label) const {
    for (const auto& b : buttons_)
        if (b && b->label() == label && !b->isHiddenOrHasHiddenAncestor()) return b.get();
    return nullptr;
}

std::shared_ptr<PortablePanel> PortableViewController::makePanel(Color fill) {
    auto panel = std::make_shared<PortablePanel>(Rect{{0, 0}, kWidth, height_}, fill);
    baseView = panel;
    return panel;
}

std::function<void()> PortableViewController::action(std::function<void()> run) const {
    return [alive = std::weak_ptr<bool>(alive_), run = std::move(run)] {
        if (!alive.expired()) run();
    };
}

void InstallerViewController::NextAction() {
    if (stepsDelegate_) stepsDelegate_->gotoNextStep();
}

void InstallerViewController::BackAction() {
    if (stepsDelegate_) stepsDelegate_->gotoBackStep();
}

void InstallerViewController::ErrorAction() {
    if (stepsDelegate_) stepsDelegate_->gotoErrorStep();
}

// ---- Header

HeaderViewController::HeaderViewController() : InstallerViewController("kHeaderView", kHeaderHeight) {}

void HeaderViewController::viewDidLoad() {
    auto panel = makePanel(acierColor());
    lblCaption = panel->addLabel(Rect{{60, 15}, kWidth - 120, 22},
                                 attributedString(portableProductName(), portableRegular(16), kohleColor(),
                                                  platform::TextAlignment::Center, 20, 0));
    // The back arrow is drawn, black on the strip's colour.
    btnBack = listed(std::make_shared<CustomDrawButton>(Rect{{0, 0}, 30, 30}));
    pageButton(*panel, Rect{{10, 10}, 30, 30}, "", acierColor(), Color::rgba(0, 0, 0, 1),
               action([this] { BackAction(); }), btnBack);
    btnBack->setCustomDrawer(std::make_shared<BackArrowDrawer>());
    btnBack->setForegroundColor(Color::rgba(0, 0, 0, 1));
    btnClose = listed(std::make_shared<CustomDrawButton>(Rect{{0, 0}, 40, 30}));
    pageButton(*panel, Rect{{kWidth - 50, 10}, 40, 30}, "x", acierColor(), Color::rgba(0, 0, 0, 1),
               action([this] { btnCloseClick(); }), btnClose);
}

void HeaderViewController::btnCloseClick() {
    if (auto* window = view()->window()) window->close();
}

void HeaderViewController::setHiddenBack(bool hidden) {
    view();
    btnBack->superview()->setHidden(hidden);
}

bool HeaderViewController::backShown() const { return btnBack && !btnBack->superview()->isHidden(); }

// ---- Start page

StartPageController::StartPageController() : InstallerViewController("kStartPage", kPageHeight) {}

void StartPageController::viewDidLoad() {
    auto panel = makePanel(kohleColor());
    auto labels = textLabels(*panel, captionStyle(portableLocalized("WELCOME")),
                             bodyTightStyle(branded(portableLocalized(
                                 "Install %Vornbrand% Presentation Lite on a USB drive and take your presentation "
                                 "settings to any computer."))));
    lblCaption = labels.caption, lblText = labels.text;
    btnContinue = listed(accentButton(*panel, mainButtonFrame(height_), portableLocalized("CONTINUE"),
                                      action([this] { NextAction(); })));
    btnUserAgreement = listed(linkButton(*panel, linkFrame(height_), portableLocalized("Software licence agreement"),
                                         action([this] { btnUserAgreementClick(); })));
}

void StartPageController::btnUserAgreementClick() { openAddress(kLicenceAgreement); }

// ---- Analytics page

AnalitycsPageController::AnalitycsPageController() : InstallerViewController("kAnalitycsPage", kPageHeight) {}

void AnalitycsPageController::viewDidLoad() {
    auto panel = makePanel(kohleColor());
    auto labels = textLabels(*panel, captionStyle(portableLocalized("HELP US IMPROVE")),
                             bodyTightStyle(branded(portableLocalized(
                                 "Share anonymous usage data with %Vornbrand% to help us make the software better."))),
                             100);
    lblCaption = labels.caption, lblText = labels.text;
    imageView = pictureAt(*panel, "analitycs", {kWidth / 2, 60});
    // Either answer is told by its sender.
    auto answerButton = [&](Rect frame, const std::string& title, Color fill, Color hover) {
        auto styled = attributedString(title, portableBold(14), kohleColor(), platform::TextAlignment::Center, 20, -0.1);
        auto button = std::make_shared<CustomDrawButton>(Rect{{0, 0}, frame.width, frame.height});
        styledButton<CustomDrawButton>(*panel, frame, title, fill, styled,
                                       action([this, sender = button.get()] { btnActionClick(*sender); }), button);
        button->setBackgroundHoverColor(hover);
        return listed(button);
    };
    btnNoThanks = answerButton(Rect{{50, height_ - 95}, 200, 44}, portableLocalized("NO THANKS"), acierColor(),
                               acierPlusColor());
    btnYesShare = answerButton(Rect{{270, height_ - 95}, 200, 44}, portableLocalized("YES, SHARE"), eletriccoColor(),
                               eletriccoHoverColor());
    btnPrivacyPolicy = listed(linkButton(*panel, linkFrame(height_),
                                         branded(portableLocalized("%Vornbrand% privacy policy")),
                                         action([this] { btnPrivatePolicyClick(); })));
}

void AnalitycsPageController::btnActionClick(const PZVornMenuButton& sender) {
    ParametersContainer::instance().isAnalyticOn = &sender == btnYesShare.get();
    NextAction();
}

void AnalitycsPageController::btnPrivatePolicyClick() {
    const bool regional = ParametersContainer::instance().isJapanese();
    openAddress(std::string(regional ? "https://www.tarnelle.jp" : "https://www.velmora.com") +
                "/legal/product-privacy-policy.html");
}

// ---- No-drive page

NothingHereVolumeController::NothingHereVolumeController() : PortableViewController("kNothingHerePage", kPageHeight) {}

void NothingHereVolumeController::viewDidLoad() {
    auto panel = makePanel(kohleColor());
    auto labels = textLabels(*panel, captionStyle(branded(portableLocalized("PLUG IN A USB DRIVE"))),
                             linkStyle(portableLocalized("Plug a USB drive with at least 50 MB of free space into this "
                                                         "computer.")));
    lblCaption = labels.caption, lblTextFirst = labels.text;
    pictureAt(*panel, "unselectedVolume", {kWidth / 2, 235});
    btnHyperLink = listed(linkButton(*panel, linkFrame(height_), portableLocalized("Need help?"),
                                     action([this] { btnHyperLinkClick(); })));
}

void NothingHereVolumeController::btnHyperLinkClick() { openAddress(kSupportSite); }

// ---- Drive tile

USBDriveViewController::USBDriveViewController(std::shared_ptr<Volume> volume)
    : PortableViewController("kUSBDriveView", 200), volume_(std::move(volume)) {}

std::shared_ptr<USBDriveViewController> USBDriveViewController::make(std::shared_ptr<Volume> volume) {
    auto tile = std::make_shared<USBDriveViewController>(std::move(volume));
    std::static_pointer_cast<USBDriveView>(tile->view())->setDelegate(tile);
    return tile;
}

void USBDriveViewController::viewDidLoad() {
    auto tileView = std::make_shared<USBDriveView>(Rect{{0, 0}, 120, height_});
    baseView = tileView;
    tileView->setColor(kohleColor());
    imgMain = std::make_shared<ui::ImageView>(Rect{{30, 16}, 60, 100});
    tileView->addSubview(imgMain);
    showMainImage("unselectedVolume");
    // Title and description: the drive's name, and its free space or what keeps it from being used.
    lblTitle = ui::TextField::label(Rect{{0, 124}, 120, 25}, "");
    lblDescription = ui::TextField::label(Rect{{0, 148}, 120, 25}, "");
    for (const auto& label : {lblTitle, lblDescription}) {
        label->setBezeled(false);
        label->setDrawsBackground(false);
        label->setLineBreakMode(platform::LineBreakMode::TruncatingTail);
        tileView->addSubview(label);
    }
    lblTitle->setAttributedStringValue(tileStyle(volume_ ? volume_->Name() : ""));
    std::string about;
    if (volume_ && volume_->warningDescription())
        about = portableLocalized(*volume_->warningDescription());
    else if (volume_ && volume_->AvailableCapacity()) {
        char free[32];
        std::snprintf(free, sizeof free, "%.1f GB", static_cast<double>(*volume_->AvailableCapacity()) / 1e9);
        about = replacedAll(portableLocalized("%@ free"), "%@", free);
    }
    lblDescription->setAttributedStringValue(tileStyle(about));
    imgWarning = std::make_shared<ui::ImageView>(Rect{{50, 176}, 20, 18});
    imgWarning->setImage(ui::imageNamed("volumeWarning"));
    imgWarning->setHidden(!volume_ || volume_->WarningHidden());
    tileView->addSubview(imgWarning);
}

void USBDriveViewController::showMainImage(const std::string& name) {
    mainImage_ = name;
    imgMain->setImage(ui::imageNamed(name));
}

void USBDriveViewController::itemHighlighted(USBDriveView& view) {
    const bool warning = volume_ && !volume_->WarningHidden();
    showMainImage(!view.isHighlighted() ? "unselectedVolume" : warning ? "selectedFullVolume" : "selectedVolume");
}

void USBDriveViewController::mouseUp(USBDriveView&) {
    // A drive with a warning cannot be chosen.
    if (!volume_ || !volume_->WarningHidden() || selected_) return;
    willChangeValueForKey("Selected");
    selected_ = true;
    didChangeValueForKey("Selected");
}

// ---- Choose page

ChooseVolumePageController::ChooseVolumePageController() : InstallerViewController("kChooseVolumePage", kPageHeight) {}

ChooseVolumePageController::~ChooseVolumePageController() {
    if (watching_) RemovableDriveWatcher::sharedInstance().removeObserver(this);
    for (const auto& tile : drives_) tile->removeObserver(this);
}

void ChooseVolumePageController::viewDidLoad() {
    auto& watcher = RemovableDriveWatcher::sharedInstance();
    watcher.addObserver(this);
    watching_ = true;
    auto panel = makePanel(kohleColor());
    lblCaption = panel->addLabel(Rect{{40, 40}, kWidth - 80, 30},
                                 attributedString(portableLocalized("CHOOSE A USB DRIVE"), portableBold(16),
                                                  portableWhite(), platform::TextAlignment::Center, 24.5, 0));
    lblText = panel->addLabel(
        Rect{{50, 80}, kWidth - 100, 50},
        attributedString(portableLocalized("Several USB drives are plugged in. Choose the one to install on."),
                         portableRegular(14), acierColor(), "|", portableRegular(14), eletriccoColor(),
                         platform::TextAlignment::Center, 20, -0.1));
    pagesView = std::make_shared<ui::View>(Rect{{0, 365}, kWidth, 10});
    panel->addSubview(pagesView);
    btnLeft = listed(pageButton(*panel, Rect{{20, 230}, 40, 40}, "\u2039", kohleColor(), portableWhite(),
                                action([this] { btnLeftClick(); })));
    btnRight = listed(pageButton(*panel, Rect{{kWidth - 60, 230}, 40, 40}, "\u203A", kohleColor(), portableWhite(),
                                 action([this] { btnRightClick(); })));
    devicesView = std::make_shared<ui::View>(Rect{{0, 150}, kWidth, 200});
    panel->addSubview(devicesView);
    // A tile for every drive; three a page.
    for (const auto& entry : watcher.Volumes()) addTile(entry.second);
    layoutTiles();
    layoutButtons();
}

void ChooseVolumePageController::addTile(const std::shared_ptr<Volume>& volume) {
    auto tile = USBDriveViewController::make(volume);
    tile->addObserver(this, "Selected", 0,
                      [chosen = action([this, volume] {
                           RemovableDriveWatcher::sharedInstance().setSelectedVolume(volume->Path());
                           NextAction();
                       })](const std::string&, const platform::KeyValueChange&) { chosen(); });
    drives_.push_back(tile);
}

USBDriveViewController* ChooseVolumePageController::tile(const std::string& driveName) const {
    for (const auto& t : drives_)
        if (t->representedObject() && t->representedObject()->Name() == driveName) return t.get();
    return nullptr;
}

std::vector<std::shared_ptr<USBDriveViewController>>::iterator ChooseVolumePageController::tileOf(
    const std::string& busPath) {
    return std::find_if(drives_.begin(), drives_.end(), [&](const auto& tile) {
        return tile->representedObject() && tile->representedObject()->BusPath() == busPath;
    });
}

void ChooseVolumePageController::layoutTiles() {
    const auto shown = shownTiles(drives_.size(), currentPage_);
    currentPage_ = shown.page;
    for (const auto& sub : std::vector<std::shared_ptr<ui::View>>(devicesView->subviews())) sub->removeFromSuperview();
    // Gathered at the centre.
    const double tileWidth = 120, gap = 20;
    const auto count = static_cast<double>(shown.count);
    double x = (kWidth - count * tileWidth - (count - 1) * gap) / 2;
    for (std::size_t i = shown.first; i < shown.first + shown.count; ++i) {
        const auto view = drives_[i]->view();
        view->setFrame(Rect{{x, 0}, tileWidth, 200});
        devicesView->addSubview(view);
        x += tileWidth + gap;
    }
    updateDots();
}

void ChooseVolumePageController::updateDots() {
    const auto pages = shownTiles(drives_.size(), currentPage_).pages;
    if (pages == 1) {
        for (const auto& dot : dots_) dot->removeFromSuperview();
        dots_.clear();
        return;
    }
    if (dots_.size() != pages) {
        for (const auto& dot : dots_) dot->removeFromSuperview();
        dots_.clear();
        for (std::size_t i = 0; i < pages; ++i) {
            const double cx = kWidth / 2 + (static_cast<double>(i) - (static_cast<double>(pages) - 1) / 2.0) * 16;
            auto dot = std::make_shared<CircleView>(Rect{{cx - 5, 0}, 10, 10});
            pagesView->addSubview(dot);
            dots_.push_back(dot);
        }
    }
    for (std::size_t i = 0; i < dots_.size(); ++i) {
        const bool current = i == currentPage_;
        dots_[i]->setCircleColor(current ? eletriccoColor() : acierColor(), current ? 9 : 6);
    }
}

void ChooseVolumePageController::layoutButtons() {
    const auto pages = shownTiles(drives_.size(), currentPage_).pages;
    btnLeft->setHidden(pages == 1);
    btnRight->setHidden(pages == 1);
    btnLeft->setEnabled(currentPage_ > 0);
    btnRight->setEnabled(currentPage_ + 1 != pages);
}

void ChooseVolumePageController::btnLeftClick() {
    if (currentPage_ > 0) {
        --currentPage_;
        layoutTiles();
    }
    layoutButtons();
}

void ChooseVolumePageController::btnRightClick() {
    if (currentPage_ + 1 < shownTiles(drives_.size(), currentPage_).pages) {
        ++currentPage_;
        layoutTiles();
    }
    layoutButtons();
}

void ChooseVolumePageController::approveDrive(const std::string& busPath) {
    const auto volumes = RemovableDriveWatcher::sharedInstance().Volumes();
    // One tile a drive, however often its arrival is told.
    if (auto it = volumes.find(busPath); it != volumes.end() && tileOf(busPath) == drives_.end()) addTile(it->second);
    layoutTiles();
    layoutButtons();
}

void ChooseVolumePageController::removeDrive(const std::string& busPath) {
    if (auto it = tileOf(busPath); it != drives_.end()) {
        (*it)->removeObserver(this);
        (*it)->view()->removeFromSuperview();
        drives_.erase(it);
    }
    layoutTiles();
    layoutButtons();
}

// ---- Confirm page

ConfirmPageController::ConfirmPageController() : InstallerViewController("kConfirmPage", kPageHeight) {}

ConfirmPageController::~ConfirmPageController() {
    if (currentVolume_) currentVolume_->removeObserver(this);
}

void ConfirmPageController::viewDidLoad() {
    auto panel = makePanel(kohleColor());
    lblCaption = panel->addLabel(Rect{{40, 40}, kWidth - 80, 30});
    lblText = panel->addLabel(Rect{{50, 80}, kWidth - 100, 60});
    lblVolume = panel->addLabel(Rect{{50, 168}, kWidth - 100, 24});
    lblBottom = panel->addLabel(Rect{{50, 262}, kWidth - 100, 30});
    const std::string install = portableLocalized("INSTALL");
    btnInstall = listed(styledButton<CustomDrawButton>(*panel, Rect{{160, kPageHeight - 95}, 200, 44}, install,
                                                       buttonBackgroundColor(), buttonStyle(install),
                                                       action([this] { confirmAction(); })));
    imgWarning = std::make_shared<ui::ImageView>(Rect{{kWidth / 2 - 28, 197}, 56, 56});
    panel->addSubview(imgWarning);
    btnSupport = listed(linkButton(*panel, Rect{{60, kPageHeight - 40}, 400, 24}, portableLocalized("Need more help?"),
                                   action([this] { supportAction(); })));
    btnSupport->superview()->setHidden(true);
    currentVolume_ = RemovableDriveWatcher::sharedInstance().getFirstVolume();
    if (!currentVolume_) return;
    currentVolume_->addObserver(this, "WarningHidden", 0,
                                [apply = action([this] { applyConfiguration(); })](
                                    const std::string&, const platform::KeyValueChange&) { apply(); });
    lblVolume->setAttributedStringValue(attributedString(currentVolume_->Name(), portableBold(12), portableWhite(),
                                                         platform::TextAlignment::Center, 20, 0));
    applyConfiguration();
}

void ConfirmPageController::applyConfiguration() {
    const auto& volume = currentVolume_;
    std::string caption, text, bottom;
    if (volume->WarningHidden()) {
        configuration_ = "ready";
        caption = "LETS DO IT", text = "Please confirm", bottom = "Please do not unplug during installation.";
    } else if (volume->warningDescription() == std::optional<std::string>(kVolumeWarningIncompatible)) {
        // Told by the drive's kind, whatever its free space: freeing space on it would not help.
        configuration_ = "incompatible";
        caption = "INCOMPATIBLE...", text = "It looks like your USB stick is not compatible...";
    } else {
        configuration_ = "storage full";
        caption = "STORAGE FULL...", text = "It looks like you need to free some space...";
        bottom = "Plug a USB drive with at least 50 mb of free space.";
    }
    const bool ready = configuration_ == "ready";
    warningImage_ = ready ? "complete" : "triangle";
    lblCaption->setAttributedStringValue(captionStyle(portableLocalized(caption)));
    lblText->setAttributedStringValue(bodyStyle(branded(portableLocalized(text))));
    imgWarning->setImage(ui::imageNamed(warningImage_));
    lblBottom->setHidden(bottom.empty());
    if (!bottom.empty())
        lblBottom->setAttributedStringValue(ready ? bodyStyle(portableLocalized(bottom))
                                                  : linkStyle(portableLocalized(bottom)));
    btnInstall->setEnabled(ready);
    btnInstall->setBackgroundColor(ready ? eletriccoColor() : buttonBackgroundColor());
    btnInstall->setBackgroundHoverColor(ready ? std::optional<Color>(eletriccoHoverColor()) : std::nullopt);
    btnSupport->superview()->setHidden(configuration_ != "incompatible");
}

void ConfirmPageController::confirmAction() {
    // Only a drive that can take the copy is installed on.
    if (!currentVolume_ || !currentVolume_->WarningHidden()) return;
    RemovableDriveWatcher::sharedInstance().setSelectedVolume(currentVolume_->Path());
    NextAction();
}

void ConfirmPageController::supportAction() { openAddress(kSupportSite); }

// ---- Installed page

InstallationSuccessfulPageController::InstallationSuccessfulPageController(std::string keptAside)
    : InstallerViewController("kInstallationSucessfullPage", kHeight), keptAside_(std::move(keptAside)) {}

void InstallationSuccessfulPageController::viewDidLoad() {
    const auto& params = ParametersContainer::instance();
    auto panel = makePanel(acierColor());
    const auto volume = RemovableDriveWatcher::sharedInstance().getFirstVolume();
    // The drive's name fills the text's place holder once the brand is in: a name is shown as it is.
    std::string description = replacedAll(branded(portableLocalized("%Vornbrand% Presentation Lite is now on %@.")),
                                          "%@", volume ? volume->Name() : "");
    // What the copy kept out of its way, named so the user finds it (it is hidden on the drive).
    if (!keptAside_.empty())
        description += "\n" + replacedAll(portableLocalized("What was in its way is kept as %@."), "%@",
                                          std::filesystem::path(keptAside_).filename().string());
    auto labels = textLabels(
        *panel,
        lightCaptionStyle(portableLocalized(params.isUpdate ? "UPDATE SUCCESSFUL" : "INSTALLATION SUCCESSFUL"),
                          portableDarkGrey()),
        attributedString(description, portableBold(14), portableDarkGrey(), platform::TextAlignment::Center, 20, 0));
    lblCaption = labels.caption, lblDescription = labels.text;
    pictureAt(*panel, "completeDark", {kWidth / 2, 250});
    btnClose = listed(accentButton(*panel, mainButtonFrame(height_), portableLocalized(params.isUpdate ? "CLOSE" : "OK"),
                                   action([this] { NextAction(); })));
}

// ---- How-to-use page

NowToUsePageController::NowToUsePageController() : InstallerViewController("kNowToUsePage", kHeight) {}

NowToUsePageController::~NowToUsePageController() {
    if (timer_) platform::RunLoop::main()->cancelTimer(timer_);
}

void NowToUsePageController::viewDidLoad() {
    auto panel = makePanel(acierColor());
    lblCaption = panel->addLabel(Rect{{40, 40}, kWidth - 80, 30},
                                 lightCaptionStyle(branded(portableLocalized("HOW TO USE %VORNBRAND% LITE")),
                                                   kohleHoverColor()));
    // The tutorial runs endlessly.
    imgView = std::make_shared<ui::AnimatedImageView>(Rect{{kWidth / 2 - 150, 80}, 300, 200});
    if (auto tutorial = ui::animatedImageNamed("LiteTutorial_USB_Only")) {
        tutorial->setLoopCount(0);
        imgView->setImage(tutorial);
    }
    panel->addSubview(imgView);
    const std::string message = portableLocalized(
        "MESSAGE", "We recommend using the device\u2019s receiver to\nconnect the presenter to your computer");
    btnClose = listed(styledButton<CustomDrawButton>(
        *panel, Rect{{20, 320}, kWidth - 40, 84}, message, kohleColor(),
        attributedString(message, portableBold(18), portableWhite(), platform::TextAlignment::Center, 20, 0),
        action([this] { NextAction(); })));
    // The message takes two lines: the title is as tall as the button's middle.
    const auto& field = btnClose->labelField();
    if (auto top = findConstraintWithFirstView(*btnClose, field.get(), ui::LayoutAttribute::Top)) top->setConstant(22);
    if (auto tall = findConstraintWithFirstView(*btnClose, field.get(), ui::LayoutAttribute::Height))
        tall->setConstant(40);
    // It stays enabled so the message reads clearly; its action waits for the last frame. Without its
    // picture there is nothing to wait for.
    if (!imgView->image()) closeReady();
    // Looked at every tenth of a second once the page has loaded.
    platform::DispatchQueue::main().async(action([this] {
        if (timer_) return;
        const auto tick = std::chrono::milliseconds(100);
        timer_ = platform::RunLoop::main()->addTimer(tick, [this] { checkCurrentFrame(); }, tick);
    }));
}

void NowToUsePageController::checkCurrentFrame() {
    const auto& image = imgView ? imgView->image() : nullptr;
    if (!image || doneWithAnimation_ || image->frameCount() != image->currentFrame() + 1) return;
    closeReady();
}

void NowToUsePageController::closeReady() {
    const auto& field = btnClose->labelField();
    field->setAttributedStringValue(attributedString(portableLocalized("CLOSE"), portableBold(18), kohleHoverColor(),
                                                     platform::TextAlignment::Center, 20, 0));
    if (auto top = findConstraintWithFirstView(*btnClose, field.get(), ui::LayoutAttribute::Top)) top->setConstant(32);
    if (auto tall = findConstraintWithFirstView(*btnClose, field.get(), ui::LayoutAttribute::Height))
        tall->setConstant(20);
    btnClose->setBackgroundColor(eletriccoColor());
    btnClose->setEnabled(true);
    doneWithAnimation_ = true;
}

void NowToUsePageController::NextAction() {
    if (doneWithAnimation_) InstallerViewController::NextAction();
}

// ---- Failure pages

void RetryPageController::viewDidLoad() {
    const auto shown = texts();
    helpAddress_ = shown.helpAddress;
    auto panel = makePanel(kohleColor());
    auto labels = textLabels(*panel, captionStyle(shown.caption), bodyStyle(shown.description));
    lblCaption = labels.caption, lblDescription = labels.text;
    pictureAt(*panel, "triangle", {kWidth / 2, 230});
    btnRetry = listed(accentButton(*panel, mainButtonFrame(height_), portableLocalized("RETRY"),
                                   action([this] { NextAction(); })));
    btnHyperLink = listed(linkButton(*panel, linkFrame(height_), portableLocalized("Need more help?"),
                                     action([this] { btnHyperLinkClick(); })));
}

void RetryPageController::btnHyperLinkClick() { openAddress(helpAddress_); }

InstallationFailedPageController::InstallationFailedPageController(bool withoutUpdateKey, bool driveTooSmall,
                                                                   CopyObstacle obstacle)
    : RetryPageController("kInstallationFailedPage", kPageHeight),
      withoutUpdateKey_(withoutUpdateKey),
      driveTooSmall_(driveTooSmall),
      obstacle_(std::move(obstacle)) {}

RetryPageController::Texts InstallationFailedPageController::texts() const {
    const bool update = ParametersContainer::instance().isUpdate;
    const std::string caption = portableLocalized(update ? "UPDATE FAILED" : "INSTALLATION FAILED");
    // What stops every retry until the user acts is named.
    if (obstacle_.driveBusy)
        return {caption,
                portableLocalized(
                    "Another installation is running on this drive. Please try again once it has ended."),
                kSupportSite};
    if (!obstacle_.lockFolder.empty())
        return {caption,
                replacedAll(portableLocalized("The installer cannot use its folder %@, which keeps installations "
                                              "onto a drive apart. Please make sure it is yours and closed to "
                                              "others, and try again."),
                            "%@", obstacle_.lockFolder),
                kSupportSite};
    if (!obstacle_.openDriveFolder.empty())
        return {caption,
                replacedAll(portableLocalized("Other users may change the folder %@, so nothing is installed "
                                              "there. Please choose a folder of the drive that only you can "
                                              "change, and try again."),
                            "%@", obstacle_.openDriveFolder),
                kSupportSite};
    if (!obstacle_.folder.empty() && !obstacle_.owner.empty())
        return {caption,
                replacedAll(replacedAll(portableLocalized("The folder %@ belongs to another user (%user%) and "
                                                          "cannot be moved out of the way. Please install into "
                                                          "another folder of the drive."),
                                        "%user%", obstacle_.owner),
                            "%@", obstacle_.folder),
                kSupportSite};
    if (!obstacle_.folder.empty())
        return {caption,
                replacedAll(portableLocalized(
                                "The folder %@ stops the installation. Please remove it and try again."),
                            "%@", obstacle_.folder),
                kSupportSite};
    // A build without the update key can never install: retrying or the network would not help.
    return {caption,
            portableLocalized(withoutUpdateKey_
                                  ? "This installer has no update key, so no package can be checked."
                              : driveTooSmall_ ? "The drive has not enough free space for the installation."
                              : update         ? "Make sure you are connected to the Internet."
                                               : "Something went wrong. Please try again."),
            kSupportSite};
}

DownloadErrorViewController::DownloadErrorViewController() : RetryPageController("kDownloadFailedPage", kPageHeight) {}

RetryPageController::Texts DownloadErrorViewController::texts() const {
    return {portableLocalized("DOWNLOAD FAILED"), portableLocalized("Make sure you are connected to the Internet."),
            kDownloadHelp};
}
