#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/ui/Window.h"

class PZClearOfTimerWindow;
class PZVornMenuButton;
namespace platform::ui {
class StackView;
}

// The small pop-up beside the menu that the maker's button opens: "Present anywhere", "Feature tour"
// (first model only), "More settings", "Support" and "Quit". A click on any other window of the
// application closes it. The menu controller makes it, places it and wires the entries' actions.
class PZVornActionWindowController : public platform::ui::WindowController {
  public:
    static constexpr double kWidth = 150;
    static constexpr double kRowHeight = 46;
    static constexpr double kTallRowHeight = 78;  // "Present anywhere" takes two lines

    PZVornActionWindowController() : PZVornActionWindowController(false) {}
    explicit PZVornActionWindowController(bool includeOnboarding);
    ~PZVornActionWindowController() override;

    bool includeOnboarding() const { return includeOnboarding_; }
    platform::ui::Window* parentWindow() const { return parentWindow_; }
    void setParentWindow(platform::ui::Window* window) { parentWindow_ = window; }
    // The press going on now (or the last one) closed the shown pop-up from another window: the row
    // that opens the pop-up, pressed again, only closes it.
    bool closedByThisPress() const { return closedByThisPress_; }

    // Places the window's origin at (x, y - 102), the menu's bottom right corner being (x, y), and
    // shows it; left of the menu instead when the screen ends on the right, and kept on the screen.
    void showWindowAtPosition(platform::Point position);
    void closeWindow();
    // What Escape typed in the pop-up does (the menu closes with it).
    void setEscapeHandler(std::function<void()> handler);
    void windowDidLoad() override;

    PZVornMenuButton* litePresentationButton() const { return litePresentationButton_.get(); }
    PZVornMenuButton* tourButton() const { return tourButton_.get(); }
    PZVornMenuButton* settingsButton() const { return settingsButton_.get(); }
    PZVornMenuButton* supportButton() const { return supportButton_.get(); }
    PZVornMenuButton* quitButton() const { return quitButton_.get(); }
    PZVornMenuButton* testButton() const { return testButton_.get(); }
    platform::ui::StackView* stackView() const { return stackView_.get(); }
    bool hasClickMonitor() const { return localEventMonitor_ != 0; }

  private:
    bool includeOnboarding_ = false;
    std::uint64_t localEventMonitor_ = 0;
    platform::ui::Window* parentWindow_ = nullptr;
    bool closedByThisPress_ = false;
    std::shared_ptr<platform::ui::StackView> stackView_;
    std::shared_ptr<PZVornMenuButton> litePresentationButton_, tourButton_, settingsButton_, supportButton_,
        quitButton_, testButton_;
    // In front of the timer window while both show, as the menu is.
    std::unique_ptr<PZClearOfTimerWindow> clearOfTimer_;
};
