#pragma once

#include <memory>

#include "platform/ui/Window.h"

class PZClearOfTimerWindow;

// A debug window with four buttons, each raising one sample in-app notice, to see how the notice
// lays out a short title, a long title, a normal notice and a long text.
class PZTestWindowController : public platform::ui::WindowController {
  public:
    PZTestWindowController();
    ~PZTestWindowController() override;
    void windowDidLoad() override;

    void onNoButton();
    void onNoSubText();
    void onNormalText();
    void onLongText();

  private:
    std::unique_ptr<PZClearOfTimerWindow> clearOfTimer_;
};
