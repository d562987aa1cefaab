#include "platform/ui/View.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/core/RunLoop.h"
#include "platform/ui/Window.h"

namespace platform::ui {

std::shared_ptr<const Image> View::sharedPresentedContents() const {
    auto contents = presentedContents();
    if (!contents) return nullptr;
    return std::make_shared<const Image>(std::move(*contents));
}

Rect unionRect(const Rect& a, const Rect& b) {
    if (a.width <= 0 || a.height <= 0) return b;
    if (b.width <= 0 || b.height <= 0) return a;
    const double x = std::min(a.origin.x, b.origin.x);
    const double y = std::min(a.origin.y, b.origin.y);
    const double right = std::max(a.origin.x + a.width, b.origin.x + b.width);
    const double top = std::max(a.origin.y + a.height, b.origin.y + b.height);
    return {{x, y}, right - x, top - y};
}

bool pointInRect(Point p, const Rect& r) {
    return p.x >= r.origin.x && p.x < r.origin.x + r.width && p.y >= r.origin.y && p.y < r.origin.y + r.height;
}

View::View(Rect frame) : frame_(frame) {}

View::~View() {
    for (auto& child : subviews_) child->superview_ = nullptr;
}

void View::setFrame(Rect frame) {
    const bool resized = frame.width != frame_.width || frame.height != frame_.height;
    frame_ = frame;
    if (resized) {
        for (auto& area : trackingAreas_)
            if (area.options & TrackingOption::InVisibleRect) area.rect = bounds();
        // Subviews placed by constraints follow a size given from outside (a layout pass sets the
        // frames of views it places itself, and needs no second pass for them).
        if (translatesMask_ && subtreeUsesConstraints()) setNeedsLayout(true);
        frameSizeDidChange();
        updateTrackingAreas();
    }
}

double View::presentedAlphaValue() const {
    if (!alphaAnimation_) return alpha_;
    const auto& a = *alphaAnimation_;
    const double elapsed = std::chrono::duration<double>(platform::clock().now() - a.start).count();
    if (a.duration <= 0 || elapsed >= a.duration) return alpha_;
    return a.valueAt(platform::clock().now());
}

Rect View::presentedFrame() const {
    if (!originAnimation_) return frame_;
    const auto& [x, y] = *originAnimation_;
    // A frame set since the move began (by layout or directly) is shown as it is.
    if (frame_.origin != Point{x.to, y.to}) return frame_;
    const auto now = platform::clock().now();
    Rect shown = frame_;
    shown.origin = {x.valueAt(now), y.valueAt(now)};
    return shown;
}

void View::setNeedsDisplay(bool needs) {
    if (!needs) {
        dirty_.reset();
        return;
    }
    setNeedsDisplayInRect(bounds());
}

void View::setNeedsDisplayInRect(Rect rect) {
    dirty_ = dirty_ ? unionRect(*dirty_, rect) : rect;
    scheduleDisplay();
}

void View::scheduleDisplay() {
    if (displayScheduled_) return;
    displayScheduled_ = true;
    // One draw per turn of the main loop, however many requests the turn made.
    std::weak_ptr<bool> alive = alive_;
    RunLoop::main()->perform([this, alive] {
        if (alive.expired()) return;
        displayScheduled_ = false;
        displayIfNeeded();
    });
}

void View::displayIfNeeded() {
    if (dirty_) display();
}

void View::display() {
    const Rect dirty = dirty_.value_or(bounds());
    dirty_.reset();
    drawing_.clear();
    ++drawCount_;
    drawRect(drawing_, dirty);
    if (Window* w = window()) w->contentDidChange();
}

void View::drawRect(DrawingContext&, Rect) {}

View* View::hitTest(Point point) {
    if (hidden_ || !pointInRect(point, frame_)) return nullptr;
    const Point local = fromSuperview(point);
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it)
        if (View* hit = (*it)->hitTest(local)) return hit;
    return this;
}

void View::addSubview(std::shared_ptr<View> view) {
    if (!view) return;
    view->removeFromSuperview();
    view->superview_ = this;
    view->setWindow(window());
    const bool relayout = view->needsLayout_ || !view->translatesMask_;
    subviews_.push_back(std::move(view));
    if (relayout) setNeedsLayout(true);
}

void View::removeFromSuperview() {
    if (!superview_) return;
    // Constraints that tie this subtree to views outside it leave with it.
    for (View* ancestor = superview_; ancestor; ancestor = ancestor->superview_) {
        auto& held = ancestor->constraints_;
        std::vector<ConstraintPtr> leaving;
        for (const auto& c : held) {
            View* first = c->firstItem();
            View* second = c->secondItem();
            if ((first && first->isDescendantOf(this)) || (second && second->isDescendantOf(this)))
                leaving.push_back(c);
        }
        for (const auto& c : leaving) ancestor->removeConstraint(c);
    }
    if (!translatesMask_ || !constraints_.empty()) superview_->setNeedsLayout(true);
    auto& siblings = superview_->subviews_;
    auto self = std::find_if(siblings.begin(), siblings.end(), [this](const auto& v) { return v.get() == this; });
    superview_ = nullptr;
    setWindow(nullptr);
    if (self != siblings.end()) siblings.erase(self);  // may release this view: nothing follows
}

Point View::fromSuperview(Point p) const {
    const bool outerFlipped = superview_ && superview_->isFlipped();
    const double y = outerFlipped == isFlipped() ? p.y - frame_.origin.y : frame_.origin.y + frame_.height - p.y;
    return {p.x - frame_.origin.x, y};
}

Point View::toSuperview(Point p) const {
    const bool outerFlipped = superview_ && superview_->isFlipped();
    const double y = outerFlipped == isFlipped() ? p.y + frame_.origin.y : frame_.origin.y + frame_.height - p.y;
    return {p.x + frame_.origin.x, y};
}

Point View::convertPointToWindow(Point p) const {
    // The top view of a window fills it, so its superview-side coordinates are the window's.
    for (const View* v = this; v; v = v->superview_) p = v->toSuperview(p);
    return p;
}

Point View::convertPointFromWindow(Point p) const {
    std::vector<const View*> chain;
    for (const View* v = this; v; v = v->superview_) chain.push_back(v);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) p = (*it)->fromSuperview(p);
    return p;
}

Rect View::convertRectToWindow(Rect r) const {
    const Point a = convertPointToWindow(r.origin);
    const Point b = convertPointToWindow({r.origin.x + r.width, r.origin.y + r.height});
    return {{std::min(a.x, b.x), std::min(a.y, b.y)}, std::abs(b.x - a.x), std::abs(b.y - a.y)};
}

std::optional<Point> View::convertPointToScreen(Point p) const {
    Window* w = window();
    if (!w) return std::nullopt;
    const Point inWindow = convertPointToWindow(p);
    return Point{inWindow.x + w->frame().origin.x, inWindow.y + w->frame().origin.y};
}

std::optional<Point> View::convertPointFromScreen(Point p) const {
    Window* w = window();
    if (!w) return std::nullopt;
    return convertPointFromWindow({p.x - w->frame().origin.x, p.y - w->frame().origin.y});
}

bool View::isDescendantOf(const View* ancestor) const {
    for (const View* v = this; v; v = v->superview_)
        if (v == ancestor) return true;
    return false;
}

bool View::isHiddenOrHasHiddenAncestor() const {
    for (const View* v = this; v; v = v->superview_)
        if (v->hidden_) return true;
    return false;
}

Responder* View::nextResponder() const {
    if (superview_) return superview_;
    return window_;
}

bool View::performKeyEquivalent(const Event& event) {
    // A copy: a view that takes the key may change the hierarchy.
    const auto children = subviews_;
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (!(*it)->isHidden() && (*it)->performKeyEquivalent(event)) return true;
    return false;
}

void View::setNextKeyView(View* view) {
    nextKeyView_ = view ? view->weak_from_this() : std::weak_ptr<View>();
}

std::uint64_t View::addTrackingArea(Rect rect, std::uint32_t options, std::int64_t userData) {
    static std::uint64_t nextId = 1;
    TrackingArea area;
    area.rect = (options & TrackingOption::InVisibleRect) ? bounds() : rect;
    area.options = options;
    area.userData = userData;
    area.id = nextId++;
    area.inside = (options & TrackingOption::AssumeInside) != 0;
    trackingAreas_.push_back(area);
    return area.id;
}

void View::removeTrackingArea(std::uint64_t id) {
    std::erase_if(trackingAreas_, [id](const TrackingArea& a) { return a.id == id; });
}

void View::addCursorRect(Rect rect, Cursor cursor) { cursorRects_.emplace_back(rect, cursor); }

void View::setHidden(bool hidden) {
    if (hidden_ == hidden) return;
    hidden_ = hidden;
    if (superview_ && !translatesMask_) superview_->setNeedsLayout(true);
}

void View::setTranslatesAutoresizingMaskIntoConstraints(bool translates) {
    if (translatesMask_ == translates) return;
    translatesMask_ = translates;
    setNeedsLayout(true);
}

void View::addConstraint(const ConstraintPtr& constraint) {
    if (!constraint) return;
    if (View* owner = constraint->owner(); owner == this) return;
    else if (owner) owner->removeConstraint(constraint);
    constraints_.push_back(constraint);
    constraint->owner_ = weak_from_this();
    setNeedsLayout(true);
}

void View::addConstraints(const std::vector<ConstraintPtr>& constraints) {
    for (const auto& c : constraints) addConstraint(c);
}

void View::removeConstraint(const ConstraintPtr& constraint) {
    auto it = std::find(constraints_.begin(), constraints_.end(), constraint);
    if (it == constraints_.end()) return;
    (*it)->owner_.reset();
    constraints_.erase(it);
    setNeedsLayout(true);
}

void View::removeConstraints(const std::vector<ConstraintPtr>& constraints) {
    for (const auto& c : constraints) removeConstraint(c);
}

void View::setContentHuggingPriority(double priority, LayoutOrientation o) {
    hugging_[int(o)] = priority;
    setNeedsLayout(true);
}

void View::setContentCompressionResistancePriority(double priority, LayoutOrientation o) {
    compression_[int(o)] = priority;
    setNeedsLayout(true);
}

void View::setNeedsUpdateConstraints(bool needs) {
    needsUpdateConstraints_ = needs;
    if (needs) setNeedsLayout(true);
}

void View::setNeedsLayout(bool needs) {
    needsLayout_ = needs;
    if (!needs) return;
    View* root = this;
    while (root->superview_) root = root->superview_;
    root->needsLayout_ = true;
    if (root->layoutScheduled_) return;
    root->layoutScheduled_ = true;
    // Like drawing: one pass per turn of the main loop, however many requests the turn made.
    std::weak_ptr<bool> alive = root->alive_;
    RunLoop::main()->perform([root, alive] {
        if (alive.expired()) return;
        root->layoutScheduled_ = false;
        root->layoutSubtreeIfNeeded();
    });
}

bool View::subtreeUsesConstraints() const {
    if (!translatesMask_ || !constraints_.empty()) return true;
    for (const auto& child : subviews_)
        if (child->subtreeUsesConstraints()) return true;
    return false;
}

void View::layoutSubtreeIfNeeded() {
    View* root = this;
    while (root->superview_) root = root->superview_;
    if (!root->needsLayout_) return;
    solveLayout(*root);
}

Window* View::window() const { return superview_ ? superview_->window() : window_; }

void View::setWindow(Window* window) {
    if (window_ == window) return;
    window_ = window;
    viewDidMoveToWindow();
}

}  // namespace platform::ui
