#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/ui/Controls.h"
#include "platform/ui/TextField.h"

// Text views that size themselves to their text, for the stack-view layouts of the menu pages,
// the settings window and the dialogs.

// A text view (its intrinsic size that of its laid-out text) whose links are drawn with the link
// attributes set on the view, over what the text itself gives its linked parts. The pointer shows
// the pointing hand over links.
class PZTextView : public platform::ui::TextView {
  public:
    using TextView::TextView;
    // Replaces the whole text.
    void setAttributedString(platform::AttributedString text);
    const platform::AttributedString& attributedString() const { return source_; }
    const platform::TextAttributes& linkTextAttributes() const { return linkAttributes_; }
    void setLinkTextAttributes(platform::TextAttributes attributes);

  private:
    void showText();
    platform::AttributedString source_;
    platform::TextAttributes linkAttributes_;
};

// One sentence with one clickable part, marked in the source text between two "|". The part takes
// the link font and colour, shows the pointing hand, and switches to the hover colour while the
// pointer is inside the active rectangle. The owner handles clicks through the link handler
// (answering false lets the link open in the browser).
class PZTextLinkView : public PZTextView {
  public:
    explicit PZTextLinkView(platform::Rect frame);
    ~PZTextLinkView() override;
    void awakeFromNib();

    void setUpWithString(const std::string& text, const platform::Font& font, const platform::Font& linkFont,
                         const std::string& url, platform::TextAlignment alignment, const platform::Color& color,
                         const platform::Color& altColor);
    platform::Rect activeRect() const { return activeRect_; }
    void setActiveRect(platform::Rect rect);
    // The current link attributes with these set (the view is not changed).
    platform::TextAttributes setAttrDictWithFont(const platform::Font& font, const platform::Color& color,
                                                 int underlineStyle) const;
    void setAttrDictWithFont(const platform::Font& font, const platform::Color& color);
    void setAltAttrDictWithFont(const platform::Font& font, const platform::Color& color);
    const std::optional<platform::TextAttributes>& attrDict() const { return attrDict_; }
    const std::optional<platform::TextAttributes>& altAttrDict() const { return altAttrDict_; }
    std::optional<platform::Font> normalFont, linkFontFont;

    void mouseEntered(const platform::ui::Event& event) override;
    void mouseExited(const platform::ui::Event& event) override;

  private:
    std::optional<platform::TextAttributes> attrDict_, altAttrDict_;
    platform::Rect activeRect_;
    std::uint64_t trackingArea_ = 0;
};

// A text field whose intrinsic height is what its attributed text needs at its width (its own width
// constraint's constant when it has one); 0 without attributed text.
class VelmoraTextField : public platform::ui::TextField {
  public:
    using TextField::TextField;
    platform::Size intrinsicContentSize() const override;
};
