#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/Animation.h"
#include "platform/ui/Color.h"
#include "platform/ui/DrawingContext.h"
#include "platform/ui/Geometry.h"

namespace platform::ui {

class Window;

// Layer contents redraw policies of layer-backed views.
enum class LayerRedrawPolicy { Never = 0, DuringViewResize = 1, BeforeViewResize = 2, OnSetNeedsDisplay = 3 };

// A view: a rectangle in its window that draws itself. A redraw request is served once per turn of
// the main run loop (several requests in one turn draw once); display() draws at once. Each draw
// is recorded in a drawing context that tests read or rasterise.
class View : public std::enable_shared_from_this<View> {
public:
    explicit View(Rect frame = {});
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    Rect frame() const { return frame_; }
    void setFrame(Rect frame);
    Rect bounds() const { return {{0, 0}, frame_.width, frame_.height}; }

    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    double alphaValue() const { return alpha_; }
    void setAlphaValue(double alpha) { alpha_ = alpha; }
    // The opacity shown at this moment: the model value, or the value an animation in progress has
    // reached (Animation.h).
    double presentedAlphaValue() const;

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

    // nullptr when the point (in the superview's coordinates) does not hit this view.
    virtual View* hitTest(Point point);

    void addSubview(std::shared_ptr<View> view);
    void removeFromSuperview();
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    View* superview() const { return superview_; }
    Window* window() const;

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
};

Rect unionRect(const Rect& a, const Rect& b);
// Half-open on the far sides: x <= p.x < x + width, likewise for y.
bool pointInRect(Point p, const Rect& r);

}  // namespace platform::ui
