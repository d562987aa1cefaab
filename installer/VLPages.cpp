#include "installer/VLPages.h"

#include <algorithm>

#include "UI/PZTextLinkView.h"
#include "UI/PZVornMenuButton.h"
#include "Utils/TamberAdditions.h"
#include "installer/VLWindowController.h"
#include "platform/core/Bundle.h"
#include "platform/core/Log.h"
#include "platform/ui/DrawingContext.h"

namespace ui = platform::ui;
using platform::Color;
using platform::Font;
using platform::Rect;

namespace {

constexpr double kPageWidth = VLWindowController::kWidth - VLWindowController::kBackWidth;
constexpr double kPageHeight = VLWindowController::kHeight;
constexpr double kMargin = 48;

Color white() { return Color::rgba(1, 1, 1, 1); }

// Texts come from the main installer's strings table with the English text as the key.

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A flipped view that draws what it is given.
class DrawnView : public ui::View {
  public:
    DrawnView(Rect frame, std::function<void(ui::DrawingContext&, Rect)> draw) : View(frame), draw_(std::move(draw)) {}
    bool isFlipped() const override { return true; }

  protected:
    void drawRect(ui::DrawingContext& c, Rect) override {
        if (draw_) draw_(c, bounds());
    }

  private:
    std::function<void(ui::DrawingContext&, Rect)> draw_;
};

}  // namespace

std::shared_ptr<PZVornMenuButton> pageButton(ui::View& page, Rect frame, const std::string& label,
                                             Color fill, Color text, std::function<void()> action,
                                             std::shared_ptr<PZVornMenuButton> button) {
    if (!button) button = std::make_shared<PZVornMenuButton>(Rect{{0, 0}, frame.width, frame.height});
    button->setType(0);
    button->setColor(fill);
    button->setFont(brownProBoldOrSans(14));
    button->setLabel(label, Rect{{0, (frame.height - 20) / 2}, frame.width, 20});
    button->labelField()->setAlignment(platform::TextAlignment::Center);
    button->setTextColor(text);
    button->setActiveRect(Rect{{0, 0}, 150, 50});
    button->setActiveRect(button->bounds());
    button->setAction([action = std::move(action)](ui::Control&) {
        if (action) action();
    });
    // The button lays itself out by constraints inside a holder placed by its frame.
    auto holder = std::make_shared<ui::View>(frame);
    holder->addSubview(button);
    button->setupConstraints();
    page.addSubview(holder);
    return button;
}

void VLView::drawRect(ui::DrawingContext& context, Rect) {
    if (!color_) return;
    const Rect b = bounds();
    const double diameter = static_cast<double>(percent_) * std::max(b.width, b.height) / 100.0;
    context.fillOval(Rect{{(b.width - diameter) / 2, (b.height - diameter) / 2}, diameter, diameter}, *color_);
}

void VLTextPage::build(const std::string& title, const std::string& text, platform::ParagraphStyle textStyle,
                       const std::string& url,
                       const std::string& leftLabel, const std::string& rightLabel, Actions actions) {
    title_ = title;
    url_ = url;
    view_ = std::make_shared<DrawnView>(Rect{{0, 0}, kPageWidth, kPageHeight}, [title](ui::DrawingContext& c, Rect b) {
        c.drawTextInRect(attributedString(title, brownProBoldOrSans(40), vornDarkGreyThreeColor(), platform::TextAlignment::Left,
                                          46, 0),
                         Rect{{kMargin, 70}, b.width - 2 * kMargin, 100});
    });
    text_ = std::make_shared<PZTextView>(Rect{{kMargin, 200}, kPageWidth - 2 * kMargin, 110});
    auto shown = htmlAttributedStringFromString(text, '|', brownProRegularOrSans(16), brownProBoldOrSans(16), url, textStyle);
    // Links read like the text around them, only bold.
    for (auto& run : shown.runs)
        if (run.attributes.link) {
            run.attributes.font = brownProBoldOrSans(16);
            run.attributes.color = Color::rgba(0, 0, 0, 1);
            run.attributes.underlineStyle = 0;
        }
    text_->setText(std::move(shown));
    text_->setEditable(false);
    text_->setBackgroundColor(std::nullopt);
    text_->setLinkClickHandler([linkClicked = actions.linkClicked](const std::string&, std::size_t) {
        if (linkClicked) linkClicked();
        return false;  // the link opens the ordinary way
    });
    view_->addSubview(text_);
    const double width = std::max(150.0, kPageWidth / 2 - kMargin - 10);
    left_ = pageButton(*view_, Rect{{kMargin, 400}, width, 50}, leftLabel, vornDarkGreyThreeColor(), white(),
                       std::move(actions.left));
    right_ = pageButton(*view_, Rect{{kPageWidth - kMargin - width, 400}, width, 50}, rightLabel, vornNeonYellowColor(),
                        vornDarkGreyThreeColor(), std::move(actions.right));
}

VLWelcomeViewController::VLWelcomeViewController(std::string country, Actions actions) : country_(std::move(country)) {
    std::string title = localizedText("WELCOME TO\nVELMORA PRESENTATION");
    if (country_ == "JP") title = replaceAll(title, "VELMORA", "TARNELLE");
    platform::logf(platform::LogLevel::Warning, "-[VLWelcomeViewController viewDidLoad] title string: %s",
                   title.c_str());
    // The agreement line is centred under the title.
    build(title, localizedText("By clicking install, you agree to the\nterms of the |User Agreement|"),
          platform::ParagraphStyle{platform::TextAlignment::Center, 4, 20}, kAgreementURL,
          localizedText("CANCEL"), localizedText("INSTALL"), std::move(actions));
}

VLAnalyticsViewController::VLAnalyticsViewController(std::string country, Actions actions) : country_(std::move(country)) {
    std::string text = localizedText(
        "Help Velmora improve its products and services by automatically sending diagnostics and usage data. This "
        "can be changed from the advanced settings tab.\nLearn more about Velmora's |privacy policy|");
    const bool regional = country_ == "JP";
    if (regional) text = replaceAll(text, "Velmora", "Tarnelle");
    build(localizedText("HELP US IMPROVE OUR\nPRODUCTS"), text, platform::ParagraphStyle{platform::TextAlignment::Left, 4, 22},
          regional ? kRegionalPrivacyURL : kPrivacyURL,
          localizedText("NO THANKS"), localizedText("YES, SHARE ANALYTICS DATA"), std::move(actions));
}

VLInstallerViewController::VLInstallerViewController() {
    view_ = std::make_shared<DrawnView>(Rect{{0, 0}, kPageWidth, kPageHeight}, nullptr);
    circle_ = std::make_shared<VLView>(Rect{{0, 0}, kPageWidth, kPageHeight});
    circle_->setColor(vornNeonYellowColor());
    view_->addSubview(circle_);
    auto texts = std::make_shared<DrawnView>(Rect{{0, 0}, kPageWidth, kPageHeight}, [this](ui::DrawingContext& c, Rect b) {
        const Color ink = vornDarkGreyThreeColor();
        if (!progressTextHidden_) {
            c.drawTextInRect(attributedString(installingText(), brownProBoldOrSans(32), ink, platform::TextAlignment::Center, 38, 0),
                             Rect{{0, 60}, b.width, 44});
            c.drawTextInRect(attributedString(std::to_string(progressNumberValue_), brownProBoldOrSans(80), ink,
                                              platform::TextAlignment::Center, 90, 0),
                             Rect{{0, b.height / 2 - 50}, b.width - 30, 96});
            c.drawTextInRect(attributedString("%", brownProBoldOrSans(20), ink, platform::TextAlignment::Left, 24, 0),
                             Rect{{b.width / 2 + 70, b.height / 2 - 34}, 40, 26});
            c.drawTextInRect(attributedString(localizedText("This may take a few seconds"), brownProRegularOrSans(14), ink,
                                              platform::TextAlignment::Center, 20, 0),
                             Rect{{0, b.height - 70}, b.width, 22});
        }
        if (failed_) {
            c.drawTextInRect(attributedString(localizedText(failureCaption_), brownProBoldOrSans(32), ink,
                                              platform::TextAlignment::Center, 38, 0),
                             Rect{{0, 150}, b.width, 44});
            c.drawTextInRect(attributedString(localizedText(failureMessage_), brownProRegularOrSans(16), ink,
                                              platform::TextAlignment::Center, 22, 0),
                             Rect{{kMargin, 220}, b.width - 2 * kMargin, 50});
        }
        if (!deviceImageHidden_) {
            // The presenter remote: its body and its three buttons.
            const double x = b.width / 2, y = b.height / 2;
            c.fillRect(Rect{{x - 26, y - 110}, 52, 220}, ink);
            c.fillOval(Rect{{x - 16, y - 84}, 32, 32}, vornSilverColor());
            c.fillOval(Rect{{x - 16, y - 36}, 32, 32}, vornSilverColor());
            c.fillOval(Rect{{x - 10, y + 16}, 20, 20}, vornSilverTwoColor());
        }
    });
    view_->addSubview(texts);
}

void VLInstallerViewController::showFailure(const std::string& message, std::function<void()> close,
                                            const std::string& caption) {
    failed_ = true;
    failureCaption_ = caption;
    failureMessage_ = message;
    progressTextHidden_ = true;
    deviceImageHidden_ = true;
    circle_->setHidden(true);
    pageButton(*view_, Rect{{(kPageWidth - 150) / 2, 400}, 150, 50}, localizedText("CLOSE"), vornDarkGreyThreeColor(), white(),
               std::move(close));
    refresh();
}

void VLInstallerViewController::setUpdating(bool updating) {
    updating_ = updating;
    refresh();
}

std::string VLInstallerViewController::installingText() const {
    return localizedText(updating_ ? "UPDATING" : "INSTALLING");
}

bool VLInstallerViewController::updateCircle(std::uint64_t ceiling) {
    const std::uint64_t percent = circle_->percent();
    if (percent <= 99) {
        circle_->setPercent(std::min<std::uint64_t>(percent + 2, std::max(percent, std::min<std::uint64_t>(ceiling, 100))));
        progressNumberValue_ = static_cast<std::int64_t>(circle_->percent());
        refresh();
        return false;
    }
    deviceImageHidden_ = false;
    progressTextHidden_ = true;
    refresh();
    return true;
}

void VLInstallerViewController::refresh() {
    for (const auto& v : view_->subviews()) v->setNeedsDisplay(true);
}
