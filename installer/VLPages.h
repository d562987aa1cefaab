#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Color.h"
#include "platform/ui/View.h"

class PZVornMenuButton;
class PZTextView;
namespace platform::ui {
class TextField;
}

// A flat button with its label centred in bold, placed at `frame` in `page` (inside a holder, as
// the button lays itself out by constraints); clicking it runs `action`. A button made by the caller
// (a kind of its own) is set up in place of a new one.
std::shared_ptr<PZVornMenuButton> pageButton(platform::ui::View& page, platform::Rect frame, const std::string& label,
                                             platform::Color fill, platform::Color text, std::function<void()> action,
                                             std::shared_ptr<PZVornMenuButton> button = nullptr);

// A filled circle that grows with its percent, centred in the view.
class VLView : public platform::ui::View {
  public:
    using View::View;
    std::uint64_t percent() const { return percent_; }
    void setPercent(std::uint64_t percent) {
        percent_ = percent;
        setNeedsDisplay(true);
    }
    void setColor(std::optional<platform::Color> color) { color_ = color; }

  protected:
    void drawRect(platform::ui::DrawingContext& context, platform::Rect dirtyRect) override;

  private:
    std::uint64_t percent_ = 0;
    std::optional<platform::Color> color_;
};

// What the text pages share: a title, a text with one link and two buttons.
class VLTextPage {
  public:
    struct Actions {
        std::function<void()> left;
        std::function<void()> right;
        std::function<void()> linkClicked;
    };
    virtual ~VLTextPage() = default;
    const std::shared_ptr<platform::ui::View>& view() const { return view_; }
    PZVornMenuButton& leftButton() { return *left_; }
    PZVornMenuButton& rightButton() { return *right_; }
    PZTextView& textView() { return *text_; }
    const std::string& titleString() const { return title_; }
    const std::string& linkURL() const { return url_; }

  protected:
    void build(const std::string& title, const std::string& text, platform::ParagraphStyle textStyle,
               const std::string& url, const std::string& leftLabel,
               const std::string& rightLabel, Actions actions);

  private:
    std::shared_ptr<platform::ui::View> view_;
    std::shared_ptr<PZVornMenuButton> left_;
    std::shared_ptr<PZVornMenuButton> right_;
    std::shared_ptr<PZTextView> text_;
    std::string title_;
    std::string url_;
};

// The licence page.
class VLWelcomeViewController : public VLTextPage {
  public:
    static constexpr const char* kAgreementURL = "https://www.velmora.com/legal/software-license-agreement.html";
    VLWelcomeViewController(std::string country, Actions actions);

  private:
    std::string country_;
};

// The usage-analytics choice.
class VLAnalyticsViewController : public VLTextPage {
  public:
    static constexpr const char* kPrivacyURL = "https://www.velmora.com/legal/product-privacy-policy.html";
    static constexpr const char* kRegionalPrivacyURL = "https://www.tarnelle.jp/legal/product-privacy-policy.html";
    VLAnalyticsViewController(std::string country, Actions actions);

  private:
    std::string country_;
};

// The progress page: a growing circle with the percent, then the device picture.
class VLInstallerViewController {
  public:
    VLInstallerViewController();
    const std::shared_ptr<platform::ui::View>& view() const { return view_; }
    void setUpdating(bool updating);
    bool updating() const { return updating_; }
    // Grows the circle by 2 up to `ceiling` (100 at most); answers YES once it is complete.
    bool updateCircle(std::uint64_t ceiling = 100);
    std::int64_t progressNumberValue() const { return progressNumberValue_; }
    bool deviceImageHidden() const { return deviceImageHidden_; }
    std::string installingText() const;
    VLView& circle() { return *circle_; }
    // The installation failed, or is in place without all of its parts: the page says so under
    // `caption` with `message` and a button that runs `close`.
    void showFailure(const std::string& message, std::function<void()> close,
                     const std::string& caption = "INSTALLATION FAILED");
    bool failureShown() const { return failed_; }
    const std::string& failureCaption() const { return failureCaption_; }
    const std::string& failureMessage() const { return failureMessage_; }

  private:
    void refresh();
    std::shared_ptr<platform::ui::View> view_;
    std::shared_ptr<VLView> circle_;
    bool updating_ = false;
    bool deviceImageHidden_ = true;
    bool progressTextHidden_ = false;
    std::int64_t progressNumberValue_ = 0;
    bool failed_ = false;
    std::string failureCaption_;
    std::string failureMessage_;
};
