#include "platform/ui/TextField.h"

#include <algorithm>
#include <cstdlib>

#include "platform/ui/Window.h"

namespace platform::ui {

namespace {

// The start of the UTF-8 character before the byte offset.
std::size_t previousCharacter(const std::string& s, std::size_t at) {
    if (at == 0) return 0;
    std::size_t i = at - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}

bool isControlText(const std::string& chars) {
    return chars.empty() || (chars.size() == 1 && (static_cast<unsigned char>(chars[0]) < 0x20 || chars[0] == 0x7f));
}

}  // namespace

Color selectedTextBackgroundColor() {
    return Color::rgba(0.15, 0.45, 0.95, 0.4);
}

void FieldEditor::setSelectedRange(TextRange range) {
    range.location = std::min(range.location, text_.size());
    range.length = std::min(range.length, text_.size() - range.location);
    selection_ = range;
}

void TextFieldCell::setObjectValue(Value value) {
    attributed_.reset();
    if (formatter_) {
        text_ = formatter_->stringForObjectValue(value).value_or("");
    } else {
        Cell plain;
        plain.setObjectValue(value);
        text_ = plain.stringValue();
    }
    Cell::setObjectValue(std::move(value));
}

void TextFieldCell::setStringValue(std::string value) {
    attributed_.reset();
    Value parsed;
    std::string error;
    if (formatter_ && formatter_->getObjectValue(&parsed, value, &error))
        Cell::setObjectValue(std::move(parsed));
    else
        Cell::setObjectValue(Value(value));
    text_ = std::move(value);
}

std::int64_t TextFieldCell::integerValue() const {
    if (formatter_) return objectValue().integerValue();
    return Value(text_).integerValue();
}

double TextFieldCell::doubleValue() const {
    if (formatter_ && !objectValue().isString()) return Cell::doubleValue();
    return std::strtod(text_.c_str(), nullptr);
}

void TextFieldCell::setAttributedStringValue(AttributedString text) {
    Cell::setObjectValue(Value(text.string));
    text_ = text.string;
    attributed_ = std::move(text);
}

TextField::TextField(Rect frame) : Control(frame, std::make_unique<TextFieldCell>()) {}

TextField::~TextField() {
    // The window's editor outlives its fields.
    if (editor_ && editor_->client_ == this) editor_->client_ = nullptr;
}

std::shared_ptr<TextField> TextField::label(Rect frame, std::string text) {
    auto field = std::make_shared<TextField>(frame);
    field->setEditable(false);
    field->setSelectable(false);
    field->setBezeled(false);
    field->setBordered(false);
    field->setDrawsBackground(false);
    field->setStringValue(std::move(text));
    return field;
}

void TextField::setAttributedStringValue(AttributedString text) {
    textCell().setAttributedStringValue(std::move(text));
    setNeedsDisplay(true);
}

void TextField::setPlaceholderString(std::string text) {
    placeholder_ = std::move(text);
    setNeedsDisplay(true);
}

void TextField::setPlaceholderAttributedString(std::optional<AttributedString> text) {
    placeholderAttributed_ = std::move(text);
    setNeedsDisplay(true);
}

void TextField::setBordered(bool bordered) {
    bordered_ = bordered;
    setNeedsDisplay(true);
}

void TextField::setBezeled(bool bezeled) {
    bezeled_ = bezeled;
    setNeedsDisplay(true);
}

void TextField::setDrawsBackground(bool draws) {
    drawsBackground_ = draws;
    setNeedsDisplay(true);
}

void TextField::setBackgroundColor(std::optional<Color> color) {
    background_ = color;
    setNeedsDisplay(true);
}

void TextField::setTextColor(std::optional<Color> color) {
    textColor_ = color;
    setNeedsDisplay(true);
}

std::string TextField::displayedString() const { return editor_ ? editor_->string() : stringValue(); }

void TextField::beginEditing() {
    if (editor_ || !window()) return;
    editor_ = window()->fieldEditor(true, this);
    if (!editor_) return;
    // The window's editor may still hold another field's session: that one ends first.
    if (editor_->client_ && editor_->client_ != this) editor_->client_->endEditing(TextMovement::Other);
    // That field's delegate may have moved the focus on, ending this session before it began.
    if (!editor_) return;
    editor_->client_ = this;
    editor_->text_ = stringValue();
    editor_->selectAll();
    changedWhileEditing_ = false;
    setNeedsDisplay(true);
}

bool TextField::endEditing(TextMovement movement) {
    if (!editor_) return true;
    const std::string text = editor_->string();
    Value value;
    std::string error;
    if (formatter()) {
        if (!formatter()->getObjectValue(&value, text, &error)) return false;
        setObjectValue(std::move(value));
    } else {
        setStringValue(text);
    }
    if (editor_->client_ == this) editor_->client_ = nullptr;
    editor_.reset();
    setNeedsDisplay(true);
    // Both callbacks may release this field through its owner: keep it alive until done.
    auto self = shared_from_this();
    if (auto d = delegate()) d->controlTextDidEndEditing(*this, movement);
    if (movement == TextMovement::Return || sendsActionOnEndEditing()) sendAction();
    return true;
}

void TextField::abortEditing() {
    if (!editor_) return;
    if (editor_->client_ == this) editor_->client_ = nullptr;
    editor_.reset();
    // Typing only changed the editor's text: the field's own text and value are as before.
    setNeedsDisplay(true);
}

bool TextField::becomeFirstResponder() {
    if (!acceptsFirstResponder()) return false;
    beginEditing();
    return true;
}

bool TextField::resignFirstResponder() { return endEditing(TextMovement::Other); }

void TextField::setEnabled(bool enabled) {
    if (!enabled && editor_) {
        if (Window* w = window(); w && w->firstResponder() == this) w->makeFirstResponder(nullptr);
        abortEditing();
    }
    Control::setEnabled(enabled);
}

void TextField::mouseDown(const Event& event) {
    // A label takes no press of its own: it goes to what the label lies on (a row, a header that
    // drags its window), as a press beside the text would.
    if (!isSelectable()) {
        Control::mouseDown(event);
        return;
    }
    if (!isEnabled()) return;
    if (!editor_ && window() && window()->firstResponder() == this) beginEditing();
    // A click puts the insertion point at the end.
    if (editor_) editor_->setSelectedRange({editor_->string().size(), 0});
}

void TextField::propose(std::string text, TextRange selection) {
    if (const auto& f = formatter()) {
        std::optional<std::string> replacement;
        std::string error;
        if (!f->isPartialStringValid(text, &replacement, &error)) {
            if (!replacement) return;  // refused: the field keeps its text
            text = std::move(*replacement);
        }
    }
    editor_->text_ = std::move(text);
    editor_->setSelectedRange(selection);
    setNeedsDisplay(true);
    auto self = shared_from_this();
    auto d = delegate();
    if (!changedWhileEditing_) {
        changedWhileEditing_ = true;
        if (d) d->controlTextDidBeginEditing(*this);
    }
    if (d) d->controlTextDidChange(*this);
}

void TextField::keyDown(const Event& event) {
    Window* w = window();
    if (!isEnabled() || !editable_) {
        Control::keyDown(event);
        return;
    }
    if (event.keyCode == KeyCode::Tab) {
        if (!endEditing(event.modifierFlags & desktop::EventFlag::Shift ? TextMovement::Backtab : TextMovement::Tab))
            return;
        if (!w) return;
        if (event.modifierFlags & desktop::EventFlag::Shift)
            w->selectPreviousKeyView();
        else
            w->selectNextKeyView();
        return;
    }
    if (event.keyCode == KeyCode::Return || event.keyCode == KeyCode::KeypadEnter) {
        // Committed, the key goes on (a default button may take it).
        if (endEditing(TextMovement::Return)) Control::keyDown(event);
        return;
    }
    if (!editor_) beginEditing();
    if (!editor_) return;
    const std::string& text = editor_->string();
    const TextRange sel = editor_->selectedRange();
    if (event.keyCode == KeyCode::Delete) {
        std::size_t from = sel.location, to = sel.location + sel.length;
        if (sel.length == 0) from = previousCharacter(text, sel.location);
        if (from == to) return;
        propose(text.substr(0, from) + text.substr(to), {from, 0});
        return;
    }
    if (event.keyCode == KeyCode::Escape || isControlText(event.characters)) {
        Control::keyDown(event);
        return;
    }
    const std::size_t caret = sel.location + event.characters.size();
    propose(text.substr(0, sel.location) + event.characters + text.substr(sel.location + sel.length), {caret, 0});
}

TextAttributes TextField::baseAttributes() const {
    TextAttributes a;
    a.font = font();
    a.color = textColor_.value_or(Color::grey(0, 1));
    if (!isEnabled()) a.color->components[a.color->space == Color::Space::Grey ? 1 : 3] *= 0.5;
    return a;
}

AttributedString TextField::shownText() const {
    AttributedString shown;
    const std::string text = displayedString();
    if (!text.empty()) {
        std::optional<AttributedString> styled;
        if (!editor_) {
            styled = attributedStringValue();
            if (!styled && formatter()) styled = formatter()->attributedStringForObjectValue(objectValue(), baseAttributes());
        }
        shown = styled ? *styled : AttributedString{text, {{0, text.size(), baseAttributes()}}};
    } else if (placeholderAttributed_) {
        shown = *placeholderAttributed_;
    } else if (!placeholder_.empty()) {
        TextAttributes a = baseAttributes();
        a.color = Color::grey(0.55, 1);
        shown = {placeholder_, {{0, placeholder_.size(), a}}};
    }
    // The field's alignment where the text sets none.
    if (alignment_ != TextAlignment::Natural && !shown.string.empty()) {
        ParagraphStyle style;
        style.alignment = alignment_;
        style.lineBreakMode = lineBreakMode_;
        TextAttributes a;
        a.paragraphStyle = style;
        bool styled = false;
        for (const auto& run : shown.runs) styled = styled || run.attributes.paragraphStyle.has_value();
        if (!styled) shown.runs.insert(shown.runs.begin(), {0, shown.string.size(), a});
    }
    return shown;
}

Size TextField::cellSizeForBounds(Rect b) const {
    TextLayoutOptions options;
    options.width = std::max(0.0, b.width - 2 * inset());
    options.lineBreakMode = lineBreakMode_;
    AttributedString shown = shownText();
    if (shown.string.empty()) shown = {" ", {{0, 1, baseAttributes()}}};
    const auto m = measureText(shown, options);
    return {m.size.width + 2 * inset() + 4, m.size.height + 2 * inset()};
}

Size TextField::intrinsicContentSize() const {
    return cellSizeForBounds({{0, 0}, preferredMaxLayoutWidth_, 0});
}

void TextField::drawRect(DrawingContext& context, Rect) {
    const Rect b = bounds();
    if (drawsBackground_ && background_) context.fillRect(b, *background_);
    if (bordered_ || bezeled_) context.strokeRect({{0.5, 0.5}, b.width - 1, b.height - 1}, Color::grey(0.6, 1), 1);
    const double in = inset() + 2;
    const Rect textRect{{in, inset()}, std::max(0.0, b.width - 2 * in), std::max(0.0, b.height - 2 * inset())};
    TextLayoutOptions options;
    options.width = textRect.width;
    options.lineBreakMode = editor_ ? LineBreakMode::Clipping : lineBreakMode_;
    const AttributedString shown = shownText();
    // While this field takes the keys, the selection's highlight behind the text, or the insertion
    // point over it where nothing is selected: either shows which field has the focus.
    std::optional<Rect> highlight, insertionPoint;
    if (Window* w = window(); editor_ && w && w->isKeyWindow() && w->firstResponder() == this) {
        // Where the laid-out text puts the characters, turned from its top left to the view's y up;
        // an empty text puts the insertion point where its first character would go.
        const AttributedString laidOut =
            editor_->string().empty() ? AttributedString{" ", {{0, 1, baseAttributes()}}} : shown;
        auto at = [&](std::size_t index) {
            const Rect r = characterRectAtIndex(laidOut, options, index);
            return Rect{{textRect.origin.x + r.origin.x, textRect.origin.y + textRect.height - r.maxY()},
                        r.width,
                        r.height};
        };
        const TextRange sel = editor_->selectedRange();
        const Rect from = at(sel.location);
        if (sel.length)
            highlight =
                Rect{from.origin, at(sel.location + sel.length).origin.x - from.origin.x, from.height};
        else
            insertionPoint = Rect{from.origin, 1, from.height};
    }
    if (highlight) context.fillRect(*highlight, selectedTextBackgroundColor());
    if (!shown.string.empty()) context.drawTextInRect(shown, textRect, options);
    if (insertionPoint)
        context.fillRect(*insertionPoint, editor_->insertionPointColor().value_or(Color::grey(0, 1)));
}

}  // namespace platform::ui
