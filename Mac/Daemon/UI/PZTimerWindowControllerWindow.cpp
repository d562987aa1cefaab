// The timer window's views and their layout, its visibility and place on the presenter's screen, and
// the animated full-screen mode.
#include <algorithm>
#include <cmath>

#include "Devices/PZDevicePairing.h"
#include "Devices/PZDeviceUIHooks.h"
#include "Settings/PZSettings.h"
#include "UI/PZMenuViews.h"
#include "UI/PZTimerWindow.h"
#include "UI/PZTimerWindowController.h"
#include "UI/PZTimerWindowControllerParts.h"
#include "UI/PZVornMenuButton.h"
#include "Utils/PZAnalyticsReports.h"
#include "Utils/TamberAdditions.h"
#include "platform/core/Dispatch.h"
#include "platform/ui/FrameAnimation.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TextField.h"

using platform::Color;
using platform::Rect;

namespace {

// Views laid out from the top left, as the layout below is written.
class TimerFlippedView : public platform::ui::View {
  public:
    using View::View;
    bool isFlipped() const override { return true; }
};

// The window's texts are only read: a click on them goes on to the window, which drags.
class TimerLabel : public platform::ui::TextField {
  public:
    void mouseDown(const platform::ui::Event& event) override { Responder::mouseDown(event); }
    void mouseDragged(const platform::ui::Event& event) override { Responder::mouseDragged(event); }
    void mouseUp(const platform::ui::Event& event) override { Responder::mouseUp(event); }
};

// The yellow banner, its content laid out from the top left too.
class TimerBannerView : public PZMenuColorView {
  public:
    bool isFlipped() const override { return true; }
};

constexpr double kFullScreenSeconds = 0.25;
constexpr double kFullScreenFrameRate = 30;
constexpr double kBannerTopMargin = 50;
constexpr double kBannerHeight = 100;
constexpr double kButtonSide = 28;

std::shared_ptr<platform::ui::TextField> makeLabel(platform::ui::View& parent, const platform::Font& font,
                                                   platform::TextAlignment alignment) {
    auto field = std::make_shared<TimerLabel>();
    field->setEditable(false);
    field->setSelectable(false);
    field->setBordered(false);
    field->setBezeled(false);
    field->setDrawsBackground(false);
    // One line within the field's width, so that the alignment has a width to align in.
    field->setLineBreakMode(platform::LineBreakMode::TruncatingTail);
    field->setFont(font);
    field->setAlignment(alignment);
    parent.addSubview(field);
    return field;
}

void setFrame(platform::ui::View& view, Rect frame) {
    if (view.frame() != frame) view.setFrame(frame);
}

// The label's text in its font, colour and alignment (the field's own alignment gives way to a
// paragraph style the font brings); set only when it differs, so an unchanged label is not redrawn.
void setStyledText(platform::ui::TextField& field, const std::string& text, const platform::Font& font,
                   const Color& color, platform::TextAlignment alignment) {
    platform::ParagraphStyle paragraph;
    paragraph.alignment = alignment;
    platform::TextAttributes attributes;
    attributes.font = font;
    attributes.color = color;
    attributes.paragraphStyle = paragraph;
    platform::AttributedString styled{text, {{0, text.size(), attributes}}};
    const auto& current = field.attributedStringValue();
    if (current && current->string == styled.string && current->runs == styled.runs) return;
    field.setAttributedStringValue(std::move(styled));
}

Color mixColors(const Color& a, const Color& b, double t) {
    const Color x = rgbSpaceColor(a), y = rgbSpaceColor(b);
    auto at = [&](int i) { return x.components[i] + (y.components[i] - x.components[i]) * t; };
    return Color::rgba(at(0), at(1), at(2), at(3));
}

bool inside(const Rect& inner, const Rect& outer) {
    return inner.origin.x >= outer.origin.x && inner.origin.y >= outer.origin.y && inner.maxX() <= outer.maxX() &&
           inner.maxY() <= outer.maxY();
}

}  // namespace

PZTimerWindow& PZTimerWindowController::timerWindow() { return static_cast<PZTimerWindow&>(*window()); }

void PZTimerWindowController::windowDidLoad() {
    auto& w = timerWindow();
    normalFrame_ = w.frame();
    w.setStyleMask(platform::ui::Window::kBorderlessStyle);
    w.setLevel(kTimerWindowLevel);
    w.setBackgroundColor(Color::rgba(0, 0, 0, 1));
    w.setSnapshotName("PZTimerWindow");
    buildViews();
    notificationLabelFont_ = brandFont(48);
    notificationLabelWidthConstraint_ = normalFrame_.width;
    heightConstraint_ = normalFrame_.height - kTitleHeight;
    useNormalDisplay();
    updateBatteryLevel();
    // Only timers that are on are ready to start.
    if (state_ == kStateOff && timersAndAlertsEnabled_) setState(kStateReady);
    setState(state_);
    bindDisplay();
    // Warnings raised before the window existed play now, oldest first.
    if (warningType_ == kWarningNone) processQueuedTimerAlerts();
}

void PZTimerWindowController::buildViews() {
    auto& w = timerWindow();
    auto content = std::make_shared<TimerFlippedView>(Rect{{0, 0}, w.frame().width, w.frame().height});
    w.setContentView(content);

    backgroundView_ = std::make_shared<TimerFlippedView>();
    content->addSubview(backgroundView_);
    timerView_ = std::make_shared<TimerFlippedView>();
    backgroundView_->addSubview(timerView_);
    highDigitsField_ = makeLabel(*timerView_, bigTimeFont_, platform::TextAlignment::Right);
    colonField_ = makeLabel(*timerView_, bigTimeFont_, platform::TextAlignment::Center);
    lowDigitsField_ = makeLabel(*timerView_, bigTimeFont_, platform::TextAlignment::Left);
    amTextField_ = makeLabel(*timerView_, brandFont(16), platform::TextAlignment::Left);
    pmTextField_ = makeLabel(*timerView_, brandFont(16), platform::TextAlignment::Left);
    std::weak_ptr<bool> alive = alive_;
    // Picture rows whose hover picture shows anywhere over them.
    auto pictureButton = [&](const char* image, const char* hover,
                             void (PZTimerWindowController::*action)()) {
        auto b = std::make_shared<PZVornMenuButton>(platform::Rect{{0, 0}, kButtonSide, kButtonSide});
        b->setType(6);
        b->setImageNamed(image);
        b->setAltImageNamed(hover);
        b->setUseAltImageInRect(true);
        b->setAction([this, alive, action](platform::ui::Control&) {
            if (alive.lock()) (this->*action)();
        });
        b->setupConstraints();
        // The window's layout places the buttons by their frames.
        b->setTranslatesAutoresizingMaskIntoConstraints(true);
        timerView_->addSubview(b);
        return b;
    };
    playPauseButton_ = pictureButton("PauseDefault", "PauseHover", &PZTimerWindowController::onPlayPause);
    resetButtonNew_ = pictureButton("ResetDefault", "ResetHover", &PZTimerWindowController::onResetAction);

    auto banner = std::make_shared<TimerBannerView>();
    banner->setColor(vornNeonYellowColor());
    warningBackView_ = banner;
    warningBackView_->setAlphaValue(0);
    backgroundView_->addSubview(warningBackView_);
    batteryView_ = std::make_shared<PZTimerGlyphView>();
    batteryView_->setImageName("battery-no-battery");
    warningBackView_->addSubview(batteryView_);
    notificationLabel_ = makeLabel(*warningBackView_, notificationLabelFont_, platform::TextAlignment::Center);
    notificationLabel_->setTextColor(Color::rgba(0, 0, 0, 1));
    notificationClockAlertView_ = std::make_shared<TimerFlippedView>();
    warningBackView_->addSubview(notificationClockAlertView_);
    notificationHighDigitsTextField_ = makeLabel(*notificationClockAlertView_, brandFont(48), platform::TextAlignment::Center);
    notificationHighDigitsTextField_->setTextColor(notificationTimeColor_);

    titleView_ = std::make_shared<TimerFlippedView>();
    titleView_->setWantsLayer(true);
    content->addSubview(titleView_);
    smallBatteryView_ = std::make_shared<PZTimerGlyphView>();
    titleView_->addSubview(smallBatteryView_);
    batteryLevelField_ = makeLabel(*titleView_, infoFont_, platform::TextAlignment::Left);
    menuTextField_ = makeLabel(*titleView_, infoFont_, platform::TextAlignment::Center);
    titleWarnField_ = makeLabel(*titleView_, infoFont_, platform::TextAlignment::Center);
    closeButton_ = std::make_shared<PZTimerGlyphButton>();
    closeButton_->setAction([this, alive](platform::ui::Control&) {
        if (alive.lock()) onClose();
    });
    swapButton_ = std::make_shared<PZTimerGlyphButton>();
    fullScreenButton_ = std::make_shared<PZTimerGlyphButton>();
    fullScreenButton_->setAction([this, alive](platform::ui::Control&) {
        if (alive.lock()) onSwapFullScreen();
    });
    for (const auto& b : {swapButton_, fullScreenButton_, closeButton_}) titleView_->addSubview(b);
}

void PZTimerWindowController::layoutViews() {
    if (!titleView_) return;
    auto& w = timerWindow();
    const double W = w.frame().width;
    const double H = w.frame().height;
    if (auto content = w.contentView()) setFrame(*content, {{0, 0}, W, H});
    const double scale = normalFrame_.height > 0 ? H / normalFrame_.height : 1;

    // Title bar: battery on the left, the timer's title (or the warning text) in the middle, the
    // swap, full-screen and close buttons on the right.
    setFrame(*titleView_, {{0, 0}, W, kTitleHeight});
    setFrame(*smallBatteryView_, {{10, 8}, 28, 14});
    setFrame(*batteryLevelField_, {{42, 7}, 80, 17});
    setFrame(*menuTextField_, {{W / 2 - 70, 7}, 140, 17});
    setFrame(*titleWarnField_, {{W / 2 - 90, 7}, 180, 17});
    setFrame(*swapButton_, {{W - 86, 5}, 20, 20});
    setFrame(*fullScreenButton_, {{W - 60, 5}, 20, 20});
    setFrame(*closeButton_, {{W - 32, 5}, 20, 20});

    // The read-out, centred above the play/pause and reset buttons.
    const double bgH = std::max(0.0, heightConstraint_);
    setFrame(*backgroundView_, {{0, kTitleHeight}, W, bgH});
    setFrame(*timerView_, {{0, 0}, W, bgH});
    const double F = bigTimeFont_.size;
    const double lineH = std::ceil(F * 1.25);
    const double colonW = std::ceil(F * 0.32);
    const double buttons = kButtonSide + 8;
    const double y = std::max(0.0, (bgH - buttons - lineH) / 2 + F * 0.02);
    // The group "minutes:seconds" is centred as a whole, each part as wide as its text.
    const double highW = std::ceil(highDigitsField_->intrinsicContentSize().width);
    const double lowW = std::ceil(lowDigitsField_->intrinsicContentSize().width);
    const double left = std::floor((W - highW - colonW - lowW) / 2);
    setFrame(*highDigitsField_, {{left, y}, highW, lineH});
    setFrame(*colonField_, {{left + highW, y - F * 0.06}, colonW, lineH});
    setFrame(*lowDigitsField_, {{left + highW + colonW, y}, lowW, lineH});
    const double ampmX = std::min(W - 30, left + highW + colonW + lowW + 2);
    setFrame(*amTextField_, {{ampmX, y + F * 0.3}, 30, 20});
    setFrame(*pmTextField_, {{ampmX, y + F * 0.3 + 20}, 30, 20});
    setFrame(*playPauseButton_, {{W / 2 - kButtonSide - 6, bgH - buttons}, kButtonSide, kButtonSide});
    setFrame(*resetButtonNew_, {{W / 2 + 6, bgH - buttons}, kButtonSide, kButtonSide});

    // The banner hangs below the title bar and slides up out of sight when it ends.
    const double bannerH = kBannerHeight * scale;
    setFrame(*warningBackView_, {{0, kBannerTopMargin * scale - bannerLift_ * bannerH}, W, bannerH});
    // The content slides down to the banner's middle (the battery and alert texts come to rest 25 pt
    // above where the clock digits do, as their constants say).
    const double restOffset = warningType_ == kWarningClockAlert ? 0 : 25;
    const double centreY = bannerH / 2 + (movementConstant_ + restOffset) * scale;
    const double batteryW = batteryImageWidthConstraint_;
    const double batteryH = batteryW * 0.35;
    setFrame(*batteryView_, {{(W - batteryW) / 2, centreY - batteryH / 2}, batteryW, batteryH});
    const double labelH = std::ceil(notificationLabelFont_.size * 1.3);
    setFrame(*notificationLabel_, {{(W - notificationLabelWidthConstraint_) / 2, centreY - labelH / 2},
                                   notificationLabelWidthConstraint_, labelH});
    const double clockH = std::ceil(48 * scale * 1.3);
    setFrame(*notificationClockAlertView_, {{0, centreY - clockH / 2}, W, clockH});
    setFrame(*notificationHighDigitsTextField_, {{0, 0}, W, clockH});
}

void PZTimerWindowController::bindDisplay() {
    if (!titleView_) return;
    const Color black = Color::rgba(0, 0, 0, 1);
    // Only what changed is drawn again: at rest a running countdown redraws just its seconds.
    const Color titleColor = mixColors(black, vornNeonYellowColor(), titleBackgroundMix_);
    if (titleView_->layerBackgroundColor() != titleColor) {
        titleView_->setLayerBackgroundColor(titleColor);
        titleView_->setNeedsDisplay(true);
    }
    smallBatteryView_->setImageName(smallBatteryImage_);
    smallBatteryView_->setHidden(smallBatteryImage_.empty());
    using platform::TextAlignment;
    const Color white = Color::rgba(1, 1, 1, 1);
    setStyledText(*batteryLevelField_, smallBatteryImage_.empty() ? "" : batteryLevelString_, infoFont_, fontColor_,
                  TextAlignment::Left);
    const bool warnText = !timerWindowTitleWarnMessage_.empty();
    setStyledText(*menuTextField_, menuText_, infoFont_, fontColor_, TextAlignment::Center);
    menuTextField_->setHidden(warnText);
    setStyledText(*titleWarnField_, timerWindowTitleWarnMessage_, infoFont_, fontColor_, TextAlignment::Center);
    titleWarnField_->setHidden(!warnText);
    closeButton_->setImages(cancelImage_, cancelImage_);
    swapButton_->setImages(swapImage_, swapImage_);
    fullScreenButton_->setImages(fullScreenImage_, fullScreenImage_);

    setStyledText(*highDigitsField_, highTimeDigits_, bigTimeFont_, timeColor_, TextAlignment::Right);
    setStyledText(*colonField_, ":", bigTimeFont_, timeColor_, TextAlignment::Center);
    setStyledText(*lowDigitsField_, lowTimeDigits_, bigTimeFont_, timeColor_, TextAlignment::Left);
    amTextField_->setHidden(!showAMPM_ || state_ == kStateOff);
    pmTextField_->setHidden(!showAMPM_ || state_ == kStateOff);
    setStyledText(*amTextField_, "AM", brandFont(16), amLit_ ? white : vornAMPMDimColor(), TextAlignment::Left);
    setStyledText(*pmTextField_, "PM", brandFont(16), amLit_ ? vornAMPMDimColor() : white, TextAlignment::Left);
    playPauseButton_->setHidden(!showResetButton_);
    resetButtonNew_->setHidden(!showResetButton_);

    const bool banner = warningType_ != kWarningNone;
    warningBackView_->setHidden(!banner);
    warningBackView_->setAlphaValue(bannerAlpha_);
    batteryView_->setHidden(warningType_ != kWarningBattery);
    batteryView_->setAlphaValue(contentAlpha_);
    batteryView_->setImageName("battery-no-battery");
    notificationLabel_->setHidden(warningType_ != kWarningTimerAlert);
    notificationLabel_->setAlphaValue(contentAlpha_);
    setStyledText(*notificationLabel_, notificationLabelText_, notificationLabelFont_, Color::rgba(0, 0, 0, 1),
                  TextAlignment::Center);
    notificationClockAlertView_->setHidden(warningType_ != kWarningClockAlert);
    notificationClockAlertView_->setAlphaValue(contentAlpha_);
    setStyledText(*notificationHighDigitsTextField_, notificationHighTimeDigits_ + ":" + notificationLowTimeDigits_,
                  brandFont(48), notificationTimeColor_, TextAlignment::Center);
    if (banner) warningBackView_->setNeedsDisplay(true);
    layoutViews();
}

// --- Visibility and placement ---

bool PZTimerWindowController::timerWindowVisibleWithOneScreenOnly() const {
    return PZSettings::sharedInstance().boolForKey(kVisibleWithOneScreenKey);
}

bool PZTimerWindowController::timerWindowShouldBeShown() const {
    // The count of connected remotes is a question to the daemon: asked last, only when the rest holds.
    if (!timersAndAlertsEnabled_) return false;
    if (platform::ui::screens().size() == 1 && !timerWindowVisibleWithOneScreenOnly()) return false;
    const auto& hook = connectedDevicesHook();
    return (hook ? hook() : PZDevicePairing::howManyDevicesAreConnected()) > 0;
}

void PZTimerWindowController::makeTimerVisible() {
    if (!timerWindowShouldBeShown()) return;
    const auto& presenter = PZDeviceUIHooks::privateScreen();
    std::optional<platform::desktop::Screen> screen = presenter ? presenter() : std::nullopt;
    // Without a presenter screen (a reset with no slide show running) the window goes to the main
    // screen rather than off every screen.
    if (!screen) screen = platform::desktop::mainScreen();
    if (!screen) return;
    auto& w = timerWindow();
    const Rect f = w.frame();
    // The window is made at the origin, inside the first screen: its first showing places it all
    // the same.
    if (!placed_ || !inside(f, screen->frame)) {
        w.setFrameOrigin({screen->frame.origin.x + screen->frame.width - f.width - 20,
                          screen->frame.origin.y + screen->frame.height - f.height - kTitleHeight});
        placed_ = true;
    }
    windowVisible_ = true;
    showWindow();
    if (auto* analytics = PZAnalyticsReports::shared()) analytics->onEventForWindow("Timer", "open");
}

void PZTimerWindowController::makeTimerInvisible() {
    windowVisible_ = false;
    if (isWindowLoaded()) window()->setIsVisible(false);
}

void PZTimerWindowController::handleDisplaySwapped() {
    if (windowVisible_) makeTimerVisible();
}

void PZTimerWindowController::screenConfigurationChanged() {
    if (!presentationRunning_) return;
    const bool onScreen = isWindowLoaded() && window()->isVisible();
    if (windowVisible_ && onScreen) {
        if (!timerWindowShouldBeShown()) makeTimerInvisible();
    } else if (windowVisible_ && !onScreen) {
        // A running or paused countdown keeps its progress: the window only comes back.
        if (state_ == kStateRunning || state_ == kStatePaused)
            makeTimerVisible();
        else
            handlePresentationStart();
    } else if (!windowVisible_ && !onScreen && timerWindowShouldBeShown()) {
        std::weak_ptr<bool> alive = alive_;
        platform::DispatchQueue::main().asyncAfter(std::chrono::seconds(1), [this, alive] {
            if (alive.lock()) makeTimerVisible();
        });
    }
}

std::optional<platform::desktop::Screen> PZTimerWindowController::screenOfWindow() const {
    if (!isWindowLoaded()) return std::nullopt;
    return const_cast<PZTimerWindowController*>(this)->window()->screen();
}

// --- Full screen ---

bool PZTimerWindowController::isAnimatingFullScreen() const {
    return fullScreenAnimation_ && fullScreenAnimation_->isAnimating();
}

void PZTimerWindowController::internalToggleFullScreen() {
    auto& w = timerWindow();
    const auto screen = w.screen();
    if (!screen) return;
    targetFrame_ = screen->frame;
    auto animation = std::make_unique<PZBlockAnimation>(kFullScreenSeconds, platform::ui::AnimationCurve::EaseInOut);
    animation->setFrameRate(kFullScreenFrameRate);
    PZBlockAnimation& run = *animation;
    fullScreenAnimation_ = std::move(animation);
    std::weak_ptr<bool> alive = alive_;
    if (!fullScreen_) {
        normalFrame_ = w.frame();
        normalWindowLevel_ = w.level();
        w.setLevel(kFullScreenWindowLevel);
        run.animateWithBlock([this](float p) { animationStep(p); },
                             [this, alive] {
                                 if (!alive.lock()) return;
                                 fullScreen_ = true;
                                 selectfullScreenIcon();
                                 bindDisplay();
                                 if (auto* analytics = PZAnalyticsReports::shared())
                                     analytics->onEventForWindow("Timer", "full screen");
                             });
    } else {
        run.animateWithBlock([this](float p) { animationStep(1 - p); },
                             [this, alive] {
                                 if (alive.lock()) exitFullScreen();
                             });
    }
}

void PZTimerWindowController::animationStep(float progress) {
    const double p = progress;
    auto lerp = [p](double a, double b) { return a + (b - a) * p; };
    const double x = lerp(normalFrame_.origin.x, targetFrame_.origin.x);
    const double y = lerp(normalFrame_.origin.y, targetFrame_.origin.y);
    const double W = lerp(normalFrame_.width, targetFrame_.width);
    const double H = lerp(normalFrame_.height, targetFrame_.height);
    const double F = normalFrame_.height > 0 ? std::round(100 * H / normalFrame_.height) : 100;
    bigTimeFont_ = brandFont(F);
    smallTimeFont_ = brandFont(F);
    heightConstraint_ = H - kTitleHeight;
    if (warningType_ == kWarningTimerAlert) notificationLabelFont_ = brandFont(std::round(48 * (1 - p) + 128 * p));
    if (warningType_ == kWarningBattery) batteryImageWidthConstraint_ = 170 * (1 - p) + 522 * p;
    notificationLabelWidthConstraint_ = W;
    if (isWindowLoaded()) timerWindow().setFrame({{x, y}, W, H}, true);
    bindDisplay();
}

void PZTimerWindowController::exitFullScreen() {
    fullScreen_ = false;
    heightConstraint_ = (isWindowLoaded() ? timerWindow().frame().height : kWindowHeight) - kTitleHeight;
    selectfullScreenIcon();
    if (auto* analytics = PZAnalyticsReports::shared()) analytics->onEventForWindow("Timer", "restore");
    if (isWindowLoaded()) timerWindow().setLevel(normalWindowLevel_);
    bindDisplay();
}

void PZTimerWindowController::restoreToNormalSize() {
    if (!isWindowLoaded()) return;
    if (auto screen = timerWindow().screen()) targetFrame_ = screen->frame;
    if (fullScreen_ || isAnimatingFullScreen()) {
        fullScreenAnimation_.reset();
        animationStep(0);
        exitFullScreen();
    }
}

void PZTimerWindowController::selectfullScreenIcon() {
    if (showingWarning_)
        fullScreenImage_ = fullScreen_ ? "timer-icon-mini-reducescreen-black" : "timer-icon-mini-fullscreen-black";
    else
        fullScreenImage_ = fullScreen_ ? "timer-icon-mini-reducescreen-white" : "timer-icon-mini-fullscreen-white";
}
