#include "portable-installer/PortableWindow.h"

#include <algorithm>
#include <cmath>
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
#include "portable-installer/PortablePackages.h"
#include "portable-installer/PortablePreparation.h"

namespace ui = platform::ui;
using platform::Color;
using platform::Font;
using platform::Point;
using platform::Rect;

namespace {

constexpr const char* kSupportSite = "https://support.velmora.com/";
constexpr const char* kLicenceAgreement = "https://www.velmora.com/legal/software-license-agreement.html";
constexpr const char* kDownloadHelp = "https://support.velmora.com/hc/en-us/articles/360023300194";

Font portableBold(double size) { return brownProBold(size).value_or(Font{"Sans Bold", size}); }
Font portableRegular(double size) { return brownProRegular(size).value_or(Font{"Sans", size}); }
Color portableWhite() { return Color::rgba(1, 1, 1, 1); }
Color portableDarkGrey() { return Color::rgba(1.0 / 3, 1.0 / 3, 1.0 / 3, 1); }
Color portableButtonGrey() { return Color::rgba(187 / 255.0, 190 / 255.0, 193 / 255.0, 1); }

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
class PortablePanel : public ui::View {
  public:
    struct Text {
        platform::AttributedString text;
        Rect rect;
    };
    PortablePanel(Rect frame, Color fill) : View(frame), fill_(fill) {}
    bool isFlipped() const override { return true; }
    void addText(platform::AttributedString text, Rect rect) {
        texts_.push_back({std::move(text), rect});
        setNeedsDisplay(true);
    }
    void clearTexts() { texts_.clear(), setNeedsDisplay(true); }
    void addOval(Rect rect, Color color) {
        ovals_.push_back({rect, color});
        setNeedsDisplay(true);
    }

  protected:
    void drawRect(ui::DrawingContext& c, Rect) override {
        c.fillRect(bounds(), fill_);
        for (const auto& t : texts_) c.drawTextInRect(t.text, t.rect);
        for (const auto& [rect, color] : ovals_) c.fillOval(rect, color);
    }

  private:
    Color fill_;
    std::vector<Text> texts_;
    std::vector<std::pair<Rect, Color>> ovals_;
};

platform::AttributedString captionStyle(const std::string& text) {
    return attributedString(text, portableBold(16), portableWhite(), platform::TextAlignment::Center, 24.5, 0.37);
}
platform::AttributedString bodyStyle(const std::string& text) {
    return attributedString(text, portableRegular(14), vornAcierColor(), platform::TextAlignment::Center, 20, 0);
}

// The page's main button: accent colour, lighter under the pointer.
std::shared_ptr<PZVornMenuButton> accentButton(ui::View& page, Rect frame, const std::string& label,
                                               std::function<void()> action) {
    auto button = pageButton(page, frame, label, vornEletriccoColor(), vornKohleColor(), std::move(action));
    button->setHoverColor(vornEletriccoHoverColor());
    return button;
}

// A text button in the link style: its marked part in the accent colour.
std::shared_ptr<PZVornMenuButton> linkButton(ui::View& page, Rect frame, const std::string& label,
                                             std::function<void()> action) {
    return pageButton(page, frame, label, vornKohleColor(), vornEletriccoColor(), std::move(action));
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

void InstallingView::drawRect(ui::DrawingContext& c, Rect) {
    const Rect b = bounds();
    c.fillRect(b, vornKohleColor());
    const double diagonal = static_cast<double>(std::sqrt(static_cast<float>(b.width * b.width + b.height * b.height)));
    const double d = percent_ * diagonal / 100.0;
    c.fillOval(Rect{{b.width / 2 - d / 2, b.height / 2 - d / 2}, d, d}, vornEletriccoColor());
    // The caption stays readable: light on the panel, dark once the disc lies under it.
    const bool onDisc = d > 240;
    const auto text = attributedString(caption_, portableBold(16), onDisc ? vornKohleColor() : portableWhite(),
                                       platform::TextAlignment::Center, 24.5, 0.37);
    c.drawTextInRect(text, Rect{{0, b.height / 2 - 12}, b.width, 30});
    if (percent_ > 0)
        c.drawTextInRect(attributedString(std::to_string(percent_) + "%", portableRegular(14),
                                          onDisc ? vornKohleColor() : vornAcierColor(), platform::TextAlignment::Center,
                                          20, 0),
                         Rect{{0, b.height / 2 + 18}, b.width, 24});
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
    *alive_ = false;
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
        window_->setBackgroundColor(vornKohleColor());
        window_->setContentView(std::make_shared<PortablePanel>(Rect{{0, 0}, kWidth, kHeight}, vornKohleColor()));
        header_ = makeHeader();
        RemovableDriveWatcher::sharedInstance().addObserver(this);
        flow_->viewDidLoad();
    }
    return *window_;
}

void PortableWindowController::showWindow() { window().makeKeyAndOrderFront(); }

void PortableWindowController::close() {
    if (window_) window_->close();
    if (environment_.terminate) environment_.terminate();
}

PortablePage PortableWindowController::makeHeader() {
    PortablePage header;
    header.identifier = "kHeaderView";
    auto panel = std::make_shared<PortablePanel>(Rect{{0, 0}, kWidth, kHeaderHeight}, vornAcierColor());
    header.caption = branded(portableLocalized("%Vornbrand% Presentation Lite"));
    panel->addText(attributedString(header.caption, portableRegular(16), vornKohleColor(), platform::TextAlignment::Center,
                                    20, 0),
                   Rect{{60, 15}, kWidth - 120, 22});
    header.view = panel;
    header.buttons.push_back(pageButton(*panel, Rect{{10, 10}, 40, 30}, "<", vornAcierColor(), Color::rgba(0, 0, 0, 1),
                                            [this] { flow_->gotoBackStep(); }));
    header.headerBack = header.buttons.back()->superview()->shared_from_this();
    header.buttons.push_back(pageButton(*panel, Rect{{kWidth - 50, 10}, 40, 30}, "x", vornAcierColor(),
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
    auto textPage = [&](const std::string& id, Color fill, const std::string& caption, const std::string& text) {
        page.identifier = id;
        auto panel = std::make_shared<PortablePanel>(Rect{{0, 0}, kWidth, height}, fill);
        page.caption = caption;
        page.text = text;
        const bool light = fill == vornAcierColor();
        panel->addText(light ? attributedString(caption, portableBold(18), portableDarkGrey(),
                                                platform::TextAlignment::Center, 20, 0)
                             : captionStyle(caption),
                       Rect{{40, 50}, kWidth - 80, 60});
        panel->addText(light ? attributedString(text, portableBold(14), portableDarkGrey(), platform::TextAlignment::Center,
                                                20, 0)
                             : bodyStyle(text),
                       Rect{{50, 120}, kWidth - 100, 120});
        page.view = panel;
        return panel;
    };
    auto next = [this] { flow_->gotoNextStep(); };
    const Rect main{{160, height - 95}, 200, 44};
    const Rect link{{110, height - 40}, 300, 24};
    switch (state) {
    case kPageStart: {
        auto p = textPage("kStartPage", vornKohleColor(), portableLocalized("WELCOME"),
                          branded(portableLocalized("Install %Vornbrand% Presentation Lite on a USB drive and take your "
                                                    "presentation settings to any computer.")));
        page.buttons.push_back(accentButton(*p, main, portableLocalized("CONTINUE"), next));
        page.buttons.push_back(linkButton(*p, link, portableLocalized("Software licence agreement"),
                                          [] { openAddress(kLicenceAgreement); }));
        break;
    }
    case kPageAnalytics: {
        auto p = textPage("kAnalitycsPage", vornKohleColor(), portableLocalized("HELP US IMPROVE"),
                          branded(portableLocalized("Share anonymous usage data with %Vornbrand% to help us make the "
                                                    "software better.")));
        auto answer = [this](bool share) {
            ParametersContainer::instance().isAnalyticOn = share;
            flow_->gotoNextStep();
        };
        page.buttons.push_back(pageButton(*p, Rect{{50, height - 95}, 200, 44}, portableLocalized("NO THANKS"),
                                              vornAcierColor(), vornKohleColor(), [answer] { answer(false); }));
        page.buttons.back()->setHoverColor(Color::rgba(138 / 255.0, 139 / 255.0, 140 / 255.0, 1));
        page.buttons.push_back(pageButton(*p, Rect{{270, height - 95}, 200, 44}, portableLocalized("YES, SHARE"),
                                              vornEletriccoColor(), vornKohleColor(), [answer] { answer(true); }));
        page.buttons.back()->setHoverColor(vornEletriccoHoverColor());
        const bool regional = ParametersContainer::instance().isJapanese();
        page.buttons.push_back(linkButton(*p, link, branded(portableLocalized("%Vornbrand% privacy policy")), [regional] {
            openAddress(std::string(regional ? "https://www.tarnelle.jp" : "https://www.velmora.com") +
                        "/legal/product-privacy-policy.html");
        }));
        break;
    }
    case kPageNoDrive: {
        auto p = textPage("kNothingHerePage", vornKohleColor(), branded(portableLocalized("PLUG IN A USB DRIVE")),
                          portableLocalized("Plug a USB drive with at least 50 MB of free space into this computer."));
        page.buttons.push_back(linkButton(*p, link, portableLocalized("Need help?"), [] { openAddress(kSupportSite); }));
        break;
    }
    case kPageChoose: return makeChoosePage();
    case kPageConfirmOnly:
    case kPageConfirmChosen: return makeConfirmPage();
    case kPageInstalling: {
        page.identifier = "kInstallingPage";
        auto panel = std::make_shared<PortablePanel>(Rect{{0, 0}, kWidth, height}, vornKohleColor());
        page.disc = std::make_shared<InstallingView>(Rect{{0, 0}, kWidth, height});
        panel->addSubview(page.disc);
        page.caption = portableLocalized(params.isUpdate ? "UPDATING..." : "INSTALLING...");
        page.disc->setCaption(page.caption);
        page.view = panel;
        break;
    }
    case kPageInstalled: {
        const auto volume = RemovableDriveWatcher::sharedInstance().getFirstVolume();
        auto p = textPage("kInstallationSucessfullPage", vornAcierColor(),
                          portableLocalized(params.isUpdate ? "UPDATE SUCCESSFUL" : "INSTALLATION SUCCESSFUL"),
                          branded(replacedAll(portableLocalized("%Vornbrand% Presentation Lite is now on %@."), "%@",
                                              volume ? volume->Name() : "")));
        page.buttons.push_back(accentButton(*p, main, portableLocalized(params.isUpdate ? "CLOSE" : "OK"), next));
        break;
    }
    case kPageHowToUse: {
        auto p = textPage("kNowToUsePage", vornAcierColor(), branded(portableLocalized("HOW TO USE %VORNBRAND% LITE")),
                          portableLocalized("MESSAGE", "We recommend using the device\u2019s receiver to\nconnect the "
                                                       "presenter to your computer"));
        page.buttons.push_back(accentButton(*p, main, portableLocalized("CLOSE"), next));
        break;
    }
    case kPageInstallFailed:
    case kPageDownloadFailed: {
        const bool install = state == kPageInstallFailed;
        auto p = textPage(install ? "kInstallationFailedPage" : "kDownloadFailedPage", vornKohleColor(),
                          portableLocalized(install && params.isUpdate ? "UPDATE FAILED"
                                            : install                  ? "INSTALLATION FAILED"
                                                                       : "DOWNLOAD FAILED"),
                          portableLocalized(install && !params.isUpdate ? "Something went wrong. Please try again."
                                                                        : "Make sure you are connected to the Internet."));
        page.buttons.push_back(accentButton(*p, main, portableLocalized("RETRY"), next));
        const std::string help = install ? kSupportSite : kDownloadHelp;
        page.buttons.push_back(linkButton(*p, link, portableLocalized("Need more help?"), [help] { openAddress(help); }));
        break;
    }
    default: break;
    }
    return page;
}

PortablePage PortableWindowController::makeChoosePage() {
    PortablePage page;
    page.identifier = "kChooseVolumePage";
    auto panel = std::make_shared<PortablePanel>(Rect{{0, 0}, kWidth, kPageHeight}, vornKohleColor());
    page.caption = portableLocalized("CHOOSE A USB DRIVE");
    page.text = portableLocalized("Several USB drives are plugged in. Choose the one to install on.");
    panel->addText(attributedString(page.caption, portableBold(16), portableWhite(), platform::TextAlignment::Center, 24.5,
                                    0.37),
                   Rect{{40, 40}, kWidth - 80, 30});
    panel->addText(bodyStyle(page.text), Rect{{50, 80}, kWidth - 100, 50});
    page.view = panel;
    // Three tiles a page; a drive with a warning is shown but cannot be chosen.
    auto& watcher = RemovableDriveWatcher::sharedInstance();
    std::vector<std::shared_ptr<Volume>> all;
    for (const auto& [bus, volume] : watcher.Volumes()) all.push_back(volume);
    page.tiles = shownTiles(all.size(), choosePage_);
    choosePage_ = page.tiles.page;
    std::vector<std::shared_ptr<Volume>> volumes(all.begin() + page.tiles.first,
                                                 all.begin() + page.tiles.first + page.tiles.count);
    if (page.tiles.pages > 1) {
        for (std::size_t i = 0; i < page.tiles.pages; ++i) {
            const bool current = i == page.tiles.page;
            const double d = current ? 9 : 6;
            const double cx = kWidth / 2 + (i - (page.tiles.pages - 1) / 2.0) * 16;
            panel->addOval(Rect{{cx - d / 2, 370 - d / 2}, d, d}, current ? vornEletriccoColor() : vornAcierColor());
        }
        auto turn = [this](int by) {
            const auto shown = page_.tiles;
            if ((by < 0 && shown.page == 0) || (by > 0 && shown.page + 1 >= shown.pages)) return;
            choosePage_ = shown.page + by;
            redrawChoosePage();
        };
        page.buttons.push_back(pageButton(*panel, Rect{{20, 230}, 40, 40}, "\u2039", vornKohleColor(), portableWhite(),
                                          [turn] { turn(-1); }));
        page.buttons.back()->setEnabled(page.tiles.page > 0);
        page.buttons.push_back(pageButton(*panel, Rect{{kWidth - 60, 230}, 40, 40}, "\u203A", vornKohleColor(),
                                          portableWhite(), [turn] { turn(1); }));
        page.buttons.back()->setEnabled(page.tiles.page + 1 != page.tiles.pages);
    }
    const double tileWidth = 120, gap = 20;
    double x = (kWidth - volumes.size() * tileWidth - (volumes.size() - 1.0) * gap) / 2;
    for (const auto& volume : volumes) {
        const bool usable = volume->WarningHidden();
        auto tile = pageButton(*panel, Rect{{x, 150}, tileWidth, 200}, volume->Name(),
                                   usable ? vornKohlePlusColor() : portableButtonGrey(), portableWhite(),
                                   [this, volume] {
                                       if (!volume->WarningHidden()) return;
                                       RemovableDriveWatcher::sharedInstance().setSelectedVolume(volume->Path());
                                       flow_->gotoNextStep();
                                   });
        page.buttons.push_back(tile);
        x += tileWidth + gap;
    }
    return page;
}

PortablePage PortableWindowController::makeConfirmPage() {
    PortablePage page;
    page.identifier = "kConfirmPage";
    page.view = std::make_shared<PortablePanel>(Rect{{0, 0}, kWidth, kPageHeight}, vornKohleColor());
    const auto volume = RemovableDriveWatcher::sharedInstance().getFirstVolume();
    page.buttons.push_back(pageButton(*page.view, Rect{{160, kPageHeight - 95}, 200, 44}, portableLocalized("INSTALL"),
                                          portableButtonGrey(), vornKohleColor(), [this, volume] {
                                              if (!volume || !volume->WarningHidden()) return;
                                              RemovableDriveWatcher::sharedInstance().setSelectedVolume(volume->Path());
                                              flow_->gotoNextStep();
                                          }));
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
    } else if (volume->AvailableCapacity().value_or(0) >= kVolumeMinimumFreeBytes) {
        page.configuration = "incompatible";
        caption = "INCOMPATIBLE...", text = "It looks like your USB stick is not compatible...";
    } else {
        page.configuration = "storage full";
        caption = "STORAGE FULL...", text = "It looks like you need to free some space...";
        bottom = "Plug a USB drive with at least 50 mb of free space.";
    }
    page.caption = portableLocalized(caption);
    page.text = branded(portableLocalized(text));
    panel->clearTexts();
    panel->addText(captionStyle(page.caption), Rect{{40, 40}, kWidth - 80, 30});
    panel->addText(bodyStyle(page.text), Rect{{50, 80}, kWidth - 100, 60});
    panel->addText(attributedString(volume->Name(), portableBold(12), portableWhite(), platform::TextAlignment::Center, 20, 0),
                   Rect{{50, 170}, kWidth - 100, 24});
    panel->addText(attributedString(volume->WarningHidden() ? "\u2713" : "\u26A0", portableBold(40),
                                    volume->WarningHidden() ? vornEletriccoColor() : portableButtonGrey(),
                                    platform::TextAlignment::Center, 48, 0),
                   Rect{{50, 200}, kWidth - 100, 50});
    if (!bottom.empty()) panel->addText(bodyStyle(portableLocalized(bottom)), Rect{{50, 260}, kWidth - 100, 30});
    auto& install = *page.buttons.front();
    const bool ready = page.configuration == "ready";
    install.setEnabled(ready);
    install.setColor(ready ? vornEletriccoColor() : portableButtonGrey());
    install.setHoverColor(ready ? std::optional<Color>(vornEletriccoHoverColor()) : std::nullopt);
    if (page.configuration == "incompatible" && page.buttons.size() == 1)
        page.buttons.push_back(linkButton(*panel, Rect{{110, kPageHeight - 40}, 300, 24},
                                          portableLocalized("Need more help?"), [] { openAddress(kSupportSite); }));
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
    PortablePreparation::Config config;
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
    std::weak_ptr<bool> alive = alive_;
    preparation_ = std::make_shared<PortablePreparation>(
        config,
        [this, alive](unsigned percent) {
            if (alive.expired() || !page_.disc) return;
            page_.disc->setPercent(percent);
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
