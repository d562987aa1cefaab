#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/Animation.h"
#include "platform/ui/Color.h"
#include "platform/ui/DrawingContext.h"
#include "platform/ui/Event.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Layout.h"
#include "platform/ui/Responder.h"

namespace platform::ui {

class Window;

// Layer contents redraw policies of layer-backed views.
enum class LayerRedrawPolicy { Never = 0, DuringViewResize = 1, BeforeViewResize = 2, OnSetNeedsDisplay = 3 };

// A view: a rectangle in its window that draws itself. A redraw request is served once per turn of
// the main run loop (several requests in one turn draw once); display() draws at once. Each draw
// is recorded in a drawing context that tests read or rasterise.
//
// Events: a view is a responder whose next responder is its superview (the content view's is its
// window). Mouse events reach the deepest view under the pointer (hitTest); tracking areas report
// the pointer entering, leaving and moving over rectangles of the view; cursor rectangles set the
// pointer's shape over parts of it.
class View : public Responder, public std::enable_shared_from_this<View> {
public:
    explicit View(Rect frame = {});
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    Rect frame() const { return frame_; }
    void setFrame(Rect frame);
    Rect bounds() const { return {{0, 0}, frame_.width, frame_.height}; }

    bool isHidden() const { return hidden_; }
    // A stack view lays out again when one of its views is hidden or shown.
    void setHidden(bool hidden);
    double alphaValue() const { return alpha_; }
    void setAlphaValue(double alpha) { alpha_ = alpha; }
    // The opacity shown at this moment: the model value, or the value an animation in progress has
    // reached (Animation.h).
    double presentedAlphaValue() const;
    // The frame shown at this moment: the model frame, or with the origin a move in progress has
    // reached (AnimationContext::animateFrameOrigin).
    Rect presentedFrame() const;

    bool wantsLayer() const { return wantsLayer_; }
    void setWantsLayer(bool wants) { wantsLayer_ = wants; }
    LayerRedrawPolicy layerContentsRedrawPolicy() const { return redrawPolicy_; }
    void setLayerContentsRedrawPolicy(LayerRedrawPolicy policy) { redrawPolicy_ = policy; }
    std::optional<Color> layerBackgroundColor() const { return layerBackground_; }
    void setLayerBackgroundColor(std::optional<Color> color) { layerBackground_ = color; }

    bool needsDisplay() const { return dirty_.has_value(); }
    void setNeedsDisplay(bool needs);
    void setNeedsDisplayInRect(Rect rect);
    // The area waiting to be drawn (the union of the requests since the last draw).
    std::optional<Rect> dirtyRect() const { return dirty_; }
    void displayIfNeeded();
    void display();
    std::size_t drawCount() const { return drawCount_; }
    // What the last draw recorded.
    const DrawingContext& lastDrawing() const { return drawing_; }
    // What the view shows by other means than its drawing record (an OpenGL view's last frame): laid
    // over its drawing, stretched to its bounds, in pictures of its window.
    virtual std::optional<Image> presentedContents() const { return std::nullopt; }
    // The same as one picture shared with whoever holds it, never changed once handed out: a view whose
    // contents stay as they were (an OpenGL view through its fade) hands out the same one again
    // instead of a copy for each frame.
    virtual std::shared_ptr<const Image> sharedPresentedContents() const;

    // nullptr when the point (in the superview's coordinates) does not hit this view.
    virtual View* hitTest(Point point);

    // A flipped view has its origin at its top left, y downwards; its subviews' frames and the
    // points it receives are in that system.
    virtual bool isFlipped() const { return false; }
    // Points between the view's own coordinates, its window's (origin bottom left) and the screen.
    Point convertPointFromWindow(Point point) const;
    Point convertPointToWindow(Point point) const;
    Rect convertRectToWindow(Rect rect) const;
    // nullopt when the view is in no window.
    std::optional<Point> convertPointToScreen(Point point) const;
    std::optional<Point> convertPointFromScreen(Point point) const;
    bool isDescendantOf(const View* ancestor) const;
    // Hidden itself or inside a hidden view.
    bool isHiddenOrHasHiddenAncestor() const;

    Responder* nextResponder() const override;
    // Offers a key the views answer without focus (a default button's Return): asks the subviews,
    // front first, and answers whether one took it.
    virtual bool performKeyEquivalent(const Event& event);
    // The view that Tab moves the focus to.
    View* nextKeyView() const { return nextKeyView_.lock().get(); }
    void setNextKeyView(View* view);

    std::int64_t tag() const { return tag_; }
    void setTag(std::int64_t tag) { tag_ = tag; }
    const std::string& toolTip() const { return toolTip_; }
    void setToolTip(std::string toolTip) { toolTip_ = std::move(toolTip); }

    // Tracking areas in the view's coordinates; the id answers removeTrackingArea.
    std::uint64_t addTrackingArea(Rect rect, std::uint32_t options, std::int64_t userData = 0);
    void removeTrackingArea(std::uint64_t id);
    const std::vector<TrackingArea>& trackingAreas() const { return trackingAreas_; }
    std::vector<TrackingArea>& mutableTrackingAreas() { return trackingAreas_; }
    // Called when the view's size changes, so it can remake areas that depend on it.
    virtual void updateTrackingAreas() {}

    // Cursor rectangles in the view's coordinates. resetCursorRects is asked to add them again when
    // the window invalidates the view's rectangles.
    void addCursorRect(Rect rect, Cursor cursor);
    void discardCursorRects() { cursorRects_.clear(); }
    const std::vector<std::pair<Rect, Cursor>>& cursorRects() const { return cursorRects_; }
    virtual void resetCursorRects() {}
    // A cursor the view's content asks for at a point of it (a link's pointing hand), before the
    // cursor rectangles count.
    virtual std::optional<Cursor> cursorAtPoint(Point) const { return std::nullopt; }

    void addSubview(std::shared_ptr<View> view);
    void removeFromSuperview();
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    View* superview() const { return superview_; }
    Window* window() const;

    // Layout by constraints (Layout.h). A view keeps the frame it is given until its
    // translatesAutoresizingMaskIntoConstraints is turned off; from then on the layout pass sets it.
    bool translatesAutoresizingMaskIntoConstraints() const { return translatesMask_; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool translates);
    LayoutAnchor leftAnchor() { return {this, LayoutAttribute::Left}; }
    LayoutAnchor rightAnchor() { return {this, LayoutAttribute::Right}; }
    LayoutAnchor topAnchor() { return {this, LayoutAttribute::Top}; }
    LayoutAnchor bottomAnchor() { return {this, LayoutAttribute::Bottom}; }
    LayoutAnchor leadingAnchor() { return {this, LayoutAttribute::Leading}; }
    LayoutAnchor trailingAnchor() { return {this, LayoutAttribute::Trailing}; }
    LayoutAnchor widthAnchor() { return {this, LayoutAttribute::Width}; }
    LayoutAnchor heightAnchor() { return {this, LayoutAttribute::Height}; }
    LayoutAnchor centerXAnchor() { return {this, LayoutAttribute::CenterX}; }
    LayoutAnchor centerYAnchor() { return {this, LayoutAttribute::CenterY}; }

    // The constraints this view holds (active ones; a constraint is held by one view at a time).
    const std::vector<ConstraintPtr>& constraints() const { return constraints_; }
    void addConstraint(const ConstraintPtr& constraint);
    void addConstraints(const std::vector<ConstraintPtr>& constraints);
    void removeConstraint(const ConstraintPtr& constraint);
    void removeConstraints(const std::vector<ConstraintPtr>& constraints);

    // The size the content wants (kNoIntrinsicMetric for an axis without one); the layout pass
    // keeps it with the hugging and compression-resistance priorities below.
    virtual Size intrinsicContentSize() const { return {kNoIntrinsicMetric, kNoIntrinsicMetric}; }
    void invalidateIntrinsicContentSize() { setNeedsLayout(true); }
    double contentHuggingPriority(LayoutOrientation o) const { return hugging_[int(o)]; }
    void setContentHuggingPriority(double priority, LayoutOrientation o);
    double contentCompressionResistancePriority(LayoutOrientation o) const { return compression_[int(o)]; }
    void setContentCompressionResistancePriority(double priority, LayoutOrientation o);

    // A layout request is served once per turn of the main run loop, before a picture of the window
    // is taken, or at once by layoutSubtreeIfNeeded. A pass lays out the whole tree the view is in.
    bool needsLayout() const { return needsLayout_; }
    void setNeedsLayout(bool needs);
    bool needsUpdateConstraints() const { return needsUpdateConstraints_; }
    void setNeedsUpdateConstraints(bool needs);
    void layoutSubtreeIfNeeded();
    // Whether some view of this subtree is laid out by constraints or holds some.
    bool subtreeUsesConstraints() const;
    // Called in the layout pass before solving, for views that asked (setNeedsUpdateConstraints).
    virtual void updateConstraints() {}
    // Called after solving, top down, with the view's frame in place.
    virtual void layout() {}
    // Rules the view makes afresh for each layout pass (a stack view's placement of its views).
    virtual void appendLayoutRules(std::vector<LayoutRule>&) const {}

protected:
    virtual void drawRect(DrawingContext& context, Rect dirtyRect);
    // The view's size changed (set on its own or by its window).
    virtual void frameSizeDidChange() {}
    // The view became or stopped being some window's content.
    virtual void viewDidMoveToWindow() {}

private:
    friend class Window;
    friend class AnimationContext;
    void setWindow(Window* window);
    void scheduleDisplay();
    // A point in the superview's coordinates in this view's.
    Point fromSuperview(Point point) const;
    Point toSuperview(Point point) const;

    Rect frame_;
    bool hidden_ = false;
    double alpha_ = 1.0;
    bool wantsLayer_ = false;
    LayerRedrawPolicy redrawPolicy_ = LayerRedrawPolicy::DuringViewResize;
    std::optional<Color> layerBackground_;
    std::optional<Rect> dirty_;
    bool displayScheduled_ = false;
    std::size_t drawCount_ = 0;
    DrawingContext drawing_;
    std::vector<std::shared_ptr<View>> subviews_;
    View* superview_ = nullptr;
    Window* window_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::optional<AnimationRecord> alphaAnimation_;
    std::optional<std::pair<AnimationRecord, AnimationRecord>> originAnimation_;
    std::int64_t tag_ = 0;
    std::string toolTip_;
    std::weak_ptr<View> nextKeyView_;
    std::vector<TrackingArea> trackingAreas_;
    std::vector<std::pair<Rect, Cursor>> cursorRects_;
    bool translatesMask_ = true;
    std::vector<ConstraintPtr> constraints_;
    double hugging_[2] = {LayoutPriority::DefaultLow, LayoutPriority::DefaultLow};
    double compression_[2] = {LayoutPriority::DefaultHigh, LayoutPriority::DefaultHigh};
    bool needsLayout_ = false;
    bool needsUpdateConstraints_ = false;
    bool layoutScheduled_ = false;
};

Rect unionRect(const Rect& a, const Rect& b);
// Half-open on the far sides: x <= p.x < x + width, likewise for y.
bool pointInRect(Point p, const Rect& r);

}  // namespace platform::ui
