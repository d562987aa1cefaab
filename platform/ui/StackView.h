#pragma once

#include <memory>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

// Where a group of a stack view's views sits along its axis: top (leading), centre, bottom (trailing).
enum class StackViewGravity { Top = 1, Leading = 1, Center = 2, Bottom = 3, Trailing = 3 };

struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    bool operator==(const EdgeInsets&) const = default;
};

// A view that places its views one after another, vertically (top down) or horizontally (left to
// right), in three gravity groups, with fixed spacing and edge insets, aligned across its axis. Its
// views are its subviews laid out by constraints; hidden ones are left out (detachesHiddenViews).
// With nothing else holding its size, it takes the size of its views.
class StackView : public View {
public:
    explicit StackView(Rect frame = {});

    LayoutOrientation orientation() const { return orientation_; }
    void setOrientation(LayoutOrientation orientation);
    double spacing() const { return spacing_; }
    void setSpacing(double spacing);
    EdgeInsets edgeInsets() const { return insets_; }
    void setEdgeInsets(EdgeInsets insets);
    // Across the axis: Leading, Trailing, CenterX or Width for a vertical stack; Top, Bottom, CenterY
    // or Height for a horizontal one (Width and Height stretch the views to the stack's size).
    LayoutAttribute alignment() const { return alignment_; }
    void setAlignment(LayoutAttribute alignment);
    bool detachesHiddenViews() const { return detachesHidden_; }
    void setDetachesHiddenViews(bool detaches);

    // Replaces the views of one gravity group (the old ones leave the stack view).
    void setViews(std::vector<std::shared_ptr<View>> views, StackViewGravity gravity);
    std::vector<View*> viewsInGravity(StackViewGravity gravity) const;
    // Every view, top (leading) group first.
    std::vector<View*> views() const;
    void addView(std::shared_ptr<View> view, StackViewGravity gravity);
    void removeView(View* view);

    void appendLayoutRules(std::vector<LayoutRule>& rules) const override;

private:
    std::vector<std::shared_ptr<View>>& group(StackViewGravity gravity);
    const std::vector<std::shared_ptr<View>>& group(StackViewGravity gravity) const;

    LayoutOrientation orientation_ = LayoutOrientation::Horizontal;
    double spacing_ = 8;
    EdgeInsets insets_;
    LayoutAttribute alignment_ = LayoutAttribute::CenterY;
    bool detachesHidden_ = true;
    std::vector<std::shared_ptr<View>> groups_[3];
};

}  // namespace platform::ui
