#pragma once

#include <functional>
#include <memory>
#include <string>

#include "installer/InstallerApplicationDelegate.h"

namespace platform::ui {
class Window;
}
class PZVornMenuButton;

// The launcher's refusal windows on the UI toolkit: a heading, the reason and a button that
// dismisses the window (and so ends the launcher). Centred on the first screen, in front.
class InstallerRefusalWindow : public InstallerRefusalWindows {
  public:
    static constexpr double kWidth = 440;
    static constexpr double kHeight = 220;

    InstallerRefusalWindow();
    ~InstallerRefusalWindow() override;
    void runModal(Kind kind, const std::string& title, const std::string& label,
                  std::function<void()> onDismiss) override;

    platform::ui::Window* window() { return window_.get(); }
    PZVornMenuButton* quitButton() { return button_.get(); }

  private:
    std::unique_ptr<platform::ui::Window> window_;
    std::shared_ptr<PZVornMenuButton> button_;
    std::string title_;
    std::string label_;
};
