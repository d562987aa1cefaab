#pragma once

// The installer's own drawn views and text styles: flat panels, flat buttons that change colour
// under the pointer (with an optional drawn figure such as the back arrow), link buttons, the page
// dots, the spinner, the drive tile that lights up under the pointer, and texts with parts marked
// between bars.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UI/PZVornMenuButton.h"
#include "platform/core/RunLoop.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Text.h"
#include "platform/ui/View.h"

// A range of a text in bytes: where it starts and how long it is.
struct TextRange {
    std::uint64_t location = 0;
    std::uint64_t length = 0;
    bool operator==(const TextRange&) const = default;
};

// The portable installer's palette.
platform::Color kohleColor();
platform::Color kohleHoverColor();
platform::Color acierColor();
platform::Color acierPlusColor();
platform::Color eletriccoColor();
platform::Color eletriccoHoverColor();
platform::Color buttonBackgroundColor();

// One marked part of a text: its font, colour and range.
class Attributes {
  public:
    static std::shared_ptr<Attributes> attributesWithFont(platform::Font font, platform::Color color, TextRange range);
    platform::Font Font;
    platform::Color Color;
    TextRange Range;
};

// The next pair of bars at or after `start`: `range` from the first bar up to (not including) the
// second. False when the start lies past the text or no pair follows it.
bool getRangeBySeparator(const std::string& text, TextRange& range, std::uint64_t start);

// The text in one font and colour, with each part between a pair of bars in the second font and
// colour and the bars themselves removed; a bar without a partner stays. The marker is always "|".
platform::AttributedString attributedString(const std::string& text, const platform::Font& font,
                                            const platform::Color& color, const std::string& marker,
                                            const platform::Font& secondFont, const platform::Color& secondColor,
                                            platform::TextAlignment aligment, double lineHeight, double lineSpacing);

// A line path: strokes from point to point, drawn with one line width.
struct StrokePath {
    std::vector<std::pair<platform::Point, platform::Point>> segments;
    double lineWidth = 1;
};
// Strokes a path: each segment as a band of the path's line width with square ends.
void strokePath(platform::ui::DrawingContext& context, const StrokePath& path, const platform::Color& color);

// A flat panel of one colour (none: nothing of its own).
class BaseView : public platform::ui::View {
  public:
    using View::View;
    const std::optional<platform::Color>& color() const { return color_; }
    void setColor(std::optional<platform::Color> color) {
        color_ = color;
        setNeedsDisplay(true);
    }

  protected:
    void drawRect(platform::ui::DrawingContext& context, platform::Rect dirtyRect) override;

  private:
    std::optional<platform::Color> color_;
};

// The installing page's disc: it grows from the centre with the percentage until, at 100, it
// covers the whole view.
class InstallingView : public BaseView {
  public:
    using BaseView::BaseView;
    std::uint64_t percent() const { return percent_; }
    void setPercent(std::uint64_t percent) {
        percent_ = percent;
        setNeedsDisplay(true);
    }
    const std::optional<platform::Color>& colorCircle() const { return colorCircle_; }
    void setColorCircle(std::optional<platform::Color> color) {
        colorCircle_ = color;
        setNeedsDisplay(true);
    }

  protected:
    void drawRect(platform::ui::DrawingContext& context, platform::Rect dirtyRect) override;

  private:
    std::uint64_t percent_ = 0;
    std::optional<platform::Color> colorCircle_;
};

// Draws a figure into a button's area.
class CustomDrawButtonDelegate {
  public:
    virtual ~CustomDrawButtonDelegate() = default;
    virtual StrokePath drawInRect(platform::Rect rect) const = 0;
};

// The back arrow of the header: "<" with a stem, in unit coordinates scaled into the area.
class BackArrowDrawer : public CustomDrawButtonDelegate {
  public:
    StrokePath drawInRect(platform::Rect rect) const override;
};

// A flat button: its background (lighter or darker while the pointer is over it when a hover
// colour is given), its title, then the drawer's figure in the foreground colour; the pointing hand
// over it on request.
class CustomDrawButton : public PZVornMenuButton {
  public:
    explicit CustomDrawButton(Rect frame = {}) : PZVornMenuButton(frame) { postInitStep(); }
    // Follows the pointer over the whole button, for the colour under the pointer.
    void postInitStep() { setActiveRect(bounds()); }
    const std::optional<Color>& backgroundColor() const { return color(); }
    void setBackgroundColor(std::optional<Color> c) { setColor(c); }
    const std::optional<Color>& backgroundHoverColor() const { return hoverColor(); }
    void setBackgroundHoverColor(std::optional<Color> c) { setHoverColor(c); }
    const std::optional<Color>& foregroundColor() const { return foregroundColor_; }
    void setForegroundColor(std::optional<Color> c) { foregroundColor_ = c, setNeedsDisplay(true); }
    const std::shared_ptr<CustomDrawButtonDelegate>& customDrawer() const { return customDrawer_; }
    void setCustomDrawer(std::shared_ptr<CustomDrawButtonDelegate> drawer) {
        customDrawer_ = std::move(drawer);
        setNeedsDisplay(true);
    }
    bool useHand() const { return useHand_; }
    void setUseHand(bool use) { useHand_ = use; }
    std::optional<platform::ui::Cursor> cursorAtPoint(Point point) const override;

  protected:
    void drawRect(platform::ui::DrawingContext& context, Rect dirtyRect) override;

  private:
    std::optional<Color> foregroundColor_;
    std::shared_ptr<CustomDrawButtonDelegate> customDrawer_;
    bool useHand_ = false;
};

// A text button that reads as a link: the pointing hand over it always.
class HyperlinkButton : public PZVornMenuButton {
  public:
    using PZVornMenuButton::PZVornMenuButton;
    std::optional<platform::ui::Cursor> cursorAtPoint(Point point) const override;
};

// A round dot of one colour and diameter, centred in the view.
class CircleView : public platform::ui::View {
  public:
    using View::View;
    void setCircleColor(platform::Color color, double diameter) {
        circleColor_ = color;
        diameter_ = diameter;
        setNeedsDisplay(true);
    }
    const platform::Color& circleColor() const { return circleColor_; }
    double diameter() const { return diameter_; }

  protected:
    void drawRect(platform::ui::DrawingContext& context, platform::Rect dirtyRect) override;

  private:
    platform::Color circleColor_;
    double diameter_ = 0;
};

// A spinning three-quarter ring, one step every 0.1 s of the platform clock.
class ProgressView : public platform::ui::View {
  public:
    using View::View;
    ~ProgressView() override;
    // One turn in fifteen steps.
    void start() { startWith(15); }
    void startWith(float ticksPerTurn);
    void stop();
    void progressClock();
    float progress() const { return progress_; }
    bool isSpinning() const { return timer_ != 0; }

  protected:
    void drawRect(platform::ui::DrawingContext& context, platform::Rect dirtyRect) override;

  private:
    float progress_ = 0;
    float fullTime_ = 15;
    platform::RunLoop::TimerId timer_ = 0;
};

class USBDriveView;

// Told when the pointer enters or leaves a drive tile and when the tile is clicked.
class USBDriveViewDelegate {
  public:
    virtual ~USBDriveViewDelegate() = default;
    virtual void itemHighlighted(USBDriveView& view) = 0;
    virtual void mouseUp(USBDriveView& view) = 0;
};

// A drive tile: a panel that follows the pointer in and out and takes clicks on all of itself.
class USBDriveView : public BaseView {
  public:
    explicit USBDriveView(platform::Rect frame);
    // Its pictures and texts are placed from the top.
    bool isFlipped() const override { return true; }
    void setSelected(bool selected);
    bool isHighlighted() const { return isHighlighted_; }
    void setDelegate(std::weak_ptr<USBDriveViewDelegate> delegate) { delegate_ = std::move(delegate); }
    bool acceptsFirstResponder() const override { return true; }
    bool acceptsFirstMouse() const { return true; }
    platform::ui::View* hitTest(platform::Point point) override;
    void mouseEntered(const platform::ui::Event& event) override;
    void mouseExited(const platform::ui::Event& event) override;
    void mouseDown(const platform::ui::Event& event) override;
    void mouseUp(const platform::ui::Event& event) override;

  protected:
    void viewDidMoveToWindow() override;

  private:
    std::weak_ptr<USBDriveViewDelegate> delegate_;
    bool isHighlighted_ = false;
};
