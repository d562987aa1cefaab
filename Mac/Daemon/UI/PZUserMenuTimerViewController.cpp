#include "UI/PZUserMenuTimerViewController.h"

#include "Settings/PZSettings.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "UI/PZUserMenuTimerAlertViewController.h"
#include "Utils/PZAnalyticsReports.h"
#include "Utils/TamberAdditions.h"

using platform::Color;
using platform::Rect;
using platform::Value;
using platform::ui::StackViewGravity;

namespace {

constexpr std::int64_t kCustomTimer = 3;

std::shared_ptr<platform::ObservableDictionary> liveUserSettings() { return PZSettings::sharedInstance().userSettings(); }

void reportPane(const std::string& pane, const char* status) {
    if (auto* analytics = PZAnalyticsReports::shared()) analytics->onEventForPane(pane, "Main menu", status);
}

}  // namespace

PZUserMenuTimerViewController::PZUserMenuTimerViewController(
    int level, const std::shared_ptr<PZUserMenuBaseViewController>& parent)
    : PZUserMenuBaseViewController("PZUserMenuTimer", level, parent) {
    exposeValue("timerViewHeight", [this] { return Value(timerViewHeight_); });
}

PZUserMenuTimerViewController::~PZUserMenuTimerViewController() {
    if (observedUserSettings_) observedUserSettings_->removeObserver(this);
}

std::vector<std::string> PZUserMenuTimerViewController::userSettingsObservationKeys() {
    return {kTimerEnabledKey, kTimerIndexKey, kTimerCustomValueKey, kClockAlertsKey, kTimerValuesArrayKey};
}

PZVornMenuButton& PZUserMenuTimerViewController::row(std::int64_t index) const {
    switch (index) {
    case 0: return *fifteenMinButton_;
    case 1: return *thirtyMinButton_;
    case 2: return *sixtyMinButton_;
    case kCustomTimer: return *customButton_;
    default: return *clockButton_;
    }
}

PZVornMenuButton& PZUserMenuTimerViewController::caret(std::int64_t index) const {
    switch (index) {
    case 0: return *fifteenMinCaretButton_;
    case 1: return *thirtyMinCaretButton_;
    case 2: return *sixtyMinCaretButton_;
    case kCustomTimer: return *customCaretButton_;
    default: return *clockCaretButton_;
    }
}

// The layout: header, switch, the clock under "CURRENT TIME", the countdowns under "COUNTDOWN"
// (the custom one holding the minutes control), and the note on where the timer window shows.
std::shared_ptr<platform::ui::View> PZUserMenuTimerViewController::loadView() {
    stackView_ = std::make_shared<platform::ui::StackView>();
    auto root = makePageView(stackView_);
    auto band = [](std::shared_ptr<PZMenuColorView>& view, std::shared_ptr<platform::ui::TextField>& text,
                   double height, double textY, double wrap, double x = 20) {
        view = std::make_shared<PZMenuColorView>();
        text = makeLabel("", std::nullopt, vornWhiteColor(), wrap);
        view->addSubview(text);
        place(*text, x, textY, wrap > 0 ? wrap : 200);
        if (height > 0)
            view->addConstraint(view->heightAnchor().constraintEqualToConstant(height));
        else
            view->addConstraint(view->bottomAnchor().constraintEqualToAnchor(text->bottomAnchor(), -textY));
    };
    band(headerView_, headerText_, 50, 16, 0, kHeaderTextLeft);
    addReturnButton(*headerView_);
    band(onOffView_, onOffLabelText_, 50, 16, 0);
    band(currentTimeView_, currentTimeText_, 34, 12, 0);
    band(countdownView_, countdownText_, 34, 12, 0);
    band(infoView_, infoText_, 0, 16, 260);
    onOffButton_ = std::make_shared<PZVornPhoneButton>(Rect{{0, 0}, 68, 50});
    onOffView_->addSubview(onOffButton_);
    onOffButton_->awakeFromNib();
    place(*onOffButton_, 232, 0, 68, 50);

    auto timerRow = [](std::shared_ptr<PZVornMenuButton>& row, std::shared_ptr<PZVornMenuButton>& caret) {
        row = std::make_shared<PZVornMenuButton>(Rect{{0, 0}, 300, 60});
        row->awakeFromNib();
        caret = std::make_shared<PZVornMenuButton>(Rect{{0, 0}, 50, 60});
        caret->awakeFromNib();
        row->addSubview(caret);
        place(*caret, 250, 0, 50, 60);
    };
    timerRow(clockButton_, clockCaretButton_);
    timerRow(fifteenMinButton_, fifteenMinCaretButton_);
    timerRow(thirtyMinButton_, thirtyMinCaretButton_);
    timerRow(sixtyMinButton_, sixtyMinCaretButton_);
    timerRow(customButton_, customCaretButton_);
    customControl_ = std::make_shared<PZVornMenuTimerControl>(Rect{{0, 0}, 190, 60});
    customButton_->addSubview(customControl_);
    customControl_->awakeFromNib();
    place(*customControl_, 56, 0, 190, 60);
    return root;
}

void PZUserMenuTimerViewController::setupTimerButton(PZVornMenuButton& row, std::int64_t tag, const std::string& label) {
    row.setType(8);
    row.setTag(tag);
    row.setColor(vornDarkGreyColor());
    row.setHoverColor(vornHoverColor());
    row.setAltColor(vornBackgroundColor());
    row.setLabel(label, {{56, 18}, 190, 25});
    row.labelField()->setFont(brownProBold16());
    row.labelField()->setTextColor(vornSilverTwoColor());
    // The custom row's label is empty and lies where the minutes control shows its caption and
    // value: hidden, it leaves their clicks to the control.
    row.labelField()->setHidden(label.empty());
    row.setTopLineColor(vornDarkGreyTwoColor());
    row.setupConstraints();
    row.setAction([this](platform::ui::Control& sender) { onTimerRadioButton(static_cast<PZVornMenuButton&>(sender)); });
}

void PZUserMenuTimerViewController::setupCaretButton(PZVornMenuButton& caret, std::int64_t tag) {
    caret.setType(4);
    caret.setTag(tag);
    const Color clear = Color::rgba(0, 0, 0, 0);
    caret.setColor(clear);
    caret.setHoverColor(clear);
    caret.setAltColor(clear);
    caret.setupConstraints();
    caret.setAction([this, tag](platform::ui::Control&) {
        const auto& go = tag == TimerIndexClock ? actions_.clockAlarm : actions_.timerAlert;
        if (go) go(tag);
    });
}

void PZUserMenuTimerViewController::awakeFromNib() {
    static_cast<PZMenuColorView&>(*view()).setColor(vornBlackColor());
    headerView_->setColor(vornNeonYellowColor());
    headerText_->setTextColor(vornDarkGreyColor());
    headerText_->setFont(brownProBold18());
    headerText_->setStringValue(localizedMenuText("TIMER"));
    onOffView_->setColor(vornDarkGreyTwoColor());
    onOffLabelText_->setFont(brownProBold16());
    onOffLabelText_->setStringValue(localizedMenuText("Timers and alerts"));
    auto settings = liveUserSettings();
    onOffButton_->setState(settings && settings->objectForKey(kTimerEnabledKey).boolValue());
    onOffButton_->setTarget(true);
    onOffButton_->setAction([this](platform::ui::Control&) { onTimerOnOff(); });
    for (auto [view, text, title] : {std::tuple{currentTimeView_.get(), currentTimeText_.get(), "CURRENT TIME"},
                                     std::tuple{countdownView_.get(), countdownText_.get(), "COUNTDOWN"}}) {
        view->setColor(vornDarkGreyTwoColor());
        text->setTextColor(vornSilverColor());
        text->setFont(brownProBold12());
        text->setStringValue(localizedMenuText(title));
    }
    setupCaretButton(*clockCaretButton_, TimerIndexClock);
    setupTimerButton(*clockButton_, TimerIndexClock, localizedMenuText("Clock"));
    const char* labels[] = {"15 min", "30 min", "60 min", ""};
    for (std::int64_t i = 0; i <= kCustomTimer; ++i) {
        setupCaretButton(caret(i), i);
        setupTimerButton(row(i), i, *labels[i] ? localizedMenuText(labels[i]) : std::string());
    }

    customControl_->setLabelText(localizedMenuText("CUSTOM TIME"), {{0, 11}, 190, 14});
    customControl_->setSettingText(localizedMenuText("Click to edit"), {{0, 26}, 190, 25});
    customControl_->setCustomText(localizedMenuText("Type custom time"), {{0, 19}, 190, 24});
    customControl_->setTimeFormatString(localizedMenuText("%d min"));
    customControl_->setAction(
        [this](platform::ui::Control& sender) { onCustomTimeAction(static_cast<PZVornMenuTimerControl&>(sender)); });
    customControl_->setTag(0);
    customControl_->setActive(true);
    customControl_->setupConstraints();

    infoView_->setColor(vornDarkGreyTwoColor());
    infoText_->setTextColor(vornLightGreyColor());
    infoText_->setFont(brownProRegular12());
    infoText_->setStringValue(localizedMenuText(
        "The timer window will only be visible on your laptop presenter screen when connected to an external "
        "screen or projector"));
    // The page shows the stored switch; only the user's turn of it is stored.
    showTimerOnOff(onOffButton_->state());

    stackView_->setViews({headerView_, onOffView_, currentTimeView_, clockButton_, countdownView_, fifteenMinButton_,
                          thirtyMinButton_, sixtyMinButton_, customButton_, infoView_},
                         StackViewGravity::Top);
    previousTimerSelection_ = PZSettings::sharedInstance().timerIndex();
    timerSettings(previousTimerSelection_);

    observedUserSettings_ = settings;
    if (observedUserSettings_)
        observedUserSettings_->addObserver(this, userSettingsObservationKeys(), platform::kObserveNew,
                                           [this](const std::string& key, const platform::KeyValueChange& change) {
                                               if (key == kTimerEnabledKey) onOffButton_->setState(change.newValue.boolValue());
                                           });
}

void PZUserMenuTimerViewController::onTimerOnOff() {
    const bool on = onOffButton_->state();
    if (auto settings = liveUserSettings()) settings->setObject(kTimerEnabledKey, Value(on));
    showTimerOnOff(on);
}

void PZUserMenuTimerViewController::showTimerOnOff(bool on) {
    for (std::int64_t i : {TimerIndexClock, std::int64_t(0), std::int64_t(1), std::int64_t(2), kCustomTimer}) {
        row(i).setEnabled(on);
        caret(i).setEnabled(on);
    }
    customControl_->setEnabled(on);
    for (auto* v : {currentTimeView_.get(), countdownView_.get(), infoView_.get()}) {
        v->setAlphaValue(on ? 1.0 : 0.5);
        v->setNeedsDisplay(true);
    }
}

void PZUserMenuTimerViewController::onTimerRadioButton(PZVornMenuButton& clicked) {
    if (&clicked != customButton_.get()) customControl_->endEditing();
    selectTimer(clicked.tag());
}

std::int64_t PZUserMenuTimerViewController::timerSettings(std::int64_t index) {
    clearButtons();
    const std::int64_t marked = (index >= 0 && index <= kCustomTimer) ? index : TimerIndexClock;
    row(marked).setState(true);
    view()->setNeedsDisplay(true);
    return marked;
}

void PZUserMenuTimerViewController::clearButtons() {
    for (std::int64_t i : {TimerIndexClock, std::int64_t(0), std::int64_t(1), std::int64_t(2), kCustomTimer})
        row(i).setState(false);
}

void PZUserMenuTimerViewController::selectCustomButton() {
    clearButtons();
    customButton_->setState(true);
}

std::int64_t PZUserMenuTimerViewController::storedCustomTime() const {
    return PZSettings::sharedInstance().getTimerAtIndex(kCustomTimer, kTimerRemainingTimeKey).integerValue();
}

bool PZUserMenuTimerViewController::selectTimer(std::int64_t index) {
    const std::int64_t marked = timerSettings(index);
    auto& store = PZSettings::sharedInstance();
    if (index == kCustomTimer) {
        customTime_ = storedCustomTime();
        if (customTime_ == 0) {
            if (customControl_->editing()) {
                if (customControl_->currentTextIsNil()) return false;
                customControl_->endEditing();
            } else if (customControl_->beginEditingIfNil()) {
                previousTimerSelection_ = store.timerIndex();
                return false;
            } else {
                customControl_->endEditing();
            }
        }
    }
    // A missing choice is stored too: choosing is always kept, whatever was there before.
    auto settings = liveUserSettings();
    const Value stored = settings ? settings->objectForKey(kTimerIndexKey) : Value();
    if (!stored.isNumber() || stored.integerValue() != marked) {
        if (marked == kCustomTimer && customControl_->timeValue() == 0) return true;
        previousTimerSelection_ = store.timerIndex();
        if (settings) settings->setObject(kTimerIndexKey, Value(marked));
    }
    return true;
}

void PZUserMenuTimerViewController::onCustomTimeAction(PZVornMenuTimerControl& control) {
    if (control.activity() == controlBeganEditingKey) {
        selectCustomButton();
        return;
    }
    if (control.activity() != controlEndedEditingKey) return;
    const std::int64_t old = storedCustomTime();
    customTime_ = std::int64_t(control.timeValue());
    control.setTimeValue(std::uint64_t(customTime_));
    if (customTime_ == 0) return;
    auto& store = PZSettings::sharedInstance();
    if (auto settings = liveUserSettings()) settings->setObject(kTimerIndexKey, Value(kCustomTimer));
    timerSettings(kCustomTimer);
    store.setTimerAtIndex(kCustomTimer, kTimerRemainingTimeKey, Value(customTime_));
    if (customTime_ == old) return;
    // A new length makes the old alerts meaningless. Settings of older versions hold two of the three.
    PZUserMenuTimerAlertViewController::ensureAlertEntries(kCustomTimer);
    for (std::uint64_t alert = 0; alert < std::uint64_t(PZUserMenuTimerAlertViewController::kAlertCount); ++alert) {
        store.setTimerAlertAtTimerIndex(kCustomTimer, alert, kTimerAlertMinutesKey, Value(0));
        store.setTimerAlertAtTimerIndex(kCustomTimer, alert, kTimerAlertEnabledKey, Value(false));
    }
}

void PZUserMenuTimerViewController::mouseDownInWindow(const platform::ui::Event&) { customControl_->endEditing(); }

void PZUserMenuTimerViewController::menuWillSlideIn() {
    PZUserMenuBaseViewController::menuWillSlideIn();
    customTime_ = storedCustomTime();
    customControl_->setTimeValue(std::uint64_t(std::max<std::int64_t>(customTime_, 0)));
}

void PZUserMenuTimerViewController::menuDidSlideIn() { reportPane("Timer", "open"); }

void PZUserMenuTimerViewController::menuWillSlideOut() {
    customControl_->endEditing();
    if (PZSettings::sharedInstance().timerIndex() == kCustomTimer && customControl_->timeValue() == 0)
        selectTimer(previousTimerSelection_ == kCustomTimer ? TimerIndexClock : previousTimerSelection_);
}

void PZUserMenuTimerViewController::menuDidSlideOut() {
    PZUserMenuBaseViewController::menuDidSlideOut();
    timerSettings(PZSettings::sharedInstance().timerIndex());
    reportPane("Timer", "close");
}

void PZUserMenuTimerViewController::viewDidLayout() {
    layoutTextField(*headerText_, 180);
    layoutTextField(*infoText_, 260);
    publishHeight("timerViewHeight", stackView_->bounds().height, timerViewHeight_);
}
