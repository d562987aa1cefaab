#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Control.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Text.h"
#include "platform/ui/TextField.h"

class PZVornMenuButton;

// Told when the pointer enters or leaves a row's active area.
class HoverDelegate {
  public:
    virtual ~HoverDelegate() = default;
    virtual void hoveringIn(PZVornMenuButton& button) = 0;
    virtual void hoveringOut(PZVornMenuButton& button) = 0;
};

// The clickable row of the menu pages and the other windows: its own fills (normal, hover,
// selected), a title line, a second line for a setting and an image that changes while hovered or
// pressed, a "NEW" mark (text or dot), and its action on mouse-up inside. `setType` presets images,
// colours and subview places for the kinds of rows the windows use; the owner then sets texts and
// calls `setupConstraints`, which turns the subview frames into constraints. Flipped (y down).
// Shared by the menu pages, the timer window and the settings window.
class PZVornMenuButton : public platform::ui::Control {
  public:
    using Image = platform::ui::Image;
    using Color = platform::Color;
    using Rect = platform::Rect;
    using Point = platform::Point;

    explicit PZVornMenuButton(Rect frame = {});
    ~PZVornMenuButton() override;

    // Prepares a row placed by a page's layout code (the interface-file path).
    void awakeFromNib();
    bool isFlipped() const override { return true; }

    std::int32_t type() const { return type_; }
    void setType(std::int32_t type);
    bool state() const { return platform::ui::Control::state() != platform::ui::kOffState; }
    void setState(bool selected);
    std::int32_t isNew() const { return isNew_; }
    void setIsNew(std::int32_t mark);

    const std::optional<Color>& color() const { return color_; }
    void setColor(std::optional<Color> c) { color_ = c, setNeedsDisplay(true); }
    const std::optional<Color>& altColor() const { return altColor_; }
    void setAltColor(std::optional<Color> c) { altColor_ = c, setNeedsDisplay(true); }
    const std::optional<Color>& hoverColor() const { return hoverColor_; }
    void setHoverColor(std::optional<Color> c) { hoverColor_ = c, setNeedsDisplay(true); }
    const std::optional<Color>& textColor() const { return textColor_; }
    void setTextColor(std::optional<Color> c);

    const std::optional<Image>& btnImage() const { return btnImage_; }
    const std::optional<Image>& altImage() const { return altImage_; }
    void setAltImage(std::optional<Image> image) { altImage_ = std::move(image); }
    const std::optional<Image>& selImage() const { return selImage_; }
    void setSelImage(std::optional<Image> image) { selImage_ = std::move(image); }

    std::string label() const;
    void setLabel(const std::string& text);
    void setLabel(const std::string& text, Rect rect);
    std::string setting() const;
    void setSetting(const std::string& text);
    void setSetting(const std::string& text, Rect rect);
    // The font of the title line.
    void setFont(std::optional<platform::Font> font);
    const std::shared_ptr<platform::ui::TextField>& labelField() const { return labelField_; }
    const std::shared_ptr<platform::ui::TextField>& settingField() const { return settingField_; }
    const std::shared_ptr<platform::ui::ImageView>& imageView() const { return imageView_; }

    void setImage(std::optional<Image> image);
    void setImage(std::optional<Image> image, Rect rect);
    void setImageNamed(const std::string& name);
    void setAltImageNamed(const std::string& name);
    void setSelImageNamed(const std::string& name);
    void setImageToolTip(const std::string& tip);
    void removeImageToolTip();

    Rect activeRect() const { return activeRect_; }
    void setActiveRect(Rect rect);
    bool activeUsesCircle() const { return activeUsesCircle_; }
    void setActiveUsesCircle(bool circle) { activeUsesCircle_ = circle; }
    bool useAltImageInRect() const { return useAltImageInRect_; }
    void setUseAltImageInRect(bool use) { useAltImageInRect_ = use; }
    bool inControl() const { return inControl_; }
    void setInControl(bool inside);
    bool inActiveArea() const { return inActiveArea_; }
    void setInActiveArea(bool inside);
    void setActiveAreaHoverDelegate(std::weak_ptr<HoverDelegate> delegate) { hoverDelegate_ = std::move(delegate); }

    const std::optional<Color>& topLineColor() const { return topLineColor_; }
    void setTopLineColor(std::optional<Color> c) { topLineColor_ = c, setNeedsDisplay(true); }
    const std::optional<Color>& activeRectOutlineColor() const { return activeRectOutlineColor_; }
    void setActiveRectOutlineColor(std::optional<Color> c) { activeRectOutlineColor_ = c, setNeedsDisplay(true); }
    Rect vertSeparator() const { return vertSeparator_; }
    void setVertSeparator(Rect r) { vertSeparator_ = r, setNeedsDisplay(true); }
    const std::optional<Color>& separatorColor() const { return separatorColor_; }
    void setSeparatorColor(std::optional<Color> c) { separatorColor_ = c, setNeedsDisplay(true); }

    void setEnabled(bool enabled) override;
    void setupConstraints();
    static platform::AttributedString getAttributedNewString();

    // Window point; the circle's centre is (r, r) of the control whatever the active area's origin.
    bool mouseInCircle(Point windowPoint) const;
    bool isPointInActiveArea(Point viewPoint) const;
    Point mouseLocationInView() const;
    void internalActiveAreaHoveringIn();
    void internalActiveAreaHoveringOut();
    void internalActiveAreaMouseMoved(const platform::ui::Event& event);

    void mouseDown(const platform::ui::Event& event) override;
    void mouseUp(const platform::ui::Event& event) override;
    void mouseMoved(const platform::ui::Event& event) override;
    void mouseEntered(const platform::ui::Event& event) override;
    void mouseExited(const platform::ui::Event& event) override;

    // The picture the image view shows now (tests).
    const std::optional<Image>& shownImage() const;

  protected:
    void drawRect(platform::ui::DrawingContext& context, Rect dirtyRect) override;

  private:
    Rect labelFrame() const;
    Rect imageFrame(const Image& image) const;
    std::shared_ptr<platform::ui::TextField> makeLine(Rect rect, bool wraps) const;
    void show(const std::optional<Image>& image);
    Point viewPoint(const platform::ui::Event& event) const { return convertPointFromWindow(event.locationInWindow); }

    std::int32_t type_ = 0;
    std::int32_t isNew_ = 0;
    std::optional<Color> color_, altColor_, hoverColor_, textColor_;
    std::optional<Image> btnImage_, altImage_, selImage_;
    std::optional<platform::Font> font_;
    std::shared_ptr<platform::ui::TextField> labelField_, settingField_;
    std::shared_ptr<platform::ui::ImageView> imageView_;
    std::uint64_t trackingArea_ = 0;
    Rect activeRect_;
    bool activeUsesCircle_ = false;
    bool useAltImageInRect_ = false;
    bool inControl_ = false;
    bool inActiveArea_ = false;
    std::weak_ptr<HoverDelegate> hoverDelegate_;
    std::optional<Color> topLineColor_, activeRectOutlineColor_, separatorColor_;
    Rect vertSeparator_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
