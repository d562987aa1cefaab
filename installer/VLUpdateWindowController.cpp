#include "installer/VLUpdateWindowController.h"

#include "UI/PZVornMenuButton.h"
#include "Utils/TamberAdditions.h"
#include "installer/VLInstallTasks.h"
#include "platform/core/Application.h"
#include "platform/core/Bundle.h"
#include "platform/core/Dispatch.h"
#include "platform/ui/Animation.h"
#include "platform/ui/DrawingContext.h"
#include "platform/ui/Screen.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace ui = platform::ui;
using platform::Font;
using platform::Point;
using platform::Rect;

namespace {


class UpdateFace : public ui::View {
  public:
    UpdateFace(const VLUpdateWindowController& w)
        : View(Rect{{0, 0}, VLUpdateWindowController::kWidth, VLUpdateWindowController::kHeight}), w_(w) {}
    bool isFlipped() const override { return true; }

  protected:
    void drawRect(ui::DrawingContext& c, Rect) override {
        const Rect b = bounds();
        const auto ink = vornDarkGreyThreeColor();
        c.drawTextInRect(attributedString(w_.titleString(), brownProBoldOrSans(18), ink, platform::TextAlignment::Center, 24, 0),
                         Rect{{0, 16}, b.width, 26});
        if (!w_.hideUpdatingText())
            c.drawTextInRect(attributedString(w_.descriptionString(), brownProRegularOrSans(14), ink,
                                              platform::TextAlignment::Center, 20, 0),
                             Rect{{0, 44}, b.width, 22});
        // The circle grows with the percent; once done it narrows to the check mark's disc.
        const Point centre{b.width / 2, 150};
        const double diameter = w_.checkmarkShown() || w_.percentageDone() > 100
                                    ? w_.circleWidth()
                                    : w_.circleWidth() * static_cast<double>(w_.percentageDone()) / 100.0;
        c.fillOval(Rect{{centre.x - diameter / 2, centre.y - diameter / 2}, diameter, diameter}, vornNeonYellowColor());
        if (w_.checkmarkShown())
            c.fillPath({{centre.x - 14, centre.y}, {centre.x - 5, centre.y + 9}, {centre.x + 14, centre.y - 10},
                        {centre.x + 10, centre.y - 14}, {centre.x - 5, centre.y + 1}, {centre.x - 10, centre.y - 4}},
                       ink);
        else if (!w_.hideUpdatingText())
            c.drawTextInRect(attributedString(std::to_string(w_.percentageDone()) + "%", brownProBoldOrSans(24), ink,
                                              platform::TextAlignment::Center, 28, 0),
                             Rect{{centre.x - 50, centre.y - 15}, 100, 32});
    }

  private:
    const VLUpdateWindowController& w_;
};

}  // namespace

VLUpdateWindowController::VLUpdateWindowController(VLInstallTasks& installTasks) : installTasks_(installTasks) {}

VLUpdateWindowController::~VLUpdateWindowController() {
    if (timer_) timer_->invalidate();
}

ui::Window& VLUpdateWindowController::window() {
    if (!window_) windowDidLoad();
    return *window_;
}

void VLUpdateWindowController::place() {
    const auto screens = ui::screens();
    const Rect screen = screens.empty() ? Rect{{0, 0}, 1920, 1080} : screens.front().frame;
    window_->setFrameTopLeftPoint({screen.width - 310, screen.height - 31});
}

void VLUpdateWindowController::windowDidLoad() {
    window_ = std::make_unique<ui::Window>(Rect{{0, 0}, kWidth, kHeight}, ui::Window::kBorderlessStyle,
                                           ui::Window::kBufferedBacking, false);
    window_->setSnapshotName("VLUpdateWindow");
    window_->setBackgroundColor(vornSilverColor());
    auto face = std::make_shared<UpdateFace>(*this);
    closeButton_ = std::make_shared<PZVornMenuButton>(Rect{{0, 0}, kWidth, 44});
    closeButton_->setType(0);
    closeButton_->setColor(vornNeonYellowColor());
    closeButton_->setFont(brownProBoldOrSans(14));
    closeButton_->setLabel(localizedText("CLOSE"), Rect{{0, 12}, kWidth, 20});
    closeButton_->labelField()->setAlignment(platform::TextAlignment::Center);
    closeButton_->setTextColor(vornDarkGreyThreeColor());
    closeButton_->setActiveRect(closeButton_->bounds());
    closeButton_->setAction([this](ui::Control&) { updateCompleted(); });
    auto holder = std::make_shared<ui::View>(Rect{{0, kHeight - 44}, kWidth, 44});
    holder->addSubview(closeButton_);
    closeButton_->setupConstraints();
    holder->setHidden(true);
    face->addSubview(holder);
    window_->setContentView(face);
    place();
    percentageDone_ = 0;
    hideUpdatingText_ = false;
    doneConstraint_ = 240;
    hideUpdateCloseButton_ = true;
    titleString_ = localizedText("UPDATING");
    descriptionString_ = localizedText("This may take a few seconds");
    platform::DispatchQueue::main().asyncAfter(std::chrono::milliseconds(100), [this] {
        installTasks_.runUnInstaller();
        installTasks_.copyInstallDirectory(true, true);
        timer_ = platform::Timer::scheduled(std::chrono::milliseconds(100), true, [this](platform::Timer&) { tick(); });
    });
}

void VLUpdateWindowController::showWindow() {
    window();
    place();
    window_->orderFront();
}

void VLUpdateWindowController::tick() {
    // The circle follows the update's steps and completes only once the update has ended.
    const bool ended = installTasks_.copyEnded();
    if (percentageDone_ <= 99) {
        percentageDone_ =
            std::min<std::uint64_t>(percentageDone_ + 2, std::max(percentageDone_, installTasks_.progressCeiling()));
        redraw();
        return;
    }
    if (!ended) return;
    timer_->invalidate();
    timer_.reset();
    titleString_ = localizedText("UPDATED");
    hideUpdatingText_ = true;
    ui::AnimationContext::runAnimationGroup(
        [this](ui::AnimationContext& context) {
            context.setDuration(0.3);
            circleWidth_ = 50;
        },
        [this] { fadeInDone(); });
    redraw();
}

void VLUpdateWindowController::fadeInDone() {
    installTasks_.waitForCopy();
    installTasks_.finishInstall();
    ui::AnimationContext::runAnimationGroup(
        [this](ui::AnimationContext& context) {
            context.setDuration(0.3);
            // The close button stays hidden: the window shows its check mark only.
            hideUpdateCloseButton_ = true;
            doneConstraint_ = 190;
            checkmarkShown_ = true;
        },
        nullptr);
    redraw();
}

void VLUpdateWindowController::updateCompleted() {
    window().orderOut();
    // The update's worker has started the application already.
    okToTerminate_ = true;
    if (terminate_)
        terminate_();
    else
        platform::Application::shared().terminate();
}

void VLUpdateWindowController::redraw() {
    if (window_ && window_->contentView()) window_->contentView()->setNeedsDisplay(true);
}
