#include "platform/ui/Button.h"

#include <algorithm>

#include "platform/ui/TextLayout.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

Color faded(Color c, bool enabled) {
    if (enabled) return c;
    if (c.space == Color::Space::Grey)
        c.components[1] *= 0.5;
    else
        c.components[3] *= 0.5;
    return c;
}

bool localInside(const View& view, const Event& event) {
    return pointInRect(view.convertPointFromWindow(event.locationInWindow), view.bounds());
}

}  // namespace

bool ButtonCell::showsAlternate() const {
    if (state() == kOnState && (type_ == ButtonType::Toggle || type_ == ButtonType::Switch)) return true;
    return isHighlighted() && type_ == ButtonType::MomentaryChange;
}

AttributedString ButtonCell::currentTitle() const {
    if (showsAlternate()) {
        if (attributedAlternateTitle_) return *attributedAlternateTitle_;
        if (!alternateTitle_.empty()) return {alternateTitle_, {}};
    }
    if (attributedTitle_) return *attributedTitle_;
    return {title_, {}};
}

const std::optional<Image>& ButtonCell::currentImage(bool hovered) const {
    if (showsAlternate() && alternateImage_) return alternateImage_;
    if (hovered && hoverImage_) return hoverImage_;
    return image_;
}

void ButtonCell::drawWithFrame(DrawingContext& context, Rect frame, Control& control) {
    drawBezel(context, frame, control);
    Rect titleFrame = frame;
    if (type_ == ButtonType::Switch) {
        // The box at the left, the title after it.
        const double side = std::min(14.0, frame.height);
        const Rect box{{frame.origin.x + 1, frame.origin.y + (frame.height - side) / 2}, side, side};
        context.fillRect(box, faded(Color::grey(1, 1), isEnabled()));
        context.strokeRect(box, faded(Color::grey(0.45, 1), isEnabled()), 1);
        if (state() != kOffState) {
            const Color mark = faded(Color::rgba(0.15, 0.45, 0.95, 1), isEnabled());
            if (state() == kMixedState)
                context.fillRect({{box.origin.x + 3, box.origin.y + side / 2 - 1}, side - 6, 2}, mark);
            else
                context.fillRect({{box.origin.x + 3, box.origin.y + 3}, side - 6, side - 6}, mark);
        }
        titleFrame.origin.x += side + 5;
        titleFrame.width -= side + 5;
    } else if (const auto& image = currentImage(control.isHovered())) {
        // Centred, unscaled.
        const Rect r{{frame.origin.x + (frame.width - image->width) / 2, frame.origin.y + (frame.height - image->height) / 2},
                     double(image->width), double(image->height)};
        drawImage(context, *image, r, control);
    }
    const AttributedString title = currentTitle();
    if (!title.string.empty()) drawTitle(context, title, titleFrame, control);
}

void ButtonCell::drawBezel(DrawingContext& context, Rect frame, Control& control) {
    std::optional<Color> fill = background_;
    if (control.isHovered() && hoverBackground_) fill = hoverBackground_;
    if (isHighlighted() && pressedBackground_) fill = pressedBackground_;
    if (type_ == ButtonType::Switch) return;
    if (fill) context.fillRect(frame, faded(*fill, isEnabled()));
    if (bordered_ && !fill) {
        context.fillRect(frame, faded(Color::grey(isHighlighted() ? 0.8 : 0.98, 1), isEnabled()));
        context.strokeRect({{frame.origin.x + 0.5, frame.origin.y + 0.5}, frame.width - 1, frame.height - 1},
                           faded(Color::grey(0.6, 1), isEnabled()), 1);
    }
}

void ButtonCell::drawImage(DrawingContext& context, const Image& image, Rect frame, Control& control) {
    const Rect whole{{0, 0}, double(image.width), double(image.height)};
    const double fraction = isEnabled() && !control.appearsDisabled() ? 1.0 : 0.5;
    if (image.isTemplate)
        context.drawImage(tintedImage(image, textColor_.value_or(Color::grey(0, 1))), frame, whole,
                          CompositingOperation::SourceOver, fraction);
    else
        context.drawImage(image, frame, whole, CompositingOperation::SourceOver, fraction);
}

AttributedString ButtonCell::styledTitle(const AttributedString& title, const Control& control) const {
    AttributedString shown = title;
    // Runs without a font or colour take the cell's.
    if (shown.runs.empty()) shown.runs.push_back({0, shown.string.size(), {}});
    for (auto& run : shown.runs) {
        if (!run.attributes.font && font()) run.attributes.font = font();
        if (!run.attributes.color) run.attributes.color = textColor_.value_or(Color::grey(0, 1));
        run.attributes.color = faded(*run.attributes.color, isEnabled() && !control.appearsDisabled());
    }
    return shown;
}

Rect ButtonCell::drawTitle(DrawingContext& context, const AttributedString& title, Rect frame, Control& control) {
    const AttributedString shown = styledTitle(title, control);
    const auto m = measureText(shown);
    // Centred in a push button, from the left after a check box's box.
    const double x = type_ == ButtonType::Switch ? frame.origin.x : frame.origin.x + (frame.width - m.size.width) / 2;
    const double top = frame.origin.y + (frame.height + m.size.height) / 2;
    context.drawText(shown, {x, top - m.firstBaseline});
    return {{x, top - m.size.height}, m.size.width, m.size.height};
}

Size ButtonCell::cellSize(const Control& control) const {
    Size size;
    const AttributedString title = currentTitle();
    if (!title.string.empty()) {
        const auto m = measureText(styledTitle(title, control));
        size = {m.size.width, m.size.height};
    }
    if (type_ == ButtonType::Switch) return {size.width + 14 + 5 + 2, std::max(size.height, 14.0)};
    if (image_) size = {std::max(size.width, double(image_->width)), std::max(size.height, double(image_->height))};
    return {size.width + (bordered_ ? 24 : 8), size.height + (bordered_ ? 8 : 4)};
}

Button::Button(Rect frame, std::unique_ptr<ButtonCell> cell)
    : Control(frame, cell ? std::move(cell) : std::make_unique<ButtonCell>()) {}

Size Button::intrinsicContentSize() const { return buttonCell().cellSize(*this); }

std::shared_ptr<Button> Button::checkBox(Rect frame, std::string title) {
    auto box = std::make_shared<Button>(frame);
    box->setButtonType(ButtonType::Switch);
    box->buttonCell().setBordered(false);
    box->setTitle(std::move(title));
    return box;
}

void Button::setTitle(std::string title) {
    buttonCell().setTitle(std::move(title));
    setNeedsDisplay(true);
}

void Button::setAttributedTitle(std::optional<AttributedString> title) {
    buttonCell().setAttributedTitle(std::move(title));
    setNeedsDisplay(true);
}

void Button::setImage(std::optional<Image> image) {
    buttonCell().setImage(std::move(image));
    setNeedsDisplay(true);
}

void Button::setAlternateImage(std::optional<Image> image) {
    buttonCell().setAlternateImage(std::move(image));
    setNeedsDisplay(true);
}

void Button::setHoverImage(std::optional<Image> image) {
    if (image) setTracksHover(true);
    buttonCell().setHoverImage(std::move(image));
    setNeedsDisplay(true);
}

void Button::setHoverBackgroundColor(std::optional<Color> color) {
    if (color) setTracksHover(true);
    buttonCell().setHoverBackgroundColor(color);
    setNeedsDisplay(true);
}

void Button::mouseDown(const Event& event) {
    tracking_ = false;
    if (!isEnabled()) return;
    if (ignoresMultipleClicks() && event.clickCount > 1) return;
    tracking_ = true;
    cell()->setHighlighted(true);
    setNeedsDisplay(true);
}

void Button::mouseDragged(const Event& event) {
    if (!tracking_) return;
    const bool inside = localInside(*this, event);
    if (inside != isHighlighted()) {
        cell()->setHighlighted(inside);
        setNeedsDisplay(true);
    }
}

void Button::mouseUp(const Event& event) {
    if (!tracking_) return;
    tracking_ = false;
    cell()->setHighlighted(false);
    setNeedsDisplay(true);
    // Disabled while the mouse was down: no action either.
    if (localInside(*this, event) && isEnabled()) finishClick();
}

void Button::finishClick() {
    const ButtonType type = buttonCell().buttonType();
    if (type == ButtonType::Toggle || type == ButtonType::Switch) setState(state() == kOnState ? kOffState : kOnState);
    sendAction();
}

void Button::performClick() {
    if (!isEnabled()) return;
    finishClick();
}

bool Button::performKeyEquivalent(const Event& event) {
    if (keyEquivalent_.empty() || event.characters != keyEquivalent_ || !isEnabled()) return false;
    performClick();
    return true;
}

namespace {

Button* buttonTitledIn(View& view, const std::string& title) {
    if (view.isHidden()) return nullptr;
    if (auto* button = dynamic_cast<Button*>(&view); button && button->isEnabled() && button->title() == title)
        return button;
    for (const auto& sub : view.subviews())
        if (auto* found = buttonTitledIn(*sub, title)) return found;
    return nullptr;
}

}  // namespace

Button* visibleButtonTitled(const std::string& title) {
    for (auto* window : Window::orderedWindows())
        if (window->isVisible() && window->contentView())
            if (auto* found = buttonTitledIn(*window->contentView(), title)) return found;
    return nullptr;
}

}  // namespace platform::ui
