#pragma once

#include "platform/ui/Window.h"

// A debug window with four buttons, each raising one sample in-app notice, to see how the notice
// lays out a short title, a long title, a normal notice and a long text.
class PZTestWindowController : public platform::ui::WindowController {
  public:
    PZTestWindowController();
    void windowDidLoad() override;

    void onNoButton();
    void onNoSubText();
    void onNormalText();
    void onLongText();
};
