#include "portable-installer/PortableWindow.h"

#include "platform/core/Dispatch.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/ui/Event.h"
#include "platform/ui/Screen.h"
#include "portable-installer/InstallingPageController.h"
#include "portable-installer/DriveCopy.h"
#include "portable-installer/PortablePackages.h"

namespace ui = platform::ui;
using platform::Point;
using platform::Rect;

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
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    RemovableDriveWatcher::sharedInstance().removeObserver(this);
    // A page released later (it may be running one of its own actions) no longer reaches the flow.
    for (const auto& page : {currentPage_, std::shared_ptr<PortableViewController>(headerView_)})
        if (auto* steps = dynamic_cast<InstallerViewController*>(page.get())) steps->setStepsDelegate(nullptr);
    flow_.reset();
}

ui::Window& PortableWindowController::window() {
    if (!window_) {
        window_ = std::make_unique<PortableMainWindow>(Rect{{0, 0}, kWidth, kHeight}, ui::Window::kBorderlessStyle,
                                                       ui::Window::kBufferedBacking, false);
        window_->setSnapshotName("PortableMainWindow");
        window_->setTitle(portableProductName());
        window_->setMovableByWindowBackground(true);
        const auto all = ui::screens();
        const Rect screen = all.empty() ? Rect{} : all.front().frame;
        window_->setFrameOrigin(
            {screen.origin.x + (screen.width - kWidth) / 2, screen.origin.y + (screen.height - kHeight) / 2});
        window_->setBackgroundColor(kohleColor());
        window_->setContentView(std::make_shared<PortablePanel>(Rect{{0, 0}, kWidth, kHeight}, kohleColor()));
        // The program ends with its window, whoever closes it.
        platform::NotificationCenter::defaultCenter().addObserver(
            this, ui::kWindowWillCloseNotification, window_.get(), [this](const platform::Notification&) {
                if (environment_.terminate) environment_.terminate();
            });
        headerView_ = std::make_shared<HeaderViewController>();
        headerView_->setStepsDelegate(flow_.get());
        headerView_->view()->setFrame(Rect{{0, 0}, kWidth, kHeaderHeight});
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
    if (window_)
        window_->close();
    else if (environment_.terminate)
        environment_.terminate();
}

void PortableWindowController::showPage(std::uint64_t state, bool withHeader, int backButton) {
    if (auto* steps = dynamic_cast<InstallerViewController*>(currentPage_.get())) steps->setStepsDelegate(nullptr);
    // The page that is replaced may be running the action of one of its own buttons: it lives on
    // until the next turn of the main loop.
    platform::DispatchQueue::main().async([previous = std::move(currentPage_)] {});
    currentPage_ = makePage(state);
    // Every page but the no-drive page moves the flow on.
    if (auto* steps = dynamic_cast<InstallerViewController*>(currentPage_.get())) steps->setStepsDelegate(flow_.get());
    headerShown_ = withHeader;
    if (withHeader && backButton >= 0) headerView_->setHiddenBack(backButton == 0);
    layOut();
}

void PortableWindowController::layOut() {
    auto content = window().contentView();
    for (const auto& sub : std::vector<std::shared_ptr<ui::View>>(content->subviews())) sub->removeFromSuperview();
    double y = 0;
    if (headerShown_) {
        const auto header = headerView_->view();
        header->setFrame(Rect{{0, 0}, kWidth, kHeaderHeight});
        content->addSubview(header);
        y = kHeaderHeight;
    }
    if (const auto view = currentPage_ ? currentPage_->view() : nullptr) {
        view->setFrame(Rect{{0, y}, kWidth, view->frame().height});
        content->addSubview(view);
    }
    content->setNeedsDisplay(true);
}

std::shared_ptr<PortableViewController> PortableWindowController::makePage(std::uint64_t state) {
    switch (state) {
    case kPageStart: return std::make_shared<StartPageController>();
    case kPageAnalytics: return std::make_shared<AnalitycsPageController>();
    case kPageNoDrive: return std::make_shared<NothingHereVolumeController>();
    case kPageConfirmOnly:
    case kPageConfirmChosen: return std::make_shared<ConfirmPageController>();
    case kPageChoose: return std::make_shared<ChooseVolumePageController>();
    case kPageInstalling: return makeInstallingPage();
    case kPageInstalled:
        return std::make_shared<InstallationSuccessfulPageController>(preparation_ ? preparation_->keptAside()
                                                                                   : std::string());
    case kPageHowToUse: return std::make_shared<NowToUsePageController>();
    // A build without the update key can never install; a drive too small needs another drive; a
    // folder on the drive or another installation there stops it until the user acts.
    case kPageInstallFailed:
        return std::make_shared<InstallationFailedPageController>(
            environment_.publicKeyPath.empty(), preparation_ && preparation_->driveTooSmall(),
            preparation_ ? preparation_->copyObstacle() : CopyObstacle{});
    case kPageDownloadFailed: return std::make_shared<DownloadErrorViewController>();
    default: return nullptr;
    }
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

std::shared_ptr<InstallingPageController> PortableWindowController::makeInstallingPage() {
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
    preparation_ = std::make_shared<InstallingPageController>(config, nullptr, [this, alive](bool ok) {
        if (alive.expired() || flow_->state() != kPageInstalling) return;
        if (ok) {
            flow_->setInstalledBundles(preparation_->installedBundles());
            flow_->gotoNextStep();
        } else {
            flow_->gotoErrorStep();
        }
    });
    return preparation_;
}

void PortableWindowController::startDownload() {
    if (preparation_ && currentPage_ == preparation_) preparation_->startDownload();
}

void PortableWindowController::approveDrive(const std::string& busPath) {
    const auto drives = RemovableDriveWatcher::sharedInstance().Volumes();
    if (auto it = drives.find(busPath); it != drives.end())
        platform::logf(platform::LogLevel::Info, "USB drive \"%s\" (%s) at %s", it->second->Name().c_str(),
                       it->second->Kind().c_str(), it->second->Path().c_str());
}

void PortableWindowController::removeDrive(const std::string&) {}
