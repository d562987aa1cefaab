#include "UI/PZUserMenuDeviceViewController.h"

#include "Actions/HIDUtils.h"
#include "Devices/PZDeviceUIRep.h"
#include "Settings/PZSettings.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "Utils/TamberAdditions.h"
#include "platform/core/Bundle.h"
#include "platform/core/SystemInfo.h"

using platform::Color;
using platform::Rect;
using platform::Value;
using platform::ui::StackViewGravity;

PZUserMenuDeviceViewController::PZUserMenuDeviceViewController(
    int level, const std::shared_ptr<PZUserMenuBaseViewController>& parent)
    : PZUserMenuBaseViewController("PZUserMenuDevice", level, parent) {
    exposeValue("deviceViewHeight", [this] { return Value(deviceViewHeight_); });
    auto cb = [this](const std::string& path, const platform::KeyValueChange&) { observed(path); };
    observeRegistry();
    observedUserSettings_ = PZSettings::sharedInstance().userSettings();
    if (observedUserSettings_)
        observedUserSettings_->addObserver(this, userSettingsObservationKeys(), platform::kObserveNew, cb);
}

void PZUserMenuDeviceViewController::observeRegistry() {
    auto registry = PZDeviceUIRep::existingInstance();
    if (!registry || observedRegistry_.lock() == registry) return;
    if (auto old = observedRegistry_.lock()) old->removeObserver(this);
    observedRegistry_ = registry;
    registry->addObserver(this, PZDeviceUIRep::observationKeysForDeviceKeys(deviceObservationKeys()),
                          platform::kObserveNew,
                          [this](const std::string& path, const platform::KeyValueChange&) { observed(path); });
}

PZUserMenuDeviceViewController::~PZUserMenuDeviceViewController() {
    if (auto registry = observedRegistry_.lock()) registry->removeObserver(this);
    if (observedUserSettings_) observedUserSettings_->removeObserver(this);
}

std::vector<std::string> PZUserMenuDeviceViewController::deviceObservationKeys() {
    return {batteryPercentageKey,     chargingKey,           kHighlightVignetteOnKey,
            kHighlightMagnifierOnKey, kHighlightCircleOnKey, kHoldNextActionKey,
            kHoldBackActionKey,       kHoldNextKeystrokeKey, kHoldNextKeystrokeModifiersKey,
            kHoldBackKeystrokeKey,    kHoldBackKeystrokeModifiersKey};
}

std::vector<std::string> PZUserMenuDeviceViewController::userSettingsObservationKeys() {
    return {kTimerIndexKey, kTimerEnabledKey};
}

// The page's layout: title bar, the two wake-up panels, the four summary rows, the battery row
// and the maker row; the stack shows those of the current layout.
std::shared_ptr<platform::ui::View> PZUserMenuDeviceViewController::loadView() {
    stackView_ = std::make_shared<platform::ui::StackView>();
    auto root = makePageView(stackView_);
    titleView_ = std::make_shared<PZMenuColorView>();
    titleText_ = makeLabel("", std::nullopt, vornBlackColor());
    titleView_->addSubview(titleText_);
    titleText_->setTranslatesAutoresizingMaskIntoConstraints(false);
    // The title moves right while the return chevron shows before it.
    titleLeading_ = titleText_->leadingAnchor().constraintEqualToAnchor(titleView_->leadingAnchor(), 20);
    titleView_->addConstraints({titleLeading_,
                                titleText_->topAnchor().constraintEqualToAnchor(titleView_->topAnchor(), -16),
                                titleText_->widthAnchor().constraintEqualToConstant(240)});
    titleView_->addConstraint(titleView_->heightAnchor().constraintEqualToConstant(52));
    addReturnButton(*titleView_);

    auto panel = [&](std::shared_ptr<PZMenuColorView>& view, std::shared_ptr<platform::ui::TextField>& text) {
        view = std::make_shared<PZMenuColorView>();
        text = makeLabel("", std::nullopt, vornWhiteColor(), 260);
        view->addSubview(text);
        place(*text, 20, 24);
        view->addConstraint(view->bottomAnchor().constraintEqualToAnchor(text->bottomAnchor(), -24));
    };
    panel(lumenorView_, lumenorViewText_);
    panel(quillonView_, quillonViewText_);

    auto row = [](double height) {
        auto r = std::make_shared<PZVornMenuButton>(Rect{{0, 0}, 300, height});
        r->awakeFromNib();
        return r;
    };
    timerButton_ = row(68);
    lumenorButton_ = row(68);
    holdNextButton_ = row(68);
    holdBackButton_ = row(68);
    batteryButton_ = row(68);
    vornButton_ = row(68);
    // The battery text takes two lines where one is too short ("BATTERY LOW - LASER DISABLED"),
    // centred on the picture's line either way.
    batteryText_ = makeLabel("", std::nullopt, vornWhiteColor(), 166);
    batteryImageView_ = std::make_shared<platform::ui::ImageView>(Rect{{0, 0}, 31, 14});
    batteryButton_->addSubview(batteryImageView_);
    batteryButton_->addSubview(batteryText_);
    place(*batteryImageView_, 20, 27);
    batteryButton_->addConstraints(
        {batteryText_->leadingAnchor().constraintEqualToAnchor(batteryButton_->leadingAnchor(), 62),
         batteryText_->widthAnchor().constraintEqualToConstant(166),
         batteryText_->centerYAnchor().constraintEqualToAnchor(batteryImageView_->centerYAnchor())});
    vornText_ = makeLabel("", std::nullopt, vornWhiteColor());
    vornButton_->addSubview(vornText_);
    place(*vornText_, 20, 26, 200);
    return root;
}

void PZUserMenuDeviceViewController::awakeFromNib() {
    const bool jp = platform::countryCode() == "JP";
    static_cast<PZMenuColorView&>(*view()).setColor(vornBlackColor());
    titleView_->setColor(vornSilverColor());
    titleText_->setFont(brownProBold(18));
    titleText_->setTextColor(vornDarkGreyColor());
    titleText_->setStringValue(jp ? "TARNELLE PRESENTATION" : "VELMORA PRESENTATION");
    for (auto* panel : {lumenorView_.get(), quillonView_.get()}) panel->setColor(vornDarkGreyColor());
    for (auto* text : {lumenorViewText_.get(), quillonViewText_.get()}) {
        text->setFont(brownProBold(14));
        text->setTextColor(vornWhiteColor());
        text->setStringValue(localizedText("Press any button on your device to wake it up"));
    }
    setHideReturnButton(true);

    struct Summary {
        PZVornMenuButton* row;
        const char* label;
        std::function<void()>* action;
    } summaries[] = {{timerButton_.get(), "TIMER", &actions_.timer},
                     {lumenorButton_.get(), "POINTER", &actions_.pointer},
                     {holdNextButton_.get(), "HOLD NEXT BUTTON", &actions_.holdNext},
                     {holdBackButton_.get(), "HOLD BACK BUTTON", &actions_.holdBack}};
    for (auto& s : summaries) {
        s.row->setType(3);
        s.row->setFont(brownProBold(12));
        s.row->setLabel(localizedText(s.label));
        s.row->labelField()->setTextColor(vornSilverTwoColor());
        if (s.row != timerButton_.get()) s.row->setTopLineColor(vornDarkGreyTwoColor());
        s.row->setSetting(" ");
        s.row->settingField()->setFont(brownProBold(16));
        s.row->settingField()->setTextColor(vornWhiteColor());
        s.row->setupConstraints();
        auto* action = s.action;
        s.row->setAction([action](platform::ui::Control&) {
            if (*action) (*action)();
        });
    }
    timerButton_->setSetting(timerString());
    getDefaultsForLumenor();
    getDefaultsForHoldNextKey();
    getDefaultsForHoldBackKey();

    for (auto* row : {batteryButton_.get(), vornButton_.get()}) {
        row->setImageNamed("MoreInfo");
        row->setSelImageNamed("MoreInfo");
        row->setAltImageNamed("MoreInfoE");
        row->setColor(vornDarkGreyTwoColor());
        row->setActiveRect({{232, 0}, 68, 68});
        row->setUseAltImageInRect(true);
        row->setupConstraints();
        row->setAction([this](platform::ui::Control&) {
            if (actions_.maker) actions_.maker();
        });
    }
    vornButton_->setTopLineColor(vornDarkGreyTwoColor());
    for (auto* text : {batteryText_.get(), vornText_.get()}) {
        text->setTextColor(vornBatteryGrey());
        text->setFont(brownProBold(12));
    }
    view()->setAlphaValue(1.0);
    awake_ = true;
    updateConnectState();
}

void PZUserMenuDeviceViewController::setHideReturnButton(bool hide) {
    hideReturnButton_ = hide;
    if (auto* button = returnButton()) button->setHidden(hide);
    titleLeading_->setConstant(hide ? 20 : kHeaderTextLeft);
}

void PZUserMenuDeviceViewController::menuWillSlideIn() {
    if (auto device = menuCurrentDevice())
        if (auto* rep = menuDeviceRegistry()) titleText_->setStringValue(rep->menuNameForDevice(*device));
    timerButton_->setSetting(timerString());
    const int mark = PZSettings::sharedInstance().boolForKey(kNewFeatureAvaliable) ? 2 : 0;
    batteryButton_->setIsNew(mark);
    vornButton_->setIsNew(mark);
    PZUserMenuBaseViewController::menuWillSlideIn();
}

void PZUserMenuDeviceViewController::updateConnectState() {
    if (!awake_) return;
    auto* registry = menuDeviceRegistry();
    if (!registry) return;
    auto& rep = *registry;
    rep.checkDeviceSelection();
    if (auto device = rep.currentDevice2()) {
        const auto model = device->modelId();
        vornText_->setStringValue(localizedText("DISCONNECTED"));
        const int state = device->connectionState();
        if (state == 2) {
            titleView_->setColor(vornSilverColor());
            setTopViewColor(vornSilverColor());
            titleText_->setStringValue(rep.menuNameForDevice(*device));
            auto panel = model == kLumenorModelId ? lumenorView_ : quillonView_;
            stackView_->setViews({titleView_, panel, vornButton_}, StackViewGravity::Top);
            panel->setNeedsDisplay(true);
            setHideReturnButton(rep.modelCount() < 2);
            viewId_ = kWakeUpLayout;
        } else if (state == 1) {
            titleView_->setColor(vornNeonYellowColor());
            setTopViewColor(vornNeonYellowColor());
            titleText_->setStringValue(rep.menuNameForDevice(*device));
            std::vector<std::shared_ptr<platform::ui::View>> rows{titleView_, timerButton_};
            if (model == kLumenorModelId) rows.push_back(lumenorButton_);
            rows.insert(rows.end(), {holdNextButton_, holdBackButton_, batteryButton_});
            stackView_->setViews(rows, StackViewGravity::Top);
            setHideReturnButton(rep.modelCount() < 2);
            viewId_ = kSettingsLayout;
        } else {
            return;
        }
    }
    titleView_->setNeedsDisplay(true);
    stackView_->setNeedsDisplay(true);
    updateBatteryState();
}

void PZUserMenuDeviceViewController::updateBatteryState() {
    auto device = menuCurrentDevice();
    if (!device || !awake_) return;
    const auto p = device->batteryPercentage();
    const char* image = nullptr;
    if (device->modelId() == kCorvexModelId) {
        std::string text;
        if (p >= 90) {
            image = "Battery4Quillon";
        } else if (p >= 50) {
            image = "Battery3Quillon";
        } else if (p >= 20) {
            image = "Battery2Quillon";
        } else {
            image = "Battery1Quillon";
            text = localizedText("BATTERY LOW - LASER DISABLED");
            batteryText_->setTextColor(vornGreyTwoTextColor());
        }
        batteryText_->setStringValue(text);
    } else {
        struct Band {
            const char* text;
            Color color;
            const char* image;
        };
        const Band band = device->isCharging() ? Band{"CHARGING", vornWhiteColor(), "battery-charge-white"}
                          : p >= 76 ? Band{"FULLY CHARGED", vornBatteryGrey(), "battery-full-grey"}
                          : p >= 51 ? Band{"CHARGED", vornBatteryGrey(), "battery-half-full-grey"}
                          : p >= 26 ? Band{"HALF FULL", vornBatteryGrey(), "battery-half-grey"}
                          : p >= 6  ? Band{"QUARTER FULL", vornBatteryGrey(), "battery-low-battery-grey"}
                                    : Band{"PLEASE CHARGE", vornNeonYellowColor(), "battery-no-battery-yellow"};
        batteryText_->setStringValue(localizedText(band.text));
        batteryText_->setTextColor(band.color);
        image = band.image;
    }
    batteryImage_ = platform::ui::imageNamed(image);
    batteryImageView_->setImage(batteryImage_);
}

std::string PZUserMenuDeviceViewController::timerString() {
    auto& store = PZSettings::sharedInstance();
    auto user = store.userSettings();
    if (!user || !user->objectForKey(kTimerEnabledKey).boolValue()) return localizedText("OFF");
    switch (store.timerIndex()) {
    case 0: return localizedText("15 MIN");
    case 1: return localizedText("30 MIN");
    case 2: return localizedText("60 MIN");
    case 3: {
        const auto minutes = store.getTimerAtIndex(3, kTimerRemainingTimeKey).integerValue();
        if (minutes == 0) return localizedText("CUSTOM");
        std::string format = localizedText("%d MIN");
        if (auto at = format.find("%d"); at != std::string::npos) format.replace(at, 2, std::to_string(minutes));
        return format;
    }
    default: return localizedText("CLOCK");
    }
}

void PZUserMenuDeviceViewController::getDefaultsForLumenor() {
    auto device = menuCurrentDevice();
    auto settings = device ? device->settings() : nullptr;
    auto on = [&](const char* key) { return settings && settings->objectForKey(key).boolValue(); };
    const bool vignette = on(kHighlightVignetteOnKey), magnifier = on(kHighlightMagnifierOnKey),
               circle = on(kHighlightCircleOnKey);
    const int count = int(vignette) + int(magnifier) + int(circle);
    const char* text = count > 1 ? "MULTIPLE" : circle ? "LASER" : magnifier ? "MAGNIFY" : vignette ? "HIGHLIGHT" : "NONE";
    lumenorButton_->setSetting(localizedText(text));
}

std::string PZUserMenuDeviceViewController::holdSummary(bool next) const {
    auto device = menuCurrentDevice();
    auto settings = device ? device->settings() : nullptr;
    const Value action = settings ? settings->objectForKey(next ? kHoldNextActionKey : kHoldBackActionKey) : Value();
    // Nothing stored (or anything unknown) is no action, as the presenter-key bridge has it.
    const std::string a = holdActionForStoredValue(action);
    if (a == kHoldActionNoAction) return localizedText("NO ACTION");
    if (a == kHoldActionPresentation) return localizedText(next ? "START PRESENTATION" : "BACK TO PRESENTATION");
    if (a == kHoldActionScroll) return localizedText("SCROLL");
    if (a == kHoldActionPan) return localizedText("PAN");
    if (a == kHoldActionVolumeControl) return localizedText("VOLUME CONTROL");
    if (a == kHoldActionBlank) return localizedText("BLANK SCREEN");
    if (a == kHoldActionCustomKeystroke) {
        const Value code = settings->objectForKey(next ? kHoldNextKeystrokeKey : kHoldBackKeystrokeKey);
        if (!code.isNumber()) return {};
        const Value modifiers =
            settings->objectForKey(next ? kHoldNextKeystrokeModifiersKey : kHoldBackKeystrokeModifiersKey);
        return HIDUtils::getDisplayedKeyCombinationWithModifiers(modifiers, std::int32_t(code.integerValue()));
    }
    return localizedText(next ? "FAST FORWARD" : "FAST BACKWARD");
}

void PZUserMenuDeviceViewController::getDefaultsForHoldNextKey() { holdNextButton_->setSetting(holdSummary(true)); }
void PZUserMenuDeviceViewController::getDefaultsForHoldBackKey() { holdBackButton_->setSetting(holdSummary(false)); }

void PZUserMenuDeviceViewController::observed(const std::string& keyPath) {
    if (!awake_) return;
    auto endsWith = [&](const std::string& key) {
        return keyPath.size() >= key.size() && keyPath.compare(keyPath.size() - key.size(), key.size(), key) == 0;
    };
    auto any = [&](std::initializer_list<const char*> keys) {
        for (const char* k : keys)
            if (endsWith(k)) return true;
        return false;
    };
    if (any({kHighlightVignetteOnKey, kHighlightMagnifierOnKey, kHighlightCircleOnKey}))
        getDefaultsForLumenor();
    else if (any({kHoldNextActionKey, kHoldNextKeystrokeKey, kHoldNextKeystrokeModifiersKey}))
        getDefaultsForHoldNextKey();
    else if (any({kHoldBackActionKey, kHoldBackKeystrokeKey, kHoldBackKeystrokeModifiersKey}))
        getDefaultsForHoldBackKey();
    else if (any({kTimerIndexKey, kTimerEnabledKey}))
        timerButton_->setSetting(timerString());
    else if (any({batteryPercentageKey, chargingKey}))
        updateBatteryState();
}

void PZUserMenuDeviceViewController::viewDidLayout() {
    if (viewId_ == kWakeUpLayout) {
        auto device = menuCurrentDevice();
        layoutTextField(
            device && device->modelId() == kLumenorModelId ? *lumenorViewText_ : *quillonViewText_, 260);
    }
    publishHeight("deviceViewHeight", stackView_->bounds().height, deviceViewHeight_);
}
