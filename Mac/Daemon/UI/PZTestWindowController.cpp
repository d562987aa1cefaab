#include "UI/PZTestWindowController.h"

#include <functional>
#include <memory>
#include <string>

#include "UI/PZClearOfTimerWindow.h"
#include "UI/PZUserNotification.h"
#include "platform/ui/Button.h"
#include "platform/ui/View.h"

namespace {

constexpr const char* kDisconnected = "LUMENOR DISCONNECTED PLEASE PLUG YOUR RECEIVER";

void submit(std::string title, std::string text, std::string yellow, std::string black, double timeout) {
    auto notice = PZUserNotification::notificationWithMessageText(std::move(title), std::move(text), std::move(yellow),
                                                                  std::move(black), [](int) {});
    if (timeout > 0) notice->setTimeoutTime(timeout);
    PZUserNotificationCenter::sharedInstance().submitNotification(notice);
}

}  // namespace

PZTestWindowController::PZTestWindowController()
    : WindowController([] {
          auto window = std::make_unique<platform::ui::Window>(
              platform::Rect{{0, 0}, 220, 180}, platform::ui::Window::kTitledStyle | platform::ui::Window::kClosableStyle,
              platform::ui::Window::kBufferedBacking, true);
          window->setSnapshotName("PZTestWindow");
          return window;
      }) {}

void PZTestWindowController::windowDidLoad() {
    auto content = std::make_shared<platform::ui::View>(platform::Rect{{0, 0}, 220, 180});
    const std::pair<const char*, void (PZTestWindowController::*)()> buttons[] = {
        {"No button", &PZTestWindowController::onNoButton},
        {"No sub text", &PZTestWindowController::onNoSubText},
        {"Normal text", &PZTestWindowController::onNormalText},
        {"Long text", &PZTestWindowController::onLongText},
    };
    double y = 140;
    for (const auto& [title, action] : buttons) {
        auto button = std::make_shared<platform::ui::Button>(platform::Rect{{20, y}, 180, 28});
        button->setTitle(title);
        button->setAction([this, action = action](platform::ui::Control&) { (this->*action)(); });
        content->addSubview(button);
        y -= 40;
    }
    window()->setContentView(content);
    window()->center();
    clearOfTimer_ = std::make_unique<PZClearOfTimerWindow>(*window(), PZClearOfTimerWindow::Way::WhereCovered);
}

PZTestWindowController::~PZTestWindowController() = default;

void PZTestWindowController::onNoButton() { submit(kDisconnected, "", "", "", 30); }

void PZTestWindowController::onNoSubText() {
    submit(std::string(kDisconnected) + " and sit on your head ", "", "OK", "DON'T REMIND ME", 30);
}

void PZTestWindowController::onNormalText() {
    submit(kDisconnected, "Plug receiver and press any button to reconnect LUMENOR", "OK", "DON'T REMIND ME", 30);
}

void PZTestWindowController::onLongText() {
    const std::string sentence = "We recommend you to charge your LUMENOR.";
    submit("LOW BATTERY", sentence + " " + sentence + " " + sentence + " We recommend ", "OK", "DON'T REMIND ME", 0);
}
