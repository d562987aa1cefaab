#include "PFOverlayWindow.h"

PFOverlayWindow::PFOverlayWindow() : PFOverlayWindow({}, kBorderlessStyle, kBufferedBacking, false) {}

PFOverlayWindow::PFOverlayWindow(platform::Rect contentRect, std::uint64_t styleMask, int backing, bool defer)
    : Window(contentRect, styleMask, backing, defer) {
    setLevel(kPFOverlayWindowLevel);
    setBackgroundColor(platform::Color::rgba(0, 0, 0, 0));
    setMovableByWindowBackground(false);
    setExcludedFromWindowsMenu(true);
    setOpaque(false);
    setHasShadow(false);
    setIgnoresMouseEvents(true);
    setStyleMask(0);
}
