#include "platform/ui/Window.h"

#include <algorithm>
#include <mutex>

#include "platform/ui/View.h"

namespace platform::ui {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<Window*> windows;
};

Registry& registry() {
    static Registry r;
    return r;
}

double overlap(const Rect& a, const Rect& b) {
    const double w = std::min(a.origin.x + a.width, b.origin.x + b.width) - std::max(a.origin.x, b.origin.x);
    const double h = std::min(a.origin.y + a.height, b.origin.y + b.height) - std::max(a.origin.y, b.origin.y);
    return w > 0 && h > 0 ? w * h : 0;
}

}  // namespace

Window::Window(Rect contentRect, std::uint64_t styleMask, int, bool) : frame_(contentRect), styleMask_(styleMask) {
    std::lock_guard lock(registry().mutex);
    registry().windows.push_back(this);
}

Window::~Window() {
    if (content_) content_->setWindow(nullptr);
    std::lock_guard lock(registry().mutex);
    auto& list = registry().windows;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void Window::setFrame(Rect frame, bool display) {
    frame_ = frame;
    if (!content_) return;
    content_->setFrame({{0, 0}, frame.width, frame.height});
    if (display) content_->display();
}

void Window::setContentView(std::shared_ptr<View> view) {
    if (content_) content_->setWindow(nullptr);
    content_ = std::move(view);
    if (!content_) return;
    content_->setFrame({{0, 0}, frame_.width, frame_.height});
    content_->setWindow(this);
}

Rect Window::convertRectFromScreen(const Rect& rect) const {
    return {{rect.origin.x - frame_.origin.x, rect.origin.y - frame_.origin.y}, rect.width, rect.height};
}

std::optional<desktop::Screen> Window::screen() const {
    std::optional<desktop::Screen> best;
    double bestArea = 0;
    for (const auto& s : desktop::screens()) {
        if (s.frame.origin == frame_.origin) return s;
        const double area = overlap(s.frame, frame_);
        if (area > bestArea) {
            bestArea = area;
            best = s;
        }
    }
    return best;
}

double Window::backingScaleFactor() const {
    auto s = screen();
    return s ? s->scale : 1.0;
}

std::vector<Window*> Window::windowList() {
    std::lock_guard lock(registry().mutex);
    return registry().windows;
}

}  // namespace platform::ui
