#include "UI/PZUserMenuViewController.h"

#include "Devices/PZDevicePairing.h"
#include "Devices/PZDeviceUIRep.h"
#include "Settings/PZSettings.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "UI/PZAdvancedSettingsWindowController.h"
#include "UI/PZUserMenuWindowController.h"
#include "Utils/TamberAdditions.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/SystemInfo.h"

using platform::Color;
using platform::Rect;
using platform::ui::StackViewGravity;

PZUserMenuViewController::PZUserMenuViewController(PZUserMenuWindowController& windowController)
    : PZUserMenuBaseViewController("PZUserMenu", 1, nullptr), userMenuWinController_(windowController) {
    exposeValue("userViewHeight", [this] { return platform::Value(userViewHeight_); });
}

// The page's layout: title bar, the no-device panel, the two model rows and the maker row.
std::shared_ptr<platform::ui::View> PZUserMenuViewController::loadView() {
    stackView_ = std::make_shared<platform::ui::StackView>();
    auto root = makePageView(stackView_);

    titleView_ = std::make_shared<PZMenuColorView>();
    titleText_ = makeLabel("", std::nullopt, vornBlackColor());
    titleView_->addSubview(titleText_);
    place(*titleText_, 20, 16);
    titleView_->addConstraint(titleView_->heightAnchor().constraintEqualToConstant(52));

    needCorvalleView_ = std::make_shared<PZMenuColorView>();
    info1Text_ = makeLabel("", std::nullopt, vornWhiteColor(), 260);
    buyLumenorView_ = std::make_shared<PZTextLinkView>(Rect{{0, 0}, 260, 24});
    pairReceiverView_ = std::make_shared<PZTextLinkView>(Rect{{0, 0}, 260, 24});
    for (auto& link : {buyLumenorView_, pairReceiverView_}) link->setPreferredMaxLayoutWidth(260);
    needCorvalleView_->addSubview(info1Text_);
    needCorvalleView_->addSubview(buyLumenorView_);
    needCorvalleView_->addSubview(pairReceiverView_);
    place(*info1Text_, 20, 18);
    buyLumenorView_->awakeFromNib();
    pairReceiverView_->awakeFromNib();
    needCorvalleView_->addConstraints(
        {buyLumenorView_->leadingAnchor().constraintEqualToAnchor(needCorvalleView_->leadingAnchor(), 20),
         buyLumenorView_->topAnchor().constraintEqualToAnchor(info1Text_->bottomAnchor(), -12),
         pairReceiverView_->leadingAnchor().constraintEqualToAnchor(needCorvalleView_->leadingAnchor(), 20),
         pairReceiverView_->topAnchor().constraintEqualToAnchor(buyLumenorView_->bottomAnchor(), -6),
         needCorvalleView_->bottomAnchor().constraintEqualToAnchor(pairReceiverView_->bottomAnchor(), -18)});

    lumenorSelect_ = std::make_shared<PZVornMenuButton>(Rect{{0, 0}, 300, 145});
    quillonSelect_ = std::make_shared<PZVornMenuButton>(Rect{{0, 0}, 300, 145});
    vornButton_ = std::make_shared<PZVornMenuButton>(Rect{{0, 0}, 300, 68});
    vornText_ = makeLabel("", std::nullopt, vornWhiteColor());
    vornButton_->addSubview(vornText_);
    place(*vornText_, 20, 26, 200);
    for (auto& row : {lumenorSelect_, quillonSelect_, vornButton_}) row->awakeFromNib();
    return root;
}

void PZUserMenuViewController::awakeFromNib() {
    const bool jp = platform::countryCode() == "JP";
    static_cast<PZMenuColorView&>(*view()).setColor(vornBlackColor());
    titleView_->setColor(vornSilverColor());
    titleText_->setFont(brownProBold18());
    titleText_->setTextColor(vornDarkGreyColor());
    titleText_->setStringValue(jp ? "TARNELLE PRESENTATION" : "VELMORA PRESENTATION");
    needCorvalleView_->setColor(vornDarkGreyTwoColor());

    info1Text_->setFont(brownProBold14());
    info1Text_->setTextColor(vornWhiteColor());
    info1Text_->setStringValue("Plug-in the receiver to get started.");

    const platform::Font linkFont = brownProRegularOrSans(14);
    auto handler = [this](PZTextLinkView& v) {
        return [this, &v](const std::string& link, std::size_t index) { return textViewClickedOnLink(v, link, index); };
    };
    buyLumenorView_->setLinkClickHandler(handler(*buyLumenorView_));
    buyLumenorView_->setUpWithString("|Buy a presentation remote|", linkFont, linkFont, jp ? kRegionalBuyURL : kBuyURL,
                                     platform::TextAlignment::Left, vornSilverColor(), vornWhiteColor());
    pairReceiverView_->setLinkClickHandler(handler(*pairReceiverView_));
    pairReceiverView_->setUpWithString("|Connect via Bluetooth|", linkFont, linkFont, "PairReceiver",
                                       platform::TextAlignment::Left, vornSilverColor(), vornWhiteColor());

    auto modelRow = [&](PZVornMenuButton& row, const char* name) {
        row.setType(5);
        row.setFont(brownProBold14());
        row.setLabel(name, {{106, 62.5}, 150, 20});
        row.setTextColor(vornWhiteColor());
        if (auto next = platform::ui::imageNamed("next-white"))
            row.setImage(next, {{300.0 - next->width - 24, (145.0 - next->height) / 2}, double(next->width),
                                double(next->height)});
        row.setupConstraints();
    };
    modelRow(*lumenorSelect_, "LUMENOR");
    quillonSelect_->setTopLineColor(vornDarkGreyTwoColor());
    modelRow(*quillonSelect_, "Corvex");
    lumenorSelect_->setAction([this](platform::ui::Control&) { userMenuWinController_.onLumenorSelection(); });
    quillonSelect_->setAction([this](platform::ui::Control&) { userMenuWinController_.onCorvexSelection(); });

    vornText_->setTextColor(vornBatteryGrey());
    vornText_->setFont(brownProBold12());

    vornButton_->setImageNamed("MoreInfo");
    vornButton_->setSelImageNamed("MoreInfo");
    vornButton_->setAltImageNamed("MoreInfoE");
    vornButton_->setColor(vornDarkGreyTwoColor());
    vornButton_->setActiveRect({{232, 0}, 68, 68});
    vornButton_->setUseAltImageInRect(true);
    vornButton_->setTopLineColor(vornDarkGreyColor());
    if (PZSettings::sharedInstance().boolForKey(kNewFeatureAvaliable)) vornButton_->setIsNew(2);
    vornButton_->setupConstraints();
    vornButton_->setAction([this](platform::ui::Control&) { userMenuWinController_.onvornMenuAction(); });

    view()->setAlphaValue(1.0);
    updateConnectState();
}

void PZUserMenuViewController::prepareView() {
    auto* registry = menuDeviceRegistry();
    if (!registry) return;
    auto& rep = *registry;
    if (rep.modelCount() == 1)
        rep.checkDeviceSelection();
    else
        rep.resetCurrentDevice();
}

void PZUserMenuViewController::updateConnectState() {
    if (!isViewLoaded()) return;
    auto* rep = menuDeviceRegistry();
    auto device = menuCurrentDevice();
    if (rep && (!device || device->modelId() != kCorvexModelId)) device = rep->deviceForModel(kCorvexModelId);
    if (device && !device->deviceName().empty()) quillonSelect_->setLabel(device->deviceName());

    const unsigned models = rep ? rep->modelCount() : 0;
    if (models == 1) return;
    if (models == 0) {
        vornText_->setStringValue("NO DEVICE DETECTED");
        // With a receiver plugged in (its remote unpaired, or not yet), plugging one in is no advice.
        info1Text_->setStringValue(PZDevicePairing::howManyReceiversAvailable() > 0
                                       ? "Pair your remote with the receiver to get started."
                                       : "Plug-in the receiver to get started.");
        stackView_->setViews({titleView_, needCorvalleView_, vornButton_}, StackViewGravity::Top);
    } else {
        stackView_->setViews({titleView_, lumenorSelect_, quillonSelect_, vornButton_}, StackViewGravity::Top);
        vornText_->setStringValue("2 DEVICES DETECTED");
    }
    titleView_->setColor(vornSilverColor());
    setTopViewColor(vornSilverColor());
    titleView_->setNeedsUpdateConstraints(true);
    stackView_->layoutSubtreeIfNeeded();
    titleView_->setNeedsDisplay(true);
}

void PZUserMenuViewController::menuWillSlideIn() {
    PZUserMenuBaseViewController::menuWillSlideIn();
    updateConnectState();
}

void PZUserMenuViewController::viewDidLayout() {
    layoutTextField(*info1Text_, 260);
    publishHeight("userViewHeight", stackView_->bounds().height, userViewHeight_);
}

bool PZUserMenuViewController::textViewClickedOnLink(PZTextLinkView&, const std::string& link, std::size_t) {
    platform::NotificationCenter::defaultCenter().post(PZUserMenuWindowController::kCloseMainMenuKey, this);
    if (link == "PairReceiver") {
        userMenuWinController_.advancedSettingsController().showWindow();
        userMenuWinController_.advancedSettingsController().onPairViaBluetooth();
        return true;
    }
    return false;
}

void PZUserMenuViewController::setNewFeatureAvaliableIsRun() {
    if (vornButton_) vornButton_->setIsNew(0);
}
