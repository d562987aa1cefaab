#include "UI/PZVornMenuButton.h"

#include <map>

#include "Utils/TamberAdditions.h"
#include "platform/core/Bundle.h"
#include "platform/core/Dispatch.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/Window.h"

using platform::Color;
using platform::Point;
using platform::Rect;
using platform::ui::Event;
using platform::ui::Image;
using platform::ui::ImageView;
using platform::ui::TextField;

namespace {
constexpr Color kClear = Color{Color::Space::DeviceRGB, {0, 0, 0, 0}};
}

PZVornMenuButton::PZVornMenuButton(Rect frame) : Control(frame) {
    setActiveRect({{0, 0}, frame.width, frame.height});
    setEnabled(true);
}

PZVornMenuButton::~PZVornMenuButton() {
    if (trackingArea_) removeTrackingArea(trackingArea_);
}

void PZVornMenuButton::awakeFromNib() {
    setTranslatesAutoresizingMaskIntoConstraints(false);
    Rect r = activeRect_;
    if (r.width == 0 || r.height == 0) r = bounds();
    setActiveRect(r);
    setEnabled(true);
}

void PZVornMenuButton::setActiveRect(Rect rect) {
    if (trackingArea_) removeTrackingArea(trackingArea_);
    activeRect_ = rect;
    using namespace platform::ui::TrackingOption;
    trackingArea_ = addTrackingArea(rect, MouseEnteredAndExited | MouseMoved | ActiveAlways);
}

void PZVornMenuButton::setType(std::int32_t type) {
    type_ = type;
    auto images = [this](const char* normal, const char* alt, const char* sel) {
        setImageNamed(normal);
        if (alt) setAltImageNamed(alt);
        if (sel) setSelImageNamed(sel);
    };
    auto rowColours = [this] {
        color_ = vornDarkGreyColor();
        hoverColor_ = vornHoverColor();
        altColor_ = vornBackgroundColor();
    };
    switch (type) {
    case 1:
    case 2:
        images("radio-off", "radio-on", "radio-selection");
        rowColours();
        break;
    case 3:
        images("next-white", nullptr, nullptr);
        rowColours();
        break;
    case 4:
        images("next-white", nullptr, nullptr);
        color_ = hoverColor_ = altColor_ = kClear;
        break;
    case 5:
    case 9:
        rowColours();
        setTextColor(Color::grey(1, 1));
        if (type == 9 && labelField_) labelField_->setLineBreakMode(platform::LineBreakMode::WordWrapping);
        break;
    case 7:
    case 8:
        images("radio-off", "radio-on", nullptr);
        rowColours();
        break;
    default:
        break;
    }
    setNeedsDisplay(true);
}

void PZVornMenuButton::setState(bool selected) {
    Control::setState(selected ? platform::ui::kOnState : platform::ui::kOffState);
    if (selected && altImage_)
        show(altImage_);
    else if (btnImage_)
        show(btnImage_);
    display();
}

void PZVornMenuButton::setIsNew(std::int32_t mark) {
    isNew_ = mark;
    std::weak_ptr<bool> alive = alive_;
    platform::DispatchQueue::main().async([this, alive] {
        if (alive.lock()) setNeedsDisplay(true);
    });
}

void PZVornMenuButton::setTextColor(std::optional<Color> c) {
    textColor_ = c;
    if (labelField_) labelField_->setTextColor(c);
    if (settingField_) settingField_->setTextColor(c);
}

Rect PZVornMenuButton::labelFrame() const {
    const double W = frame().width, H = frame().height;
    if (type_ == 2) return {{20, (H - 20) * 0.5 - 6}, W - 50, 24};
    if (type_ == 3) return {{20, 14}, W - 60, 20};
    return {{20, 14}, W - 50, 20};
}

Rect PZVornMenuButton::imageFrame(const Image& image) const {
    const double W = frame().width, H = frame().height, iw = image.width, ih = image.height;
    switch (type_) {
    case 3: return {{W - iw - 27, 39}, iw, ih};
    case 6: return {{W - iw, (H - ih) / 2}, iw, ih};
    case 7: return {{(W - iw) / 2, (H - ih) / 2}, iw, ih};
    case 8: return {{20, (H - ih) / 2}, iw, ih};
    default: return {{W - iw - 20, (H - ih) / 2}, iw, ih};
    }
}

std::shared_ptr<TextField> PZVornMenuButton::makeLine(Rect rect, bool wraps) const {
    auto field = TextField::label(rect, "");
    field->setTranslatesAutoresizingMaskIntoConstraints(false);
    field->setPreferredMaxLayoutWidth(rect.width);
    field->setEditable(false);
    field->setSelectable(false);
    field->setDrawsBackground(false);
    field->setBezeled(false);
    field->setBordered(false);
    field->setLineBreakMode(wraps ? platform::LineBreakMode::WordWrapping : platform::LineBreakMode::TruncatingTail);
    if (textColor_) field->setTextColor(textColor_);
    return field;
}

std::string PZVornMenuButton::label() const { return labelField_ ? labelField_->stringValue() : std::string(); }

void PZVornMenuButton::setLabel(const std::string& text) {
    if (!labelField_) {
        setLabel(text, labelFrame());
        return;
    }
    labelField_->setStringValue(text);
}

void PZVornMenuButton::setLabel(const std::string& text, Rect rect) {
    if (labelField_) labelField_->removeFromSuperview();
    labelField_ = makeLine(rect, type_ == 9);
    if (font_) labelField_->setFont(font_);
    addSubview(labelField_);
    labelField_->setStringValue(text);
}

std::string PZVornMenuButton::setting() const { return settingField_ ? settingField_->stringValue() : std::string(); }

void PZVornMenuButton::setSetting(const std::string& text) {
    if (type_ == 2) return;
    if (!settingField_) {
        setSetting(text, {{20, 33}, frame().width - 60, 20});
        return;
    }
    settingField_->setStringValue(text);
}

void PZVornMenuButton::setSetting(const std::string& text, Rect rect) {
    if (type_ == 2) return;
    if (settingField_) settingField_->removeFromSuperview();
    settingField_ = makeLine(rect, false);
    addSubview(settingField_);
    settingField_->setStringValue(text);
}

void PZVornMenuButton::setFont(std::optional<platform::Font> font) {
    font_ = font;
    if (labelField_) labelField_->setFont(font);
}

void PZVornMenuButton::show(const std::optional<Image>& image) {
    if (imageView_) imageView_->setImage(image);
}

const std::optional<Image>& PZVornMenuButton::shownImage() const {
    static const std::optional<Image> none;
    return imageView_ ? imageView_->image() : none;
}

void PZVornMenuButton::setImage(std::optional<Image> image) {
    if (!imageView_) {
        setImage(std::move(image), image ? imageFrame(*image) : Rect{});
        return;
    }
    btnImage_ = std::move(image);
    show(btnImage_);
}

void PZVornMenuButton::setImage(std::optional<Image> image, Rect rect) {
    if (imageView_) imageView_->removeFromSuperview();
    imageView_ = std::make_shared<ImageView>(rect);
    imageView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    btnImage_ = std::move(image);
    show(btnImage_);
    addSubview(imageView_);
}

void PZVornMenuButton::setImageNamed(const std::string& name) {
    if (auto image = platform::ui::imageNamed(name)) setImage(std::move(image));
}
void PZVornMenuButton::setAltImageNamed(const std::string& name) {
    if (auto image = platform::ui::imageNamed(name)) altImage_ = std::move(image);
}
void PZVornMenuButton::setSelImageNamed(const std::string& name) {
    if (auto image = platform::ui::imageNamed(name)) selImage_ = std::move(image);
}
void PZVornMenuButton::setImageToolTip(const std::string& tip) {
    if (imageView_) imageView_->setToolTip(tip);
}
void PZVornMenuButton::removeImageToolTip() {
    if (imageView_) imageView_->setToolTip({});
}

namespace {
// Where the pointer is now, in the window's coordinates (the last mouse event's place: what the
// window system reported last).
Point pointerInWindow(const platform::ui::Window& w) { return w.convertPointFromScreen(platform::ui::lastMouseLocation()); }
}  // namespace

platform::Point PZVornMenuButton::mouseLocationInView() const {
    const auto* w = window();
    if (!w) return {-1, -1};
    return convertPointFromWindow(pointerInWindow(*w));
}

bool PZVornMenuButton::mouseInCircle(Point windowPoint) const {
    const Point p = convertPointFromWindow(windowPoint);
    const double r = activeRect_.width / 2;
    return (p.x - r) * (p.x - r) + (p.y - r) * (p.y - r) <= r * r;
}

bool PZVornMenuButton::isPointInActiveArea(Point viewPoint) const {
    return inControl_ && platform::ui::pointInRect(viewPoint, activeRect_);
}

void PZVornMenuButton::setEnabled(bool enabled) {
    Control::setEnabled(enabled);
    bool inside = false;
    if (enabled) {
        const auto* w = window();
        const Point windowPoint = w ? pointerInWindow(*w) : Point{-1e9, -1e9};
        const Point p = w ? convertPointFromWindow(windowPoint) : windowPoint;
        if (activeUsesCircle_) {
            inside = w && mouseInCircle(windowPoint);
            if (inside) show(altImage_);
        } else if (useAltImageInRect_) {
            inside = altImage_ && platform::ui::pointInRect(p, activeRect_);
            if (inside) show(altImage_);
        } else {
            inside = platform::ui::pointInRect(p, activeRect_);
        }
        setAlphaValue(1.0);
    } else {
        setAlphaValue(0.5);
    }
    setInControl(inside);
}

void PZVornMenuButton::setInControl(bool inside) {
    if (inside == inControl_) return;
    inControl_ = inside;
    if (inside)
        internalActiveAreaHoveringIn();
    else
        internalActiveAreaHoveringOut();
}

void PZVornMenuButton::internalActiveAreaHoveringIn() { setInActiveArea(isPointInActiveArea(mouseLocationInView())); }
void PZVornMenuButton::internalActiveAreaHoveringOut() { setInActiveArea(isPointInActiveArea(mouseLocationInView())); }
void PZVornMenuButton::internalActiveAreaMouseMoved(const Event& event) {
    setInActiveArea(isPointInActiveArea(viewPoint(event)));
}

void PZVornMenuButton::setInActiveArea(bool inside) {
    if (inside == inActiveArea_) return;
    inActiveArea_ = inside;
    if (auto d = hoverDelegate_.lock()) {
        if (inside)
            d->hoveringIn(*this);
        else
            d->hoveringOut(*this);
    }
}

void PZVornMenuButton::mouseEntered(const Event& event) {
    if (isEnabled()) {
        if (activeUsesCircle_) {
            if (mouseInCircle(event.locationInWindow) && altImage_) {
                show(altImage_);
                setInControl(true);
            }
        } else if (useAltImageInRect_) {
            if (altImage_) {
                show(altImage_);
                setInControl(true);
            }
        } else {
            setInControl(true);
        }
    }
    display();
}

void PZVornMenuButton::mouseExited(const Event&) {
    if (isEnabled()) {
        if (activeUsesCircle_ || useAltImageInRect_) show(btnImage_);
        setInControl(false);
    }
    display();
}

void PZVornMenuButton::mouseMoved(const Event& event) {
    if (isEnabled() && activeUsesCircle_) {
        if (mouseInCircle(event.locationInWindow)) {
            show(altImage_);
        } else {
            show(btnImage_);
            setInControl(false);
        }
        display();
    }
    internalActiveAreaMouseMoved(event);
    Control::mouseMoved(event);
}

void PZVornMenuButton::mouseDown(const Event& event) {
    if (!isEnabled()) return;
    if (selImage_ && platform::ui::pointInRect(viewPoint(event), activeRect_)) show(selImage_);
}

void PZVornMenuButton::mouseUp(const Event& event) {
    if (isEnabled() && activeUsesCircle_) {
        show(btnImage_);
        if (mouseInCircle(event.locationInWindow)) setInControl(true);
    }
    if (isEnabled() && inControl_) {
        setIntegerValue(0);
        sendAction();
    }
}

platform::AttributedString PZVornMenuButton::getAttributedNewString() {
    platform::AttributedString s;
    s.string = platform::Bundle::main().localizedString("NEW");
    platform::TextAttributes a;
    a.font = brownProBold(9).value_or(platform::ui::boldSystemFontOfSize(9));
    a.color = vornEletriccoColor();
    platform::ParagraphStyle p;
    p.alignment = platform::TextAlignment::Center;
    p.lineSpacing = 0.3;
    a.paragraphStyle = p;
    s.runs.push_back({0, s.string.size(), a});
    return s;
}

void PZVornMenuButton::drawRect(platform::ui::DrawingContext& context, Rect dirtyRect) {
    Control::drawRect(context, dirtyRect);
    const Rect b = bounds();
    if (color_) {
        Color fill = *color_;
        if (altColor_ && state())
            fill = *altColor_;
        else if (hoverColor_ && inControl_)
            fill = *hoverColor_;
        context.fillRect(b, fill);
        context.strokeRect(b, fill, 1);
    }
    if (activeRectOutlineColor_) context.strokeRect(activeRect_, *activeRectOutlineColor_, 1);
    // Flipped: y 0 is the top edge.
    if (topLineColor_) context.strokeRect({{b.origin.x, 0}, b.width, 1}, *topLineColor_, 1);
    if (separatorColor_) context.strokeRect(vertSeparator_, *separatorColor_, 1);
    if (isNew_ == 2) {
        const Rect dot{{b.width - 21, 13}, 8, 8};
        context.strokeOval(dot, vornEletriccoColor(), 1);
        context.fillOval(dot, vornEletriccoColor());
    } else if (isNew_ == 1) {
        const auto text = getAttributedNewString();
        const double w = platform::ui::measureText(text).size.width;
        context.drawTextInRect(text, {{b.width - w - 10, b.origin.y + 15}, w + 1, 14});
    }
}

void PZVornMenuButton::setupConstraints() {
    using platform::ui::LayoutConstraint;
    if (isNew_ == 1) {
        const double w = platform::ui::measureText(getAttributedNewString()).size.width;
        Rect f = frame();
        f.width += w;
        setFrame(f);
    }
    setTranslatesAutoresizingMaskIntoConstraints(false);
    const double W = frame().width, H = frame().height;
    std::map<std::string, platform::ui::View*> views;
    std::vector<std::string> lines;
    auto place = [&](const char* name, platform::ui::View* v, bool minimumWidth) {
        if (!v) return;
        views[name] = v;
        const Rect f = v->frame();
        // Rows keep the places their owner gave the lines and the image; a wider row keeps them.
        const std::string width = minimumWidth ? "(>=" + std::to_string(int(f.width)) + ")"
                                               : "(" + std::to_string(int(f.width)) + ")";
        lines.push_back("H:|-(" + std::to_string(int(f.origin.x)) + ")-[" + name + width + "]");
        lines.push_back("V:|-(" + std::to_string(int(f.origin.y)) + ")-[" + name + "(" +
                        std::to_string(int(f.height)) + ")]");
    };
    place("mLabelField", labelField_.get(), true);
    place("mSettingField", settingField_.get(), true);
    place("mImageView", imageView_.get(), false);
    std::vector<std::shared_ptr<LayoutConstraint>> all;
    for (const auto& line : lines) {
        std::string error;
        auto made = LayoutConstraint::constraintsWithVisualFormat(line, views, &error);
        all.insert(all.end(), made.begin(), made.end());
    }
    all.push_back(heightAnchor().constraintEqualToConstant(H));
    auto minWidth = widthAnchor().constraintGreaterThanOrEqualToConstant(W);
    minWidth->setPriority(platform::ui::LayoutPriority::DefaultHigh);
    all.push_back(minWidth);
    addConstraints(all);
}
