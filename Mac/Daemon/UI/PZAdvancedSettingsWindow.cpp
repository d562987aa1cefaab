// The settings window itself: header and title, the tab bar with its selection bar, and the pointer,
// alert, connectivity and about tabs.
#include <algorithm>
#include <cctype>

#include "Devices/PZDevice.h"
#include "Devices/PZDeviceIdentification.h"
#include "Devices/PZDeviceUIRep.h"
#include "Settings/PZSettings.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "UI/PZAdvancedSettingsWindowController.h"
#include "UI/PZClearOfTimerWindow.h"
#include "UI/PZMenuViews.h"
#include "UI/PZTextLinkView.h"
#include "UI/PZVornMenuButton.h"
#include "UI/PZVornSlider.h"
#include "Utils/PZAnalyticsReports.h"
#include "Utils/TamberAdditions.h"
#include "platform/core/Bundle.h"
#include "platform/core/SystemInfo.h"
#include "platform/core/Timer.h"
#include "platform/desktop/Desktop.h"
#include "platform/desktop/Events.h"
#include "platform/ui/Button.h"
#include "platform/ui/DrawingContext.h"
#include "platform/ui/Event.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Slider.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"

using Controller = PZAdvancedSettingsWindowController;
using platform::ui::Button;
using platform::ui::Slider;
using platform::ui::TextField;
using platform::ui::Window;

namespace {

constexpr double kSettingsWidth = 600, kSettingsHeight = 440;
constexpr double kBarY = 320, kBarHeight = 40, kTabWidth = 150;
const char* const kTabLabels[4] = {"POINTER", "ALERT", "CONNECTIVITY", "ABOUT"};


// Every "Velmora", in any case, becomes "Tarnelle".
std::string regionalBrandText(std::string text) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    for (std::size_t at = lower.find("velmora"); at != std::string::npos;
         at = lower.find("velmora", at + 8)) {
        text.replace(at, 7, "Tarnelle");
        lower.replace(at, 7, "tarnelle");
    }
    return text;
}

// A centred paragraph in one font and colour.
platform::AttributedString centredText(const std::string& text, const char* font, double size,
                                       platform::Color color,
                                       platform::ParagraphStyle paragraph = {
                                           platform::TextAlignment::Center}) {
    platform::AttributedString out{text, {}};
    out.runs.push_back({0, text.size(), {platform::Font{font, size}, color, {}, {}, paragraph}});
    return out;
}

platform::AttributedString styledText(const std::string& text, const char* font, double size,
                                  platform::Color color,
                                  platform::TextAlignment alignment = platform::TextAlignment::Natural) {
    return attributedString(text, {font, size}, color, alignment, size + 4, 0);
}

std::shared_ptr<TextField> label(platform::ui::View& parent, platform::Rect frame, const std::string& text,
                                 double size = 14, platform::Color color = vornSilverColor()) {
    auto field = TextField::label(frame, "");
    field->setAttributedStringValue(styledText(text, "BrownPro-Regular", size, color));
    parent.addSubview(field);
    return field;
}

// The text alone in one font and colour, without a paragraph style.
platform::AttributedString plain(const std::string& text, const char* font, double size,
                                 platform::Color color) {
    platform::AttributedString out{text, {}};
    out.runs.push_back({0, text.size(), {platform::Font{font, size}, color, {}, {}, {}}});
    return out;
}

// A toggle: silver title when off, neon yellow alternate title when on, right-aligned.
std::shared_ptr<Button> toggle(platform::ui::View& parent, platform::Rect frame, double size = 14) {
    auto b = std::make_shared<Button>(frame);
    b->setButtonType(platform::ui::ButtonType::Toggle);
    b->buttonCell().setBordered(false);
    b->setAttributedTitle(
        styledText("OFF", "BrownPro-Bold", size, vornSilverColor(), platform::TextAlignment::Right));
    b->buttonCell().setAttributedAlternateTitle(
        styledText("ON", "BrownPro-Bold", size, vornNeonYellowColor(), platform::TextAlignment::Right));
    parent.addSubview(b);
    return b;
}

// The settings sliders: a neon yellow filled bar, a faint rest, a round neon yellow knob.
std::shared_ptr<PZVornSlider> slider(platform::ui::View& parent, platform::Rect frame, double min, double max) {
    auto s = std::make_shared<PZVornSlider>(frame);
    s->setLeftBarColor(vornNeonYellowColor());
    s->setRightBarColor(vornWhite10Color());
    s->setBarYOffset(1);
    s->setKnobColor(vornNeonYellowColor());
    s->setKnobSize({14, 14});
    s->setMinValue(min);
    s->setMaxValue(max);
    s->setContinuous(true);
    parent.addSubview(s);
    return s;
}

// The current device's per-model setting as an integer, and the device itself.
std::shared_ptr<PZDevice> settingsCurrentDevice() {
    return PZDeviceUIRep::sharedInstance().currentDevice2();
}

std::int64_t setting(const std::shared_ptr<PZDevice>& device, const char* key, std::int64_t fallback) {
    auto settings = device ? device->settings() : nullptr;
    if (!settings) return fallback;
    const auto v = settings->objectForKey(key);
    return v.isNumber() ? v.integerValue() : v.isBool() ? v.boolValue() : fallback;
}

void storeSetting(const char* key, platform::Value value) {
    if (auto device = settingsCurrentDevice())
        if (auto settings = device->settings()) settings->setObject(key, value);
}

// The settings are whole numbers: the knob snaps to the value stored, so it stays where it is the
// next time the window opens.
std::int64_t snapToWholeValue(platform::ui::Slider& slider) {
    const std::int64_t value = slider.integerValue();
    slider.setIntegerValue(value);
    return value;
}

// A tab button: the menu-row control of type 0 with its label centred in the button's height.
void setUpdatesTabButton(PZVornMenuButton& button, int tag, const std::string& text) {
    button.setType(0);
    button.setTag(tag);
    const auto bounds = button.bounds();
    button.setLabel(text, {{5, (bounds.height - 22) / 2 + 2}, bounds.width - 10, 24});
    button.setFont(platform::Font{"BrownPro-Bold", 12});
    button.labelField()->setAlignment(platform::TextAlignment::Center);
    button.setTextColor(platform::Color::grey(1, 1));
    button.setupConstraints();
    // The strip places the buttons by their frames (two or four of them, side by side).
    button.setTranslatesAutoresizingMaskIntoConstraints(true);
}

}  // namespace

namespace {
// The ring around the control that has the keyboard's focus: drawn over it, never in a click's way.
class SettingsFocusRing : public platform::ui::View {
  public:
    using View::View;
    View* hitTest(platform::Point) override { return nullptr; }
    void drawRect(platform::ui::DrawingContext& context, platform::Rect) override {
        const platform::Rect b = bounds();
        context.strokeRect({{1, 1}, b.width - 2, b.height - 2}, vornNeonYellowColor(), 2);
    }
};

void collectControls(const platform::ui::View& view, std::vector<platform::ui::Control*>& out) {
    for (const auto& sub : view.subviews()) {
        if (sub->isHidden()) continue;
        auto* control = dynamic_cast<platform::ui::Control*>(sub.get());
        // Labels are text fields that take no part; an editable field takes the focus itself.
        if (control && control->isEnabled() && !dynamic_cast<platform::ui::TextField*>(control))
            out.push_back(control);
        collectControls(*sub, out);
    }
}

constexpr std::uint16_t kSpaceKey = 49, kLeftArrowKey = 123, kRightArrowKey = 124, kDownArrowKey = 125,
                        kUpArrowKey = 126;
}  // namespace

std::vector<platform::ui::Control*> PZAdvancedSettingsWindow::keyboardControls() const {
    std::vector<platform::ui::Control*> out;
    if (contentView()) collectControls(*contentView(), out);
    return out;
}

platform::ui::Control* PZAdvancedSettingsWindow::keyboardFocus() const {
    auto view = keyboardFocus_.lock();
    auto* control = dynamic_cast<platform::ui::Control*>(view.get());
    // One hidden or disabled since (another tab shows) has no focus any more.
    const auto controls = keyboardControls();
    return std::find(controls.begin(), controls.end(), control) != controls.end() ? control : nullptr;
}

void PZAdvancedSettingsWindow::focusControl(platform::ui::Control* control) {
    // Where the ring was and where it goes are drawn anew.
    if (contentView()) contentView()->setNeedsDisplay(true);
    if (focusRing_) focusRing_->removeFromSuperview();
    focusRing_.reset();
    keyboardFocus_.reset();
    if (!control || !contentView()) return;
    keyboardFocus_ = control->weak_from_this();
    const platform::Rect f = control->convertRectToWindow(control->bounds());
    // A ring of its own for each control, placed by its frame alone.
    focusRing_ = std::make_shared<SettingsFocusRing>(
        platform::Rect{{f.origin.x - 3, f.origin.y - 3}, f.width + 6, f.height + 6});
    focusRing_->setTranslatesAutoresizingMaskIntoConstraints(true);
    contentView()->addSubview(focusRing_);
    contentView()->setNeedsDisplay(true);
}

void PZAdvancedSettingsWindow::keyDown(const platform::ui::Event& event) {
    namespace KeyCode = platform::ui::KeyCode;
    auto* focused = keyboardFocus();
    if (event.keyCode == KeyCode::Tab) {
        const auto controls = keyboardControls();
        if (controls.empty()) return focusControl(nullptr);
        const bool back = event.modifierFlags & platform::desktop::EventFlag::Shift;
        auto at = std::find(controls.begin(), controls.end(), focused);
        const std::size_t n = controls.size();
        std::size_t next = back ? n - 1 : 0;
        if (at != controls.end()) next = (std::size_t(at - controls.begin()) + (back ? n - 1 : 1)) % n;
        return focusControl(controls[next]);
    }
    // A typed space may come with its character only (a key of no code of its own).
    const bool space = event.keyCode == kSpaceKey || event.characters == " ";
    if (focused && (space || event.keyCode == KeyCode::Return || event.keyCode == KeyCode::KeypadEnter)) {
        if (auto* button = dynamic_cast<platform::ui::Button*>(focused))
            button->performClick();
        else if (!dynamic_cast<platform::ui::Slider*>(focused))
            focused->sendAction();
        // What the control did may have moved or hidden it.
        return focusControl(keyboardFocus());
    }
    if (auto* slider = dynamic_cast<platform::ui::Slider*>(focused)) {
        const int step = event.keyCode == kRightArrowKey || event.keyCode == kUpArrowKey    ? 1
                         : event.keyCode == kLeftArrowKey || event.keyCode == kDownArrowKey ? -1
                                                                                            : 0;
        if (step != 0) {
            slider->setDoubleValue(
                std::clamp(slider->doubleValue() + step, slider->minValue(), slider->maxValue()));
            slider->sendAction();
            return;
        }
    }
    Window::keyDown(event);
}

void PZAdvancedSettingsWindow::mouseDown(const platform::ui::Event& event) {
    // The mouse takes over from the keyboard.
    focusControl(nullptr);
    if (event.locationInWindow.y <= kDragAreaBottom) return;
    dragDiff_ = {event.screenLocation.x - frame().origin.x, event.screenLocation.y - frame().origin.y};
    dragOK_ = true;
}

void PZAdvancedSettingsWindow::mouseDragged(const platform::ui::Event& event) {
    if (!dragOK_) return;
    platform::Point origin{event.screenLocation.x - dragDiff_.width, event.screenLocation.y - dragDiff_.height};
    // The header (with its cross) never goes above the top of the screen under the pointer, where
    // nothing could take hold of it again; sideways and down the part under the pointer stays on it.
    const double top = platform::ui::visibleFrameAt(event.screenLocation).maxY();
    if (origin.y + frame().height > top) origin.y = top - frame().height;
    setFrameOrigin(origin);
}

void PZAdvancedSettingsWindow::mouseUp(const platform::ui::Event&) {
    dragOK_ = false;
}

platform::ui::Window& Controller::window() {
    if (!window_) {
        window_ = std::make_unique<PZAdvancedSettingsWindow>(platform::Rect{{0, 0}, kSettingsWidth, kSettingsHeight},
                                                             Window::kBorderlessStyle,
                                                             Window::kBufferedBacking, false);
        windowDidLoad();
        clearOfTimer_ = std::make_unique<PZClearOfTimerWindow>(*window_, PZClearOfTimerWindow::Way::WhereCovered);
    }
    return *window_;
}

void Controller::windowDidLoad() {
    country_ = platform::countryCode();
    window_->setLevel(Window::kNormalLevel);
    window_->setBackgroundColor(vornDarkGreyColor());
    auto content = std::make_shared<platform::ui::View>(platform::Rect{{0, 0}, kSettingsWidth, kSettingsHeight});
    window_->setContentView(content);

    auto header = std::make_shared<PZMenuColorView>(platform::Rect{{0, kBarY + kBarHeight}, kSettingsWidth, 80});
    header->setColor(vornSilverColor());
    content->addSubview(header);
    titleField_ = TextField::label({{60, 24}, kSettingsWidth - 120, 30}, "");
    titleField_->setAlignment(platform::TextAlignment::Center);
    titleField_->setLineBreakMode(platform::LineBreakMode::WordWrapping);
    header->addSubview(titleField_);
    updateWindowTitle();
    // The window has no title bar: its header's cross closes it.
    closeButton_ = std::make_shared<PZVornMenuButton>(platform::Rect{{kSettingsWidth - 48, 24}, 32, 32});
    closeButton_->setImage(platform::ui::imageNamed("close-dark"), {{8, 8}, 16, 16});
    closeButton_->setAction([this](platform::ui::Control&) { onWindowClose(); });
    closeButton_->setupConstraints();
    closeButton_->setTranslatesAutoresizingMaskIntoConstraints(true);
    header->addSubview(closeButton_);

    auto strip = std::make_shared<PZMenuColorView>(platform::Rect{{0, kBarY}, kSettingsWidth, kBarHeight});
    strip->setColor(platform::Color::grey(0, 1));
    content->addSubview(strip);
    for (int tag = 0; tag < 4; ++tag) {
        auto& b = tabButtons_[tag];
        b = std::make_shared<PZVornMenuButton>(platform::Rect{{0, 4}, kTabWidth, kBarHeight - 4});
        setUpdatesTabButton(*b, tag, localizedText(kTabLabels[tag]));
        b->setAction([this, tag](platform::ui::Control&) { selectTab(tag); });
        strip->addSubview(b);
    }
    selector_ = std::make_shared<PZMenuColorView>(platform::Rect{{0, 0}, kTabWidth, 4});
    selector_->setColor(vornNeonYellowColor());
    strip->addSubview(selector_);

    loadTabViews();
    // The window follows the registry's current device and its firmware version.
    auto& rep = PZDeviceUIRep::sharedInstance();
    rep.addObserver(this, "currentDevice2", 0, [this](const std::string&, const platform::KeyValueChange&) {
        updateWindowTitle();
        if (currentConnectivityView_ == kConnectNewReceiver || currentConnectivityView_ == kAlreadyPaired ||
            currentConnectivityView_ == kMultipleReceivers)
            updateAlreadyPairedDeviceName();
        updateVisibleTabs();
        updateVersionString();
    });
    rep.addObserver(this, PZDeviceUIRep::observationKeysForDeviceKeys({firmwareVersionStringKey}), 0,
                    [this](const std::string&, const platform::KeyValueChange&) { updateVersionString(); });
    // The page texts that stand until the pairing gives them others (their keys their English texts).
    for (const auto& [outlet, english] : std::initializer_list<std::pair<const char*, const char*>>{
             {"alreadyPairedLabel", "LUMENOR ALREADY PAIRED"},
             {"insertYourReceiverLabel", "Plug your receiver into a USB port of this computer."},
             {"holdTwoButtonsReceiverLabel",
              "Switch your remote on, then hold its two buttons together until its light blinks."},
             {"holdTwoButtonsBTLabel",
              "Hold the two buttons of your remote together until its light blinks, then "
              "choose it in the Bluetooth preferences."},
             {"multipleReceiversDetectedText",
              "Unplug every receiver but the one you want to pair, then try again."}})
        texts_[outlet] = localizedText(english, english);
    if (country_ == "JP") fixVelmoraStrings();
    updateVersionString();
    updateConnectivityPage();
    updateVisibleTabs();
    window_->center();
}

void Controller::loadTabViews() {
    auto& content = *window_->contentView();
    for (auto& v : tabViews_) {
        v = std::make_shared<platform::ui::View>(platform::Rect{{0, 0}, kSettingsWidth, kBarY});
        content.addSubview(v);
    }
    // Pointer.
    label(*tabViews_[kPointerTab], {{40, 240}, 300, 22}, localizedText("CURSOR SPEED"));
    cursorSpeedSlider_ = slider(*tabViews_[kPointerTab], {{40, 200}, 520, 24}, 1, 10);
    cursorSpeedSlider_->setAction([this](platform::ui::Control&) { onCursorSpeedChanged(); });
    label(*tabViews_[kPointerTab], {{40, 140}, 300, 22}, localizedText("CURSOR CENTERING"));
    cursorCenteringToggle_ = toggle(*tabViews_[kPointerTab], {{460, 138}, 100, 24});
    cursorCenteringToggle_->setAction([](platform::ui::Control& c) {
        storeSetting(kCursorCenteringKey, platform::Value(c.state() == platform::ui::kOnState));
    });
    // Alert.
    label(*tabViews_[kAlertTab], {{40, 240}, 300, 22}, localizedText("VIBRATION INTENSITY"));
    vibrationIntensitySlider_ = slider(*tabViews_[kAlertTab], {{40, 200}, 520, 24}, 1, 255);
    vibrationIntensitySlider_->setAction([this](platform::ui::Control&) { onVibrationIntensityChanged(); });
    label(*tabViews_[kAlertTab], {{40, 140}, 300, 22}, localizedText("TIME MANAGEMENT"));
    timeManagementToggle_ = toggle(*tabViews_[kAlertTab], {{460, 138}, 100, 24});
    timeManagementToggle_->setAction([](platform::ui::Control& c) {
        storeSetting(kTimeManagementKey, platform::Value(c.state() == platform::ui::kOnState));
    });
    label(*tabViews_[kAlertTab], {{40, 90}, 300, 22}, localizedText("BATTERY ALERT"));
    batteryAlertToggle_ = toggle(*tabViews_[kAlertTab], {{460, 88}, 100, 24});
    batteryAlertToggle_->setAction([](platform::ui::Control& c) {
        storeSetting(kBatteryAlertKey, platform::Value(c.state() == platform::ui::kOnState));
    });
    // Connectivity: one page per step of the pairing, shown one at a time in the tab's page area.
    connectivityTabPage_ = std::make_shared<platform::ui::View>(platform::Rect{{0, 0}, kSettingsWidth, kBarY});
    tabViews_[kConnectivityTab]->addSubview(connectivityTabPage_);
    for (int page = kPairOptions; page <= kReceiverTimedOut; ++page)
        connectivityPages_[page] = std::make_shared<PZColoredBGView>(connectivityTabPage_->bounds());
    // The time-out page's silver panel under the page's heading and text.
    notificationBodyArea_ = std::make_shared<PZMenuColorView>(platform::Rect{{100, 40}, 400, 230});
    notificationBodyArea_->setColor(vornSilverColor());
    connectivityPages_[kReceiverTimedOut]->addSubview(notificationBodyArea_);
    pageTitle_ =
        label(*connectivityPages_[kPairOptions], {{40, 220}, 520, 30}, "", 16, platform::Color::grey(1, 1));
    pageText_ = label(*connectivityPages_[kPairOptions], {{40, 120}, 520, 90}, "");
    for (auto* f : {&pageTitle_, &pageText_}) {
        (*f)->setAlignment(platform::TextAlignment::Center);
        (*f)->setLineBreakMode(platform::LineBreakMode::WordWrapping);
    }
    loadConnectivityButtons();
    // The updating page: a dark veil over the whole tab with its text.
    connectivityPages_[kUpdating]->setBackgroundColor(vornDarkBackgroundColor());
    connectivityUpdatingTextfield_ = TextField::label({{40, 140}, kSettingsWidth - 80, 40}, "");
    connectivityUpdatingTextfield_->setLineBreakMode(platform::LineBreakMode::WordWrapping);
    const std::string updating =
        "Your device is being updated.\nPairing is possible again once the update is done.";
    connectivityUpdatingTextfield_->setAttributedStringValue(
        centredText(localizedText(updating, updating), "BrownPro-Bold", 14, vornSilverColor()));
    connectivityPages_[kUpdating]->addSubview(connectivityUpdatingTextfield_);
    showConnectivityPage();
    // About.
    auto& about = *tabViews_[kAboutTab];
    label(about, {{40, 270}, 220, 20}, localizedText("FIRMWARE / SOFTWARE VERSION"), 13);
    versionField_ = label(about, {{260, 270}, 300, 20}, "", 13);
    const bool jp = country_ == "JP";
    auto link = [&](platform::Rect frame, const std::string& text, const std::string& url) {
        auto view = std::make_shared<PZTextLinkView>(frame);
        const platform::Font font{"BrownPro-Regular", 13};
        view->setLinkClickHandler([this](const std::string& target, std::size_t) { return textViewClickedOnLink(target); });
        view->setUpWithString(text, font, font, url, platform::TextAlignment::Left, vornNeonYellowColor(),
                              vornNeonYellowColor());
        about.addSubview(view);
        return view;
    };
    checkUpdateLink_ = link({{42, 240}, 300, 20}, localizedText("|Check now|", "|Check now|"), "check_update");
    autoUpdateLabel_ = label(about, {{40, 200}, 360, 20}, localizedText("AUTOMATIC SOFTWARE UPDATES"), 13);
    autoUpdateToggle_ = toggle(about, {{460, 198}, 100, 24}, 13);
    activateText_ = label(about, {{270, 201}, 180, 16}, "", 11);
    activateText_->setAlignment(platform::TextAlignment::Right);
    activateText_->setLineBreakMode(platform::LineBreakMode::WordWrapping);
    startupLabel_ =
        label(about, {{40, 170}, 360, 20}, localizedText("START VELMORA PRESENTATION ON STARTUP"), 13);
    startupToggle_ = toggle(about, {{460, 168}, 100, 24}, 13);
    dataCollectionLabel_ = label(about, {{40, 140}, 360, 20}, localizedText("SHARE ANONYMOUS USAGE DATA"), 13);
    dataCollectionToggle_ = toggle(about, {{460, 138}, 100, 24}, 13);
    // The three switch labels in their plain style.
    for (const auto& field : {autoUpdateLabel_, startupLabel_, dataCollectionLabel_})
        field->setAttributedStringValue(
            plain(field->stringValue(), "BrownPro-Regular", 13, vornSilverColor()));
    privacyLink_ = link({{42, 100}, 360, 20}, localizedText("|Privacy Policy|", "|Privacy Policy|"),
                        jp ? kRegionalPrivacyURL : kPrivacyURL);
    eulaLink_ = link({{42, 76}, 360, 20},
                     localizedText("|End User License Agreement|", "|End User License Agreement|"), kLicenceURL);
    const std::string website = localizedText("|Visit Velmora website for more support|",
                                          "|Visit Velmora website for more support|");
    websiteLink_ = link({{42, 52}, 520, 20}, jp ? regionalBrandText(website) : website, "get_support");
    copyrightField_ = label(about, {{40, 16}, 520, 16}, localizedText("© Velmora. All rights reserved."), 10,
                            vornWhite50Color());
    auto& store = PZSettings::sharedInstance();
    autoUpdateToggle_->setState(store.boolForKey(kSoftwareAutoUpdateKey) ? platform::ui::kOnState
                                                                         : platform::ui::kOffState);
    startupToggle_->setState(store.boolForKey(kStartCorvalleOnStartupKey) ? platform::ui::kOnState
                                                                          : platform::ui::kOffState);
    // Usage-data collection belongs to the analytics controller: on only while it exists and collects.
    const auto* analytics = PZAnalyticsReports::shared();
    dataCollectionToggle_->setState(analytics && analytics->analyticsEnabled() ? platform::ui::kOnState
                                                                               : platform::ui::kOffState);
    // A double click would opt in and straight out again: only its first click counts.
    dataCollectionToggle_->setIgnoresMultipleClicks(true);
    dataCollectionToggle_->setAction([](platform::ui::Control& c) {
        PZAnalyticsReports::userOptedIn(c.state() == platform::ui::kOnState);
    });
    autoUpdateToggle_->setAction([this](platform::ui::Control&) { onSoftwareUpdate(); });
    onSoftwareUpdate();
    startupToggle_->setAction([](platform::ui::Control& c) {
        PZSettings::sharedInstance().setBool(c.state() == platform::ui::kOnState, kStartCorvalleOnStartupKey);
    });
}

void Controller::onSoftwareUpdate() {
    const bool on = autoUpdateToggle_->state() == platform::ui::kOnState;
    activateText_->setAttributedStringValue(
        styledText(localizedText("AUTO_UPDATE_HINT", "Recommended"), "BrownPro-Regular", 11,
               on ? vornWhite50Color() : vornNeonYellowColor(), platform::TextAlignment::Right));
    PZSettings::sharedInstance().setBool(on, kSoftwareAutoUpdateKey);
}

void Controller::loadConnectivityButtons() {
    // A page's own control, above the heading and the text the page is given when shown.
    auto place = [this](int page, const std::shared_ptr<platform::ui::View>& control) {
        connectivityPages_[page]->addSubview(control);
        pageControls_[page].push_back(control);
    };
    // The two round pairing buttons of the options page, each with its label under it.
    auto pairButton = [&](platform::Rect frame, const char* off, const char* on, void (Controller::*action)()) {
        auto b = std::make_shared<PZVornMenuButton>(frame);
        b->setType(6);
        b->setImageNamed(off);
        b->setAltImageNamed(on);
        b->setSelImageNamed(on);
        b->setActiveRect({{0, 0}, frame.width, frame.height});
        b->setActiveUsesCircle(true);
        b->setUseAltImageInRect(true);
        b->setAction([this, action](platform::ui::Control&) { (this->*action)(); });
        b->setupConstraints();
        b->setTranslatesAutoresizingMaskIntoConstraints(true);
        place(kPairOptions, b);
        return b;
    };
    pairNewReceiverButton_ = pairButton({{150, 110}, 80, 80}, "receiver-button-off", "receiver-button-on",
                                        &Controller::onPairWithReceiver);
    pairViaBluetoothButton_ = pairButton({{370, 110}, 80, 80}, "bluetooth-button-off", "bluetooth-button-on",
                                         &Controller::onPairViaBluetooth);
    // Under its button, in the centred bold style.
    auto centred = [&](platform::Rect frame, const std::string& text) {
        auto field = TextField::label(frame, "");
        // Laid out at the field's width, so the centring is the field's.
        field->setLineBreakMode(platform::LineBreakMode::WordWrapping);
        field->setAttributedStringValue(centredText(text, "BrownPro-Bold", 12, platform::Color::grey(1, 1)));
        place(kPairOptions, field);
        return field;
    };
    pairNewReceiverLabel_ = centred({{90, 78}, 200, 20}, localizedText("PAIR NEW RECEIVER", "PAIR NEW RECEIVER"));
    pairViaBluetoothLabel_ = centred({{310, 78}, 200, 20}, localizedText("PAIR VIA BLUETOOTH", "PAIR VIA BLUETOOTH"));
    turnOnBluetoothLabel_ =
        centred({{310, 56}, 200, 20}, localizedText("Turn on your Bluetooth", "Turn on your Bluetooth"));

    // A text button: its label in the given colours, on an optional fill.
    auto textButton = [&](platform::Rect frame, const std::string& text, platform::Color textColour,
                          std::optional<platform::Color> fill, void (Controller::*action)()) {
        auto b = std::make_shared<PZVornMenuButton>(frame);
        b->setType(0);
        b->setLabel(text, {{0, (frame.height - 18) / 2}, frame.width, 18});
        b->setFont(platform::Font{fill ? "BrownPro-Bold" : "BrownPro-Regular", fill ? 14.0 : 12.0});
        b->labelField()->setAlignment(platform::TextAlignment::Center);
        b->setTextColor(textColour);
        if (fill) b->setColor(fill), b->setHoverColor(fill), b->setAltColor(fill);
        b->setAction([this, action](platform::ui::Control&) { (this->*action)(); });
        b->setupConstraints();
        b->setTranslatesAutoresizingMaskIntoConstraints(true);
        return b;
    };
    // Back is the same on each page that has it: one button, carried onto the page shown.
    backButton_ = textButton({{225, 16}, 150, 18}, localizedText("Back", "Back"), vornNeonYellowColor(), std::nullopt,
                             &Controller::onBackAction);
    unpairButton_ = textButton({{225, 60}, 150, 36}, localizedText("UNPAIR", "UNPAIR"), vornDarkGreyThreeColor(),
                               vornNeonYellowColor(), &Controller::onUnpairAction);
    okButton_ = textButton({{225, 60}, 150, 36}, "OK", vornDarkGreyThreeColor(), vornNeonYellowColor(),
                           &Controller::onReceiverTimedOutOKButtonPressed);
    place(kAlreadyPaired, unpairButton_);
    place(kReceiverTimedOut, okButton_);
}

// Each page's own buttons; the pairing buttons follow their enabled states.
void Controller::showConnectivityButtons() {
    const int page = shownPage_;
    pairNewReceiverButton_->setHidden(page != kPairOptions);
    pairViaBluetoothButton_->setHidden(page != kPairOptions);
    pairNewReceiverLabel_->setHidden(page != kPairOptions);
    pairViaBluetoothLabel_->setHidden(page != kPairOptions);
    turnOnBluetoothLabel_->setHidden(page != kPairOptions || !isVisible("connectivityTurnOnYourBluetoothLabel"));
    pairNewReceiverButton_->setEnabled(isEnabled("pairNewReceiverButton"));
    pairViaBluetoothButton_->setEnabled(isEnabled("pairViaBluetoothButton"));
    // Bold white while Bluetooth can be used, else regular grey.
    const bool bluetooth = isEnabled("pairViaBluetoothButton");
    pairViaBluetoothLabel_->setAttributedStringValue(
        centredText(pairViaBluetoothLabel_->stringValue(), bluetooth ? "BrownPro-Bold" : "BrownPro-Regular",
                    12, bluetooth ? platform::Color::grey(1, 1) : vornGreyTextColor()));
    notificationBodyArea_->setHidden(page != kReceiverTimedOut);
    connectivityPages_[kUpdating]->setHidden(page != kUpdating);
    backButton_->setHidden(page != kConnectNewReceiver && page != kPairViaBluetooth && page != kAlreadyPaired &&
                           page != kMultipleReceivers);
    unpairButton_->setHidden(page != kAlreadyPaired);
    okButton_->setHidden(page != kReceiverTimedOut);
}

// The shown page leaves the tab's page area and the page of the state takes its place, with the
// heading, the text and Back (one of each, laid out alike on every page) carried onto it under the
// page's own controls. No page while loading.
void Controller::showConnectivityPage() {
    if (!connectivityTabPage_) return;
    if (!connectivityTabPage_->subviews().empty()) {
        const auto shown = connectivityTabPage_->subviews().back();
        shown->removeFromSuperview();
    }
    if (shownPage_ >= kPairOptions && shownPage_ <= kReceiverTimedOut) {
        auto& page = *connectivityPages_[shownPage_];
        for (const auto& shared : {pageTitle_, pageText_}) page.addSubview(shared);
        page.addSubview(backButton_);
        for (const auto& control : pageControls_[shownPage_]) page.addSubview(control);
        connectivityTabPage_->addSubview(connectivityPages_[shownPage_]);
    }
    connectivityTabPage_->setNeedsDisplay(true);
}

void Controller::fixVelmoraStrings() {
    for (auto* field : {&titleField_, &copyrightField_}) {
        if (!*field) continue;
        auto text = (*field)->attributedStringValue().value_or(platform::AttributedString{});
        text.string = regionalBrandText(text.string);
        for (auto& run : text.runs) run.length = text.string.size();
        (*field)->setAttributedStringValue(text);
    }
    // The two labels that name the brand take a larger regular silver face.
    for (auto* field : {&dataCollectionLabel_, &startupLabel_})
        if (*field)
            (*field)->setAttributedStringValue(
                plain(regionalBrandText((*field)->stringValue()), "BrownPro-Regular", 14, vornSilverColor()));
}

bool Controller::textViewClickedOnLink(const std::string& link) {
    if (link == "check_update") {
        if (auto& check = PZAdvancedSettingsWindowController::checkForUpdatesNow()) check();
        return true;
    }
    if (link == "get_support") {
        const bool jp = country_ == "JP";
        auto device = settingsCurrentDevice();
        const std::uint32_t model = device ? device->modelId() : 0;
        const char* url = model == PZDeviceIdentification::kLumenorModelId
                              ? (jp ? kRegionalFirstModelSupportURL : kFirstModelSupportURL)
                          : model == PZDeviceIdentification::kCorvexModelId
                              ? (jp ? kRegionalSecondModelSupportURL : kSecondModelSupportURL)
                              : (jp ? kRegionalSupportURL : kSupportURL);
        platform::desktop::workspaceOpenURL(url);
        return true;
    }
    return false;
}

std::string Controller::titleText() const {
    return titleField_ ? titleField_->stringValue() : std::string();
}

void Controller::updateWindowTitle() {
    if (!titleField_) return;
    auto device = settingsCurrentDevice();
    const std::string title = device && device->modelId() != 0
                                  ? [&] {
                                        std::string format = localizedText("ADVANCED_SETTINGS_TITLE_WITH_DEVICE", "%@ Settings");
                                        if (auto at = format.find("%@"); at != std::string::npos)
                                            format.replace(at, 2, device->deviceName());
                                        return format;
                                    }()
                                  : localizedText("ADVANCED_SETTINGS_TITLE_NO_DEVICE", "Settings");
    titleField_->setAttributedStringValue(
        styledText(title, "BrownPro-Regular", 16, vornDarkGreyColor(), platform::TextAlignment::Center));
    // The desktop names the window as its header does.
    window_->setTitle(title);
}

void Controller::updateVisibleTabs() {
    if (!window_) return;
    finishSlide();
    auto device = settingsCurrentDevice();
    const bool first = device && device->modelId() == PZDeviceIdentification::kLumenorModelId;
    visibleTabs_ = first ? 4 : 2;
    const int from = first ? 0 : 2;
    for (int tag = 0; tag < 4; ++tag) {
        tabButtons_[tag]->setHidden(tag < from);
        tabButtons_[tag]->setFrame({{(tag - from) * kTabWidth, 4}, kTabWidth, kBarHeight - 4});
    }
    if (visibleTabs_ == 2 && activeTab_ <= kAlertTab) setActiveTab(kConnectivityTab);
    placeSelector();
    if (!device && visibleTabs_ == 2 && currentConnectivityView_ == kPairingIsDone)
        setCurrentConnectivityView(kPairOptions);
    showTabContent();
}

// The bar slides from where it is to the tab's button in 0.2 s; `done` follows once it is there, at
// once while the window is not on screen (there is no bar to see).
void Controller::slideSelectorTo(int tag, std::function<void()> done) {
    finishSlide();
    const double from = selectorPosition();
    if (!window_ || !selector_ || !window_->isVisible()) {
        if (done) done();
        return;
    }
    if (!selectorAnimation_)
        selectorAnimation_ = std::make_unique<PZBlockAnimation>(0.2, platform::ui::AnimationCurve::EaseInOut);
    const double to = tabButtons_[tag]->frame().origin.x;
    selector_->setFrame({{from, 0}, kTabWidth, 4});
    selectorAnimation_->animateWithBlock(
        [this, from, to](float progress) {
            const double t =
                platform::ui::FrameAnimation::valueForProgress(platform::ui::AnimationCurve::EaseInOut, progress);
            selector_->setFrame({{progress >= 1 ? to : from + (to - from) * t, 0}, kTabWidth, 4});
        },
        std::move(done));
}

// A slide under way stops where the bar is and its tab is chosen, so what follows starts from that tab.
void Controller::finishSlide() {
    if (selectorAnimation_ && selectorAnimation_->isAnimating()) selectorAnimation_->stopAnimation();
}

// The bar straight under the active tab's button.
void Controller::placeSelector() {
    if (selector_) selector_->setFrame({{tabButtons_[activeTab_]->frame().origin.x, 0}, kTabWidth, 4});
}

double Controller::selectorPosition() const {
    return selector_ ? selector_->frame().origin.x : 0;
}

// The active tab's content, its button neon yellow under the bar, the others white.
void Controller::showTabContent() {
    if (!window_ || !copyrightField_) return;  // not shown yet, or still loading
    for (int tag = 0; tag < 4; ++tag) {
        tabViews_[tag]->setHidden(tag != activeTab_);
        static const char* const names[4] = {"cursorButton", "vibrationButton", "connectivityButton", "updatesButton"};
        tabButtons_[tag]->setEnabled(isEnabled(names[tag]));
        tabButtons_[tag]->setTextColor(tag == activeTab_ ? vornNeonYellowColor() : platform::Color::grey(1, 1));
    }
    auto device = settingsCurrentDevice();
    cursorSpeedSlider_->setIntegerValue(setting(device, kCursorSpeedKey, 5));
    vibrationIntensitySlider_->setIntegerValue(setting(device, kVibrationIntensityKey, 64));
    auto onOff = [](bool on) { return on ? platform::ui::kOnState : platform::ui::kOffState; };
    cursorCenteringToggle_->setState(onOff(setting(device, kCursorCenteringKey, 0)));
    timeManagementToggle_->setState(onOff(setting(device, kTimeManagementKey, 0)));
    batteryAlertToggle_->setState(onOff(setting(device, kBatteryAlertKey, 0)));
    // The connectivity page's heading and text, as the page state has them, in the page's styles:
    // white headings and silver texts on the dark tab, dark ones on the time-out page's silver panel.
    static const char* const headings[10] = {"",
                                             "PAIR YOUR DEVICE",
                                             "CONNECT NEW RECEIVER",
                                             "HOLD TWO BUTTONS TO PAIR",
                                             "PAIR VIA BLUETOOTH",
                                             "",
                                             "",
                                             "",
                                             "MULTIPLE RECEIVERS DETECTED",
                                             ""};
    const int page = std::clamp(currentConnectivityView_, 0, 9);
    std::string heading = localizedText(headings[page], headings[page]), body;
    platform::ParagraphStyle bodyParagraph{platform::TextAlignment::Center};
    switch (page) {
        case kConnectNewReceiver:
            if (isVisible("insertYourReceiverLabel")) body = text("insertYourReceiverLabel");
            break;
        case kHoldTwoButtonsToPair:
            body = text("holdTwoButtonsReceiverLabel");
            break;
        case kPairViaBluetooth:
            body = text("holdTwoButtonsBTLabel");
            break;
        case kMultipleReceivers:
            body = text("multipleReceiversDetectedText");
            break;
        case kPairingIsDone:
            heading = text("corvallePairedReceiverLabel");
            body = text("yourCorvalleIsNowPairedReceiverLabel");
            break;
        case kAlreadyPaired:
            heading = text("alreadyPairedLabel");
            body = text("alreadyPairedText");
            bodyParagraph = {platform::TextAlignment::Center, 0, 18};
            break;
        case kReceiverTimedOut:
            heading = text("pairedTimedOutTitleText");
            body = text("pairedTimedOutBodyText");
            break;
        default:
            break;
    }
    showConnectivityButtons();
    const bool onPanel = page == kReceiverTimedOut;
    pageTitle_->setAttributedStringValue(
        onPanel ? centredText(heading, "BrownPro-Bold", 18, vornDarkGreyThreeColor())
                : centredText(heading, "BrownPro-Regular", 16, platform::Color::grey(1, 1)));
    pageText_->setAttributedStringValue(centredText(
        body, "BrownPro-Regular", 14, onPanel ? vornDarkGreyThreeColor() : vornSilverColor(), bodyParagraph));
}

void Controller::updateVersionString() {
    const std::string software = platform::Bundle::main().version();
    auto device = settingsCurrentDevice();
    versionString_ = device ? device->firmwareVersionString() + " / " + software : software;
    if (versionField_)
        versionField_->setAttributedStringValue(
            styledText(versionString_, "BrownPro-Bold", 13, vornSilverColor()));
}

void Controller::onCursorSpeedChanged() {
    storeSetting(kCursorSpeedKey, platform::Value(static_cast<long long>(snapToWholeValue(*cursorSpeedSlider_))));
    // One application per drag: the request waits for the next turn of the loop after the last change.
    platform::cancelPreviousPerformRequests(this, "speedSliderEnded");
    platform::performAfterDelay(this, "speedSliderEnded", platform::Clock::duration::zero(),
                                [this] { speedSliderEnded(); });
}

void Controller::onVibrationIntensityChanged() {
    storeSetting(kVibrationIntensityKey,
                 platform::Value(static_cast<long long>(snapToWholeValue(*vibrationIntensitySlider_))));
    platform::cancelPreviousPerformRequests(this, "vibSliderEnded");
    platform::performAfterDelay(this, "vibSliderEnded", platform::Clock::duration::zero(),
                                [this] { vibSliderEnded(); });
}

void Controller::speedSliderEnded() {
    if (auto device = settingsCurrentDevice()) device->setCursorSpeed(setting(device, kCursorSpeedKey, 5));
}

void Controller::vibSliderEnded() {
    auto device = settingsCurrentDevice();
    if (!device) return;
    device->applyDefaultVibrationIntensity();
    device->vibrateWithIntensity(static_cast<int>(setting(device, kVibrationIntensityKey, 64)),
                                 static_cast<int>(setting(device, kVibrationDurationKey, 500)));
}
