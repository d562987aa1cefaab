#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/ui/DrawingContext.h"
#include "platform/ui/View.h"

namespace platform::ui {

// A text view: one attributed text laid out from its top left, wrapped at the view's width, with the
// editing switches kept. Its intrinsic size is the text's, wrapped at the preferred maximum width
// (0: one line per paragraph).
class TextView : public View {
public:
    explicit TextView(Rect frame) : View(frame) {}

    const AttributedString& text() const { return text_; }
    void setText(AttributedString text) {
        text_ = std::move(text);
        setNeedsDisplay(true);
        invalidateIntrinsicContentSize();
    }
    double preferredMaxLayoutWidth() const { return preferredMaxLayoutWidth_; }
    void setPreferredMaxLayoutWidth(double width) {
        preferredMaxLayoutWidth_ = width;
        invalidateIntrinsicContentSize();
    }
    Size intrinsicContentSize() const override;
    // The byte offset of the character under a point of the view, and the link there.
    std::optional<std::size_t> characterIndexAtPoint(Point point) const;
    std::optional<std::string> linkAtPoint(Point point) const;
    // A click on a link asks the handler (link, byte offset); unhandled (or without a handler) the
    // link opens in the browser.
    void setLinkClickHandler(std::function<bool(const std::string& link, std::size_t index)> handler) {
        linkClickHandler_ = std::move(handler);
    }
    void mouseDown(const Event& event) override;
    void mouseUp(const Event& event) override;
    // The pointing hand over links.
    std::optional<Cursor> cursorAtPoint(Point point) const override;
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
    double preferredMaxLayoutWidth_ = 0;
    std::function<bool(const std::string&, std::size_t)> linkClickHandler_;
    std::optional<std::size_t> pressedLink_;
};

// An image view drawing its picture unscaled from its origin; its intrinsic size is the picture's.
class ImageView : public View {
public:
    explicit ImageView(Rect frame) : View(frame) {}
    const std::optional<Image>& image() const { return image_; }
    void setImage(std::optional<Image> image) {
        image_ = std::move(image);
        setNeedsDisplay(true);
        invalidateIntrinsicContentSize();
    }
    Size intrinsicContentSize() const override {
        if (!image_) return {kNoIntrinsicMetric, kNoIntrinsicMetric};
        return {double(image_->width), double(image_->height)};
    }

protected:
    void drawRect(DrawingContext& context, Rect dirtyRect) override;

private:
    std::optional<Image> image_;
};

// A picture of the main bundle's resources by name ("name.png"); none when absent or unreadable. A
// name ending in "Template" gives a template picture.
std::optional<Image> imageNamed(const std::string& name);
// A PNG file as RGBA; none when it cannot be read.
std::optional<Image> readPNG(const std::string& path);

}  // namespace platform::ui
