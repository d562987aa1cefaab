#include "UI/PZMojaveWarningViewController.h"

#include "Settings/PZSettings.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "UI/PZMenuViews.h"
#include "Utils/TamberAdditions.h"
#include "platform/core/Bundle.h"
#include "platform/core/SystemInfo.h"
#include "platform/desktop/Desktop.h"
#include "platform/ui/Button.h"
#include "platform/ui/Control.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

using platform::ui::Button;
using platform::ui::TextField;
using platform::ui::Window;

namespace {

constexpr double kWarningWidth = 600, kWarningHeight = 400;


platform::AttributedString centredBrandText(const std::string& text, double size, bool bold, platform::Color color,
                                   double lineHeight) {
    return attributedString(text, {bold ? "BrownPro-Bold" : "BrownPro-Regular", size}, color,
                            platform::TextAlignment::Center, lineHeight, 0);
}

}  // namespace

PZMojaveWarningViewController::PZMojaveWarningViewController() {
    window_ = std::make_unique<Window>(platform::Rect{{0, 0}, kWarningWidth, kWarningHeight},
                                       Window::kTitledStyle | Window::kClosableStyle,
                                       Window::kBufferedBacking, false);
    window_->center();
    baseView_ = std::make_shared<PZColoredBGView>(platform::Rect{{0, 0}, kWarningWidth, kWarningHeight});
    window_->setContentView(baseView_);
    caption_ = TextField::label({{40, 300}, kWarningWidth - 80, 56}, "");
    main_ = TextField::label({{60, 200}, kWarningWidth - 120, 80}, "");
    check_ = Button::checkBox({{(kWarningWidth - 220) / 2, 150}, 220, 24}, "");
    no_ = std::make_shared<Button>(platform::Rect{{60, 80}, 220, 40});
    open_ = std::make_shared<Button>(platform::Rect{{kWarningWidth - 280, 80}, 220, 40});
    supportText_ = TextField::label({{40, 44}, kWarningWidth - 80, 22}, "");
    support_ = std::make_shared<Button>(platform::Rect{{(kWarningWidth - 160) / 2, 18}, 160, 22});
    for (auto* field : {&caption_, &main_}) {
        (*field)->setLineBreakMode(platform::LineBreakMode::WordWrapping);
        (*field)->setAlignment(platform::TextAlignment::Center);
    }
    // The sentence, and its link on the line below.
    supportText_->setAlignment(platform::TextAlignment::Center);
    supportText_->setLineBreakMode(platform::LineBreakMode::WordWrapping);
    for (const auto& v : std::initializer_list<std::shared_ptr<platform::ui::View>>{
             caption_, main_, check_, no_, open_, supportText_, support_})
        baseView_->addSubview(v);
    no_->setAction([this](platform::ui::Control&) { cancelClick(); });
    open_->setAction([this](platform::ui::Control&) { openClick(); });
    check_->setAction([this](platform::ui::Control&) { dontShowClick(); });
    support_->setAction([this](platform::ui::Control&) { supportClick(); });
    viewDidLoad();
}

PZMojaveWarningViewController::~PZMojaveWarningViewController() = default;

void PZMojaveWarningViewController::viewDidLoad() {
    static_cast<PZColoredBGView&>(*baseView_).setBackgroundColor(vornAcierColor());
    caption_->setAttributedStringValue(
        centredBrandText(localizedText("MAC OS SUPPORT"), 40, true, vornDarkGreyThreeColor(), 40));
    main_->setAttributedStringValue(centredBrandText(
        localizedText(
            "Some of your device features need acccess to work. Please enable %Vornbrand% Presentation in "
            "Security & Privacy section of System Preferences."),
        16, false, vornDarkGreyThreeColor(), 20));
    auto styleButton = [](Button& b, platform::Color fill, const std::string& label,
                          platform::Color labelColor) {
        b.buttonCell().setBackgroundColor(fill);
        b.buttonCell().setBordered(false);
        b.setAttributedTitle(centredBrandText(label, 14, true, labelColor, 18));
    };
    styleButton(*no_, vornDarkGreyThreeColor(), localizedText("CANCEL"), platform::Color::grey(1, 1));
    styleButton(*open_, vornNeonYellowColor(), localizedText("OPEN SYSTEM PREFERENCES"),
                vornDarkGreyThreeColor());
    check_->setAttributedTitle(
        centredBrandText(localizedText("Don’t ask me again"), 16, false, vornDarkGreyThreeColor(), 16));
    // The sentence before the first "|" is plain text, the rest the link; without a marker the link is empty.
    const std::string sentence =
        localizedText("If you have any issues completing this step, please visit our |support page");
    const auto bar = sentence.find('|');
    supportText_->setAttributedStringValue(attributedString(sentence.substr(0, bar), {"BrownPro-Regular", 14},
                                                            vornDarkGreyThreeColor(),
                                                            platform::TextAlignment::Center, 20, 0));
    support_->buttonCell().setBordered(false);
    support_->setAttributedTitle(attributedString(bar == std::string::npos ? "" : sentence.substr(bar + 1),
                                                  {"BrownPro-Regular", 14}, vornEletriccoColor(),
                                                  platform::TextAlignment::Center, 20, 0));
}

void PZMojaveWarningViewController::cancelClick() {
    window_->close();
}

void PZMojaveWarningViewController::openClick() {
    platform::desktop::workspaceOpenFile(kSecurityPane);
    window_->close();
}

void PZMojaveWarningViewController::dontShowClick() {
    PZSettings::sharedInstance().setBool(check_->state() == platform::ui::kOnState, kDontShowMojaveWarning);
}

void PZMojaveWarningViewController::supportClick() {
    platform::desktop::workspaceOpenURL(platform::countryCode() == "JP" ? kRegionalSupportURL : kSupportURL);
}
