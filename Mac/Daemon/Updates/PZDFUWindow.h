#pragma once

#include <memory>

#include "Updates/PZDFUWindowController.h"

namespace platform::ui {
class Window;
}
class PZClearOfTimerWindow;

// The update window drawn on the UI toolkit: a floating 300-point panel at the top right of the
// first screen (below the timer window while that counts there), its content stacked as the controller says
// (notice, accept and close buttons, the receiver panel, the updating panel with its progress circle and
// check mark). Its buttons are buttons of the toolkit with the titles they show; a click on one reaches the
// controller.
class PZDFUWindow : public PZDFUWindowPresenter {
  public:
    static constexpr double kWidth = 300;

    // Without a controller the window only draws (its buttons do nothing).
    explicit PZDFUWindow(PZDFUWindowController* controller = nullptr);
    ~PZDFUWindow() override;

    void refresh(const PZDFUWindowController& controller) override;
    void close(const PZDFUWindowController& controller) override;

    platform::ui::Window& window() { return *window_; }

  private:
    PZDFUWindowController* controller_;
    std::unique_ptr<platform::ui::Window> window_;
    // Out from under the timer window while it counts.
    std::unique_ptr<PZClearOfTimerWindow> clearOfTimer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
