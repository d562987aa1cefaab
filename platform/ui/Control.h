#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/Value.h"
#include "platform/ui/Color.h"
#include "platform/ui/Text.h"
#include "platform/ui/View.h"

namespace platform::ui {

class Control;

// States of buttons and check boxes.
constexpr int kOffState = 0;
constexpr int kOnState = 1;
constexpr int kMixedState = -1;

// What a control holds and how it draws: its value, state, enabling and font. A control is a thin
// shell around its cell; a subclass of the cell changes the drawing or the geometry (see the button
// and slider cells).
class Cell {
public:
    virtual ~Cell() = default;

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    int state() const { return state_; }
    void setState(int state) { state_ = state; }
    // Pressed (the mouse is down inside).
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted) { highlighted_ = highlighted; }

    const Value& objectValue() const { return value_; }
    virtual void setObjectValue(Value value) { value_ = std::move(value); }
    virtual std::string stringValue() const;
    virtual void setStringValue(std::string value) { setObjectValue(Value(std::move(value))); }
    virtual std::int64_t integerValue() const { return value_.integerValue(); }
    virtual double doubleValue() const;

    std::optional<Font> font() const { return font_; }
    void setFont(std::optional<Font> font) { font_ = std::move(font); }

    // Draws the cell in the control's bounds.
    virtual void drawWithFrame(DrawingContext& context, Rect frame, Control& control);
    // The control the cell belongs to (nullptr before it is given one).
    Control* controlView() const { return control_; }

private:
    friend class Control;
    Control* control_ = nullptr;
    bool enabled_ = true;
    int state_ = kOffState;
    bool highlighted_ = false;
    Value value_;
    std::optional<Font> font_;
};

// A view that sends its action when the user works it. The action is a callback given the control
// (the sender); the target is whatever the callback holds. Value, state and enabling live in the
// cell.
class Control : public View {
public:
    using Action = std::function<void(Control& sender)>;

    explicit Control(Rect frame = {}, std::unique_ptr<Cell> cell = nullptr);

    Cell* cell() const { return cell_.get(); }
    void setCell(std::unique_ptr<Cell> cell);

    bool hasAction() const { return static_cast<bool>(action_); }
    void setAction(Action action) { action_ = std::move(action); }
    // Calls the action; false when there is none.
    bool sendAction();
    std::size_t actionCount() const { return actionCount_; }

    bool isEnabled() const { return cell_->isEnabled(); }
    virtual void setEnabled(bool enabled);
    int state() const { return cell_->state(); }
    void setState(int state);
    bool isHighlighted() const { return cell_->isHighlighted(); }
    // Drawn as if disabled while still taking clicks.
    bool appearsDisabled() const { return appearsDisabled_; }
    void setAppearsDisabled(bool appears) {
        appearsDisabled_ = appears;
        setNeedsDisplay(true);
    }
    // Continuous controls send their action while the user drags, others once at the end.
    bool isContinuous() const { return continuous_; }
    void setContinuous(bool continuous) { continuous_ = continuous; }
    bool ignoresMultipleClicks() const { return ignoresMultipleClicks_; }
    void setIgnoresMultipleClicks(bool ignores) { ignoresMultipleClicks_ = ignores; }

    const Value& objectValue() const { return cell_->objectValue(); }
    virtual void setObjectValue(Value value);
    std::string stringValue() const { return cell_->stringValue(); }
    void setStringValue(std::string value);
    std::int64_t integerValue() const { return cell_->integerValue(); }
    void setIntegerValue(std::int64_t value) { setObjectValue(Value(static_cast<long long>(value))); }
    double doubleValue() const { return cell_->doubleValue(); }
    void setDoubleValue(double value) { setObjectValue(Value(value)); }

    std::optional<Font> font() const { return cell_->font(); }
    void setFont(std::optional<Font> font);

    // With hover tracking on, the control keeps a tracking area of its own over its bounds and
    // knows whether the pointer is over it (for a hover look).
    bool tracksHover() const { return hoverArea_ != 0; }
    void setTracksHover(bool tracks);
    bool isHovered() const { return hovered_; }

    void mouseEntered(const Event& event) override;
    void mouseExited(const Event& event) override;

protected:
    void drawRect(DrawingContext& context, Rect dirtyRect) override;
    // Hover changed: controls with a hover look redraw.
    virtual void hoverDidChange() { setNeedsDisplay(true); }

private:
    std::unique_ptr<Cell> cell_;
    Action action_;
    std::size_t actionCount_ = 0;
    bool continuous_ = false;
    bool ignoresMultipleClicks_ = false;
    bool appearsDisabled_ = false;
    bool hovered_ = false;
    std::uint64_t hoverArea_ = 0;
};

// A view filled with one colour (nothing when unset).
class ColorView : public View {
public:
    explicit ColorView(Rect frame = {}, std::optional<Color> color = std::nullopt) : View(frame), color_(color) {}
    std::optional<Color> color() const { return color_; }
    void setColor(std::optional<Color> color) {
        color_ = color;
        setNeedsDisplay(true);
    }

protected:
    void drawRect(DrawingContext& context, Rect dirtyRect) override;

private:
    std::optional<Color> color_;
};

// A box: a fill and a border of some width around its content views.
class BoxView : public View {
public:
    explicit BoxView(Rect frame = {}) : View(frame) {}
    std::optional<Color> fillColor() const { return fill_; }
    void setFillColor(std::optional<Color> color) {
        fill_ = color;
        setNeedsDisplay(true);
    }
    std::optional<Color> borderColor() const { return border_; }
    void setBorderColor(std::optional<Color> color) {
        border_ = color;
        setNeedsDisplay(true);
    }
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double width) {
        borderWidth_ = width;
        setNeedsDisplay(true);
    }

protected:
    void drawRect(DrawingContext& context, Rect dirtyRect) override;

private:
    std::optional<Color> fill_;
    std::optional<Color> border_;
    double borderWidth_ = 1;
};

}  // namespace platform::ui
