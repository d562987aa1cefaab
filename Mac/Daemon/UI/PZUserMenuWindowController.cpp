#include "UI/PZUserMenuWindowController.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "Devices/PZDevice.h"
#include "Devices/PZDeviceUIHooks.h"
#include "Devices/PZDeviceUIRep.h"
#include "Devices/ZR1B04EffectsHooks.h"
#include "Devices/ZRDeviceIoManager.h"
#include "Settings/PZSettings.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "UI/PZAdvancedSettingsWindowController.h"
#include "UI/PZClearOfTimerWindow.h"
#include "UI/PZTestWindowController.h"
#include "UI/PZUserMenuCustomViewController.h"
#include "UI/PZUserMenuDeviceViewController.h"
#include "UI/PZUserMenuHighlightViewController.h"
#include "UI/PZUserMenuSubEffectViewControllers.h"
#include "UI/PZUserMenuTimerAlertViewController.h"
#include "UI/PZUserMenuTimerClockAlertViewController.h"
#include "UI/PZUserMenuTimerViewController.h"
#include "UI/PZUserMenuViewController.h"
#include "UI/PZUserNotification.h"
#include "UI/PZVornActionWindowController.h"
#include "UI/PZVornMenuBaseControl.h"
#include "UI/PZVornMenuButton.h"
#include "Utils/TamberAdditions.h"
#include "platform/core/Application.h"
#include "platform/core/Bundle.h"
#include "platform/core/Dispatch.h"
#include "platform/core/Log.h"
#include "platform/core/SystemInfo.h"
#include "platform/desktop/Desktop.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Screen.h"

using platform::Point;
using platform::Rect;
using platform::ui::Event;
using platform::ui::LayoutConstraint;
namespace LayoutPriority = platform::ui::LayoutPriority;
using platform::ui::StackViewGravity;
using Page = PZUserMenuBaseViewController;

namespace {

std::optional<std::string>& bundleFolderOverride() {
    static std::optional<std::string> folder;
    return folder;
}
std::optional<std::string>& executableFolderOverride() {
    static std::optional<std::string> folder;
    return folder;
}

bool isExecutableFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

constexpr platform::ui::EventMask kMouseDowns = platform::ui::eventMask(platform::ui::EventType::LeftMouseDown) |
                                                platform::ui::eventMask(platform::ui::EventType::RightMouseDown) |
                                                platform::ui::eventMask(platform::ui::EventType::OtherMouseDown);

// Device observation keys of the current device, as this controller follows them.
const std::vector<std::string>& deviceObservationKeyPaths() {
    static const std::vector<std::string> keys{connectStateKey, chargingKey, batteryPercentageKey, performingDFUKey};
    return keys;
}

}  // namespace

PZUserMenuWindowController::PZUserMenuWindowController(
    std::function<PZAdvancedSettingsWindowController&()> settingsWindow)
    : settingsWindow_(std::move(settingsWindow)) {
    // The status item: a square item whose click opens or closes the menu, drawn disabled until a
    // remote is connected.
    statusItem_ = platform::ui::StatusBar::systemStatusBar().statusItemWithLength(platform::ui::kSquareStatusItemLength);
    statusItem_->button().setAction([this](platform::ui::Control&) { onStatusItemClick(); });
    PZUserNotification::openMenuFrame() = [this]() -> std::optional<platform::Rect> {
        if (!menuShowing_ || !window_ || !window_->isVisible()) return std::nullopt;
        return window_->frame();
    };
    statusItem_->setImage(platform::ui::imageNamed("status-iconTemplate"));
    statusItem_->button().setAppearsDisabled(true);
    statusItem_->setHighlightMode(false);

    // Every page of the tree is made with the menu, and every page's view is loaded at once: what a
    // page observes and binds follows the remote and the settings from the start, not from the
    // page's first showing.
    userMenuController_ = std::make_shared<PZUserMenuViewController>(*this);
    deviceMenuController_ = std::make_shared<PZUserMenuDeviceViewController>(2, userMenuController_);
    timerController_ = std::make_shared<PZUserMenuTimerViewController>(3, deviceMenuController_);
    highlightController_ = std::make_shared<PZUserMenuHighlightViewController>(3, deviceMenuController_);
    holdNextController_ = std::make_shared<PZUserMenuCustomViewController>(0, 3, deviceMenuController_);
    holdBackController_ = std::make_shared<PZUserMenuCustomViewController>(1, 3, deviceMenuController_);
    subHighlightViewController_ = std::make_shared<PZUserMenuSubHighlightViewController>(4, highlightController_);
    subMagnifyViewController_ = std::make_shared<PZUserMenuSubMagnifyViewController>(4, highlightController_);
    subCircleViewController_ = std::make_shared<PZUserMenuSubCircleViewController>(4, highlightController_);
    alertController_ = std::make_shared<PZUserMenuTimerAlertViewController>(4, timerController_);
    alarmController_ = std::make_shared<PZUserMenuTimerClockAlertViewController>(4, timerController_);

    deviceMenuController_->setActions({[this] { onTimerMenuAction(); }, [this] { onHighlightMenuAction(); },
                                       [this] { onHoldNextMenuAction(); }, [this] { onHoldBackMenuAction(); },
                                       [this] { onvornMenuAction(); }});
    timerController_->setActions({[this](std::int64_t tag) { onTimerAlertSelection(int(tag)); },
                                  [this](std::int64_t tag) { onClockAlarmSelection(int(tag)); }});
    highlightController_->setRowActions({[this] { onOpenSubHighlightMenu(); }, [this] { onOpenSubMagnifyMenu(); },
                                         [this] { onOpenSubCircleMenu(); }});
    // The way back from the device page is the choice of remote (its chevron shows only when there
    // is a choice); the pages below return to their parents.
    deviceMenuController_->setReturnAction([this] { onReturnToSelect(); });
    for (Page* page : pages())
        if (page->menuLevel() > 2) page->setReturnAction([this] { onReturnToMenu(); });
    for (Page* page : pages()) page->view();

    observe();
    buildWindow();
    // The hidden cursor window belongs to the presenter layer above: made through its hook.
    if (const auto& cursor = PZDeviceUIHooks::makeCursorControl()) cursor();
    // A remote's arrival makes the registry when nothing did before: it is followed from then on.
    if (auto& arrival = ZRDeviceIoManager::uiArrivalHook()) {
        std::weak_ptr<bool> alive = alive_;
        arrival = [previous = arrival, this, alive](const ZRDeviceIoManager::DevicePtr& device) {
            const bool added = previous(device);
            if (alive.lock()) observeRegistry();
            return added;
        };
    }
}

void PZUserMenuWindowController::observeRegistry() {
    auto registry = PZDeviceUIRep::existingInstance();
    if (!registry || observedRegistry_.lock() == registry) return;
    if (auto old = observedRegistry_.lock()) old->removeObserver(this);
    observedRegistry_ = registry;
    registry->addObserver(this, std::vector<std::string>{currentDeviceKey, deviceConnectedKey}, platform::kObserveNew,
                          [this](const std::string& path, const platform::KeyValueChange&) { registryChanged(path); });
    deviceMenuController_->observeRegistry();
    statusItem_->button().setAppearsDisabled(!registry->deviceConnected());
}

PZUserMenuWindowController::~PZUserMenuWindowController() {
    *alive_ = false;
    PZUserNotification::openMenuFrame() = nullptr;
    disableClickMonitor();
    if (auto registry = observedRegistry_.lock()) registry->removeObserver(this);
    if (auto d = observedDevice_.lock()) stopObservingDevice(d);
    for (Page* page : pages()) page->removeObserver(this);
    for (auto token : notifications_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    if (actionWindowClosing_) platform::NotificationCenter::defaultCenter().removeObserver(actionWindowClosing_);
    if (statusItem_) platform::ui::StatusBar::systemStatusBar().removeStatusItem(*statusItem_);
}

void PZUserMenuWindowController::observe() {
    observeRegistry();
    userMenuController_->addObserver(this, "userViewHeight", platform::kObserveNew,
                                     [this](const std::string&, const platform::KeyValueChange&) {
                                         const double h = userMenuController_->viewHeight();
                                         if (menuLevel_ != 1 || h <= 0) return;
                                         const bool first = firstRun_;
                                         std::weak_ptr<bool> alive = alive_;
                                         platform::ui::AnimationContext::runAnimationGroup(
                                             [&](platform::ui::AnimationContext& ctx) {
                                                 ctx.setDuration(first ? 0 : kHeightDuration);
                                                 ctx.animateConstant(*heightConstraint_, h + topView_->bounds().height);
                                             },
                                             [this, alive] {
                                                 if (alive.lock()) firstRun_ = false;
                                             });
                                         setContentHeight(h + topView_->bounds().height);
                                     });
    struct Watched {
        Page* page;
        const char* key;
    } const watched[] = {{deviceMenuController_.get(), "deviceViewHeight"},
                         {holdNextController_.get(), "customFwdViewHeight"},
                         {holdBackController_.get(), "customBackViewHeight"},
                         {highlightController_.get(), "highlightViewHeight"},
                         {timerController_.get(), "timerViewHeight"},
                         {alarmController_.get(), "clockAlertViewHeight"},
                         {alertController_.get(), "timerAlertViewHeight"},
                         // A pointer sub-page grows with its info text (a switch turned): the
                         // window follows it as it follows the other pages.
                         {subHighlightViewController_.get(), "subHighlightViewHeight"},
                         {subMagnifyViewController_.get(), "subMagnifyViewHeight"},
                         {subCircleViewController_.get(), "subCircleViewHeight"}};
    for (const auto& w : watched) followHeight(*w.page, w.key);
    auto& center = platform::NotificationCenter::defaultCenter();
    for (const char* name : {DFUWillStartNotification, DFUDidEndNotification})
        notifications_.push_back(center.addObserver(this, name, nullptr,
                                                    [this](const platform::Notification&) { dfuNotificationHandler(); }));
}

// The window follows the height a page publishes under `key` while the page's level is shown.
void PZUserMenuWindowController::followHeight(Page& page, const char* key) {
    Page* watched = &page;
    page.addObserver(this, key, platform::kObserveNew,
                     [this, watched](const std::string&, const platform::KeyValueChange&) {
                         animateHeightForViewController(*watched, watched->menuLevel());
                     });
}

void PZUserMenuWindowController::updateHoldPagesForModel(std::uint64_t modelId) {
    holdNextController_->updateMenuForModel(modelId);
    holdBackController_->updateMenuForModel(modelId);
}

std::vector<Page*> PZUserMenuWindowController::pages() const {
    return {userMenuController_.get(),        deviceMenuController_.get(),     timerController_.get(),
            highlightController_.get(),       holdNextController_.get(),       holdBackController_.get(),
            subHighlightViewController_.get(), subMagnifyViewController_.get(), subCircleViewController_.get(),
            alarmController_.get(),           alertController_.get()};
}

// The window's layout: the background, the top strip with its arrow and the row of pages under it,
// moved sideways by the leading offset.
void PZUserMenuWindowController::buildWindow() {
    window_ = std::make_unique<PZUserMenuWindow>(Rect{{0, 0}, Page::kPageWidth, 200},
                                                 platform::ui::Window::kBorderlessStyle,
                                                 platform::ui::Window::kBufferedBacking, false);
    window_->setSnapshotName("PZUserMenuWindow");
    window_->setStyleMask(platform::ui::Window::kBorderlessStyle);
    window_->setLevel(platform::ui::Window::kFloatingLevel);
    clearOfTimer_ = std::make_unique<PZClearOfTimerWindow>(*window_, PZClearOfTimerWindow::Way::AboveTimer);
    window_->setBackgroundColor(platform::Color::rgba(0, 0, 0, 0));
    window_->setOpaque(false);
    window_->setMouseDownHandler([this](const Event& e) { mouseDown(e); });
    window_->setEscapeHandler([this] { closeOnEscape(); });
    usePZMenuTimerFieldEditor(*window_);
    auto content = std::make_shared<platform::ui::View>(Rect{{0, 0}, Page::kPageWidth, 200});
    window_->setContentView(content);

    backgroundView_ = std::make_shared<PZMenuColorView>();
    backgroundView_->setColor(platform::Color::rgba(0, 0, 0, 1));
    topView_ = std::make_shared<PZUserMenuTopView>();
    stackView_ = std::make_shared<platform::ui::StackView>();
    stackView_->setOrientation(platform::ui::LayoutOrientation::Horizontal);
    stackView_->setAlignment(platform::ui::LayoutAttribute::Top);
    stackView_->setSpacing(0);
    for (auto* v : std::initializer_list<platform::ui::View*>{backgroundView_.get(), topView_.get(), stackView_.get()})
        v->setTranslatesAutoresizingMaskIntoConstraints(false);
    content->addSubview(backgroundView_);
    content->addSubview(stackView_);
    content->addSubview(topView_);
    heightConstraint_ = backgroundView_->heightAnchor().constraintEqualToConstant(200);
    leftConstraint_ = stackView_->leadingAnchor().constraintEqualToAnchor(content->leadingAnchor(), 0);
    rightConstraint_ = content->trailingAnchor().constraintEqualToAnchor(stackView_->trailingAnchor(), -300);
    // The row of pages is as wide as its pages; the trailing offset gives way to it.
    rightConstraint_->setPriority(LayoutPriority::DefaultLow);
    content->addConstraints({backgroundView_->leadingAnchor().constraintEqualToAnchor(content->leadingAnchor()),
                             backgroundView_->widthAnchor().constraintEqualToConstant(Page::kPageWidth),
                             heightConstraint_,
                             topView_->leadingAnchor().constraintEqualToAnchor(content->leadingAnchor()),
                             topView_->widthAnchor().constraintEqualToConstant(Page::kPageWidth),
                             topView_->heightAnchor().constraintEqualToConstant(kTopAreaHeight),
                             leftConstraint_, rightConstraint_});
    stripAbove_ = {backgroundView_->topAnchor().constraintEqualToAnchor(content->topAnchor()),
                   topView_->topAnchor().constraintEqualToAnchor(content->topAnchor()),
                   stackView_->topAnchor().constraintEqualToAnchor(topView_->bottomAnchor())};
    stripBelow_ = {backgroundView_->bottomAnchor().constraintEqualToAnchor(content->bottomAnchor()),
                   topView_->bottomAnchor().constraintEqualToAnchor(content->bottomAnchor()),
                   stackView_->topAnchor().constraintEqualToAnchor(content->topAnchor())};
    content->addConstraints(stripAbove_);
    topView_->setColor(vornNeonYellowColor());
    stackView_->setViews({userMenuController_->view()}, StackViewGravity::Leading);
    userMenuController_->view()->setHidden(false);
    notifications_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        this, kCloseMainMenuKey, nullptr, [this](const platform::Notification&) { closeMenuWindow(); }));
    updateConnectState();
}

PZAdvancedSettingsWindowController& PZUserMenuWindowController::advancedSettingsController() {
    if (settingsWindow_) return settingsWindow_();
    if (!advancedSettingsController_) advancedSettingsController_ = std::make_unique<PZAdvancedSettingsWindowController>();
    return *advancedSettingsController_;
}

// The window keeps its top edge under the status item while its height follows the page, and stays
// whole on the visible part of the item's screen: above the item when there is no room below it (a
// panel at the bottom of the screen), moved left or right at the screen's edges.
Rect PZUserMenuWindowController::menuFrameForHeight(double height) const {
    if (!menuAnchor_) {
        Rect f = window_->frame();
        f.origin.y = f.maxY() - height;
        f.height = height;
        return f;
    }
    const Rect& item = *menuAnchor_;
    Rect area = platform::ui::visibleFrameAt({item.origin.x + item.width / 2, item.origin.y + item.height / 2});
    // An item in a bar outside the visible part (the menu bar) still has the menu touch it.
    if (item.origin.y > area.maxY()) area.height = item.origin.y - area.origin.y;
    if (item.maxY() < area.origin.y) area.height += area.origin.y - item.maxY(), area.origin.y = item.maxY();
    const double width = window_->frame().width;
    Rect f{{item.origin.x - width + anchorButtonWidth_ + 16, item.origin.y - height}, width, height};
    if (f.origin.y < area.origin.y && item.maxY() + height <= area.maxY()) f.origin.y = item.maxY();
    return platform::ui::keepInside(f, area);
}

void PZUserMenuWindowController::setContentHeight(double height) {
    const Rect frame = menuFrameForHeight(height);
    window_->setFrame(frame, true);
    pointArrowAtItem(frame);
}

// The arrow points at the item: up from a strip over the pages, or, when the menu stands above the
// item (a panel at the bottom of the screen), down from a strip under them; along the edge it moves
// as far as the screen's edge moved the menu aside.
void PZUserMenuWindowController::pointArrowAtItem(const Rect& frame) {
    if (!menuAnchor_) return;
    const Rect& item = *menuAnchor_;
    const bool down = frame.origin.y >= item.maxY();
    const double hanging = item.origin.x - frame.width + anchorButtonWidth_ + 16;
    if (down != topView_->pointsDown()) {
        auto& content = *window_->contentView();
        content.removeConstraints(down ? stripAbove_ : stripBelow_);
        content.addConstraints(down ? stripBelow_ : stripAbove_);
        content.layoutSubtreeIfNeeded();
    }
    topView_->pointAt(PZUserMenuTopView::kTipX + hanging - frame.origin.x, down);
}

void PZUserMenuWindowController::showPresenterUI() {
    if (!menuShowing_) togglePresenterUI();
}

void PZUserMenuWindowController::onStatusItemClick() {
    const auto& frozen = ZR1B04EffectsHooks::frozenFeature();
    const auto& focus = PZDeviceUIHooks::isFocusScreenActive();
    const auto& stop = PZDeviceUIHooks::stopCurrentFeature();
    if (stop && ((frozen && frozen()) || (focus && focus()))) {
        stop();
        showPresenterUI();
        return;
    }
    togglePresenterUI();
}

void PZUserMenuWindowController::togglePresenterUI() {
    if (menuShowing_) {
        closeWindows();
        return;
    }
    menuShowing_ = true;
    auto* rep = menuDeviceRegistry();
    const unsigned models = rep ? rep->modelCount() : 0;
    userMenuController_->prepareView();
    auto current = rep ? rep->checkCurrentDevice() : nullptr;
    if (rep && rep->dfuInProgress()) {
        closeWindows();
        return;
    }
    if (models == 1) {
        const std::uint64_t model = current ? current->modelId() : 0;
        updateHoldPagesForModel(model);
        window_->orderFront();
        menuLevel_ = 0;
        showMenuForController(*deviceMenuController_);
    } else {
        window_->orderFront();
        menuLevel_ = 0;
        showMenuForController(*userMenuController_);
    }
    // Placement: the top edge touches the item's bottom, the right edge 16 points right of the
    // button's right edge.
    const Rect item = statusItem_->window().frame();
    const Rect page = userMenuController_->view()->frame();
    menuAnchor_ = item;
    anchorButtonWidth_ = statusItem_->button().frame().width;
    window_->setFrame({window_->frame().origin, page.width, page.height}, false);
    window_->setFrame(menuFrameForHeight(page.height), false);
    setContentHeight(heightConstraint_->constant());
    window_->makeKeyAndOrderFront();
    clearOfTimer_->update();
    platform::ui::activateIgnoringOtherApps(true);
    enableClickMonitor();
}

void PZUserMenuWindowController::closeWindows() {
    if (!menuShowing_) return;
    disableClickMonitor();
    if (auto page = current_.lock()) {
        page->menuWillSlideOut();
        page->menuDidSlideOut();
    }
    current_.reset();
    menuLevel_ = 0;
    menuShowing_ = false;
    window_->close();
    if (actionController_) actionController_->closeWindow();
}

void PZUserMenuWindowController::closeMenuWindow() { closeWindows(); }

void PZUserMenuWindowController::closeOnEscape() {
    if (holdNextController_->keystrokeKeepsKey() || holdBackController_->keystrokeKeepsKey()) return;
    closeWindows();
}

bool PZUserMenuWindowController::showMenuForController(Page& page) {
    userMenuController_->vornButton().setState(false);
    std::vector<std::shared_ptr<platform::ui::View>> working;
    for (auto* v : stackView_->views()) working.push_back(v->shared_from_this());
    if (working.empty()) working.push_back(userMenuController_->view());
    if (working.size() <= 1) working.push_back(deviceMenuController_->view());
    const std::vector<std::shared_ptr<platform::ui::View>> pair{userMenuController_->view(),
                                                                deviceMenuController_->view()};
    const int N = page.menuLevel(), C = menuLevel_;
    auto withEntry = [&](std::size_t index) {
        auto list = working;
        if (list.size() > index) list.resize(index);
        while (list.size() < index) list.push_back(pair[std::min<std::size_t>(list.size(), 1)]);
        list.push_back(page.view());
        return list;
    };
    std::optional<std::vector<std::shared_ptr<platform::ui::View>>> list;
    bool animated = false;
    switch (N) {
    case 1:
        list = working;
        animated = C == 2;
        userMenuController_->updateConnectState();
        break;
    case 2:
        if (C == 0) list = working;
        else if (C == 1 || C == 3) list = pair, animated = true;
        else if (C == 4) list = pair;
        else if (C != 2) return false;
        deviceMenuController_->updateConnectState();
        break;
    case 3:
        if (C == 2) list = withEntry(2), animated = true;
        else if (C == 4) animated = true;
        else return false;
        break;
    case 4:
        if (C == 3) list = withEntry(3), animated = true;
        else return false;
        break;
    default:
        return false;
    }
    if (list) stackView_->setViews(*list, StackViewGravity::Leading);
    auto previous = current_.lock();
    if (previous) previous->menuWillSlideOut();
    page.menuWillSlideIn();
    window_->contentView()->layoutSubtreeIfNeeded();
    menuLevel_ = N;
    const double leading = -Page::kPageWidth * (N - 1);
    const double trailing = leading - Page::kPageWidth;
    const double height = page.viewHeight() + topView_->bounds().height;
    auto pageRef = std::static_pointer_cast<Page>(page.shared_from_this());
    if (animated) {
        std::weak_ptr<bool> alive = alive_;
        platform::ui::AnimationContext::runAnimationGroup(
            [&](platform::ui::AnimationContext& ctx) {
                ctx.setDuration(kSlideDuration);
                ctx.setTimingFunction(kSlideTiming);
                ctx.animateConstant(*rightConstraint_, trailing);
                ctx.animateConstant(*leftConstraint_, leading);
                ctx.animateConstant(*heightConstraint_, height);
            },
            [this, alive, previous, pageRef] {
                if (!alive.lock()) return;
                if (previous) previous->menuDidSlideOut();
                updateTopViewColor();
                current_ = pageRef;
                pageRef->menuDidSlideIn();
            });
        if (menuShowing_) setContentHeight(height);
    } else {
        rightConstraint_->setConstant(trailing);
        leftConstraint_->setConstant(leading);
        heightConstraint_->setConstant(height);
        if (menuShowing_) setContentHeight(height);
        if (previous) previous->menuDidSlideOut();
        current_ = pageRef;
        updateTopViewColor();
        page.menuDidSlideIn();
        page.view()->setNeedsDisplay(true);
    }
    return true;
}

void PZUserMenuWindowController::animateHeightForViewController(Page& page, int level) {
    if (level != menuLevel_ || page.viewHeight() <= 0) return;
    const double height = page.viewHeight() + topView_->bounds().height;
    platform::ui::AnimationContext::runAnimationGroup(
        [&](platform::ui::AnimationContext& ctx) {
            ctx.setDuration(kHeightDuration);
            ctx.animateConstant(*heightConstraint_, height);
        },
        nullptr);
    if (menuShowing_) setContentHeight(height);
}

void PZUserMenuWindowController::updateTopViewColor() {
    if (menuLevel_ <= 1)
        topView_->setColor(userMenuController_->topViewColor());
    else if (menuLevel_ == 2)
        topView_->setColor(deviceMenuController_->topViewColor());
    else
        topView_->setColor(vornNeonYellowColor());
}

void PZUserMenuWindowController::enableClickMonitor() {
    if (!localMonitor_)
        localMonitor_ = platform::ui::addLocalMonitorForEvents(kMouseDowns, [this](const Event& e) {
            closeWindowAsNeededForEvent(e);
            return std::optional<Event>(e);
        });
    if (!globalMonitor_)
        globalMonitor_ = platform::ui::addGlobalMonitorForEvents(kMouseDowns, [this](const Event&) { closeWindows(); });
}

void PZUserMenuWindowController::disableClickMonitor() {
    if (localMonitor_) platform::ui::removeMonitor(localMonitor_);
    if (globalMonitor_) platform::ui::removeMonitor(globalMonitor_);
    localMonitor_ = globalMonitor_ = 0;
}

void PZUserMenuWindowController::closeWindowAsNeededForEvent(const Event& event) {
    platform::ui::Window* popup =
        actionController_ && actionController_->isWindowLoaded() ? actionController_->window() : nullptr;
    // A click on the status item's own button is its toggle's to close the menu: closing here
    // first would make the toggle open it again.
    if (event.window && event.window == statusItem_->button().window()) return;
    // A notice's button answers the notice only; the menu stays as it is.
    if (dynamic_cast<const PZUserNotificationWindow*>(event.window)) return;
    if (event.window != window_.get() && (popup == nullptr || event.window != popup)) {
        closeWindows();
        return;
    }
    // The arrow's strip closes the menu too: the top 15 points, or the bottom ones when the menu stands
    // above its item.
    const double y = event.locationInWindow.y;
    if (event.window == window_.get() &&
        (topView_->pointsDown() ? y < kTopAreaHeight : y > window_->frame().height - kTopAreaHeight))
        closeWindows();
}

void PZUserMenuWindowController::mouseDown(const Event& event) {
    if (auto page = current_.lock()) page->mouseDownInWindow(event);
}

void PZUserMenuWindowController::onTimerMenuAction() {
    showMenuForController(timerController());
}
void PZUserMenuWindowController::onHighlightMenuAction() {
    showMenuForController(highlightController());
}
void PZUserMenuWindowController::onHoldNextMenuAction() {
    showMenuForController(holdNextController());
}
void PZUserMenuWindowController::onHoldBackMenuAction() {
    showMenuForController(holdBackController());
}
void PZUserMenuWindowController::onOpenSubHighlightMenu() {
    showMenuForController(subHighlightViewController());
}
void PZUserMenuWindowController::onOpenSubMagnifyMenu() {
    showMenuForController(subMagnifyViewController());
}
void PZUserMenuWindowController::onOpenSubCircleMenu() {
    showMenuForController(subCircleViewController());
}

void PZUserMenuWindowController::onReturnToMenu() {
    if (auto page = current_.lock())
        if (auto parent = page->parentController()) showMenuForController(*parent);
}

void PZUserMenuWindowController::onTimerAlertSelection(int tag) {
    if (!timerController().selectTimer(tag)) return;
    alertController().prepareToShowViewWithTag(tag);
    showMenuForController(alertController());
}

void PZUserMenuWindowController::onClockAlarmSelection(int tag) {
    timerController().selectTimer(tag);
    showMenuForController(alarmController());
}

// --- Device events ---

void PZUserMenuWindowController::onDeviceArrival(PZDevice*) {
    observeRegistry();
    auto* registry = menuDeviceRegistry();
    if (!registry) return;
    auto& rep = *registry;
    const unsigned n = rep.modelCount();
    if (n == 1) {
        if (rep.currentDevice2()) return;
        rep.checkDeviceSelection();
        auto current = rep.currentDevice2();
        const std::uint64_t m = current ? current->modelId() : 0;
        if (m != 0) {
            updateHoldPagesForModel(m);
        }
        if (menuLevel_ == 1) showMenuForController(*deviceMenuController_);
    } else if (n >= 2) {
        rep.resetCurrentDevice();
        showMenuForController(*userMenuController_);
    }
}

void PZUserMenuWindowController::onDeviceRemovedWithModel(std::uint64_t r) {
    auto* registry = menuDeviceRegistry();
    if (!registry) return;
    auto& rep = *registry;
    if (rep.modelCount() == 1) {
        rep.checkDeviceSelection();
        auto current = rep.currentDevice2();
        const std::uint64_t m = current ? current->modelId() : 0;
        if (m == r) {
            if (r != 0) {
                updateHoldPagesForModel(r);
            }
        } else {
            showMenuForController(*deviceMenuController_);
        }
    } else {
        rep.resetCurrentDevice();
        showMenuForController(*userMenuController_);
    }
}

void PZUserMenuWindowController::onBlankReceiverArrival(std::uint32_t receiverPid) {
    advancedSettingsController().onBlankReceiverArrival(receiverPid);
}

void PZUserMenuWindowController::updateConnectState() {
    auto* rep = menuDeviceRegistry();
    if (rep) rep->checkDeviceSelection();
    auto current = menuCurrentDevice();
    if (current && !current->observedByUserMenuWindowController()) observeCurrentDevice(current);
    if (auto page = current_.lock()) page->updateConnectState();
    updateTopViewColor();
}

void PZUserMenuWindowController::observeCurrentDevice(const std::shared_ptr<PZDevice>& device) {
    if (auto old = observedDevice_.lock(); old && old != device) stopObservingDevice(old);
    device->addObserver(this, deviceObservationKeyPaths(), platform::kObserveNew,
                        [this](const std::string& path, const platform::KeyValueChange&) { deviceChanged(path); });
    device->setObservedByUserMenuWindowController(true);
    observedDevice_ = device;
}

void PZUserMenuWindowController::stopObservingDevice(const std::shared_ptr<PZDevice>& device) {
    if (!device->observedByUserMenuWindowController()) return;
    device->removeObserver(this, deviceObservationKeyPaths());
    device->setObservedByUserMenuWindowController(false);
    if (observedDevice_.lock() == device) observedDevice_.reset();
}

void PZUserMenuWindowController::registryChanged(const std::string& keyPath) {
    auto* registry = menuDeviceRegistry();
    if (!registry) return;
    auto& rep = *registry;
    if (keyPath.ends_with(deviceConnectedKey)) {
        statusItem_->button().setAppearsDisabled(!rep.deviceConnected());
        return;
    }
    // The current device changed: the device observed until now is left first.
    auto current = rep.currentDevice2();
    if (auto old = observedDevice_.lock(); old && old != current) stopObservingDevice(old);
    const int state = current ? current->connectionState() : 0;
    if (state == 1) {
        if (menuLevel_ == 2)
            deviceMenuController_->updateConnectState();
        else if (menuLevel_ == 1)
            userMenuController_->updateConnectState();
        updateTopViewColor();
    } else if (state != 2) {
        if (actionController_) actionController_->closeWindow();
    }
    if (current && !current->observedByUserMenuWindowController()) observeCurrentDevice(current);
}

void PZUserMenuWindowController::deviceChanged(const std::string& keyPath) {
    auto current = menuCurrentDevice();
    if (keyPath.ends_with(performingDFUKey)) {
        if (current && current->performingDFU()) closeWindows();
        return;
    }
    const int state = current ? current->connectionState() : 0;
    if (state == 1 || state == 2) updateConnectState();
    if (state != 1 && actionController_) actionController_->closeWindow();
}

void PZUserMenuWindowController::dfuNotificationHandler() {
    if (auto* rep = menuDeviceRegistry(); rep && rep->dfuInProgress()) closeWindows();
}

void PZUserMenuWindowController::selectModel(std::uint64_t modelId) {
    if (auto* rep = menuDeviceRegistry()) rep->selectDeviceForModel(modelId);
    updateHoldPagesForModel(modelId);
    deviceMenuController_->updateConnectState();
    showMenuForController(*deviceMenuController_);
}

void PZUserMenuWindowController::onLumenorSelection() {
    selectModel(kLumenorModelId);
}
void PZUserMenuWindowController::onCorvexSelection() {
    selectModel(kCorvexModelId);
}

void PZUserMenuWindowController::onReturnToSelect() {
    if (auto* rep = menuDeviceRegistry()) rep->resetCurrentDevice();
    userMenuController_->updateConnectState();
    showMenuForController(*userMenuController_);
}

// --- Launches ---

void PZUserMenuWindowController::onvornMenuAction() {
    // Its row clicked again: the pop-up closes (the press on the row may have closed it already).
    if (actionController_ && actionController_->isWindowLoaded() &&
        (actionController_->window()->isVisible() || actionController_->closedByThisPress())) {
        actionController_->closeWindow();
        return;
    }
    const Rect f = window_->frame();
    auto current = menuCurrentDevice();
    const bool onboarding = current && current->modelId() == kLumenorModelId;
    auto& center = platform::NotificationCenter::defaultCenter();
    if (actionWindowClosing_) center.removeObserver(actionWindowClosing_);
    actionController_ = std::make_unique<PZVornActionWindowController>(onboarding);
    auto& popup = *actionController_;
    popup.setParentWindow(window_.get());
    popup.window();  // the entries exist once the window is loaded
    auto wire = [](PZVornMenuButton* entry, std::function<void()> act) {
        if (entry) entry->setAction([act = std::move(act)](platform::ui::Control&) { act(); });
    };
    wire(popup.litePresentationButton(), [this] { onOpenPortableExport(); });
    wire(popup.tourButton(), [this] { onFeatureTour(); });
    wire(popup.settingsButton(), [this] { onAdvancedSettings(); });
    wire(popup.supportButton(), [this] { onSupportRequest(); });
    wire(popup.quitButton(), [] { platform::Application::shared().terminate(); });
    wire(popup.testButton(), [this] { onPerformTest(); });
    popup.setEscapeHandler([this] { closeOnEscape(); });
    popup.showWindowAtPosition({f.origin.x + f.width, f.origin.y});
    // When the pop-up goes, the maker button is switched off again.
    actionWindowClosing_ = center.addObserver(this, platform::ui::kWindowWillCloseNotification, popup.window(),
                                              [this](const platform::Notification&) {
                                                  userMenuController_->vornButton().setState(false);
                                              },
                                              platform::RunLoop::main());
}

void PZUserMenuWindowController::onAdvancedSettings(const std::optional<std::string>& what) {
    closeWindows();
    auto& settings = advancedSettingsController();
    if (!what) {
        settings.showWindow();
    } else if (*what == "about") {
        settings.showWindow();
        settings.selectTab(PZAdvancedSettingsWindowController::kAboutTab);
    } else if (*what == "ConnectivityOmniraPair") {
        settings.showWindow();
        settings.showPairWithReceiverTab();
    }
}

void PZUserMenuWindowController::onSupportRequest() {
    closeWindows();
    const bool jp = platform::countryCode() == "JP";
    std::string url = jp ? std::string(kRegionalSupportURL) + "/support" : kSupportURL;
    auto current = menuCurrentDevice();
    const std::uint64_t model = current ? current->modelId() : 0;
    const std::string site = jp ? kRegionalSupportURL : kProductSiteURL;
    if (model == kLumenorModelId) url = site + "/support/lumenor";
    if (model == kCorvexModelId) url = site + "/support/corvex";
    platform::desktop::workspaceOpenURL(url);
}

void PZUserMenuWindowController::onFeatureTour() {
    closeWindows();
    const std::string program = onboardingProgramPath();
    if (isExecutableFile(program)) {
        launchOnboardingWithArguments(std::nullopt);
        return;
    }
    // The user asked for the tour: a closed menu alone would leave them guessing.
    platform::logf(platform::LogLevel::Warning,
                   "menu: no feature tour: its onboarding program is not built (%s)", program.c_str());
    auto notice = PZUserNotification::notificationWithMessageText(
        localizedMenuText("FEATURE TOUR"),
        localizedMenuText("The feature tour is not available in this version."), localizedMenuText("OK"), "",
        nullptr);
    notice->setTimeoutTime(30);
    notice->setShowWhenPresenting(true);
    PZUserNotificationCenter::sharedInstance().submitNotification(notice);
}

std::string PZUserMenuWindowController::onboardingProgramPath() const {
    const std::string folder =
        bundleFolderOverride().value_or(std::filesystem::path(platform::Bundle::main().bundlePath()).parent_path());
    return folder + "/Onboarding.app/Contents/MacOS/Onboarding";
}

std::string PZUserMenuWindowController::portableInstallerPath() const {
    std::string folder;
    if (executableFolderOverride()) {
        folder = *executableFolderOverride();
    } else {
        std::error_code ec;
        folder = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    }
    return folder + "/VornPresentation Lite Installer.app/Contents/MacOS/VornPresentation Lite Installer";
}

void PZUserMenuWindowController::setProgramFoldersForTesting(std::optional<std::string> bundleFolder,
                                                             std::optional<std::string> executableFolder) {
    bundleFolderOverride() = std::move(bundleFolder);
    executableFolderOverride() = std::move(executableFolder);
}

// The onboarding program runs as this user, with its arguments as an argument list: no other
// rights, no shell, no helper in between.
void PZUserMenuWindowController::launchOnboardingWithArguments(const std::optional<std::vector<std::string>>& args) {
    if (onboardingTask_) return;
    const std::string program = onboardingProgramPath();
    if (!isExecutableFile(program)) return;
    onboardingTask_ = std::make_shared<platform::Process>(program, args.value_or(std::vector<std::string>{}));
    runTask(onboardingTask_, false);
}

void PZUserMenuWindowController::onOpenPortableExport() {
    if (liteInstallerTask_) return;
    closeWindows();
    const std::string program = portableInstallerPath();
    if (!isExecutableFile(program)) return;
    liteInstallerTask_ = std::make_shared<platform::Process>(program, std::vector<std::string>{"--export"});
    runTask(liteInstallerTask_, true);
}

// Starts the child on a background queue, which then waits for it. The task is cleared when the
// child ends; the export's settings change and the first page's badge are done on the main queue.
void PZUserMenuWindowController::runTask(std::shared_ptr<platform::Process> task, bool isExport) {
    std::weak_ptr<bool> alive = alive_;
    task->setTerminationHandler([this, alive, isExport](const platform::ProcessTermination&) {
        if (!alive.lock()) return;
        (isExport ? liteInstallerTask_ : onboardingTask_).reset();
    });
    platform::DispatchQueue::global(platform::QueuePriority::Background).async([this, alive, task, isExport] {
        if (!task->launch()) {
            platform::logf(platform::LogLevel::Error, "menu: cannot start %s: %s", task->executable().c_str(),
                           task->error().c_str());
            platform::DispatchQueue::main().async([this, alive, isExport] {
                if (alive.lock()) (isExport ? liteInstallerTask_ : onboardingTask_).reset();
            });
            return;
        }
        if (isExport) {
            platform::DispatchQueue::main().async([this, alive] {
                PZSettings::sharedInstance().setBool(false, kNewFeatureAvaliable);
                if (alive.lock() && userMenuController_) userMenuController_->setNewFeatureAvaliableIsRun();
            });
        }
        task->waitUntilExit();
    });
}

void PZUserMenuWindowController::onPerformTest() {
    closeWindows();
    if (!testController_) testController_ = std::make_unique<PZTestWindowController>();
    testController_->showWindow();
}
