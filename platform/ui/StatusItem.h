#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Button.h"
#include "platform/ui/Window.h"

namespace platform::ui {

constexpr double kVariableStatusItemLength = -1;
constexpr double kSquareStatusItemLength = -2;
// The menu bar's items stand above every window of the application, whatever its level (the highest
// any takes is 2147483631: the effect overlays and a full-screen timer).
constexpr std::int64_t kStatusWindowLevel = std::numeric_limits<std::int32_t>::max();

// An item of the menu bar: a button (image or title, with its action) in a small window of its own
// at the top of the first screen. Items sit side by side leftwards from the bar's right end in the
// order they were made. The presenter may place the button elsewhere (a real panel's tray); the
// item's window then takes the frame the presenter gives.
class StatusItem {
public:
    ~StatusItem();
    StatusItem(const StatusItem&) = delete;
    StatusItem& operator=(const StatusItem&) = delete;

    // Points; kSquareStatusItemLength is the bar's thickness, kVariableStatusItemLength fits the
    // button's image or title.
    double length() const { return length_; }
    void setLength(double length);
    Button& button() const { return *button_; }
    // The item's window, placed for the item's current content.
    Window& window() const;
    // Shows a picture or a title in the button, and places the items again.
    void setImage(std::optional<Image> image);
    void setTitle(std::string title);
    // Whether the button shows the pressed look while clicked.
    bool highlightMode() const { return highlightMode_; }
    void setHighlightMode(bool highlight) { highlightMode_ = highlight; }
    bool isVisible() const { return visible_; }
    void setVisible(bool visible);

private:
    friend class StatusBar;
    explicit StatusItem(double length);
    double width() const;
    double length_;
    std::shared_ptr<Button> button_;
    std::unique_ptr<Window> window_;
    bool highlightMode_ = true;
    bool visible_ = true;
};

// The menu bar's items, 22 points high along the top of the first screen.
class StatusBar {
public:
    static StatusBar& systemStatusBar();
    static constexpr double kThickness = 22;
    // Space kept free at the bar's right end (the system's own items).
    static constexpr double kRightInset = 120;

    double thickness() const { return kThickness; }
    // The caller keeps the item; it leaves the bar when released or removed.
    std::shared_ptr<StatusItem> statusItemWithLength(double length);
    void removeStatusItem(StatusItem& item);
    std::vector<StatusItem*> items() const { return items_; }
    // Places every item's window again (after a change of content or of the screens).
    void layout();

private:
    StatusBar() = default;
    std::vector<StatusItem*> items_;
};

}  // namespace platform::ui
