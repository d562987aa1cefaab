#pragma once

#include <optional>
#include <string>

#include "platform/ui/Control.h"
#include "platform/ui/DrawingContext.h"

namespace platform::ui {

// How a button reacts to a click: a push button only sends its action, a toggle and a switch (check
// box) also flip their state; a momentary-change button shows its alternate look while pressed.
enum class ButtonType { MomentaryPushIn, MomentaryChange, Toggle, Switch };

// The look of a button: titles (plain or attributed, and alternate ones shown in the on state),
// images (normal, alternate for the on state or while pressed, hover), background colours for the
// normal, hover and pressed looks, and a border. A disabled button draws at half opacity. Subclasses
// override drawBezel, drawImage or drawTitle for a look of their own.
class ButtonCell : public Cell {
public:
    ButtonType buttonType() const { return type_; }
    void setButtonType(ButtonType type) { type_ = type; }

    std::string title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    std::optional<AttributedString> attributedTitle() const { return attributedTitle_; }
    void setAttributedTitle(std::optional<AttributedString> title) { attributedTitle_ = std::move(title); }
    std::string alternateTitle() const { return alternateTitle_; }
    void setAlternateTitle(std::string title) { alternateTitle_ = std::move(title); }
    std::optional<AttributedString> attributedAlternateTitle() const { return attributedAlternateTitle_; }
    void setAttributedAlternateTitle(std::optional<AttributedString> title) {
        attributedAlternateTitle_ = std::move(title);
    }
    std::optional<Color> textColor() const { return textColor_; }
    void setTextColor(std::optional<Color> color) { textColor_ = color; }

    const std::optional<Image>& image() const { return image_; }
    void setImage(std::optional<Image> image) { image_ = std::move(image); }
    const std::optional<Image>& alternateImage() const { return alternateImage_; }
    void setAlternateImage(std::optional<Image> image) { alternateImage_ = std::move(image); }
    const std::optional<Image>& hoverImage() const { return hoverImage_; }
    void setHoverImage(std::optional<Image> image) { hoverImage_ = std::move(image); }

    std::optional<Color> backgroundColor() const { return background_; }
    void setBackgroundColor(std::optional<Color> color) { background_ = color; }
    std::optional<Color> hoverBackgroundColor() const { return hoverBackground_; }
    void setHoverBackgroundColor(std::optional<Color> color) { hoverBackground_ = color; }
    std::optional<Color> pressedBackgroundColor() const { return pressedBackground_; }
    void setPressedBackgroundColor(std::optional<Color> color) { pressedBackground_ = color; }
    bool isBordered() const { return bordered_; }
    void setBordered(bool bordered) { bordered_ = bordered; }

    // What is shown now: the alternate title and image in the on state (and while pressed for a
    // momentary-change button), the hover image while hovered.
    bool showsAlternate() const;
    AttributedString currentTitle() const;
    const std::optional<Image>& currentImage(bool hovered) const;

    void drawWithFrame(DrawingContext& context, Rect frame, Control& control) override;
    virtual void drawBezel(DrawingContext& context, Rect frame, Control& control);
    virtual void drawImage(DrawingContext& context, const Image& image, Rect frame, Control& control);
    // Draws the title in the frame; answers the rectangle it used.
    virtual Rect drawTitle(DrawingContext& context, const AttributedString& title, Rect frame, Control& control);
    // The title with the cell's font and colour where its runs set none (faded when disabled).
    AttributedString styledTitle(const AttributedString& title, const Control& control) const;
    // The size the current title and image need, with the border's margins.
    Size cellSize(const Control& control) const;

private:
    ButtonType type_ = ButtonType::MomentaryPushIn;
    std::string title_;
    std::optional<AttributedString> attributedTitle_;
    std::string alternateTitle_;
    std::optional<AttributedString> attributedAlternateTitle_;
    std::optional<Color> textColor_;
    std::optional<Image> image_;
    std::optional<Image> alternateImage_;
    std::optional<Image> hoverImage_;
    std::optional<Color> background_;
    std::optional<Color> hoverBackground_;
    std::optional<Color> pressedBackground_;
    bool bordered_ = true;
};

// A button: pressed looks while the mouse is down inside it, and its action once when the mouse goes
// up inside it, never when disabled (a double click counts once when it ignores multiple clicks).
// A key equivalent ("\r" for a default button) clicks it from the keyboard.
class Button : public Control {
public:
    explicit Button(Rect frame = {}, std::unique_ptr<ButtonCell> cell = nullptr);
    // A check box with a title.
    static std::shared_ptr<Button> checkBox(Rect frame, std::string title);

    ButtonCell& buttonCell() const { return static_cast<ButtonCell&>(*cell()); }
    void setButtonType(ButtonType type) { buttonCell().setButtonType(type); }
    std::string title() const { return buttonCell().title(); }
    void setTitle(std::string title);
    void setAttributedTitle(std::optional<AttributedString> title);
    void setImage(std::optional<Image> image);
    void setAlternateImage(std::optional<Image> image);
    // A hover image or hover colour turns hover tracking on.
    void setHoverImage(std::optional<Image> image);
    void setHoverBackgroundColor(std::optional<Color> color);

    const std::string& keyEquivalent() const { return keyEquivalent_; }
    void setKeyEquivalent(std::string key) { keyEquivalent_ = std::move(key); }

    Size intrinsicContentSize() const override;
    // Clicks the button as the user would (nothing when disabled).
    void performClick();

    void mouseDown(const Event& event) override;
    void mouseDragged(const Event& event) override;
    void mouseUp(const Event& event) override;
    bool performKeyEquivalent(const Event& event) override;

private:
    void finishClick();
    bool tracking_ = false;
    std::string keyEquivalent_;
};

// The enabled button with this title in a visible window, the front window's first (null when none
// shows): what a user looking for a button by its label would click.
Button* visibleButtonTitled(const std::string& title);

}  // namespace platform::ui
