#include "platform/ui/StackView.h"

#include <algorithm>

namespace platform::ui {

StackView::StackView(Rect frame) : View(frame) {}

void StackView::setOrientation(LayoutOrientation orientation) {
    if (orientation_ == orientation) return;
    orientation_ = orientation;
    // The usual alignment of the new axis.
    alignment_ = orientation == LayoutOrientation::Vertical ? LayoutAttribute::CenterX : LayoutAttribute::CenterY;
    setNeedsLayout(true);
}

void StackView::setSpacing(double spacing) {
    spacing_ = spacing;
    setNeedsLayout(true);
}

void StackView::setEdgeInsets(EdgeInsets insets) {
    insets_ = insets;
    setNeedsLayout(true);
}

void StackView::setAlignment(LayoutAttribute alignment) {
    alignment_ = alignment;
    setNeedsLayout(true);
}

void StackView::setDetachesHiddenViews(bool detaches) {
    detachesHidden_ = detaches;
    setNeedsLayout(true);
}

std::vector<std::shared_ptr<View>>& StackView::group(StackViewGravity gravity) { return groups_[int(gravity) - 1]; }

const std::vector<std::shared_ptr<View>>& StackView::group(StackViewGravity gravity) const {
    return groups_[int(gravity) - 1];
}

void StackView::setViews(std::vector<std::shared_ptr<View>> views, StackViewGravity gravity) {
    auto& g = group(gravity);
    const auto old = g;
    g.clear();
    for (const auto& v : old)
        if (v->superview() == this && std::find(views.begin(), views.end(), v) == views.end()) v->removeFromSuperview();
    for (auto& v : views) {
        if (!v) continue;
        removeView(v.get());  // a view sits in one group only
        v->setTranslatesAutoresizingMaskIntoConstraints(false);
        if (v->superview() != this) addSubview(v);
        g.push_back(std::move(v));
    }
    setNeedsLayout(true);
}

void StackView::addView(std::shared_ptr<View> view, StackViewGravity gravity) {
    if (!view) return;
    auto views = group(gravity);
    views.push_back(std::move(view));
    setViews(std::move(views), gravity);
}

void StackView::removeView(View* view) {
    for (auto& g : groups_) {
        auto it = std::find_if(g.begin(), g.end(), [view](const auto& v) { return v.get() == view; });
        if (it == g.end()) continue;
        auto keep = *it;
        g.erase(it);
        if (keep->superview() == this) keep->removeFromSuperview();
        setNeedsLayout(true);
    }
}

std::vector<View*> StackView::viewsInGravity(StackViewGravity gravity) const {
    std::vector<View*> out;
    for (const auto& v : group(gravity)) out.push_back(v.get());
    return out;
}

std::vector<View*> StackView::views() const {
    std::vector<View*> out;
    for (const auto& g : groups_)
        for (const auto& v : g) out.push_back(v.get());
    return out;
}

void StackView::appendLayoutRules(std::vector<LayoutRule>& rules) const {
    using A = LayoutAttribute;
    using R = LayoutRelation;
    const bool vertical = orientation_ == LayoutOrientation::Vertical;
    View* self = const_cast<StackView*>(this);
    // Just below the views' own hugging: the stack gives up its fit before a view is stretched.
    const double hug = contentHuggingPriority(orientation_) - 1;

    std::vector<View*> shown[3];
    std::vector<View*> all;
    for (int i = 0; i < 3; ++i)
        for (const auto& v : groups_[i])
            if (v->superview() == this && !(detachesHidden_ && v->isHidden())) {
                shown[i].push_back(v.get());
                all.push_back(v.get());
            }
    if (all.empty()) return;

    auto rule = [&](std::vector<std::pair<LayoutAnchor, double>> terms, R relation, double constant,
                    double priority = LayoutPriority::Required) {
        rules.push_back({std::move(terms), relation, constant, priority});
    };
    // Distances along the axis, in reading order (downwards, or to the right).
    const A start = vertical ? A::Top : A::Leading;
    const A end = vertical ? A::Bottom : A::Trailing;
    const double sign = vertical ? -1 : 1;
    auto gap = [&](View* before, View* after, R relation, double constant, double priority) {
        rule({{{after, start}, sign}, {{before, end}, -sign}}, relation, constant, priority);
    };
    auto startMargin = [&](View* first, R relation, double constant, double priority) {
        rule({{{first, start}, sign}, {{self, start}, -sign}}, relation, constant, priority);
    };
    auto endMargin = [&](View* last, R relation, double constant, double priority) {
        rule({{{self, end}, sign}, {{last, end}, -sign}}, relation, constant, priority);
    };
    const double insetStart = vertical ? insets_.top : insets_.left;
    const double insetEnd = vertical ? insets_.bottom : insets_.right;

    View* previous = nullptr;
    for (int i = 0; i < 3; ++i)
        for (std::size_t k = 0; k < shown[i].size(); ++k) {
            View* v = shown[i][k];
            // Inside a group the spacing is exact; between groups it is the least.
            if (previous) gap(previous, v, k == 0 ? R::GreaterThanOrEqual : R::Equal, spacing_, LayoutPriority::Required);
            previous = v;
        }
    const auto& first = shown[0].empty() ? all.front() : shown[0].front();
    const auto& last = shown[2].empty() ? all.back() : shown[2].back();
    if (!shown[0].empty()) {
        startMargin(first, R::Equal, insetStart, LayoutPriority::Required);
    } else {
        startMargin(first, R::GreaterThanOrEqual, insetStart, LayoutPriority::Required);
        startMargin(first, R::Equal, insetStart, hug);
    }
    if (!shown[2].empty()) {
        endMargin(last, R::Equal, insetEnd, LayoutPriority::Required);
    } else {
        endMargin(last, R::GreaterThanOrEqual, insetEnd, LayoutPriority::Required);
        endMargin(last, R::Equal, insetEnd, hug);
    }
    if (!shown[1].empty()) {
        // The centre group sits midway: its distance to the start equals its distance to the end.
        View* c0 = shown[1].front();
        View* c1 = shown[1].back();
        rule({{{c0, start}, sign}, {{self, start}, -sign}, {{self, end}, -sign}, {{c1, end}, sign}}, R::Equal,
             insetStart - insetEnd, hug + 0.5);
    }

    // Across the axis.
    const A crossStart = vertical ? A::Leading : A::Top;
    const A crossEnd = vertical ? A::Trailing : A::Bottom;
    const A crossCenter = vertical ? A::CenterX : A::CenterY;
    const double crossSign = vertical ? 1 : -1;  // towards the far side: right, or down
    const double inStart = vertical ? insets_.left : insets_.top;
    const double inEnd = vertical ? insets_.right : insets_.bottom;
    const double crossHug = contentHuggingPriority(vertical ? LayoutOrientation::Horizontal : LayoutOrientation::Vertical) - 1;
    const bool atStart = alignment_ == A::Leading || alignment_ == A::Left || alignment_ == A::Top;
    const bool atEnd = alignment_ == A::Trailing || alignment_ == A::Right || alignment_ == A::Bottom;
    const bool fill = alignment_ == A::Width || alignment_ == A::Height;
    for (View* v : all) {
        auto near = [&](R relation, double priority) {
            rule({{{v, crossStart}, crossSign}, {{self, crossStart}, -crossSign}}, relation, inStart, priority);
        };
        auto far = [&](R relation, double priority) {
            rule({{{self, crossEnd}, crossSign}, {{v, crossEnd}, -crossSign}}, relation, inEnd, priority);
        };
        if (fill || atStart) near(R::Equal, LayoutPriority::Required);
        if (fill || atEnd) far(R::Equal, LayoutPriority::Required);
        if (!fill && !atStart) {
            near(R::GreaterThanOrEqual, LayoutPriority::Required);
            near(R::Equal, crossHug);
        }
        if (!fill && !atEnd) {
            far(R::GreaterThanOrEqual, LayoutPriority::Required);
            far(R::Equal, crossHug);
        }
        if (!fill && !atStart && !atEnd)
            rule({{{v, crossCenter}, crossSign}, {{self, crossCenter}, -crossSign}}, R::Equal, (inStart - inEnd) / 2);
    }
}

}  // namespace platform::ui
