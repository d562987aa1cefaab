#include "PFFocusController.h"

#include <algorithm>

#include "PFPresenterFeatureController.h"
#include "Utils/TamberAdditions.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Screen.h"

using platform::Rect;

namespace {
void setAnimationInProgress(bool inProgress) {
    PFPresenterFeatureController::instance().setAnimationInProgress(inProgress);
}
}  // namespace

PFFocusView::PFFocusView(Rect frame) : View(frame) {
    setAlphaValue(0);
    setWantsLayer(true);
    setLayerContentsRedrawPolicy(platform::ui::LayerRedrawPolicy::OnSetNeedsDisplay);
}

bool PFFocusView::wantsUpdateLayer() {
    setLayerBackgroundColor(platform::Color::rgba(0, 0, 0, 1));
    return true;
}

void PFFocusView::drawRect(platform::ui::DrawingContext& context, Rect) {
    context.fillRect(bounds(), platform::Color::rgba(0, 0, 0, 1));
}

PFFocusWindowController::PFFocusWindowController(std::unique_ptr<PFOverlayWindow> window)
    : WindowController(std::move(window)) {}

std::shared_ptr<PFFocusWindowController> PFFocusWindowController::create(std::unique_ptr<PFOverlayWindow> window,
                                                                         const std::string& title,
                                                                         PFFocusBlock done) {
    std::shared_ptr<PFFocusWindowController> controller(new PFFocusWindowController(std::move(window)));
    controller->focusView_ = std::make_shared<PFFocusView>(controller->window()->frame());
    controller->focusView_->addSubview(controller->setupTitleViewWithText(title));
    controller->window()->setContentView(controller->focusView_);
    controller->fadeIn(std::move(done));
    return controller;
}

std::shared_ptr<platform::ui::TextView> PFFocusWindowController::setupTitleViewWithText(const std::string& text) {
    const Rect frame = window()->frame();
    const float size = float(std::max(frame.width, frame.height) * 24 / 1920);
    const double width = focusView_ ? focusView_->frame().width : frame.width;
    auto view = std::make_shared<platform::ui::TextView>(Rect{{0, (frame.height - size) / 2}, width, size});
    platform::ParagraphStyle centred;
    centred.alignment = platform::TextAlignment::Center;
    platform::AttributedString title;
    title.string = text;
    platform::TextAttributes attributes;
    attributes.font = platform::Font{"BrownPro-Bold", size};
    attributes.color = vornLightGreyColor();
    attributes.paragraphStyle = centred;
    title.runs.push_back({0, text.size(), attributes});
    view->setBackgroundColor(platform::Color::rgba(0, 0, 0, 0));
    view->setText(std::move(title));
    view->setSelectable(false);
    view->setEditable(false);
    view->setFieldEditor(false);
    return view;
}

void PFFocusWindowController::fadeIn(PFFocusBlock block) {
    focusView_->setAlphaValue(0);
    isActive_ = true;
    auto self = shared_from_this();
    platform::ui::AnimationContext::runAnimationGroup(
        [&](platform::ui::AnimationContext& context) {
            context.setDuration(kFadeDuration);
            context.animateAlphaValue(*focusView_, 1);
        },
        [self, block = std::move(block)] {
            if (block) block();
        });
}

void PFFocusWindowController::hide(double duration, PFFocusBlock block) {
    auto self = shared_from_this();
    platform::ui::AnimationContext::runAnimationGroup(
        [&](platform::ui::AnimationContext& context) {
            context.setDuration(duration);
            context.animateAlphaValue(*focusView_, 0);
        },
        [self, block = std::move(block)] {
            if (block) block();
            self->isActive_ = false;
            self->window()->orderOut();
        });
}

void PFFocusWindowController::fadeOut(PFFocusBlock block) {
    focusView_->setAlphaValue(1);
    hide(kFadeDuration, std::move(block));
}

void PFFocusWindowController::interrupt(PFFocusBlock block) { hide(kInterruptDuration, std::move(block)); }

std::shared_ptr<PFFocusController> PFFocusController::create(const std::string& title, std::int64_t screenIndex) {
    std::shared_ptr<PFFocusController> controller(new PFFocusController);
    const auto screens = platform::ui::screens();
    std::vector<std::size_t> covered;
    for (std::size_t i = 0; i < screens.size(); ++i)
        if (screenIndex == -1 || screenIndex == std::int64_t(i)) covered.push_back(i);
    // Nothing to fade in leaves nothing in progress.
    if (covered.empty()) return controller;
    setAnimationInProgress(true);
    for (std::size_t i : covered) {
        auto window = std::make_unique<PFOverlayWindow>();
        window->setFrame(screens[i].frame, false);
        window->setIgnoresMouseEvents(true);
        window->setIsTransparentForInput(true);
        window->setLevel(kPFOverlayWindowLevel);
        window->orderFront();
        window->setLevel(kPFOverlayWindowLevel);
        window->setIsTransparentForInput(true);
        PFFocusBlock done;
        if (i == covered.back()) done = [] { setAnimationInProgress(false); };
        controller->focusWindowControllers_.push_back(
            PFFocusWindowController::create(std::move(window), title, std::move(done)));
    }
    return controller;
}

void PFFocusController::fadeOut(PFFocusBlock block) {
    if (focusWindowControllers_.empty()) {
        if (block) block();
        return;
    }
    setAnimationInProgress(true);
    for (std::size_t i = 0; i < focusWindowControllers_.size(); ++i) {
        PFFocusBlock last;
        if (i + 1 == focusWindowControllers_.size())
            last = [block] {
                if (block) block();
                setAnimationInProgress(false);
            };
        focusWindowControllers_[i]->fadeOut(std::move(last));
    }
}

void PFFocusController::interrupt() {
    if (focusWindowControllers_.empty()) return;
    for (std::size_t i = 0; i < focusWindowControllers_.size(); ++i) {
        PFFocusBlock last;
        if (i + 1 == focusWindowControllers_.size()) last = [] { setAnimationInProgress(false); };
        focusWindowControllers_[i]->interrupt(std::move(last));
    }
}

bool PFFocusController::isActive() const {
    return !focusWindowControllers_.empty() && focusWindowControllers_.front()->isActive();
}
