#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/Value.h"
#include "platform/ui/Control.h"
#include "platform/ui/TextLayout.h"

namespace platform::ui {

class TextField;

// Turns values into texts and back for a text field, and judges text while it is typed.
class Formatter {
public:
    virtual ~Formatter() = default;
    // The text for a value; nullopt when the value has none (the field then shows its placeholder).
    virtual std::optional<std::string> stringForObjectValue(const Value& value) const = 0;
    // The value of a text; false (with a reason in error when given) when the text is not valid.
    virtual bool getObjectValue(Value* value, const std::string& string, std::string* error) const = 0;
    // Asked after every typed change with the text it would give. True lets it stand; false refuses
    // it, unless the formatter puts a replacement text in *newString, which the field then shows
    // instead (the insertion point stays where the typing put it).
    virtual bool isPartialStringValid(const std::string& partialString, std::optional<std::string>* newString,
                                      std::string* error) const {
        (void)partialString, (void)newString, (void)error;
        return true;
    }
    // A styled text for the value; nullopt draws the plain text in the field's own style.
    virtual std::optional<AttributedString> attributedStringForObjectValue(const Value& value,
                                                                           const TextAttributes& defaults) const {
        (void)value, (void)defaults;
        return std::nullopt;
    }
};

// The desktop's highlight behind selected text: its accent, translucent, so that the text drawn over
// it reads on light and dark fields alike.
Color selectedTextBackgroundColor();

// A range of bytes of UTF-8 text.
struct TextRange {
    std::size_t location = 0;
    std::size_t length = 0;
    bool operator==(const TextRange&) const = default;
};

// The editor a window lends to the text field being edited: the text as typed so far and the
// selection (a zero-length selection is the insertion point). One per window, unless the window's
// provider gives a field a different one.
class FieldEditor {
public:
    const std::string& string() const { return text_; }
    TextRange selectedRange() const { return selection_; }
    // Clamped to the text.
    void setSelectedRange(TextRange range);
    void selectAll() { selection_ = {0, text_.size()}; }
    std::optional<Color> insertionPointColor() const { return insertionPointColor_; }
    void setInsertionPointColor(std::optional<Color> color) { insertionPointColor_ = color; }
    // The field being edited, nullptr when none.
    TextField* client() const { return client_; }

private:
    friend class TextField;
    std::string text_;
    TextRange selection_;
    std::optional<Color> insertionPointColor_;
    TextField* client_ = nullptr;
};

// How editing ended.
enum class TextMovement { Other, Return, Tab, Backtab };

class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    // The first change of an editing session.
    virtual void controlTextDidBeginEditing(TextField&) {}
    virtual void controlTextDidChange(TextField&) {}
    // Editing ended with the text committed (after Return, Tab or the focus leaving).
    virtual void controlTextDidEndEditing(TextField&, TextMovement) {}
};

// The text of a field: the text shown and the value behind it (through the formatter when there is
// one).
class TextFieldCell : public Cell {
public:
    const std::shared_ptr<Formatter>& formatter() const { return formatter_; }
    void setFormatter(std::shared_ptr<Formatter> formatter) { formatter_ = std::move(formatter); }

    void setObjectValue(Value value) override;
    std::string stringValue() const override { return text_; }
    // With a formatter, a text it reads sets the value (else the value is the text itself).
    void setStringValue(std::string value) override;
    std::int64_t integerValue() const override;
    double doubleValue() const override;

    const std::optional<AttributedString>& attributedStringValue() const { return attributed_; }
    void setAttributedStringValue(AttributedString text);

private:
    std::shared_ptr<Formatter> formatter_;
    std::string text_;
    std::optional<AttributedString> attributed_;
};

// A text field: a label when neither editable nor selectable, an entry field otherwise. Taking the
// focus (a click, Tab, makeFirstResponder) starts editing in the window's field editor; every typed
// change goes through the formatter's partial check; Return commits and sends the action, Tab and
// Shift-Tab commit and move the focus, and the focus leaving commits. A text the formatter cannot read
// is not committed: the field keeps the focus.
class TextField : public Control {
public:
    explicit TextField(Rect frame = {});
    ~TextField() override;
    // A non-editable, non-selectable, borderless label without background.
    static std::shared_ptr<TextField> label(Rect frame, std::string text);

    TextFieldCell& textCell() const { return static_cast<TextFieldCell&>(*cell()); }
    const std::shared_ptr<Formatter>& formatter() const { return textCell().formatter(); }
    void setFormatter(std::shared_ptr<Formatter> formatter) { textCell().setFormatter(std::move(formatter)); }
    void setDelegate(std::weak_ptr<TextFieldDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<TextFieldDelegate> delegate() const { return delegate_.lock(); }

    const std::optional<AttributedString>& attributedStringValue() const { return textCell().attributedStringValue(); }
    void setAttributedStringValue(AttributedString text);
    const std::string& placeholderString() const { return placeholder_; }
    void setPlaceholderString(std::string text);
    const std::optional<AttributedString>& placeholderAttributedString() const { return placeholderAttributed_; }
    void setPlaceholderAttributedString(std::optional<AttributedString> text);

    bool isEditable() const { return editable_; }
    void setEditable(bool editable) { editable_ = editable; }
    bool isSelectable() const { return selectable_ || editable_; }
    void setSelectable(bool selectable) { selectable_ = selectable; }
    bool isBordered() const { return bordered_; }
    void setBordered(bool bordered);
    bool isBezeled() const { return bezeled_; }
    void setBezeled(bool bezeled);
    bool drawsBackground() const { return drawsBackground_; }
    void setDrawsBackground(bool draws);
    std::optional<Color> backgroundColor() const { return background_; }
    void setBackgroundColor(std::optional<Color> color);
    std::optional<Color> textColor() const { return textColor_; }
    void setTextColor(std::optional<Color> color);
    TextAlignment alignment() const { return alignment_; }
    void setAlignment(TextAlignment alignment) { alignment_ = alignment; }
    LineBreakMode lineBreakMode() const { return lineBreakMode_; }
    void setLineBreakMode(LineBreakMode mode) { lineBreakMode_ = mode; }
    double preferredMaxLayoutWidth() const { return preferredMaxLayoutWidth_; }
    void setPreferredMaxLayoutWidth(double width) { preferredMaxLayoutWidth_ = width; }
    bool usesSingleLineMode() const { return singleLine_; }
    void setUsesSingleLineMode(bool single) { singleLine_ = single; }
    // Tab and the focus leaving send the action too (Return always does).
    bool sendsActionOnEndEditing() const { return sendsActionOnEndEditing_; }
    void setSendsActionOnEndEditing(bool sends) { sendsActionOnEndEditing_ = sends; }

    bool isEditing() const { return editor_ != nullptr; }
    // The field editor while editing, else nullptr.
    FieldEditor* currentEditor() const { return editor_.get(); }
    // Ends editing without committing: the text from before editing comes back.
    void abortEditing();
    // Commits the text being edited as the focus leaving would; false when the formatter refuses it.
    bool commitEditing() { return endEditing(TextMovement::Other); }
    // What the field shows now: the text being edited, or the committed one.
    std::string displayedString() const;

    // The size the text takes within the width of the bounds (unlimited height), with the field's
    // insets; and, as the layout's intrinsic size, within the preferred maximum width (0: one line).
    Size cellSizeForBounds(Rect bounds) const;
    Size intrinsicContentSize() const override;

    bool acceptsFirstResponder() const override { return isEnabled() && isSelectable(); }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    void mouseDown(const Event& event) override;
    void keyDown(const Event& event) override;
    void setEnabled(bool enabled) override;

protected:
    void drawRect(DrawingContext& context, Rect dirtyRect) override;

private:
    void beginEditing();
    bool endEditing(TextMovement movement);
    void propose(std::string text, TextRange selection);
    TextAttributes baseAttributes() const;
    // What is drawn: the text (styled) or the placeholder, with the field's alignment.
    AttributedString shownText() const;
    double inset() const { return (bordered_ || bezeled_) ? 2 : 0; }

    std::weak_ptr<TextFieldDelegate> delegate_;
    std::string placeholder_;
    std::optional<AttributedString> placeholderAttributed_;
    bool editable_ = true;
    bool selectable_ = true;
    bool bordered_ = false;
    bool bezeled_ = true;
    bool drawsBackground_ = true;
    std::optional<Color> background_ = Color::grey(1, 1);
    std::optional<Color> textColor_;
    TextAlignment alignment_ = TextAlignment::Natural;
    LineBreakMode lineBreakMode_ = LineBreakMode::Clipping;
    double preferredMaxLayoutWidth_ = 0;
    bool singleLine_ = false;
    bool sendsActionOnEndEditing_ = false;
    std::shared_ptr<FieldEditor> editor_;
    bool changedWhileEditing_ = false;
};

}  // namespace platform::ui
