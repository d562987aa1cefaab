#include "portable-installer/PortableWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "UI/PZVornMenuButton.h"
#include "installer/VLPages.h"
#include "Utils/TamberAdditions.h"
#include "platform/core/Bundle.h"
#include "platform/core/Dispatch.h"
#include "platform/core/Log.h"
#include "platform/desktop/Desktop.h"
#include "platform/ui/DrawingContext.h"
#include "platform/ui/Event.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TextLayout.h"
#include "portable-installer/PortablePackages.h"
#include "portable-installer/InstallingPageController.h"

namespace ui = platform::ui;
using platform::Color;
using platform::Font;
using platform::Point;
using platform::Rect;

namespace {
constexpr double kWidthOfInstallingPage = PortableWindowController::kWidth;
}

namespace {

constexpr const char* kSupportSite = "https://support.velmora.com/";
constexpr const char* kLicenceAgreement = "https://www.velmora.com/legal/software-license-agreement.html";
constexpr const char* kDownloadHelp = "https://support.velmora.com/hc/en-us/articles/360023300194";

Font portableBold(double size) { return brownProBold(size).value_or(Font{"Sans Bold", size}); }
Font portableRegular(double size) { return brownProRegular(size).value_or(Font{"Sans", size}); }
Color portableWhite() { return Color::rgba(1, 1, 1, 1); }
Color portableDarkGrey() { return Color::rgba(1.0 / 3, 1.0 / 3, 1.0 / 3, 1); }

std::string portableLocalized(const std::string& key, const std::string& value = {}) {
    return platform::Bundle::main().localizedString(key, value.empty() ? key : value);
}

std::string replacedAll(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The brand macros of the page texts.
std::string branded(std::string text) {
    const auto& params = ParametersContainer::instance();
    text = replacedAll(std::move(text), "%Vornbrand%", params.getVornbrand(false));
    return replacedAll(std::move(text), "%VORNBRAND%", params.getVornbrand(true));
}

// A page that cannot open its address stays as it is.
void openAddress(const std::string& url) { platform::desktop::workspaceOpenURL(url); }

// A flipped panel of one colour that draws its texts.
class PortablePanel : public BaseView {
  public:
    struct Text {
        platform::AttributedString text;
        Rect rect;
    };
    PortablePanel(Rect frame, Color fill) : BaseView(frame) { setColor(fill); }
    bool isFlipped() const override { return true; }
    void addText(platform::AttributedString text, Rect rect) {
        texts_.push_back({std::move(text), rect});
        setNeedsDisplay(true);
    }
    void clearTexts() { texts_.clear(), setNeedsDisplay(true); }

  protected:
    void drawRect(ui::DrawingContext& c, Rect dirtyRect) override {
        BaseView::drawRect(c, dirtyRect);
        for (const auto& t : texts_) c.drawTextInRect(t.text, t.rect);
    }

  private:
    std::vector<Text> texts_;
};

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

// A button of the given kind placed like the other page buttons, its title in the given style.
template <class Button>
std::shared_ptr<Button> styledButton(ui::View& page, Rect frame, const std::string& title, Color fill,
                                     const platform::AttributedString& styled, std::function<void()> action) {
    auto button = std::make_shared<Button>(Rect{{0, 0}, frame.width, frame.height});
    pageButton(page, frame, title, fill, kohleColor(), std::move(action), button);
    button->labelField()->setAttributedStringValue(styled);
    return button;
}

// The page's main button: accent colour, lighter under the pointer.
std::shared_ptr<PZVornMenuButton> accentButton(ui::View& page, Rect frame, const std::string& label,
                                               std::function<void()> action) {
    auto button = styledButton<CustomDrawButton>(page, frame, label, eletriccoColor(), buttonStyle(label),
                                                 std::move(action));
    button->setBackgroundHoverColor(eletriccoHoverColor());
    return button;
}

// A text button in the link style: its marked part in the accent colour, the pointing hand over it.
std::shared_ptr<PZVornMenuButton> linkButton(ui::View& page, Rect frame, const std::string& text,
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

}  // namespace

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

Point draggedWindowOrigin(Point origin, Point pressedInWindow, Point currentInWindow, Rect visibleArea,
                          double windowHeight) {
    Point moved{origin.x + currentInWindow.x - pressedInWindow.x, origin.y + currentInWindow.y - pressedInWindow.y};
    const double top = visibleArea.origin.y + visibleArea.height;
    if (moved.y + windowHeight > top) moved.y = top - windowHeight;
    return moved;
}

void PortableMainWindow::mouseDown(const ui::Event& event) { pressed_ = event.locationInWindow; }

void PortableMainWindow::mouseDragged(const ui::Event& event) {
    const auto all = ui::screens();
    const Rect visible = all.empty() ? Rect{} : all.front().visibleFrame;
    setFrameOrigin(draggedWindowOrigin(frame().origin, pressed_, event.locationInWindow, visible, frame().height));
}

void PortablePage::showPercent(std::uint64_t percent) const {
    if (disc) disc->setPercent(percent);
    if (!percentValue || !percentSign) return;
    const auto shown = attributedString(std::to_string(percent), portableBold(80), portableDarkGrey(),
                                        platform::TextAlignment::Center, 0, 0);
    percentValue->setAttributedStringValue(shown);
    // The sign follows the number's right edge, a little above its baseline.
    const double width = ui::measureText(shown).size.width;
    Rect sign = percentSign->frame();
    sign.origin.x = kWidthOfInstallingPage / 2 + width / 2 - 8;
    percentSign->setFrame(sign);
}

PZVornMenuButton* PortablePage::button(const std::string& label) const {
    for (const auto& b : buttons)
        if (b && b->label() == label) return b.get();
    return nullptr;
}

PortableWindowController::PortableWindowController(Environment environment) : environment_(std::move(environment)) {
    MainViewController::Hooks hooks;
    hooks.showPage = [this](std::uint64_t state, bool header, int back) { showPage(state, header, back); };
    hooks.checkInternet = [this](std::function<void(bool)> answer) { checkInternet(std::move(answer)); };
    hooks.startDownload = [this] { startDownload(); };
    hooks.closeApplication = [this] { close(); };
    flow_ = std::make_unique<MainViewController>(std::move(hooks));
}

PortableWindowController::~PortableWindowController() {
    abandonRun();
    *alive_ = false;
    if (animationTimer_) platform::RunLoop::main()->cancelTimer(animationTimer_);
    RemovableDriveWatcher::sharedInstance().removeObserver(this);
    if (page_.observed) page_.observed->removeObserver(this);
    flow_.reset();
}

ui::Window& PortableWindowController::window() {
    if (!window_) {
        window_ = std::make_unique<PortableMainWindow>(Rect{{0, 0}, kWidth, kHeight}, ui::Window::kBorderlessStyle,
                                                       ui::Window::kBufferedBacking, false);
        window_->setSnapshotName("PortableMainWindow");
        window_->setMovableByWindowBackground(true);
        const auto all = ui::screens();
        const Rect screen = all.empty() ? Rect{} : all.front().frame;
        window_->setFrameOrigin(
            {screen.origin.x + (screen.width - kWidth) / 2, screen.origin.y + (screen.height - kHeight) / 2});
        window_->setBackgroundColor(kohleColor());
        window_->setContentView(std::make_shared<PortablePanel>(Rect{{0, 0}, kWidth, kHeight}, kohleColor()));
        header_ = makeHeader();
        RemovableDriveWatcher::sharedInstance().addObserver(this);
        flow_->viewDidLoad();
    }
    return *window_;
}

void PortableWindowController::showWindow() { window().makeKeyAndOrderFront(); }

void PortableWindowController::abandonRun() {
    if (preparation_) preparation_->abandon();
}

void PortableWindowController::close() {
    if (window_) window_->close();
    if (environment_.terminate) environment_.terminate();
}

PortablePage PortableWindowController::makeHeader() {
    PortablePage header;
    header.identifier = "kHeaderView";
    auto panel = std::make_shared<PortablePanel>(Rect{{0, 0}, kWidth, kHeaderHeight}, acierColor());
    header.caption = branded(portableLocalized("%Vornbrand% Presentation Lite"));
    panel->addText(attributedString(header.caption, portableRegular(16), kohleColor(), platform::TextAlignment::Center,
                                    20, 0),
                   Rect{{60, 15}, kWidth - 120, 22});
    header.view = panel;
    // The back arrow is drawn, black on the strip's colour.
    auto back = std::make_shared<CustomDrawButton>(Rect{{0, 0}, 30, 30});
    pageButton(*panel, Rect{{10, 10}, 30, 30}, "", acierColor(), Color::rgba(0, 0, 0, 1),
               [this] { flow_->gotoBackStep(); }, back);
    back->setCustomDrawer(std::make_shared<BackArrowDrawer>());
    back->setForegroundColor(Color::rgba(0, 0, 0, 1));
    header.buttons.push_back(back);
    header.headerBack = back->superview()->shared_from_this();
    header.buttons.push_back(pageButton(*panel, Rect{{kWidth - 50, 10}, 40, 30}, "x", acierColor(),
                                        Color::rgba(0, 0, 0, 1), [this] { close(); }));
    return header;
}

void PortableWindowController::showPage(std::uint64_t state, bool withHeader, int backButton) {
    // Entering the choose page starts on its first tile page.
    if (state == kPageChoose && shownState_ != kPageChoose) choosePage_ = 0;
    if (page_.observed) page_.observed->removeObserver(this);
    // The page that is replaced may be running the action of one of its own buttons: it lives on
    // until the next turn of the main loop.
    platform::DispatchQueue::main().async([previous = std::make_shared<PortablePage>(std::move(page_))] {});
    page_ = makePage(state);
    shownState_ = state;
    headerShown_ = withHeader;
    if (withHeader && backButton >= 0) backShown_ = backButton == 1;
    if (header_.headerBack) header_.headerBack->setHidden(!backShown_);
    layOut();
}

void PortableWindowController::layOut() {
    auto content = window().contentView();
    for (const auto& sub : std::vector<std::shared_ptr<ui::View>>(content->subviews())) sub->removeFromSuperview();
    double y = 0;
    if (headerShown_) {
        header_.view->setFrame(Rect{{0, 0}, kWidth, kHeaderHeight});
        content->addSubview(header_.view);
        y = kHeaderHeight;
    }
    if (page_.view) {
        page_.view->setFrame(Rect{{0, y}, kWidth, page_.view->frame().height});
        content->addSubview(page_.view);
    }
    content->setNeedsDisplay(true);
}

PortablePage PortableWindowController::makePage(std::uint64_t state) {
    const auto& params = ParametersContainer::instance();
    const double height = state == kPageInstalling || state == kPageInstalled || state == kPageHowToUse ? kHeight
                                                                                                         : kPageHeight;
    PortablePage page;
    // A page with a caption and a text below it, `top` points from its top edge.
    auto textPage = [&](const std::string& id, Color fill, const std::string& caption,
                        const platform::AttributedString& text, double top = 50) {
        page.identifier = id;
        auto panel = std::make_shared<PortablePanel>(Rect{{0, 0}, kWidth, height}, fill);
        page.caption = caption;
        page.text = text.string;
        const bool light = fill == acierColor();
        panel->addText(light ? attributedString(caption, portableBold(18), portableDarkGrey(),
                                                platform::TextAlignment::Center, 20, 0)
                             : captionStyle(caption),
                       Rect{{40, top}, kWidth - 80, 60});
        panel->addText(text, Rect{{50, top + 70}, kWidth - 100, 120});
        page.view = panel;
        return panel;
    };
    auto next = [this] { flow_->gotoNextStep(); };
    const Rect main{{160, height - 95}, 200, 44};
    const Rect link{{60, height - 40}, 400, 24};
    switch (state) {
    case kPageStart: {
        auto p = textPage("kStartPage", kohleColor(), portableLocalized("WELCOME"),
                          bodyTightStyle(branded(portableLocalized(
                              "Install %Vornbrand% Presentation Lite on a USB drive and take your presentation "
                              "settings to any computer."))));
        page.buttons.push_back(accentButton(*p, main, portableLocalized("CONTINUE"), next));
        page.buttons.push_back(linkButton(*p, link, portableLocalized("Software licence agreement"),
                                          [] { openAddress(kLicenceAgreement); }));
        break;
    }
    case kPageAnalytics: {
        auto p = textPage("kAnalitycsPage", kohleColor(), portableLocalized("HELP US IMPROVE"),
                          bodyTightStyle(branded(portableLocalized(
                              "Share anonymous usage data with %Vornbrand% to help us make the software better."))),
                          100);
        pictureAt(*p, "analitycs", {kWidth / 2, 60});
        auto answer = [this](bool share) {
            ParametersContainer::instance().isAnalyticOn = share;
            flow_->gotoNextStep();
        };
        auto answerButton = [&](Rect frame, const std::string& title, Color fill, Color hover, bool share) {
            auto styled = attributedString(title, portableBold(14), kohleColor(), platform::TextAlignment::Center,
                                           20, -0.1);
            auto button = styledButton<CustomDrawButton>(*p, frame, title, fill, styled, [answer, share] { answer(share); });
            button->setBackgroundHoverColor(hover);
            page.buttons.push_back(button);
        };
        answerButton(Rect{{50, height - 95}, 200, 44}, portableLocalized("NO THANKS"), acierColor(),
                     acierPlusColor(), false);
        answerButton(Rect{{270, height - 95}, 200, 44}, portableLocalized("YES, SHARE"), eletriccoColor(),
                     eletriccoHoverColor(), true);
        const bool regional = ParametersContainer::instance().isJapanese();
        page.buttons.push_back(linkButton(*p, link, branded(portableLocalized("%Vornbrand% privacy policy")), [regional] {
            openAddress(std::string(regional ? "https://www.tarnelle.jp" : "https://www.velmora.com") +
                        "/legal/product-privacy-policy.html");
        }));
        break;
    }
    case kPageNoDrive: {
        auto p = textPage("kNothingHerePage", kohleColor(), branded(portableLocalized("PLUG IN A USB DRIVE")),
                          linkStyle(portableLocalized("Plug a USB drive with at least 50 MB of free space into this "
                                                      "computer.")));
        pictureAt(*p, "unselectedVolume", {kWidth / 2, 235});
        page.buttons.push_back(linkButton(*p, link, portableLocalized("Need help?"), [] { openAddress(kSupportSite); }));
        break;
    }
    case kPageChoose: return makeChoosePage();
    case kPageConfirmOnly:
    case kPageConfirmChosen: return makeConfirmPage();
    case kPageInstalling: {
        page.identifier = "kInstallingPage";
        page.disc = std::make_shared<InstallingView>(Rect{{0, 0}, kWidth, height});
        page.disc->setColor(acierColor());
        page.disc->setColorCircle(eletriccoColor());
        page.view = page.disc;
        // Caption, the percentage in large figures with its sign, and a reminder below, all dark on
        // the light panel and on the disc alike.
        auto label = [&](Rect frame, const platform::AttributedString& text) {
            auto field = ui::TextField::label(frame, "");
            field->setBezeled(false);
            field->setDrawsBackground(false);
            field->setLineBreakMode(platform::LineBreakMode::TruncatingTail);
            field->setAttributedStringValue(text);
            page.disc->addSubview(field);
            return field;
        };
        auto bold = [](const std::string& text, double size) {
            return attributedString(text, portableBold(size), portableDarkGrey(), platform::TextAlignment::Center, 0, 0);
        };
        // The view is not flipped: frames count from its bottom edge.
        page.caption = params.isUpdate ? portableLocalized("UPDATING") : portableLocalized("INSTALLING...");
        label(Rect{{0, height - 150}, kWidth, 30}, bold(page.caption, 18));
        page.percentValue = label(Rect{{0, height / 2 - 60}, kWidth, 100}, bold("0", 80));
        page.percentSign = label(Rect{{0, height / 2 - 10}, 40, 30}, bold("%", 20));
        page.text = portableLocalized("Please do not unplug the USB drive.");
        label(Rect{{0, 70}, kWidth, 26},
              attributedString(page.text, portableRegular(16), kohleColor(), platform::TextAlignment::Center, 20, 0));
        page.showPercent(0);
        break;
    }
    case kPageInstalled: {
        const auto volume = RemovableDriveWatcher::sharedInstance().getFirstVolume();
        const std::string description = branded(replacedAll(
            portableLocalized("%Vornbrand% Presentation Lite is now on %@."), "%@", volume ? volume->Name() : ""));
        auto p = textPage("kInstallationSucessfullPage", acierColor(),
                          portableLocalized(params.isUpdate ? "UPDATE SUCCESSFUL" : "INSTALLATION SUCCESSFUL"),
                          attributedString(description, portableBold(14), portableDarkGrey(),
                                           platform::TextAlignment::Center, 20, 0));
        pictureAt(*p, "completeDark", {kWidth / 2, 250});
        page.buttons.push_back(accentButton(*p, main, portableLocalized(params.isUpdate ? "CLOSE" : "OK"), next));
        break;
    }
    case kPageHowToUse: return makeHowToUsePage();
    case kPageInstallFailed:
    case kPageDownloadFailed: {
        const bool install = state == kPageInstallFailed;
        // A build without the update key can never install: retrying or the network would not help.
        const bool noKey = install && environment_.publicKeyPath.empty();
        auto p = textPage(install ? "kInstallationFailedPage" : "kDownloadFailedPage", kohleColor(),
                          portableLocalized(install && params.isUpdate ? "UPDATE FAILED"
                                            : install                  ? "INSTALLATION FAILED"
                                                                       : "DOWNLOAD FAILED"),
                          bodyStyle(portableLocalized(
                              noKey ? "This installer has no update key, so no package can be checked."
                              : install && !params.isUpdate ? "Something went wrong. Please try again."
                                                            : "Make sure you are connected to the Internet.")));
        pictureAt(*p, "triangle", {kWidth / 2, 230});
        page.buttons.push_back(accentButton(*p, main, portableLocalized("RETRY"), next));
        const std::string help = install ? kSupportSite : kDownloadHelp;
        page.buttons.push_back(linkButton(*p, link, portableLocalized("Need more help?"), [help] { openAddress(help); }));
        break;
    }
    default: break;
    }
    return page;
}

USBDriveViewController::USBDriveViewController(std::shared_ptr<Volume> volume)
    : volume_(std::move(volume)), baseView_(std::make_shared<USBDriveView>(Rect{{0, 0}, 120, 200})) {
    baseView_->setColor(kohleColor());
    imgMain_ = std::make_shared<ui::ImageView>(Rect{{30, 16}, 60, 100});
    baseView_->addSubview(imgMain_);
    showMainImage("unselectedVolume");
    // Title and description: the drive's name, and its free space or what keeps it from being used.
    auto title = ui::TextField::label(Rect{{0, 124}, 120, 25}, "");
    auto description = ui::TextField::label(Rect{{0, 148}, 120, 25}, "");
    for (const auto& label : {title, description}) {
        label->setBezeled(false);
        label->setDrawsBackground(false);
        label->setLineBreakMode(platform::LineBreakMode::TruncatingTail);
        baseView_->addSubview(label);
    }
    title->setAttributedStringValue(tileStyle(volume_ ? volume_->Name() : ""));
    std::string about;
    if (volume_ && volume_->warningDescription())
        about = portableLocalized(*volume_->warningDescription());
    else if (volume_ && volume_->AvailableCapacity()) {
        char free[32];
        std::snprintf(free, sizeof free, "%.1f GB", static_cast<double>(*volume_->AvailableCapacity()) / 1e9);
        about = replacedAll(portableLocalized("%@ free"), "%@", free);
    }
    description->setAttributedStringValue(tileStyle(about));
    imgWarning_ = std::make_shared<ui::ImageView>(Rect{{50, 176}, 20, 18});
    imgWarning_->setImage(ui::imageNamed("volumeWarning"));
    imgWarning_->setHidden(!volume_ || volume_->WarningHidden());
    baseView_->addSubview(imgWarning_);
}

std::shared_ptr<USBDriveViewController> USBDriveViewController::make(std::shared_ptr<Volume> volume) {
    auto tile = std::make_shared<USBDriveViewController>(std::move(volume));
    tile->baseView_->setDelegate(tile);
    return tile;
}

void USBDriveViewController::showMainImage(const std::string& name) {
    mainImage_ = name;
    imgMain_->setImage(ui::imageNamed(name));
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

USBDriveViewController* PortablePage::tile(const std::string& driveName) const {
    for (const auto& t : drives)
        if (t->representedObject() && t->representedObject()->Name() == driveName) return t.get();
    return nullptr;
}

PortablePage PortableWindowController::makeChoosePage() {
    PortablePage page;
    page.identifier = "kChooseVolumePage";
    auto panel = std::make_shared<PortablePanel>(Rect{{0, 0}, kWidth, kPageHeight}, kohleColor());
    page.caption = portableLocalized("CHOOSE A USB DRIVE");
    const auto text = attributedString(portableLocalized("Several USB drives are plugged in. Choose the one to "
                                                         "install on."),
                                       portableRegular(14), acierColor(), "|", portableRegular(14),
                                       eletriccoColor(), platform::TextAlignment::Center, 20, -0.1);
    page.text = text.string;
    panel->addText(attributedString(page.caption, portableBold(16), portableWhite(), platform::TextAlignment::Center,
                                    24.5, 0),
                   Rect{{40, 40}, kWidth - 80, 30});
    panel->addText(text, Rect{{50, 80}, kWidth - 100, 50});
    page.view = panel;
    // A tile for every drive; three a page.
    for (const auto& entry : RemovableDriveWatcher::sharedInstance().Volumes()) {
        const auto volume = entry.second;
        auto tile = USBDriveViewController::make(volume);
        tile->addObserver(this, "Selected", 0, [this, volume](const std::string&, const platform::KeyValueChange&) {
            RemovableDriveWatcher::sharedInstance().setSelectedVolume(volume->Path());
            flow_->gotoNextStep();
        });
        page.drives.push_back(tile);
    }
    page.tiles = shownTiles(page.drives.size(), choosePage_);
    choosePage_ = page.tiles.page;
    if (page.tiles.pages > 1) {
        for (std::size_t i = 0; i < page.tiles.pages; ++i) {
            const bool current = i == page.tiles.page;
            const double cx = kWidth / 2 + (i - (page.tiles.pages - 1) / 2.0) * 16;
            auto dot = std::make_shared<CircleView>(Rect{{cx - 5, 365}, 10, 10});
            dot->setCircleColor(current ? eletriccoColor() : acierColor(), current ? 9 : 6);
            panel->addSubview(dot);
            page.dots.push_back(dot);
        }
        auto turn = [this](int by) {
            const auto shown = page_.tiles;
            if ((by < 0 && shown.page == 0) || (by > 0 && shown.page + 1 >= shown.pages)) return;
            choosePage_ = shown.page + by;
            redrawChoosePage();
        };
        page.buttons.push_back(pageButton(*panel, Rect{{20, 230}, 40, 40}, "\u2039", kohleColor(), portableWhite(),
                                          [turn] { turn(-1); }));
        page.buttons.back()->setEnabled(page.tiles.page > 0);
        page.buttons.push_back(pageButton(*panel, Rect{{kWidth - 60, 230}, 40, 40}, "\u203A", kohleColor(),
                                          portableWhite(), [turn] { turn(1); }));
        page.buttons.back()->setEnabled(page.tiles.page + 1 != page.tiles.pages);
    }
    const double tileWidth = 120, gap = 20;
    const auto count = static_cast<double>(page.tiles.count);
    double x = (kWidth - count * tileWidth - (count - 1) * gap) / 2;
    for (std::size_t i = page.tiles.first; i < page.tiles.first + page.tiles.count; ++i) {
        const auto& view = page.drives[i]->view();
        view->setFrame(Rect{{x, 150}, tileWidth, 200});
        panel->addSubview(view);
        x += tileWidth + gap;
    }
    return page;
}

PortablePage PortableWindowController::makeConfirmPage() {
    PortablePage page;
    page.identifier = "kConfirmPage";
    page.view = std::make_shared<PortablePanel>(Rect{{0, 0}, kWidth, kPageHeight}, kohleColor());
    const auto volume = RemovableDriveWatcher::sharedInstance().getFirstVolume();
    const std::string install = portableLocalized("INSTALL");
    auto button = styledButton<CustomDrawButton>(*page.view, Rect{{160, kPageHeight - 95}, 200, 44}, install,
                                                 buttonBackgroundColor(), buttonStyle(install), [this, volume] {
                                                     if (!volume || !volume->WarningHidden()) return;
                                                     RemovableDriveWatcher::sharedInstance().setSelectedVolume(
                                                         volume->Path());
                                                     flow_->gotoNextStep();
                                                 });
    page.buttons.push_back(button);
    auto warning = std::make_shared<ui::ImageView>(Rect{{kWidth / 2 - 28, 197}, 56, 56});
    page.view->addSubview(warning);
    if (!volume) return page;
    page.observed = volume;
    applyConfirmConfiguration(page);
    volume->addObserver(this, "WarningHidden", 0, [this](const std::string&, const platform::KeyValueChange&) {
        if (page_.identifier == "kConfirmPage") applyConfirmConfiguration(page_);
    });
    return page;
}

void PortableWindowController::applyConfirmConfiguration(PortablePage& page) {
    auto volume = std::dynamic_pointer_cast<Volume>(page.observed);
    auto* panel = dynamic_cast<PortablePanel*>(page.view.get());
    if (!volume || !panel) return;
    std::string caption, text, bottom;
    if (volume->WarningHidden()) {
        page.configuration = "ready";
        caption = "LETS DO IT", text = "Please confirm", bottom = "Please do not unplug during installation.";
    } else if (volume->warningDescription() == std::optional<std::string>(kVolumeWarningIncompatible)) {
        // Told by the drive's kind, whatever its free space: freeing space on it would not help.
        page.configuration = "incompatible";
        caption = "INCOMPATIBLE...", text = "It looks like your USB stick is not compatible...";
    } else {
        page.configuration = "storage full";
        caption = "STORAGE FULL...", text = "It looks like you need to free some space...";
        bottom = "Plug a USB drive with at least 50 mb of free space.";
    }
    const bool ready = page.configuration == "ready";
    page.caption = portableLocalized(caption);
    page.text = branded(portableLocalized(text));
    page.bottom = bottom.empty() ? "" : portableLocalized(bottom);
    page.warningImage = ready ? "complete" : "triangle";
    panel->clearTexts();
    panel->addText(captionStyle(page.caption), Rect{{40, 40}, kWidth - 80, 30});
    panel->addText(bodyStyle(page.text), Rect{{50, 80}, kWidth - 100, 60});
    panel->addText(attributedString(volume->Name(), portableBold(12), portableWhite(), platform::TextAlignment::Center,
                                    20, 0),
                   Rect{{50, 168}, kWidth - 100, 24});
    for (const auto& sub : panel->subviews())
        if (auto image = std::dynamic_pointer_cast<ui::ImageView>(sub)) image->setImage(ui::imageNamed(page.warningImage));
    if (!page.bottom.empty()) {
        const auto styled = ready ? bodyStyle(page.bottom) : linkStyle(page.bottom);
        page.bottom = styled.string;
        panel->addText(styled, Rect{{50, 262}, kWidth - 100, 30});
    }
    auto& install = *page.buttons.front();
    install.setEnabled(ready);
    install.setColor(ready ? eletriccoColor() : buttonBackgroundColor());
    install.setHoverColor(ready ? std::optional<Color>(eletriccoHoverColor()) : std::nullopt);
    const bool incompatible = page.configuration == "incompatible";
    if (incompatible && page.buttons.size() == 1)
        page.buttons.push_back(linkButton(*panel, Rect{{60, kPageHeight - 40}, 400, 24},
                                          portableLocalized("Need more help?"), [] { openAddress(kSupportSite); }));
    if (page.buttons.size() > 1) page.buttons[1]->superview()->setHidden(!incompatible);
}

PortablePage PortableWindowController::makeHowToUsePage() {
    PortablePage page;
    page.identifier = "kNowToUsePage";
    auto panel = std::make_shared<PortablePanel>(Rect{{0, 0}, kWidth, kHeight}, acierColor());
    page.view = panel;
    page.caption = branded(portableLocalized("HOW TO USE %VORNBRAND% LITE"));
    panel->addText(attributedString(page.caption, portableBold(18), kohleHoverColor(),
                                    platform::TextAlignment::Center, 20, 0),
                   Rect{{40, 40}, kWidth - 80, 30});
    // The tutorial runs endlessly; the close button carries a message until it has shown its last
    // frame once.
    page.tutorial = std::make_shared<ui::AnimatedImageView>(Rect{{kWidth / 2 - 150, 80}, 300, 200});
    if (auto tutorial = ui::animatedImageNamed("LiteTutorial_USB_Only")) {
        tutorial->setLoopCount(0);
        page.tutorial->setImage(tutorial);
    }
    panel->addSubview(page.tutorial);
    page.text = portableLocalized("MESSAGE", "We recommend using the device\u2019s receiver to\nconnect the presenter to "
                                             "your computer");
    page.doneWithAnimation = std::make_shared<bool>(false);
    auto message = attributedString(page.text, portableBold(18), portableWhite(), platform::TextAlignment::Center, 20, 0);
    auto close = styledButton<CustomDrawButton>(*panel, Rect{{20, 320}, kWidth - 40, 84}, page.text, kohleColor(),
                                                message, [this, done = page.doneWithAnimation] {
                                                    if (*done) flow_->gotoNextStep();
                                                });
    // The message takes two lines: the title is as tall as the button's middle.
    const auto& field = close->labelField();
    if (auto top = findConstraintWithFirstView(*close, field.get(), ui::LayoutAttribute::Top)) top->setConstant(22);
    if (auto tall = findConstraintWithFirstView(*close, field.get(), ui::LayoutAttribute::Height)) tall->setConstant(40);
    // It stays enabled so the message reads clearly; its action waits for the last frame.
    page.buttons.push_back(close);
    // Without its picture there is nothing to wait for.
    if (!page.tutorial->image()) closeReady(page);
    // Looked at every tenth of a second after the page has loaded.
    std::weak_ptr<bool> alive = alive_;
    platform::DispatchQueue::main().async([this, alive] {
        if (alive.expired() || animationTimer_) return;
        const auto tick = std::chrono::milliseconds(100);
        animationTimer_ = platform::RunLoop::main()->addTimer(tick, [this] { checkCurrentFrame(); }, tick);
    });
    return page;
}

void PortableWindowController::checkCurrentFrame() {
    if (page_.identifier != "kNowToUsePage" || !page_.tutorial || !page_.doneWithAnimation) return;
    const auto& image = page_.tutorial->image();
    if (!image || *page_.doneWithAnimation || image->frameCount() != image->currentFrame() + 1) return;
    closeReady(page_);
}

void PortableWindowController::closeReady(PortablePage& page) {
    auto* close = dynamic_cast<CustomDrawButton*>(page.buttons.front().get());
    const std::string title = portableLocalized("CLOSE");
    close->labelField()->setAttributedStringValue(
        attributedString(title, portableBold(18), kohleHoverColor(), platform::TextAlignment::Center, 20, 0));
    if (auto top = findConstraintWithFirstView(*close, close->labelField().get(), ui::LayoutAttribute::Top))
        top->setConstant(32);
    if (auto tall = findConstraintWithFirstView(*close, close->labelField().get(), ui::LayoutAttribute::Height))
        tall->setConstant(20);
    close->setBackgroundColor(eletriccoColor());
    close->setEnabled(true);
    *page.doneWithAnimation = true;
}

void PortableWindowController::checkInternet(std::function<void(bool)> answer) {
    if (environment_.checkInternet) {
        environment_.checkInternet(std::move(answer));
        return;
    }
    // An answer after the window has gone is dropped.
    std::weak_ptr<bool> alive = alive_;
    platform::DispatchQueue::global().async([address = environment_.serverHost, answer = std::move(answer), alive] {
        const bool ok = serverAnswersOk(address);
        platform::DispatchQueue::main().async([answer, ok, alive] {
            if (!alive.expired()) answer(ok);
        });
    });
}

void PortableWindowController::startDownload() {
    InstallingPageController::Config config;
    config.serverHost = environment_.serverHost;
    config.systemVersion = environment_.systemVersion;
    config.publicKeyPath = environment_.publicKeyPath;
    config.temporaryFolder = environment_.temporaryFolder;
    const auto& params = ParametersContainer::instance();
    config.copy.mode = params.isUpdate   ? PortableInstallMode::Update
                       : params.isExport() ? PortableInstallMode::Export
                                           : PortableInstallMode::Plain;
    config.copy.analyticsOn = params.isAnalyticOn;
    config.copy.presenterSettings = environment_.presenterSettings;
    if (auto volume = RemovableDriveWatcher::sharedInstance().getFirstVolume();
        volume && !RemovableDriveWatcher::sharedInstance().SelectedVolume().empty())
        config.driveFolder = volume->Path();
    config.driveAttached = [folder = config.driveFolder] {
        return RemovableDriveWatcher::sharedInstance().hasVolumeAt(folder);
    };
    std::weak_ptr<bool> alive = alive_;
    preparation_ = std::make_shared<InstallingPageController>(
        config,
        [this, alive](unsigned percent) {
            if (alive.expired()) return;
            page_.showPercent(percent);
        },
        [this, alive](bool ok) {
            if (alive.expired() || flow_->state() != kPageInstalling) return;
            if (ok) {
                flow_->setInstalledBundles(preparation_->installedBundles());
                flow_->gotoNextStep();
            } else {
                flow_->gotoErrorStep();
            }
        });
    preparation_->startDownload();
}

void PortableWindowController::redrawChoosePage() {
    if (shownState_ == kPageChoose && flow_->state() == kPageChoose) showPage(kPageChoose, true, 1);
}

void PortableWindowController::approveDrive(const std::string& busPath) {
    const auto drives = RemovableDriveWatcher::sharedInstance().Volumes();
    if (auto it = drives.find(busPath); it != drives.end())
        platform::logf(platform::LogLevel::Info, "USB drive \"%s\" (%s) at %s", it->second->Name().c_str(),
                       it->second->Kind().c_str(), it->second->Path().c_str());
    redrawChoosePage();
}

void PortableWindowController::removeDrive(const std::string&) { redrawChoosePage(); }
