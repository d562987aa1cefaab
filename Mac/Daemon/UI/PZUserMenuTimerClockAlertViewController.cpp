#include "UI/PZUserMenuTimerClockAlertViewController.h"

#include <cstdio>

#include "Settings/PZSettings.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "UI/PZUserMenuAlertRows.h"
#include "UI/PZUserMenuTimerAlertViewController.h"
#include "Utils/PZAnalyticsReports.h"
#include "Utils/TamberAdditions.h"
#include "platform/core/SystemInfo.h"

using platform::Color;
using platform::Rect;
using platform::Value;

namespace {
constexpr const char* kPane = "Timer menu:Clock";
}  // namespace

PZUserMenuTimerClockAlertViewController::PZUserMenuTimerClockAlertViewController(
    int level, const std::shared_ptr<PZUserMenuBaseViewController>& parent)
    : PZUserMenuBaseViewController("PZUserMenuClockAlert", level, parent) {
    exposeValue("clockAlertViewHeight", [this] { return Value(clockAlertViewHeight_); });
}

PZUserMenuTimerClockAlertViewController::~PZUserMenuTimerClockAlertViewController() {
    if (timer_) timer_->invalidate();
}

std::shared_ptr<platform::ui::View> PZUserMenuTimerClockAlertViewController::loadView() {
    stackView_ = std::make_shared<platform::ui::StackView>();
    auto root = makePageView(stackView_);
    makeHeaderBand(headerView_, headerText_);
    for (std::size_t k = 0; k < std::size_t(kAlertCount); ++k)
        clockAlarms_[k] = menu_alert_rows::makeAlertRow(clockControls_[k], clockButtons_[k]);
    makeInfoBand(infoView_, infoText_);
    return root;
}

void PZUserMenuTimerClockAlertViewController::awakeFromNib() {
    const std::string onTip = localizedMenuText("Click to disable custom alert");
    const std::string offTip = localizedMenuText("Click to enable custom alert");
    headerText_->setStringValue("10:27 AM");
    static_cast<PZMenuColorView&>(*view()).setColor(vornDarkGreyTwoColor());
    headerView_->setColor(vornNeonYellowColor());
    headerText_->setFont(brownProBold18());
    headerText_->setTextColor(vornDarkGreyColor());
    for (int k = 0; k < kAlertCount; ++k) {
        auto& row = *clockAlarms_[std::size_t(k)];
        row.setType(5);
        row.setColor(vornDarkGreyColor());
        if (k > 0) row.setTopLineColor(vornDarkGreyTwoColor());
        row.setupConstraints();
        auto& control = *clockControls_[std::size_t(k)];
        control.setTag(k);
        control.setAction(
            [this](platform::ui::Control& sender) { onAlarmControlAction(static_cast<PZVornMenuClockControl&>(sender)); });
        auto& toggle = *clockButtons_[std::size_t(k)];
        toggle.setTag(k);
        toggle.setTarget(true);
        toggle.setAction([this](platform::ui::Control& sender) { onAlarmEnableAction(static_cast<PZVornPhoneButton&>(sender)); });
        toggle.setOnStateToolTip(onTip);
        toggle.setOffStateToolTip(offTip);
    }
    infoText_->setTextColor(vornLightGreyColor());
    infoText_->setFont(brownProRegular12());
    stackView_->setViews({headerView_, clockAlarms_[0], clockAlarms_[1], clockAlarms_[2], infoView_},
                         platform::ui::StackViewGravity::Top);
}

void PZUserMenuTimerClockAlertViewController::store(int alert, const char* key, const Value& value) {
    PZSettings::sharedInstance().setClockAlertAtIndex(std::uint64_t(alert), key, value);
}

std::int64_t PZUserMenuTimerClockAlertViewController::validateSettingsForAlarm(int alert) {
    const Value time = PZSettings::sharedInstance().getClockAlertAtIndex(std::uint64_t(alert), kClockAlertTimeKey);
    if (time.isNumber() && time.integerValue() >= 0) return time.integerValue();
    store(alert, kClockAlertEnabledKey, Value(false));
    return -1;
}

void PZUserMenuTimerClockAlertViewController::onAlarmControlAction(PZVornMenuClockControl& control) {
    const int k = int(control.tag());
    if (control.activity() == controlBeganEditingKey) {
        clockButton(k).setState(true);
        control.setActive(true);
        store(k, kClockAlertEnabledKey, Value(true));
    } else if (control.activity() == controlEndedEditingKey) {
        const std::int64_t t = control.timeValue();
        store(k, kClockAlertTimeKey, Value(t));
        if (t >= 0) return;
        clockButton(k).setState(false);
        control.setActive(false);
        store(k, kClockAlertEnabledKey, Value(false));
    }
}

void PZUserMenuTimerClockAlertViewController::onAlarmEnableAction(PZVornPhoneButton& toggle) {
    const int k = int(toggle.tag());
    store(k, kClockAlertEnabledKey, Value(toggle.state()));
    clockControl(k).setActive(toggle.state());
}

std::string PZUserMenuTimerClockAlertViewController::clockText(int hour, int minute) {
    const int shown = hour == 0 ? 12 : hour > 12 ? hour - 12 : hour;
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d %s", shown, minute, hour < 12 ? "AM" : "PM");
    return text;
}

void PZUserMenuTimerClockAlertViewController::clockUpdate() {
    const platform::CalendarFields now = platform::localCalendarFields();
    headerText_->setStringValue(clockText(now.hour, now.minute));
}

void PZUserMenuTimerClockAlertViewController::mouseDownInWindow(const platform::ui::Event&) {
    for (auto& control : clockControls_) control->endEditing();
}

void PZUserMenuTimerClockAlertViewController::menuWillSlideIn() {
    auto& store = PZSettings::sharedInstance();
    for (int k = 0; k < kAlertCount; ++k) {
        auto& control = clockControl(k);
        control.setTimeValue(validateSettingsForAlarm(k));
        const bool on = store.getClockAlertAtIndex(std::uint64_t(k), kClockAlertEnabledKey).boolValue();
        clockButton(k).setState(on);
        control.setActive(on);
        control.setupAttributedStrings();
    }
    infoText_->setStringValue(menuAlertInfoText());
    if (timer_) timer_->invalidate();
    timer_ = platform::Timer::scheduled(std::chrono::seconds(1), true, [this](platform::Timer&) { clockUpdate(); });
    timer_->fire();
    PZUserMenuBaseViewController::menuWillSlideIn();
}

void PZUserMenuTimerClockAlertViewController::menuDidSlideIn() {
    if (auto* analytics = PZAnalyticsReports::shared()) analytics->onEventForPane(kPane, "Main menu", "open");
}

void PZUserMenuTimerClockAlertViewController::menuWillSlideOut() {
    for (auto& control : clockControls_) control->endEditing();
    for (int k = 0; k < kAlertCount; ++k) validateSettingsForAlarm(k);
}

void PZUserMenuTimerClockAlertViewController::menuDidSlideOut() {
    if (timer_) timer_->invalidate();
    timer_.reset();
    PZUserMenuBaseViewController::menuDidSlideOut();
    if (auto* analytics = PZAnalyticsReports::shared())
        analytics->onEventForPane(kPane, "Main menu", "close");
}

void PZUserMenuTimerClockAlertViewController::viewDidLayout() {
    layoutTextField(*infoText_, 260);
    publishHeight("clockAlertViewHeight", stackView_ ? stackView_->bounds().height : 0, clockAlertViewHeight_);
}
