#include "platform/ui/StatusItem.h"

#include <algorithm>

#include "platform/ui/Presenter.h"
#include "platform/ui/Screen.h"

namespace platform::ui {

namespace {

// The status bar's button: no border, no pressed look unless the item highlights.
class StatusBarButton : public Button {
public:
    explicit StatusBarButton(const StatusItem& item) : item_(item) { buttonCell().setBordered(false); }
    void mouseDown(const Event& event) override {
        Button::mouseDown(event);
        if (!item_.highlightMode()) cell()->setHighlighted(false);
    }
    void mouseDragged(const Event& event) override {
        Button::mouseDragged(event);
        if (!item_.highlightMode()) cell()->setHighlighted(false);
    }

private:
    const StatusItem& item_;
};

// Clicking the bar leaves the key window as it is (the menu it opens takes the keys).
class StatusItemWindow : public Window {
public:
    using Window::Window;
    bool canBecomeKeyWindow() const override { return false; }
    bool canBecomeMainWindow() const override { return false; }
};

}  // namespace

StatusItem::StatusItem(double length) : length_(length) {
    button_ = std::make_shared<StatusBarButton>(*this);
    window_ = std::make_unique<StatusItemWindow>(Rect{{0, 0}, 0, StatusBar::kThickness}, Window::kBorderlessStyle,
                                       Window::kBufferedBacking, false);
    window_->setLevel(kStatusWindowLevel);
    window_->setBackgroundColor(Color::rgba(0, 0, 0, 0));
    window_->setOpaque(false);
    window_->setHasShadow(false);
    window_->setContentView(button_);
}

StatusItem::~StatusItem() {
    StatusBar::systemStatusBar().removeStatusItem(*this);
    presenter().statusItemRemoved(*this);
}

double StatusItem::width() const {
    if (length_ == kSquareStatusItemLength) return StatusBar::kThickness;
    if (length_ >= 0) return length_;
    // Fit the content: the picture or the measured title, with 4 points each side.
    return button_->intrinsicContentSize().width;
}

Window& StatusItem::window() const {
    StatusBar::systemStatusBar().layout();
    return *window_;
}

void StatusItem::setLength(double length) {
    length_ = length;
    StatusBar::systemStatusBar().layout();
}

void StatusItem::setImage(std::optional<Image> image) {
    button_->setImage(std::move(image));
    StatusBar::systemStatusBar().layout();
}

void StatusItem::setTitle(std::string title) {
    button_->setTitle(std::move(title));
    StatusBar::systemStatusBar().layout();
}

void StatusItem::setVisible(bool visible) {
    visible_ = visible;
    StatusBar::systemStatusBar().layout();
}

StatusBar& StatusBar::systemStatusBar() {
    // Never destroyed: items released at exit still find it.
    static StatusBar* bar = new StatusBar;
    return *bar;
}

std::shared_ptr<StatusItem> StatusBar::statusItemWithLength(double length) {
    std::shared_ptr<StatusItem> item(new StatusItem(length));
    items_.push_back(item.get());
    layout();
    return item;
}

void StatusBar::removeStatusItem(StatusItem& item) {
    auto it = std::find(items_.begin(), items_.end(), &item);
    if (it == items_.end()) return;
    items_.erase(it);
    item.window_->orderOut();
    layout();
}

void StatusBar::layout() {
    const auto all = ui::screens();
    const Rect screen = all.empty() ? Rect{{0, 0}, 1920, 1080} : all.front().frame;
    double right = screen.origin.x + screen.width - kRightInset;
    const double y = screen.origin.y + screen.height - kThickness;
    for (StatusItem* item : items_) {
        Window& w = *item->window_;
        if (!item->visible_) {
            w.orderOut();
            presenter().statusItemChanged(*item);
            continue;
        }
        const double width = item->width();
        right -= width;
        const Rect offScreen{{right, y}, width, kThickness};
        const Rect frame = presenter().statusItemButtonFrame(*item, offScreen);
        if (w.frame() != frame) w.setFrame(frame, false);
        if (!w.isVisible()) w.orderFront();
        presenter().statusItemChanged(*item);
    }
}

}  // namespace platform::ui
