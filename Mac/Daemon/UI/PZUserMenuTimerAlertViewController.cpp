#include "UI/PZUserMenuTimerAlertViewController.h"

#include "Devices/PZDeviceUIRep.h"
#include "Settings/PZSettings.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "UI/PZMenuTimerFormatters.h"
#include "UI/PZUserMenuAlertRows.h"
#include "Utils/PZAnalyticsReports.h"
#include "Utils/TamberAdditions.h"

using platform::Color;
using platform::Rect;
using platform::Value;

namespace {
constexpr std::uint32_t kAlertCorvexModel = 0x4C2E3;
}  // namespace

std::string menuAlertInfoText() {
    auto device = PZDeviceUIRep::sharedInstance().currentDevice2();
    return localizedMenuText(device && device->modelId() == kAlertCorvexModel
                                 ? "Set the time(s) when you would like to see an alert on your laptop presenter screen"
                                 : "Set the time(s) when you would like your device to vibrate");
}

PZUserMenuTimerAlertViewController::PZUserMenuTimerAlertViewController(
    int level, const std::shared_ptr<PZUserMenuBaseViewController>& parent)
    : PZUserMenuBaseViewController("PZUserMenuTimerAlert", level, parent) {
    exposeValue("timerAlertViewHeight", [this] { return Value(timerAlertViewHeight_); });
}

std::shared_ptr<platform::ui::View> PZUserMenuTimerAlertViewController::loadView() {
    stackView_ = std::make_shared<platform::ui::StackView>();
    auto root = makePageView(stackView_);
    makeHeaderBand(headerView_, headerText_);
    for (std::size_t k = 0; k < std::size_t(kAlertCount); ++k)
        customAlerts_[k] = menu_alert_rows::makeAlertRow(customTimers_[k], customButtons_[k]);
    makeInfoBand(infoView_, infoText_);
    return root;
}

void PZUserMenuTimerAlertViewController::awakeFromNib() {
    headerText_->setStringValue("XX MIN");
    static_cast<PZMenuColorView&>(*view()).setColor(vornDarkGreyTwoColor());
    headerView_->setColor(vornNeonYellowColor());
    headerText_->setFont(brownProBold18());
    headerText_->setTextColor(vornDarkGreyColor());
    for (int k = 0; k < kAlertCount; ++k) {
        auto& row = *customAlerts_[std::size_t(k)];
        row.setType(5);
        if (k > 0) row.setTopLineColor(vornDarkGreyTwoColor());
        row.setupConstraints();
        auto& control = *customTimers_[std::size_t(k)];
        control.setLabelText(localizedMenuText("CUSTOM ALERT"), {{20, 11}, 207, 14});
        control.setSettingText(localizedMenuText("Click to edit"), {{20, 26}, 207, 25});
        control.setCustomText(localizedMenuText("Type custom time"), {{20, 19}, 207, 24});
        control.setAction([this](platform::ui::Control& sender) {
            onTimerMenuAlertAction(static_cast<PZVornMenuTimerControl&>(sender));
        });
        control.setTag(k);
        control.setupConstraints();
        auto& toggle = *customButtons_[std::size_t(k)];
        toggle.setTarget(true);
        toggle.setAction([this](platform::ui::Control& sender) { onTimerOnOffAction(static_cast<PZVornPhoneButton&>(sender)); });
        toggle.setTag(k);
        toggle.setOffStateToolTip(localizedMenuText("Click to enable custom alert"));
        toggle.setOnStateToolTip(localizedMenuText("Click to disable custom alert"));
    }
    infoText_->setTextColor(vornLightGreyColor());
    infoText_->setFont(brownProRegular12());
    stackView_->setViews({headerView_, customAlerts_[0], customAlerts_[1], customAlerts_[2], infoView_},
                         platform::ui::StackViewGravity::Top);
}

// Settings written by older versions hold two alerts per countdown while the page offers three: the
// missing entries are added (off, no minutes) so that the third alert is kept like the others.
void PZUserMenuTimerAlertViewController::ensureAlertEntries(std::uint64_t timerIndex) {
    auto settings = PZSettings::sharedInstance().userSettings();
    if (!settings) return;
    Value timers = settings->objectForKey(kTimerValuesArrayKey);
    if (!timers.isArray() || timerIndex >= timers.array().size() || !timers.array()[timerIndex].isDictionary()) return;
    Value& alerts = timers.mutableArray()[timerIndex].mutableDictionary()[kTimerAlertsKey];
    if (!alerts.isArray()) alerts = Value(Value::Array{});
    if (alerts.array().size() >= std::size_t(kAlertCount)) return;
    Value::Dictionary missing;
    missing[kTimerAlertMinutesKey] = Value(0);
    missing[kTimerAlertEnabledKey] = Value(false);
    while (alerts.array().size() < std::size_t(kAlertCount)) alerts.mutableArray().emplace_back(missing);
    settings->setObject(kTimerValuesArrayKey, timers);
}

void PZUserMenuTimerAlertViewController::storeAlert(int alert, const char* key, const Value& value) {
    PZSettings::sharedInstance().setTimerAlertAtTimerIndex(timerIndex_, std::uint64_t(alert), key, value);
}

void PZUserMenuTimerAlertViewController::setupAlertViewWithHeaderText(const std::string& header,
                                                                      std::uint64_t timerIndex) {
    timerIndex_ = timerIndex;
    ensureAlertEntries(timerIndex);
    headerText_->setStringValue(header);
    auto& store = PZSettings::sharedInstance();
    const std::int64_t length = store.getTimerAtIndex(timerIndex, kTimerRemainingTimeKey).integerValue();
    for (int k = 0; k < kAlertCount; ++k) {
        auto& control = customTimer(k);
        // The maximum first: the control keeps only values below it.
        control.setMaxTimeValue(std::uint64_t(std::max<std::int64_t>(length, 0)));
        control.setTimeValue(validateSettingsForAlertIndex(k));
        const bool enabled = store.getTimerAlertAtTimerIndex(timerIndex, std::uint64_t(k), kTimerAlertEnabledKey).boolValue();
        customButton(k).setState(enabled);
        control.setActive(enabled);
    }
}

std::uint64_t PZUserMenuTimerAlertViewController::validateSettingsForAlertIndex(int alert) {
    const Value minutes =
        PZSettings::sharedInstance().getTimerAlertAtTimerIndex(timerIndex_, std::uint64_t(alert), kTimerAlertMinutesKey);
    if (minutes.isNumber() && minutes.integerValue() > 0) return std::uint64_t(minutes.integerValue());
    storeAlert(alert, kTimerAlertEnabledKey, Value(false));
    return 0;
}

void PZUserMenuTimerAlertViewController::onTimerOnOffAction(PZVornPhoneButton& toggle) {
    const int k = int(toggle.tag());
    auto& control = customTimer(k);
    const bool on = toggle.state();
    control.setActive(on);
    if (on) control.beginEditingIfNil();
    storeAlert(k, kTimerAlertEnabledKey, Value(on));
}

void PZUserMenuTimerAlertViewController::changeCustomButton(PZVornPhoneButton& toggle, bool state) {
    toggle.setState(state);
    storeAlert(int(toggle.tag()), kTimerAlertEnabledKey, Value(state));
}

void PZUserMenuTimerAlertViewController::onTimerMenuAlertAction(PZVornMenuTimerControl& control) {
    const int k = int(control.tag());
    if (control.activity() == controlBeganEditingKey) {
        changeCustomButton(customButton(k), true);
        control.setActive(true);
        return;
    }
    if (control.activity() != controlEndedEditingKey) return;
    const std::uint64_t minutes = control.timeValue();
    control.setTimeValue(minutes);
    storeAlert(k, kTimerAlertMinutesKey, Value(std::int64_t(minutes)));
    if (minutes != 0) return;
    storeAlert(k, kTimerAlertEnabledKey, Value(false));
    control.setActive(false);
    customButton(k).setState(false);
}

void PZUserMenuTimerAlertViewController::mouseDownInWindow(const platform::ui::Event&) {
    for (auto& control : customTimers_) control->endEditing();
}

void PZUserMenuTimerAlertViewController::menuWillSlideIn() {
    PZUserMenuBaseViewController::menuWillSlideIn();
    static const char* const headers[] = {"15 MIN", "30 MIN", "60 MIN"};
    if (alertTag_ >= 0 && alertTag_ <= 2) {
        setupAlertViewWithHeaderText(localizedMenuText(headers[alertTag_]), std::uint64_t(alertTag_));
    } else if (alertTag_ == 3) {
        const std::int64_t length = PZSettings::sharedInstance().getTimerAtIndex(3, kTimerRemainingTimeKey).integerValue();
        setupAlertViewWithHeaderText(formatMenuInteger(localizedMenuText("%d MIN"), length), 3);
    }
    infoText_->setStringValue(menuAlertInfoText());
}

std::string PZUserMenuTimerAlertViewController::paneName() const {
    static const char* const panes[] = {"Timer menu:15min", "Timer menu:30min", "Timer menu:60min", "Timer menu:Custom"};
    return alertTag_ >= 0 && alertTag_ <= 3 ? panes[alertTag_] : std::string();
}

void PZUserMenuTimerAlertViewController::menuDidSlideIn() {
    auto* analytics = PZAnalyticsReports::shared();
    if (analytics && !paneName().empty()) analytics->onEventForPane(paneName(), "Main menu", "open");
}

void PZUserMenuTimerAlertViewController::menuWillSlideOut() {
    for (auto& control : customTimers_) control->endEditing();
    for (int k = 0; k < kAlertCount; ++k) validateSettingsForAlertIndex(k);
}

void PZUserMenuTimerAlertViewController::menuDidSlideOut() {
    PZUserMenuBaseViewController::menuDidSlideOut();
    auto* analytics = PZAnalyticsReports::shared();
    if (analytics && !paneName().empty()) analytics->onEventForPane(paneName(), "Main menu", "close");
}

void PZUserMenuTimerAlertViewController::viewDidLayout() {
    layoutTextField(*infoText_, 260);
    publishHeight("timerAlertViewHeight", stackView_->bounds().height, timerAlertViewHeight_);
}
