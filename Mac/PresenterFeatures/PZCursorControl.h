#pragma once

#include <memory>

#include "PFOverlayWindow.h"

// The process's cursor-picture window: built hidden when the menu is set up, and kept hidden.
class PZCursorControl {
public:
    static constexpr std::int64_t kCursorWindowLevel = 14;

    static PZCursorControl& sharedInstance();
    PFOverlayWindow* cursorWindow() const { return mCursorWindow.get(); }

private:
    PZCursorControl();
    void composeCursorWindow();
    std::unique_ptr<PFOverlayWindow> mCursorWindow;
};
