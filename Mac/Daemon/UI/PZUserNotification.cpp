#include "UI/PZUserNotification.h"

#include <algorithm>
#include <utility>

#include "Devices/PZDeviceUIHooks.h"
#include "UI/PZClearOfTimerWindow.h"
#include "UI/PZMenuViews.h"
#include "UI/PZTextLinkView.h"
#include "Utils/TamberAdditions.h"
#include "platform/core/Log.h"
#include "platform/core/Timer.h"
#include "platform/ui/Button.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TextField.h"

namespace {

constexpr double kNoticeWidth = 300;
constexpr double kNoticeMargin = 16;
constexpr double kButtonHeight = 36;
constexpr double kSpacing = 8;

platform::Font fontOrNamed(std::optional<platform::Font> font, const char* name, double size) {
    return font ? *font : platform::Font{name, size};
}

// Lines the text takes at the notice's width, roughly: enough room for a short wrapped paragraph.
double textHeight(const std::string& text, double lineHeight, std::size_t charsPerLine) {
    if (text.empty()) return 0;
    std::size_t lines = 0, start = 0;
    while (true) {
        auto end = text.find('\n', start);
        std::size_t len = (end == std::string::npos ? text.size() : end) - start;
        lines += std::max<std::size_t>(1, (len + charsPerLine - 1) / charsPerLine);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return static_cast<double>(lines) * lineHeight;
}

}  // namespace

// --- Content view ---

PZNotificationViewController::PZNotificationViewController() = default;

const std::shared_ptr<PZMenuColorView>& PZNotificationViewController::view() {
    if (!view_) {
        view_ = std::make_shared<PZMenuColorView>(platform::Rect{{0, 0}, kNoticeWidth, 10});
        messageTextField_ = platform::ui::TextField::label({}, "");
        infoTextView_ = std::make_shared<PZTextView>(platform::Rect{});
        view_->addSubview(messageTextField_);
        view_->addSubview(infoTextView_);
        viewDidLoad();
    }
    return view_;
}

void PZNotificationViewController::viewDidLoad() {
    view_->setColor(vornSilverColor());
    messageTextField_->setFont(fontOrNamed(brownProBold18(), "BrownPro-Bold", 18));
    messageTextField_->setTextColor(vornDarkGreyThreeColor());
    messageTextField_->setLineBreakMode(platform::LineBreakMode::WordWrapping);
    messageTextField_->setAlignment(platform::TextAlignment::Center);
    messageTextField_->setStringValue(titleString_);
    if (!informativeText_.empty()) showInformationTextFieldWithString(informativeText_);
}

void PZNotificationViewController::setTitleString(std::string title) {
    titleString_ = std::move(title);
    if (messageTextField_) messageTextField_->setStringValue(titleString_);
}

void PZNotificationViewController::setInformativeText(std::string text) {
    informativeText_ = std::move(text);
    if (infoTextView_) showInformationTextFieldWithString(informativeText_);
}

platform::AttributedString PZNotificationViewController::formatInformativeTextForString(const std::string& text) {
    platform::ParagraphStyle style;
    style.alignment = platform::TextAlignment::Center;
    style.lineSpacing = 2;
    style.maximumLineHeight = 20;
    platform::TextAttributes attributes{fontOrNamed(brownProRegular14(), "BrownPro-Regular", 14), vornDarkGreyThreeColor(),
                                        std::nullopt, std::nullopt, style};
    return platform::AttributedString{text, {{0, text.size(), attributes}}};
}

void PZNotificationViewController::showInformationTextFieldWithString(const std::string& text) {
    informativeText_ = text;
    showInfoViewWithAttributedString(formatInformativeTextForString(text), nullptr);
}

void PZNotificationViewController::showInfoViewWithAttributedString(platform::AttributedString text,
                                                                    std::function<void()> onDone) {
    // Loading the view shows the plain informative text first: the block is kept after that.
    view();
    onDone_ = std::move(onDone);
    infoTextView_->setLinkClickHandler(
        [this](const std::string& link, std::size_t) { return textViewClickedOnLink(link); });
    infoTextView_->setEditable(false);
    infoTextView_->setBackgroundColor(platform::Color::rgba(0, 0, 0, 0));
    infoTextView_->setAttributedString(std::move(text));
    infoTextView_->setLinkTextAttributes({fontOrNamed(brownProRegular(16), "BrownPro-Regular", 16),
                                          platform::Color::rgba(0, 0, 0, 1), std::nullopt, 0, std::nullopt});
    infoTextView_->setHidden(false);
}

bool PZNotificationViewController::textViewClickedOnLink(const std::string& link) {
    if (link != "about") return false;
    if (onDone_) onDone_();
    return true;
}

// --- Window ---

PZUserNotificationWindow::PZUserNotificationWindow(platform::Rect frame)
    : Window(frame, kBorderlessStyle, kBufferedBacking, false) {
    setPreventsActivation(true);
}

// --- One notice ---

PZUserNotification::PZUserNotification() = default;

PZUserNotification::~PZUserNotification() {
    clearOfTimer_.reset();
    if (window_) window_->close();
}

std::shared_ptr<PZUserNotification> PZUserNotification::notificationWithDoneBlock(DoneBlock done) {
    auto n = std::make_shared<PZUserNotification>();
    n->done_ = std::move(done);
    return n;
}

std::shared_ptr<PZUserNotification> PZUserNotification::notificationWithMessageText(std::string message,
                                                                                    std::string informative,
                                                                                    std::string yellowButton,
                                                                                    std::string blackButton,
                                                                                    DoneBlock done) {
    auto n = notificationWithDoneBlock(std::move(done));
    n->setMessageText(std::move(message));
    n->setInformativeText(std::move(informative));
    n->yellow_ = std::move(yellowButton);
    n->black_ = std::move(blackButton);
    return n;
}

void PZUserNotification::showNotificationWithMessageText(std::string message, std::string informative,
                                                         std::string yellowButton, std::string blackButton,
                                                         DoneBlock done) {
    setMessageText(std::move(message));
    setInformativeText(std::move(informative));
    yellow_ = std::move(yellowButton);
    black_ = std::move(blackButton);
    showNotificationWithDoneBlock(std::move(done));
}

void PZUserNotification::showNotificationWithDoneBlock(DoneBlock done) {
    done_ = std::move(done);
    showWindow();
}

void PZUserNotification::showWindow() {
    if (!window_) windowDidLoad();
    clearOfTimer_->update();
    window_->orderFront();
    clearOfTimer_->update();
}

void PZUserNotification::windowDidLoad() {
    auto& content = content_;
    const auto& panel = content.view();
    // Laid out from the bottom: the buttons, then the informative text, then the title.
    const double inner = kNoticeWidth - 2 * kNoticeMargin;
    const double infoHeight = textHeight(content.informativeText(), 20, 34);
    const double titleHeight = std::max(24.0, textHeight(content.titleString(), 24, 24));
    const int buttons = (yellow_.empty() ? 0 : 1) + (black_.empty() ? 0 : 1);
    const double buttonsHeight = buttons * kButtonHeight + (buttons > 1 ? kSpacing : 0);
    const double panelHeight = kNoticeMargin + titleHeight + (infoHeight > 0 ? kSpacing + infoHeight : 0) + kNoticeMargin;
    const double height = panelHeight + (buttons ? buttonsHeight + kNoticeMargin : 0);

    window_ = std::make_unique<PZUserNotificationWindow>(platform::Rect{{0, 0}, kNoticeWidth, height});
    window_->setContentView(std::make_shared<platform::ui::View>(platform::Rect{{0, 0}, kNoticeWidth, height}));
    window_->setLevel(platform::ui::Window::kFloatingLevel);
    const auto corner = [window = window_.get()] {
        const auto screens = platform::ui::screens();
        const platform::Rect first = screens.empty() ? platform::Rect{} : screens.front().frame;
        window->setFrameTopLeftPoint({first.width - 310, first.height - 31});
        // Left of an open menu it would cover: its header and rows stay in sight and in reach.
        const auto& menu = openMenuFrame();
        const auto frame = menu ? menu() : std::nullopt;
        const platform::Rect own = window->frame();
        if (frame && frame->origin.x < own.maxX() && own.origin.x < frame->maxX() &&
            frame->origin.y < own.maxY() && own.origin.y < frame->maxY())
            window->setFrameTopLeftPoint({frame->origin.x - kSpacing - own.width, first.height - 31});
    };
    corner();
    clearOfTimer_ =
        std::make_unique<PZClearOfTimerWindow>(*window_, PZClearOfTimerWindow::Way::BelowTimer, corner);
    window_->setBackgroundColor(vornSilverColor());

    panel->setFrame({{0, height - panelHeight}, kNoticeWidth, panelHeight});
    content.messageTextField()->setFrame({{kNoticeMargin, panelHeight - kNoticeMargin - titleHeight}, inner, titleHeight});
    content.infoTextView()->setFrame({{kNoticeMargin, kNoticeMargin}, inner, infoHeight});
    content.infoTextView()->setHidden(infoHeight <= 0);
    window_->contentView()->addSubview(panel);

    auto weak = weak_from_this();
    auto makeButton = [&](const std::string& label, platform::Color fill, platform::Color text, double y,
                          Action* custom, void (PZUserNotification::*own)()) {
        auto button = std::make_shared<platform::ui::Button>(platform::Rect{{kNoticeMargin, y}, inner, kButtonHeight});
        button->buttonCell().setBackgroundColor(fill);
        button->buttonCell().setBordered(false);
        const platform::TextAttributes attributes{platform::Font{"BrownPro-Bold", 14}, text, std::nullopt, std::nullopt,
                                                  platform::ParagraphStyle{platform::TextAlignment::Center}};
        button->setAttributedTitle(platform::AttributedString{label, {{0, label.size(), attributes}}});
        button->setAction([weak, custom, own](platform::ui::Control&) {
            auto self = weak.lock();
            if (!self) return;
            if (*custom)
                (*custom)();
            else
                ((*self).*own)();
        });
        window_->contentView()->addSubview(button);
        return button;
    };
    double y = kNoticeMargin;
    if (!black_.empty()) {
        blackButton_ = makeButton(black_, vornDarkGreyThreeColor(), platform::Color::grey(1, 1), y, &blackAction_,
                                  &PZUserNotification::onBlackButton);
        y += kButtonHeight + kSpacing;
    }
    if (!yellow_.empty())
        yellowButton_ = makeButton(yellow_, vornNeonYellowColor(), vornDarkGreyThreeColor(), y, &yellowAction_,
                                   &PZUserNotification::onYellowButton);
}

std::function<std::optional<platform::Rect>()>& PZUserNotification::openMenuFrame() {
    static std::function<std::optional<platform::Rect>()> frame;
    return frame;
}

void PZUserNotification::end(int code) {
    // A notice without a done block (nothing to tell) still goes away.
    if (window_ && window_->isVisible()) window_->close();
    // Once: a notice ends a single time.
    if (auto done = std::exchange(done_, nullptr)) done(code);
}

void PZUserNotification::onYellowButton() { end(1); }
void PZUserNotification::onBlackButton() { end(0); }
void PZUserNotification::onTimeout() { end(2); }

void PZUserNotification::press(int code) {
    const Action& custom = code == 1 ? yellowAction_ : blackAction_;
    if (custom)
        custom();
    else if (code == 1)
        onYellowButton();
    else
        onBlackButton();
}

// --- The centre ---

PZUserNotificationCenter& PZUserNotificationCenter::sharedInstance() {
    static PZUserNotificationCenter center;
    return center;
}

PZUserNotificationCenter::PZUserNotificationCenter() {
    auto& nc = platform::NotificationCenter::defaultCenter();
    observers_.push_back(nc.addObserver(this, kPresentationModeStartedNotification, nullptr,
                                        [this](const platform::Notification&) { presentationRunning_ = true; }));
    observers_.push_back(nc.addObserver(this, kPresentationModeEndedNotification, nullptr,
                                        [this](const platform::Notification&) { presentationRunning_ = false; }));
}

PZUserNotificationCenter::~PZUserNotificationCenter() {
    for (auto token : observers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

void PZUserNotificationCenter::resetForTesting() {
    if (timer_) timer_->invalidate();
    timer_.reset();
    array_.clear();
    submitted_.clear();
    presentationRunning_ = false;
}

void PZUserNotificationCenter::submitNotification(std::shared_ptr<PZUserNotification> notification) {
    if (!notification) return;
    if (presentationRunning_ && !notification->showWhenPresenting()) {
        platform::logf(platform::LogLevel::Info, "in-app notice \"%s\" dropped during a presentation",
                       notification->messageText().c_str());
        return;
    }
    notification->setYellowAction([this] { onYellowButton(); });
    notification->setBlackAction([this] { onBlackButton(); });
    array_.push_back(notification);
    submitted_.push_back(notification);
    if (array_.size() == 1) showNextNotification();
}

std::shared_ptr<PZUserNotification> PZUserNotificationCenter::submitNotificationWithMessageText(
    std::string message, std::string informative, std::string yellowButton, std::string blackButton,
    PZUserNotification::DoneBlock done) {
    if (presentationRunning_) return nullptr;
    auto notice = PZUserNotification::notificationWithDoneBlock(std::move(done));
    notice->setMessageText(std::move(message));
    notice->setInformativeText(std::move(informative));
    notice->setYellowButtonText(std::move(yellowButton));
    notice->setBlackButtonText(std::move(blackButton));
    submitNotification(notice);
    return notice;
}

void PZUserNotificationCenter::showNextNotification() {
    if (array_.empty()) return;
    auto front = array_.front();
    front->showWindow();
    if (front->timeoutTime() == 0) return;
    std::weak_ptr<PZUserNotification> weak = front;
    timer_ = platform::Timer::scheduled(std::chrono::duration_cast<platform::Timer::duration>(
                                            std::chrono::duration<double>(front->timeoutTime())),
                                        false, [this, weak](platform::Timer&) {
                                            if (auto n = weak.lock()) onTimeout(n);
                                        });
}

void PZUserNotificationCenter::onTimeout(const std::shared_ptr<PZUserNotification>& notification) {
    timer_.reset();
    notification->onTimeout();
    if (!array_.empty() && array_.front() == notification) array_.erase(array_.begin());
    showNextNotification();
}

void PZUserNotificationCenter::finishFront(void (PZUserNotification::*how)()) {
    if (timer_) timer_->invalidate();
    timer_.reset();
    if (array_.empty()) return;
    auto front = array_.front();
    ((*front).*how)();
    array_.erase(array_.begin());
    showNextNotification();
}

void PZUserNotificationCenter::onYellowButton() { finishFront(&PZUserNotification::onYellowButton); }
void PZUserNotificationCenter::onBlackButton() { finishFront(&PZUserNotification::onBlackButton); }
