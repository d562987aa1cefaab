#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Animation.h"

namespace platform::ui {

class View;

// Edges, sizes and centres of a view. Top and bottom are where the view shows on screen, whether or
// not its superview is flipped; leading and trailing are left and right (text runs left to right).
enum class LayoutAttribute { NotAnAttribute, Left, Right, Top, Bottom, Leading, Trailing, Width, Height, CenterX, CenterY };
enum class LayoutRelation { LessThanOrEqual = -1, Equal = 0, GreaterThanOrEqual = 1 };
enum class LayoutOrientation { Horizontal = 0, Vertical = 1 };

namespace LayoutPriority {
constexpr double Required = 1000;
constexpr double DefaultHigh = 750;
constexpr double DefaultLow = 250;
constexpr double FittingSizeCompression = 50;
}  // namespace LayoutPriority

// "No intrinsic size along this axis".
constexpr double kNoIntrinsicMetric = -1;

// first.attribute <relation> second.attribute * multiplier + constant. Without a second item (or with
// NotAnAttribute) the right side is the constant alone. A constraint takes part in layout while it
// is active, that is while a view holds it (View::addConstraint or setActive, which gives it to the
// items' nearest common ancestor). Items are held weakly: a constraint whose view is gone is ignored.
class LayoutConstraint : public std::enable_shared_from_this<LayoutConstraint> {
public:
    static std::shared_ptr<LayoutConstraint> constraintWithItem(View* first, LayoutAttribute firstAttribute,
                                                                LayoutRelation relation, View* second,
                                                                LayoutAttribute secondAttribute, double multiplier,
                                                                double constant);

    // Constraints from a visual-format line ("H:|-8-[label]-(>=4)-[image(==20)]-8-|"); views by the
    // names in the brackets. Not activated. Empty with *error set when the line cannot be read.
    static std::vector<std::shared_ptr<LayoutConstraint>> constraintsWithVisualFormat(
        const std::string& format, const std::map<std::string, View*>& views, std::string* error = nullptr);

    static void activateConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);
    static void deactivateConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);

    View* firstItem() const { return first_.lock().get(); }
    View* secondItem() const { return second_.lock().get(); }
    LayoutAttribute firstAttribute() const { return firstAttribute_; }
    LayoutAttribute secondAttribute() const { return secondAttribute_; }
    LayoutRelation relation() const { return relation_; }
    double multiplier() const { return multiplier_; }

    // The model value: an animated change takes it at once (AnimationContext::animateConstant).
    double constant() const { return constant_; }
    // Marks the layout of the views it holds as needed; ends a move of the constant in progress.
    void setConstant(double constant);
    // The value the layout uses at this moment: the model value, or the value a move in progress has
    // reached on the platform clock.
    double presentedConstant() const;
    double priority() const { return priority_; }
    void setPriority(double priority);

    bool isActive() const { return owner_.lock() != nullptr; }
    void setActive(bool active);
    // The view holding the constraint, if any.
    View* owner() const { return owner_.lock().get(); }

    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }

    // Whether an item was released (the constraint then does nothing).
    bool hasLostItem() const;

private:
    friend class View;
    friend class AnimationContext;
    LayoutConstraint() = default;
    void markLayout() const;

    std::weak_ptr<View> first_;
    std::weak_ptr<View> second_;
    bool hadSecond_ = false;
    LayoutAttribute firstAttribute_ = LayoutAttribute::NotAnAttribute;
    LayoutAttribute secondAttribute_ = LayoutAttribute::NotAnAttribute;
    LayoutRelation relation_ = LayoutRelation::Equal;
    double multiplier_ = 1;
    double constant_ = 0;
    double priority_ = LayoutPriority::Required;
    std::weak_ptr<View> owner_;
    std::string identifier_;
    // The move of the constant in progress, and a number telling each move from the one that replaced it.
    std::optional<AnimationRecord> animation_;
    std::uint64_t animationNumber_ = 0;
};

using ConstraintPtr = std::shared_ptr<LayoutConstraint>;

// One attribute of one view, to make constraints from (view->topAnchor().constraintEqualToAnchor(...)).
class LayoutAnchor {
public:
    LayoutAnchor(View* view, LayoutAttribute attribute) : view_(view), attribute_(attribute) {}
    View* view() const { return view_; }
    LayoutAttribute attribute() const { return attribute_; }

    ConstraintPtr constraintEqualToAnchor(const LayoutAnchor& other, double constant = 0) const;
    ConstraintPtr constraintGreaterThanOrEqualToAnchor(const LayoutAnchor& other, double constant = 0) const;
    ConstraintPtr constraintLessThanOrEqualToAnchor(const LayoutAnchor& other, double constant = 0) const;
    // Width and height anchors: a multiple of another size, or a fixed size.
    ConstraintPtr constraintEqualToAnchor(const LayoutAnchor& other, double multiplier, double constant) const;
    ConstraintPtr constraintEqualToConstant(double constant) const;
    ConstraintPtr constraintGreaterThanOrEqualToConstant(double constant) const;
    ConstraintPtr constraintLessThanOrEqualToConstant(double constant) const;

private:
    View* view_;
    LayoutAttribute attribute_;
};

// A linear rule over several anchors, sum(coefficient * anchor) <relation> constant, for placements a
// two-item constraint cannot say (a group of views centred in a stack view). Views make them afresh
// for each layout pass (View::appendLayoutRules).
struct LayoutRule {
    std::vector<std::pair<LayoutAnchor, double>> terms;
    LayoutRelation relation = LayoutRelation::Equal;
    double constant = 0;
    double priority = LayoutPriority::Required;
};

// Solves the constraints of the tree under root and sets the frame of every view laid out by
// constraints (translatesAutoresizingMaskIntoConstraints off). Views that keep their autoresizing
// mask keep their frames and serve as fixed points. A root that is itself laid out by constraints
// keeps its origin and takes the size its content asks for. Conflicts give way by priority: a
// broken required constraint is logged, never fatal.
void solveLayout(View& root);

}  // namespace platform::ui
