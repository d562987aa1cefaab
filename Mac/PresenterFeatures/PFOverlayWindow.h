#pragma once

#include <cstdint>

#include "platform/ui/Window.h"

// The level of every effect overlay: above everything else on the desktop.
inline constexpr std::int64_t kPFOverlayWindowLevel = 2147483631;

// A borderless, transparent window that floats above everything and lets every mouse event through.
class PFOverlayWindow : public platform::ui::Window {
public:
    PFOverlayWindow();
    PFOverlayWindow(platform::Rect contentRect, std::uint64_t styleMask, int backing, bool defer);

    bool isTransparentForInput() const { return transparentForInput_; }
    void setIsTransparentForInput(bool transparent) { transparentForInput_ = transparent; }

    bool canBecomeKeyWindow() const override { return !transparentForInput_; }
    bool canBecomeMainWindow() const override { return !transparentForInput_; }
    bool acceptsFirstResponder() const override { return false; }

private:
    bool transparentForInput_ = false;
};
