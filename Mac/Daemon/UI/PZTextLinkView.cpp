#include "UI/PZTextLinkView.h"

#include <cmath>

#include "Utils/TamberAdditions.h"
#include "platform/ui/TextLayout.h"

using platform::AttributedString;
using platform::Rect;
using platform::TextAttributes;

namespace {
const platform::Color kClearColor = platform::Color::rgba(0, 0, 0, 0);
}

PZTextLinkView::PZTextLinkView(Rect frame) : PZTextView(frame) {
    activeRect_ = {{0, 0}, frame.width, frame.height};
}

PZTextLinkView::~PZTextLinkView() {
    if (trackingArea_) removeTrackingArea(trackingArea_);
}

void PZTextLinkView::awakeFromNib() {
    setTranslatesAutoresizingMaskIntoConstraints(false);
    Rect r = activeRect_;
    if (r.width == 0 || r.height == 0) r = bounds();
    setActiveRect(r);
}

void PZTextLinkView::setActiveRect(Rect rect) {
    if (trackingArea_) removeTrackingArea(trackingArea_);
    activeRect_ = rect;
    using namespace platform::ui::TrackingOption;
    trackingArea_ = addTrackingArea(rect, MouseEnteredAndExited | ActiveAlways);
}

void PZTextLinkView::setUpWithString(const std::string& text, const platform::Font& font,
                                     const platform::Font& linkFont, const std::string& url,
                                     platform::TextAlignment alignment, const platform::Color& color,
                                     const platform::Color& altColor) {
    setEditable(false);
    setBackgroundColor(kClearColor);
    setAttributedString(htmlAttributedStringFromString(text, '|', font, linkFont, url, alignment));
    attrDict_ = setAttrDictWithFont(linkFont, color, 0);
    altAttrDict_ = setAttrDictWithFont(linkFont, altColor, 0);
    setLinkTextAttributes(*attrDict_);
}

TextAttributes PZTextLinkView::setAttrDictWithFont(const platform::Font& font, const platform::Color& color,
                                                   int underlineStyle) const {
    TextAttributes a = linkTextAttributes();
    a.font = font;
    a.color = color;
    a.underlineStyle = underlineStyle;
    return a;
}

void PZTextLinkView::setAttrDictWithFont(const platform::Font& font, const platform::Color& color) {
    attrDict_ = setAttrDictWithFont(font, color, 0);
}

void PZTextLinkView::setAltAttrDictWithFont(const platform::Font& font, const platform::Color& color) {
    altAttrDict_ = setAttrDictWithFont(font, color, 0);
}

void PZTextView::setAttributedString(AttributedString text) {
    source_ = std::move(text);
    showText();
}

void PZTextView::setLinkTextAttributes(TextAttributes attributes) {
    linkAttributes_ = std::move(attributes);
    showText();
}

// The link attributes lie over the runs that carry a link, ahead of what the text itself gives them.
void PZTextView::showText() {
    AttributedString shown = source_;
    std::vector<AttributedString::Run> overlay;
    for (const auto& run : source_.runs) {
        if (!run.attributes.link) continue;
        TextAttributes a = linkAttributes_;
        a.link = run.attributes.link;
        overlay.push_back({run.location, run.length, a});
    }
    shown.runs.insert(shown.runs.end(), overlay.begin(), overlay.end());
    setText(std::move(shown));
}

void PZTextLinkView::mouseEntered(const platform::ui::Event&) {
    if (altAttrDict_) setLinkTextAttributes(*altAttrDict_);
    display();
}

void PZTextLinkView::mouseExited(const platform::ui::Event&) {
    if (attrDict_) setLinkTextAttributes(*attrDict_);
    display();
}

platform::Size VelmoraTextField::intrinsicContentSize() const {
    platform::Size size = TextField::intrinsicContentSize();
    for (const auto& c : constraints()) {
        if (c->firstItem() == this && !c->secondItem() &&
            c->firstAttribute() == platform::ui::LayoutAttribute::Width) {
            size.width = std::fabs(c->constant());
            break;
        }
    }
    const auto& text = attributedStringValue();
    size.height = text ? platform::ui::boundingRectWithSize(*text, {size.width, 1e7}).height : 0;
    return size;
}
