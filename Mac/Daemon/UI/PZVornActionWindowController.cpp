#include "UI/PZVornActionWindowController.h"

#include "Settings/PZSettings.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "UI/PZClearOfTimerWindow.h"
#include "UI/PZMenuViews.h"
#include "UI/PZVornMenuButton.h"
#include "Utils/TamberAdditions.h"
#include "platform/core/Bundle.h"
#include "platform/ui/Event.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/Screen.h"
#include "platform/ui/StackView.h"

using platform::Rect;

namespace {
constexpr std::int32_t kRowType = 5;
constexpr std::int64_t kPopUpLevel = 3;
}  // namespace

PZVornActionWindowController::PZVornActionWindowController(bool includeOnboarding)
    : WindowController([includeOnboarding] {
          const double height = PZVornActionWindowController::kTallRowHeight +
                                (includeOnboarding ? 4 : 3) * PZVornActionWindowController::kRowHeight;
          auto window = std::make_unique<PZMenuPanelWindow>(Rect{{0, 0}, kWidth, height},
                                                            platform::ui::Window::kBorderlessStyle,
                                                            platform::ui::Window::kBufferedBacking, true);
          window->setSnapshotName("PZVornActionWindow");
          return window;
      }),
      includeOnboarding_(includeOnboarding) {}

PZVornActionWindowController::~PZVornActionWindowController() {
    if (localEventMonitor_) platform::ui::removeMonitor(localEventMonitor_);
}

void PZVornActionWindowController::windowDidLoad() {
    auto& w = *window();
    w.setLevel(kPopUpLevel);
    clearOfTimer_ = std::make_unique<PZClearOfTimerWindow>(w, PZClearOfTimerWindow::Way::AboveTimer);
    w.setBackgroundColor(vornDarkGreyColor());

    struct Entry {
        std::shared_ptr<PZVornMenuButton>* outlet;
        const char* key;
        Rect label;
        double height;
    };
    const Entry entries[] = {
        {&litePresentationButton_, "Present anywhere", {{10, 14}, 130, 50}, kTallRowHeight},
        {&supportButton_, "Support", {{10, 14}, 130, 18}, kRowHeight},
        {&tourButton_, "Feature tour", {{10, 14}, 130, 18}, kRowHeight},
        {&settingsButton_, "More settings", {{10, 14}, 130, 18}, kRowHeight},
        {&quitButton_, "Quit", {{10, 14}, 130, 18}, kRowHeight},
    };
    const bool isNew = PZSettings::sharedInstance().boolForKey(kNewFeatureAvaliable);
    for (const auto& e : entries) {
        auto button = std::make_shared<PZVornMenuButton>(Rect{{0, 0}, kWidth, e.height});
        button->setType(kRowType);
        button->setFont(platform::Font{"BrownPro-Regular", 12});
        button->setLabel(platform::Bundle::main().localizedString(e.key), e.label);
        if (e.outlet == &litePresentationButton_ && isNew) button->setIsNew(1);
        button->setupConstraints();
        *e.outlet = button;
    }
    // Kept for the interface's sake; it is not one of the entries.
    testButton_ = std::make_shared<PZVornMenuButton>(Rect{{0, 0}, kWidth, kRowHeight});

    stackView_ = std::make_shared<platform::ui::StackView>(Rect{{0, 0}, w.frame().width, w.frame().height});
    stackView_->setOrientation(platform::ui::LayoutOrientation::Vertical);
    stackView_->setSpacing(0);
    std::vector<std::shared_ptr<PZVornMenuButton>> order{litePresentationButton_};
    if (includeOnboarding_) order.push_back(tourButton_);
    for (const auto& b : {settingsButton_, supportButton_, quitButton_}) order.push_back(b);
    for (const auto& b : order) stackView_->addView(b, platform::ui::StackViewGravity::Top);
    w.setContentView(stackView_);

    if (!localEventMonitor_) {
        using namespace platform::ui;
        const EventMask mask = eventMask(EventType::LeftMouseDown) | eventMask(EventType::RightMouseDown) |
                               eventMask(EventType::OtherMouseDown);
        localEventMonitor_ =
            addLocalMonitorForEvents(mask, [this](const Event& event) -> std::optional<Event> {
                closedByThisPress_ = isWindowLoaded() && event.window != window() && window()->isVisible();
                if (isWindowLoaded() && event.window != window()) closeWindow();
                return event;
            });
    }
}

// Beside the menu's right edge, or its left edge when the screen ends there; always whole on the
// visible part of the menu's screen.
void PZVornActionWindowController::showWindowAtPosition(platform::Point position) {
    Rect f = window()->frame();
    f.origin = {position.x, position.y - 102};
    const Rect parent = parentWindow_ ? parentWindow_->frame() : Rect{position, 0, 0};
    const Rect area = platform::ui::visibleFrameAt({parent.origin.x + parent.width / 2, parent.origin.y + parent.height / 2});
    if (f.maxX() > area.maxX() && parentWindow_) f.origin.x = parent.origin.x - f.width;
    window()->setFrameOrigin(platform::ui::keepInside(f, area).origin);
    showWindow();
    clearOfTimer_->update();
}

void PZVornActionWindowController::setEscapeHandler(std::function<void()> handler) {
    // Made a panel of the menu's by the constructor's loader.
    static_cast<PZMenuPanelWindow*>(window())->setEscapeHandler(std::move(handler));
}

void PZVornActionWindowController::closeWindow() {
    if (isWindowLoaded()) window()->close();
}
