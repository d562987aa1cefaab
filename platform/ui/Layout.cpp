#include "platform/ui/Layout.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "platform/core/Log.h"
#include "platform/ui/LinearSolver.h"
#include "platform/ui/View.h"

namespace platform::ui {

namespace {

std::shared_ptr<View> strongOf(View* view) { return view ? view->weak_from_this().lock() : nullptr; }

View* commonAncestor(View* a, View* b) {
    if (!b) return a;
    if (!a) return b;
    for (View* v = a; v; v = v->superview())
        if (b->isDescendantOf(v)) return v;
    return nullptr;
}

}  // namespace

// ---- constraints and anchors ----------------------------------------------------------------------

ConstraintPtr LayoutConstraint::constraintWithItem(View* first, LayoutAttribute firstAttribute,
                                                   LayoutRelation relation, View* second,
                                                   LayoutAttribute secondAttribute, double multiplier,
                                                   double constant) {
    auto c = std::shared_ptr<LayoutConstraint>(new LayoutConstraint);
    c->first_ = strongOf(first);
    c->second_ = strongOf(second);
    c->hadSecond_ = second != nullptr && secondAttribute != LayoutAttribute::NotAnAttribute;
    c->firstAttribute_ = firstAttribute;
    c->secondAttribute_ = c->hadSecond_ ? secondAttribute : LayoutAttribute::NotAnAttribute;
    c->relation_ = relation;
    c->multiplier_ = multiplier;
    c->constant_ = constant;
    if (first && c->first_.expired())
        logf(LogLevel::Warning, "layout: a constraint names a view not held by a shared pointer; it is ignored");
    return c;
}

bool LayoutConstraint::hasLostItem() const { return first_.expired() || (hadSecond_ && second_.expired()); }

void LayoutConstraint::markLayout() const {
    if (auto owner = owner_.lock()) owner->setNeedsLayout(true);
}

void LayoutConstraint::setConstant(double constant) {
    // A value set directly wins over a move in progress.
    const bool moving = animation_.has_value();
    animation_.reset();
    if (constant_ == constant && !moving) return;
    constant_ = constant;
    markLayout();
}

double LayoutConstraint::presentedConstant() const {
    return animation_ ? animation_->valueAt(platform::clock().now()) : constant_;
}

void LayoutConstraint::setPriority(double priority) {
    priority_ = priority;
    markLayout();
}

void LayoutConstraint::setActive(bool active) {
    if (active == isActive()) return;
    if (!active) {
        if (auto owner = owner_.lock()) owner->removeConstraint(shared_from_this());
        return;
    }
    View* holder = commonAncestor(firstItem(), secondItem());
    if (!holder) {
        logf(LogLevel::Error, "layout: a constraint between views of different trees cannot be activated");
        return;
    }
    holder->addConstraint(shared_from_this());
}

void LayoutConstraint::activateConstraints(const std::vector<ConstraintPtr>& constraints) {
    for (const auto& c : constraints)
        if (c) c->setActive(true);
}

void LayoutConstraint::deactivateConstraints(const std::vector<ConstraintPtr>& constraints) {
    for (const auto& c : constraints)
        if (c) c->setActive(false);
}

ConstraintPtr LayoutAnchor::constraintEqualToAnchor(const LayoutAnchor& other, double constant) const {
    return LayoutConstraint::constraintWithItem(view_, attribute_, LayoutRelation::Equal, other.view_,
                                                other.attribute_, 1, constant);
}
ConstraintPtr LayoutAnchor::constraintGreaterThanOrEqualToAnchor(const LayoutAnchor& other, double constant) const {
    return LayoutConstraint::constraintWithItem(view_, attribute_, LayoutRelation::GreaterThanOrEqual, other.view_,
                                                other.attribute_, 1, constant);
}
ConstraintPtr LayoutAnchor::constraintLessThanOrEqualToAnchor(const LayoutAnchor& other, double constant) const {
    return LayoutConstraint::constraintWithItem(view_, attribute_, LayoutRelation::LessThanOrEqual, other.view_,
                                                other.attribute_, 1, constant);
}
ConstraintPtr LayoutAnchor::constraintEqualToAnchor(const LayoutAnchor& other, double multiplier,
                                                    double constant) const {
    return LayoutConstraint::constraintWithItem(view_, attribute_, LayoutRelation::Equal, other.view_,
                                                other.attribute_, multiplier, constant);
}
ConstraintPtr LayoutAnchor::constraintEqualToConstant(double constant) const {
    return LayoutConstraint::constraintWithItem(view_, attribute_, LayoutRelation::Equal, nullptr,
                                                LayoutAttribute::NotAnAttribute, 1, constant);
}
ConstraintPtr LayoutAnchor::constraintGreaterThanOrEqualToConstant(double constant) const {
    return LayoutConstraint::constraintWithItem(view_, attribute_, LayoutRelation::GreaterThanOrEqual, nullptr,
                                                LayoutAttribute::NotAnAttribute, 1, constant);
}
ConstraintPtr LayoutAnchor::constraintLessThanOrEqualToConstant(double constant) const {
    return LayoutConstraint::constraintWithItem(view_, attribute_, LayoutRelation::LessThanOrEqual, nullptr,
                                                LayoutAttribute::NotAnAttribute, 1, constant);
}

// ---- visual format ----------------------------------------------------------------------------------

namespace {

struct Predicate {
    LayoutRelation relation = LayoutRelation::Equal;
    double constant = 0;
    std::string viewName;  // a size equal to another view's
    double priority = LayoutPriority::Required;
};

class FormatReader {
public:
    explicit FormatReader(const std::string& text) : text_(text) {}
    bool atEnd() const { return pos_ >= text_.size(); }
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }
    bool take(char c) {
        if (peek() != c) return false;
        ++pos_;
        return true;
    }
    bool takeWord(const char* word) {
        const std::string w(word);
        if (text_.compare(pos_, w.size(), w) != 0) return false;
        pos_ += w.size();
        return true;
    }
    bool number(double& out) {
        const char* start = text_.c_str() + pos_;
        char* end = nullptr;
        if (!(std::isdigit(static_cast<unsigned char>(*start)) || *start == '-' || *start == '+' || *start == '.'))
            return false;
        out = std::strtod(start, &end);
        if (end == start) return false;
        pos_ += std::size_t(end - start);
        return true;
    }
    std::string name() {
        const std::size_t start = pos_;
        while (!atEnd() && (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_')) ++pos_;
        return text_.substr(start, pos_ - start);
    }
    std::size_t position() const { return pos_; }

    // relation? (number | name) ('@' number)?
    bool predicate(Predicate& p) {
        if (takeWord("==")) p.relation = LayoutRelation::Equal;
        else if (takeWord(">=")) p.relation = LayoutRelation::GreaterThanOrEqual;
        else if (takeWord("<=")) p.relation = LayoutRelation::LessThanOrEqual;
        if (!number(p.constant)) {
            p.viewName = name();
            if (p.viewName.empty()) return false;
        }
        if (take('@') && !number(p.priority)) return false;
        return true;
    }
    // '(' predicate (',' predicate)* ')' or a bare number.
    bool predicateList(std::vector<Predicate>& out) {
        if (!take('(')) {
            Predicate p;
            if (!number(p.constant)) return false;
            out.push_back(p);
            return true;
        }
        do {
            Predicate p;
            if (!predicate(p)) return false;
            out.push_back(p);
        } while (take(','));
        return take(')');
    }

private:
    const std::string& text_;
    std::size_t pos_ = 0;
};

constexpr double kStandardSiblingSpacing = 8;
constexpr double kStandardSuperviewSpacing = 20;

}  // namespace

std::vector<ConstraintPtr> LayoutConstraint::constraintsWithVisualFormat(const std::string& format,
                                                                         const std::map<std::string, View*>& views,
                                                                         std::string* error) {
    std::vector<ConstraintPtr> out;
    auto fail = [&](const std::string& why, std::size_t at) {
        if (error) *error = why + " at " + std::to_string(at) + " of \"" + format + "\"";
        logf(LogLevel::Error, "layout: %s at %zu of \"%s\"", why.c_str(), at, format.c_str());
        return std::vector<ConstraintPtr>{};
    };
    FormatReader in(format);
    bool vertical = false;
    if (in.takeWord("V:")) vertical = true;
    else in.takeWord("H:");
    const LayoutAttribute leadingEdge = vertical ? LayoutAttribute::Top : LayoutAttribute::Leading;
    const LayoutAttribute trailingEdge = vertical ? LayoutAttribute::Bottom : LayoutAttribute::Trailing;
    const LayoutAttribute size = vertical ? LayoutAttribute::Height : LayoutAttribute::Width;

    // A gap is "later edge minus earlier edge": along H the next view's leading minus the previous
    // trailing; along V (y up) the previous bottom minus the next top.
    auto gap = [&](View* before, LayoutAttribute beforeEdge, View* after, LayoutAttribute afterEdge,
                   const Predicate& p) {
        View* first = vertical ? before : after;
        View* second = vertical ? after : before;
        auto c = constraintWithItem(first, vertical ? beforeEdge : afterEdge, p.relation, second,
                                    vertical ? afterEdge : beforeEdge, 1, p.constant);
        c->setPriority(p.priority);
        out.push_back(c);
    };

    View* superview = nullptr;
    bool leadingBar = in.take('|');
    View* previous = nullptr;
    std::vector<Predicate> pending;  // the connection before the next view or bar
    bool hasConnection = false;
    auto readConnection = [&]() -> bool {
        pending.clear();
        hasConnection = false;
        if (!in.take('-')) return true;  // views side by side: a gap of 0
        hasConnection = true;
        if (in.peek() == '[' || in.peek() == '|') {
            Predicate standard;
            standard.constant = -1;  // standard spacing, known once both ends are
            pending.push_back(standard);
            return true;
        }
        if (!in.predicateList(pending)) return false;
        return in.take('-');
    };
    if (leadingBar && !readConnection()) return fail("unreadable connection", in.position());

    while (in.take('[')) {
        const std::string name = in.name();
        auto found = views.find(name);
        if (name.empty() || found == views.end() || !found->second)
            return fail("unknown view \"" + name + "\"", in.position());
        View* view = found->second;
        if (!superview) superview = view->superview();
        std::vector<Predicate> sizes;
        if (in.peek() == '(' && !in.predicateList(sizes)) return fail("unreadable size", in.position());
        if (!in.take(']')) return fail("expected ']'", in.position());
        for (const auto& p : sizes) {
            View* other = nullptr;
            if (!p.viewName.empty()) {
                auto o = views.find(p.viewName);
                if (o == views.end()) return fail("unknown view \"" + p.viewName + "\"", in.position());
                other = o->second;
            }
            auto c = constraintWithItem(view, size, p.relation, other,
                                        other ? size : LayoutAttribute::NotAnAttribute, 1,
                                        other ? 0 : p.constant);
            c->setPriority(p.priority);
            out.push_back(c);
        }
        Predicate adjacent;
        if (previous || leadingBar) {
            const bool toSuper = previous == nullptr;
            if (toSuper && !superview) return fail("'|' with a view that has no superview", in.position());
            std::vector<Predicate> connection = pending;
            if (connection.empty()) connection.push_back(adjacent);
            for (auto p : connection) {
                if (p.constant == -1 && hasConnection && p.viewName.empty())
                    p.constant = toSuper ? kStandardSuperviewSpacing : kStandardSiblingSpacing;
                gap(toSuper ? superview : previous, toSuper ? leadingEdge : trailingEdge, view, leadingEdge, p);
            }
        }
        previous = view;
        if (!readConnection()) return fail("unreadable connection", in.position());
    }
    if (in.take('|')) {
        if (!previous || !superview) return fail("'|' without a view", in.position());
        std::vector<Predicate> connection = pending;
        if (connection.empty()) connection.push_back(Predicate{});
        for (auto p : connection) {
            if (p.constant == -1 && hasConnection && p.viewName.empty()) p.constant = kStandardSuperviewSpacing;
            gap(previous, trailingEdge, superview, trailingEdge, p);
        }
    } else if (hasConnection) {
        return fail("a connection leads nowhere", in.position());
    }
    if (!in.atEnd()) return fail("unexpected text", in.position());
    if (error) error->clear();
    return out;
}

// ---- solving --------------------------------------------------------------------------------------

namespace {

using Solver = detail::LinearSolver;

// Weight of a priority: each 100 points of priority weigh ten times more, so a constraint gives way
// to any of a clearly higher priority.
double weightOf(double priority) { return std::pow(10.0, std::clamp(priority, 1.0, 1000.0) / 100.0); }

Solver::Relation relationOf(LayoutRelation r) {
    return r == LayoutRelation::Equal             ? Solver::Relation::Equal
           : r == LayoutRelation::LessThanOrEqual ? Solver::Relation::LessOrEqual
                                                  : Solver::Relation::GreaterOrEqual;
}

// 0 horizontal, 1 vertical, -1 none.
int axisOf(LayoutAttribute a) {
    using A = LayoutAttribute;
    switch (a) {
        case A::Top:
        case A::Bottom:
        case A::Height:
        case A::CenterY: return 1;
        case A::NotAnAttribute: return -1;
        default: return 0;
    }
}

struct Expression {
    std::vector<Solver::Term> terms;
    double constant = 0;
    void add(const Expression& other, double factor) {
        for (const auto& t : other.terms) terms.push_back({t.variable, t.coefficient * factor});
        constant += other.constant * factor;
    }
};

// x, y, width and height of a view laid out by constraints: either solver variables or, for a view
// that keeps its frame, constants.
struct Placement {
    bool free = false;
    std::size_t x = 0, y = 0, w = 0, h = 0;  // variables when free
};

class TreeSolver {
public:
    explicit TreeSolver(View& root) : root_(root) {}

    void collect(View& view) {
        Placement p;
        if (!view.translatesAutoresizingMaskIntoConstraints()) {
            p.free = true;
            p.x = solvers_[0].addVariable();
            p.y = solvers_[1].addVariable();
            p.w = solvers_[0].addVariable();
            p.h = solvers_[1].addVariable();
            free_.push_back(&view);
        }
        placements_[&view] = p;
        for (const auto& c : view.constraints()) constraints_.push_back(c);
        view.appendLayoutRules(rules_);
        for (const auto& child : view.subviews()) collect(*child);
    }

    void solve() {
        if (free_.empty()) return;
        // A free root keeps its origin.
        if (placements_[&root_].free) {
            const Placement& p = placements_[&root_];
            solvers_[0].addConstraint({{p.x, 1}}, -root_.frame().origin.x, Solver::Relation::Equal, weightOf(1000));
            solvers_[1].addConstraint({{p.y, 1}}, -root_.frame().origin.y, Solver::Relation::Equal, weightOf(1000));
        }
        for (View* v : free_) {
            const Placement& p = placements_[v];
            const Size intrinsic = v->intrinsicContentSize();
            const double sizes[2] = {intrinsic.width, intrinsic.height};
            for (int axis = 0; axis < 2; ++axis) {
                if (sizes[axis] == kNoIntrinsicMetric || sizes[axis] < 0) continue;
                const std::size_t var = axis == 0 ? p.w : p.h;
                const auto o = LayoutOrientation(axis);
                solvers_[axis].addConstraint({{var, 1}}, -sizes[axis], Solver::Relation::LessOrEqual,
                                      weightOf(v->contentHuggingPriority(o)));
                solvers_[axis].addConstraint({{var, 1}}, -sizes[axis], Solver::Relation::GreaterOrEqual,
                                      weightOf(v->contentCompressionResistancePriority(o)));
            }
        }
        for (const auto& c : constraints_) add(*c);
        for (const auto& r : rules_) add(r);
        apply();
    }

private:
    // The left edge of a view (or the bottom, y up) in the root's coordinates.
    Expression origin(View* view, bool vertical) {
        Expression e;
        if (view == &root_) return e;
        View* parent = view->superview();
        const Placement& p = placements_[view];
        const Rect f = view->frame();
        Expression local;
        if (p.free)
            local.terms.push_back({vertical ? p.y : p.x, 1});
        else
            local.constant = vertical ? f.origin.y : f.origin.x;
        if (vertical && parent->isFlipped()) {
            // From the top of a flipped parent: bottom = parent height - y - height.
            Expression flipped = extent(parent, true);
            flipped.add(local, -1);
            flipped.add(extent(view, true), -1);
            local = flipped;
        }
        e = origin(parent, vertical);
        e.add(local, 1);
        return e;
    }

    // Width or height of a view.
    Expression extent(View* view, bool vertical) {
        Expression e;
        const Placement& p = placements_[view];
        if (p.free)
            e.terms.push_back({vertical ? p.h : p.w, 1});
        else
            e.constant = vertical ? view->frame().height : view->frame().width;
        return e;
    }

    bool inTree(View* view) const { return view && placements_.count(view); }

    Expression attribute(View* view, LayoutAttribute a) {
        using A = LayoutAttribute;
        const bool vertical = a == A::Top || a == A::Bottom || a == A::Height || a == A::CenterY;
        // A view's own edges seen from its subviews are its bounds: taken in the root's coordinates
        // like every other edge, so the origin terms cancel out.
        Expression e;
        switch (a) {
            case A::Width:
            case A::Height: return extent(view, vertical);
            case A::Left:
            case A::Leading:
            case A::Bottom: return origin(view, vertical);
            case A::Right:
            case A::Trailing:
            case A::Top:
                e = origin(view, vertical);
                e.add(extent(view, vertical), 1);
                return e;
            case A::CenterX:
            case A::CenterY:
                e = origin(view, vertical);
                e.add(extent(view, vertical), 0.5);
                return e;
            case A::NotAnAttribute: break;
        }
        return e;
    }

    void add(const LayoutConstraint& c) {
        if (c.hasLostItem()) return;
        View* first = c.firstItem();
        View* second = c.secondItem();
        if (!inTree(first) || (second && !inTree(second))) return;
        // first - (second * multiplier + constant)  <relation>  0
        const int axis = axisOf(c.firstAttribute());
        Expression e = attribute(first, c.firstAttribute());
        if (second && c.secondAttribute() != LayoutAttribute::NotAnAttribute) {
            if (axisOf(c.secondAttribute()) != axis) {
                logf(LogLevel::Error, "layout: a constraint between a horizontal and a vertical attribute is ignored");
                return;
            }
            e.add(attribute(second, c.secondAttribute()), -c.multiplier());
        }
        e.constant -= c.presentedConstant();
        if (axis >= 0) solvers_[axis].addConstraint(e.terms, e.constant, relationOf(c.relation()), weightOf(c.priority()));
    }

    void add(const LayoutRule& rule) {
        Expression e;
        int axis = -1;
        for (const auto& [anchor, coefficient] : rule.terms) {
            if (!inTree(anchor.view())) return;
            if (axis >= 0 && axisOf(anchor.attribute()) != axis) return;
            axis = axisOf(anchor.attribute());
            e.add(attribute(anchor.view(), anchor.attribute()), coefficient);
        }
        e.constant -= rule.constant;
        if (axis >= 0) solvers_[axis].addConstraint(e.terms, e.constant, relationOf(rule.relation), weightOf(rule.priority));
    }

    void apply() {
        // Round away the solver's arithmetic noise.
        auto clean = [](double v) { return std::round(v * 1e6) / 1e6 + 0.0; };
        for (View* v : free_) {
            const Placement& p = placements_[v];
            // A size the constraints drove below zero (they conflict) shows as empty.
            const Rect frame{{clean(solvers_[0].value(p.x)), clean(solvers_[1].value(p.y))},
                             std::max(0.0, clean(solvers_[0].value(p.w))), std::max(0.0, clean(solvers_[1].value(p.h)))};
            if (frame != v->frame()) {
                v->setFrame(frame);
                v->setNeedsDisplay(true);
            }
        }
    }

    View& root_;
    // The two axes never share a variable: each is solved on its own, which keeps the tableaus small.
    Solver solvers_[2];
    std::unordered_map<View*, Placement> placements_;
    std::vector<View*> free_;
    std::vector<ConstraintPtr> constraints_;
    std::vector<LayoutRule> rules_;
};

// Subviews first, as a view's constraints may rest on what its subviews set up. A view's hooks may
// change the tree: each walk goes over a copy of the subviews.
void updateConstraintsOfTree(View& view) {
    const auto children = view.subviews();
    for (const auto& child : children) updateConstraintsOfTree(*child);
    if (view.needsUpdateConstraints()) {
        view.setNeedsUpdateConstraints(false);
        view.updateConstraints();
    }
}

void clearLayoutRequests(View& view) {
    view.setNeedsLayout(false);
    for (const auto& child : view.subviews()) clearLayoutRequests(*child);
}

void runLayoutHooks(View& view) {
    view.layout();
    const auto children = view.subviews();
    for (const auto& child : children) runLayoutHooks(*child);
}

}  // namespace

void solveLayout(View& root) {
    updateConstraintsOfTree(root);
    // Requests made from here on (by the layout hooks) are served by another pass.
    clearLayoutRequests(root);
    TreeSolver tree(root);
    tree.collect(root);
    tree.solve();
    runLayoutHooks(root);
}

}  // namespace platform::ui
