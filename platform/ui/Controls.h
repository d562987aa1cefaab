#pragma once

#include <optional>
#include <string>

#include "platform/ui/DrawingContext.h"
#include "platform/ui/View.h"

namespace platform::ui {

// A text view: one attributed text drawn from its top left, with the editing switches kept.
class TextView : public View {
public:
    explicit TextView(Rect frame) : View(frame) {}

    const AttributedString& text() const { return text_; }
    void setText(AttributedString text) {
        text_ = std::move(text);
        setNeedsDisplay(true);
    }
    bool isEditable() const { return editable_; }
    void setEditable(bool editable) { editable_ = editable; }
    bool isSelectable() const { return selectable_; }
    void setSelectable(bool selectable) { selectable_ = selectable; }
    bool isFieldEditor() const { return fieldEditor_; }
    void setFieldEditor(bool fieldEditor) { fieldEditor_ = fieldEditor; }
    std::optional<Color> backgroundColor() const { return background_; }
    void setBackgroundColor(std::optional<Color> color) { background_ = color; }

protected:
    void drawRect(DrawingContext& context, Rect dirtyRect) override;

private:
    AttributedString text_;
    bool editable_ = true;
    bool selectable_ = true;
    bool fieldEditor_ = false;
    std::optional<Color> background_;
};

// An image view drawing its picture unscaled from its origin.
class ImageView : public View {
public:
    explicit ImageView(Rect frame) : View(frame) {}
    const std::optional<Image>& image() const { return image_; }
    void setImage(std::optional<Image> image) {
        image_ = std::move(image);
        setNeedsDisplay(true);
    }

protected:
    void drawRect(DrawingContext& context, Rect dirtyRect) override;

private:
    std::optional<Image> image_;
};

// A picture of the main bundle's resources by name ("name.png"); none when absent or unreadable.
std::optional<Image> imageNamed(const std::string& name);
// A PNG file as RGBA; none when it cannot be read.
std::optional<Image> readPNG(const std::string& path);

}  // namespace platform::ui
