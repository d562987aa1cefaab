#include "installer/InstallerRefusalWindow.h"

#include "UI/PZVornMenuButton.h"
#include "Utils/TamberAdditions.h"
#include "platform/ui/DrawingContext.h"
#include "platform/ui/Screen.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace ui = platform::ui;
using platform::Font;
using platform::Rect;

namespace {


class RefusalContent : public ui::View {
  public:
    RefusalContent(const std::string& title, const std::string& label)
        : View(Rect{{0, 0}, InstallerRefusalWindow::kWidth, InstallerRefusalWindow::kHeight}),
          title_(title),
          label_(label) {}
    bool isFlipped() const override { return true; }

  protected:
    void drawRect(ui::DrawingContext& c, Rect) override {
        const Rect b = bounds();
        c.drawTextInRect(attributedString(title_, brownProBoldOrSans(18), vornDarkGreyThreeColor(), platform::TextAlignment::Center,
                                          24, 2),
                         Rect{{24, 28}, b.width - 48, 52});
        c.drawTextInRect(attributedString(label_, brownProRegularOrSans(14), vornDarkGreyThreeColor(),
                                          platform::TextAlignment::Center, 20, 2),
                         Rect{{24, 92}, b.width - 48, 48});
    }

  private:
    std::string title_;
    std::string label_;
};

}  // namespace

InstallerRefusalWindow::InstallerRefusalWindow()
    : window_(std::make_unique<ui::Window>(Rect{{0, 0}, kWidth, kHeight}, ui::Window::kTitledStyle,
                                           ui::Window::kBufferedBacking, false)) {
    window_->setLevel(ui::Window::kModalPanelLevel);
    window_->setBackgroundColor(vornSilverColor());
    window_->setSnapshotName("InstallerRefusalWindow");
}

InstallerRefusalWindow::~InstallerRefusalWindow() = default;

void InstallerRefusalWindow::runModal(Kind, const std::string& title, const std::string& label,
                                      std::function<void()> onDismiss) {
    title_ = title;
    label_ = label;
    auto content = std::make_shared<RefusalContent>(title, label);
    button_ = std::make_shared<PZVornMenuButton>(Rect{{0, 0}, 150, 50});
    button_->setType(0);
    button_->setColor(vornNeonYellowColor());
    button_->setLabel("QUIT", Rect{{0, 16}, 150, 20});
    button_->labelField()->setAlignment(platform::TextAlignment::Center);
    button_->setFont(brownProBoldOrSans(14));
    button_->setTextColor(vornDarkGreyThreeColor());
    button_->setActiveRect(Rect{{0, 0}, 150, 50});
    button_->setAction([this, onDismiss = std::move(onDismiss)](ui::Control&) {
        window_->orderOut();
        if (onDismiss) onDismiss();
    });
    // The button lays itself out by constraints inside a holder placed by its frame.
    auto holder = std::make_shared<ui::View>(Rect{{(kWidth - 150) / 2, kHeight - 70}, 150, 50});
    holder->addSubview(button_);
    button_->setupConstraints();
    content->addSubview(holder);
    window_->setContentView(content);
    const auto screens = ui::screens();
    const Rect screen = screens.empty() ? Rect{{0, 0}, 1920, 1080} : screens.front().frame;
    window_->setFrameOrigin({screen.origin.x + (screen.width - kWidth) / 2, screen.origin.y + (screen.height - kHeight) / 2});
    window_->makeKeyAndOrderFront();
}
