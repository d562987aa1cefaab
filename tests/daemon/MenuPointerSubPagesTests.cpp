// The highlight, magnifier and laser pages over a simulated remote: settings loaded on showing, one
// store per slider drag, previews that follow every step, the switches and their info text, and the
// top button's effect while a page shows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Devices/ZR1B04FeatureImplementation.h"
#include "Devices/ZROrlentaDevice.h"
#include "DeviceTestSupport.h"
#include "MenuPageSupport.h"
#include "PFFeatureControllerGL.h"
#include "PFPresenterFeatureController.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "UI/PZUserMenuSubEffectViewControllers.h"
#include "Utils/PZAdditions.h"
#include "Utils/TamberAdditions.h"
#include "platform/core/NotificationCenter.h"

using platform::Value;

namespace {

enum class SubPage { Highlight, Magnify, Circle };

class MenuPointerSubPageTest : public MenuPageFixture {
  protected:
    void SetUp() override {
        MenuPageFixture::SetUp();
        selectionToken_ = platform::NotificationCenter::defaultCenter().addObserver(
            this, kHighlightTemporarySelection, nullptr,
            [this](const platform::Notification& n) { selections.push_back(n.objectValue.integerValue()); });
    }
    void TearDown() override {
        remote.reset();
        PFPresenterFeatureController::resetForTesting();
        ZR1B04FeatureImplementation::setNotificationCenterForTesting(nullptr);
        bridgeCenter_.reset();
        platform::NotificationCenter::defaultCenter().removeObserver(selectionToken_);
        if (device) device->settings()->removeObserver(this);
        page.reset();
        MenuPageFixture::TearDown();
    }
    PZUserMenuSubEffectViewController& make(SubPage which) {
        switch (which) {
            case SubPage::Highlight: page = std::make_shared<PZUserMenuSubHighlightViewController>(4, nullptr); break;
            case SubPage::Magnify: page = std::make_shared<PZUserMenuSubMagnifyViewController>(4, nullptr); break;
            case SubPage::Circle: page = std::make_shared<PZUserMenuSubCircleViewController>(4, nullptr); break;
        }
        return *page;
    }
    // Counts the stores of each settings key from now on.
    void countStores() {
        device->settings()->addObserver(this, std::vector<std::string>{kHighlightVignetteDiameterKey,
                                                                       kHighlightMagnifierDiameterKey,
                                                                       kHighlightCircleDiameterKey,
                                                                       kHighlightVignetteColorKey,
                                                                       kHighlightMagnifierInnerColorKey,
                                                                       kHighlightCircleInnerColorKey},
                                        platform::kObserveNew,
                                        [this](const std::string& key, const platform::KeyValueChange&) { ++stores[key]; });
    }
    // Drags a slider's knob from its left end to the given fraction of its width, step by step,
    // calling `step` after each event.
    static void drag(platform::ui::Slider& slider, double fraction) {
        const auto from = platform::ui::screenPointOfView(slider, platform::Point{2, slider.frame().height / 2});
        const auto to = platform::ui::screenPointOfView(
            slider, platform::Point{slider.frame().width * fraction, slider.frame().height / 2});
        ASSERT_TRUE(from && to);
        platform::ui::dragFrom(*from, *to, 8);
    }
    static float previewDiameter(PZUserMenuSubEffectViewController& p) {
        if (auto* h = dynamic_cast<PZUserMenuSubHighlightViewController*>(&p)) return h->vignetteView().diameter();
        if (auto* m = dynamic_cast<PZUserMenuSubMagnifyViewController*>(&p)) return m->magView().diameter();
        return static_cast<PZUserMenuSubCircleViewController&>(p).circleView().diameter();
    }
    static bool previewCursor(PZUserMenuSubEffectViewController& p) {
        if (auto* h = dynamic_cast<PZUserMenuSubHighlightViewController*>(&p)) return h->vignetteView().cursorOn();
        if (auto* m = dynamic_cast<PZUserMenuSubMagnifyViewController*>(&p)) return m->magView().cursorOn();
        return static_cast<PZUserMenuSubCircleViewController&>(p).circleView().cursorOn();
    }

    // The current remote connected, with its presenter-key bridge.
    ZR1B04FeatureImplementation& connectRemote() {
        bridgeCenter_ = std::make_unique<platform::DistributedNotificationCenter>(kNoSessionBus);
        ZR1B04FeatureImplementation::setNotificationCenterForTesting(bridgeCenter_.get());
        device = makeCurrentRemote(true);
        remote = std::make_shared<ZROrlentaDevice>(remotes_.back().device);
        remote->onConnected(false);
        remote->setupDevice(Value(), Value());
        return *remote->getFeatureImplementation<ZR1B04FeatureImplementation>();
    }

    std::shared_ptr<PZDevice> device;
    std::shared_ptr<ZROrlentaDevice> remote;
    std::shared_ptr<PZUserMenuSubEffectViewController> page;
    std::vector<std::int64_t> selections;
    std::map<std::string, int> stores;

  private:
    platform::ObserverToken selectionToken_;
    std::unique_ptr<platform::DistributedNotificationCenter> bridgeCenter_;
};

struct SubPageCase {
    SubPage which;
    const char* header;
    const char* sizeKey;
    const char* cursorKey;
    const char* freezeKey;
    double minimum, maximum;
    std::int64_t selection;
};
const SubPageCase kSubPages[] = {
    {SubPage::Highlight, "HIGHLIGHT", kHighlightVignetteDiameterKey, kHighlightVignetteCursorKey,
     kHighlightVignetteFreezeEffectKey, 10, 80, 2},
    {SubPage::Magnify, "MAGNIFY", kHighlightMagnifierDiameterKey, kHighlightMagnifierCursorKey,
     kHighlightMagnifierFreezeEffectKey, 10, 80, 3},
    {SubPage::Circle, "LASER", kHighlightCircleDiameterKey, kHighlightCircleCursorKey, kHighlightCircleFreezeEffectKey,
     1, 25, 4},
};

}  // namespace

TEST_F(MenuPointerSubPageTest, ASizeDragStoresOnceAtTheReleaseWhileThePreviewFollowsEveryStep) {
    for (const auto& c : kSubPages) {
        SCOPED_TRACE(c.header);
        device = makeCurrentRemote(true);
        device->settings()->setObject(c.sizeKey, Value(c.minimum + 2));
        auto& p = make(c.which);
        showPage(p);
        EXPECT_EQ(p.headerText()->stringValue(), c.header);
        EXPECT_EQ(p.sizeSliderControl()->minValue(), c.minimum);
        EXPECT_EQ(p.sizeSliderControl()->maxValue(), c.maximum);
        EXPECT_EQ(p.sizeSliderValue(), unsigned(c.minimum + 2));
        EXPECT_FLOAT_EQ(previewDiameter(p), float(c.minimum + 2) * 1.4f);
        EXPECT_EQ(selections, std::vector<std::int64_t>{c.selection}) << "the top button runs this effect";

        stores.clear();
        countStores();
        std::vector<float> seen;
        p.sizeSliderControl()->setAction([&](platform::ui::Control&) {
            p.onSizeSliderChanged();
            seen.push_back(previewDiameter(p));
        });
        drag(*p.sizeSliderControl(), 1.0);
        ASSERT_GE(seen.size(), 3u);
        EXPECT_LT(seen.front(), seen.back()) << "the preview grows with the drag";
        EXPECT_FLOAT_EQ(seen.back(), float(p.sizeSliderControl()->integerValue()) * 1.4f);
        EXPECT_EQ(stores[c.sizeKey], 0) << "nothing is stored while the knob moves";
        runFor(std::chrono::milliseconds(1));
        EXPECT_EQ(stores[c.sizeKey], 1);
        EXPECT_EQ(device->settings()->objectForKey(c.sizeKey).integerValue(), std::int64_t(c.maximum));

        slideOut(p);
        EXPECT_EQ(selections, (std::vector<std::int64_t>{c.selection, 1}));
        device->settings()->removeObserver(this);
        selections.clear();
        closePageWindow();
    }
}

TEST_F(MenuPointerSubPageTest, SwitchesStoreAtOnceAndTheInfoTextFollowsFreezeThenCursor) {
    struct Case {
        bool freeze, cursor;
        const char* info;
    } const cases[] = {
        {true, false, "With 'freeze the effect' on, the effect remains on-screen when you release the\ntop button"},
        {true, true, "With 'freeze the effect' on, the effect remains on-screen when you release the\ntop button"},
        {false, true, "Press and hold the top button on your device to activate the on-screen pointer\neffect"},
        {false, false, "With cursor control off, you will not be able to click on videos and links"},
    };
    for (const auto& sub : kSubPages) {
        SCOPED_TRACE(sub.header);
        device = makeCurrentRemote(false);
        device->settings()->setObject(sub.cursorKey, Value(false));
        device->settings()->setObject(sub.freezeKey, Value(false));
        auto& p = make(sub.which);
        showPage(p);
        EXPECT_FALSE(previewCursor(p));
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.freeze ? "freeze" : "-") + (c.cursor ? " cursor" : " -"));
            if (p.freezeEffectButton()->state() != c.freeze) {
                ASSERT_TRUE(click(*p.freezeEffectButton()));
            }
            if (p.cursorControlButton()->state() != c.cursor) {
                ASSERT_TRUE(click(*p.cursorControlButton()));
            }
            EXPECT_EQ(device->settings()->objectForKey(sub.freezeKey).boolValue(), c.freeze);
            EXPECT_EQ(device->settings()->objectForKey(sub.cursorKey).boolValue(), c.cursor);
            EXPECT_EQ(p.infoText()->stringValue(), c.info);
            EXPECT_EQ(*p.cursorControlText()->textColor(), c.cursor ? platform::Color::grey(1, 1) : vornGreyTextColor());
            EXPECT_EQ(*p.freezeEffectText()->textColor(),
                      c.freeze ? platform::Color::grey(1, 1) : vornGreyTwoTextColor());
            EXPECT_EQ(previewCursor(p), c.cursor) << "the preview follows the cursor setting at once";
        }
        slideOut(p);
        closePageWindow();
    }
}

TEST_F(MenuPointerSubPageTest, ALaserSizeOfSevenPointNineShowsSevenAndTheStoreKeepsAFraction) {
    device = makeCurrentRemote(true);
    device->settings()->setObject(kHighlightCircleDiameterKey, Value(7.9));
    auto& p = make(SubPage::Circle);
    showPage(p);
    EXPECT_EQ(p.sizeSliderValue(), 7u);
    EXPECT_FLOAT_EQ(previewDiameter(p), 9.8f);
    drag(*p.sizeSliderControl(), 0.5);
    runFor(std::chrono::milliseconds(1));
    const Value stored = device->settings()->objectForKey(kHighlightCircleDiameterKey);
    EXPECT_TRUE(stored.isReal());
    EXPECT_DOUBLE_EQ(stored.real(), p.sizeSliderControl()->doubleValue());
}

TEST_F(MenuPointerSubPageTest, AStoredSizeBeyondEveryIntegerShowsTheNearestSizeTheSliderHolds) {
    struct Case {
        double stored;
        unsigned shown;
    } cases[] = {{1e300, std::numeric_limits<unsigned>::max()}, {-3e9, 0u}, {std::nan(""), 0u}, {-0.5, 0u}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        device = makeCurrentRemote(true);
        device->settings()->setObject(kHighlightCircleDiameterKey, Value(c.stored));
        auto& p = make(SubPage::Circle);
        showPage(p);
        EXPECT_EQ(p.sizeSliderValue(), c.shown);
        slideOut(p);
        closePageWindow();
    }
}

TEST_F(MenuPointerSubPageTest, TheLaserPreviewLoadsItsCentreDotPicture) {
    auto& p = static_cast<PZUserMenuSubCircleViewController&>(make(SubPage::Circle));
    p.view();
    const auto& dot = p.circleView().dot();
    ASSERT_TRUE(dot) << "\"circle-dot\" is in the bundle";
    EXPECT_EQ(dot->rgba, platform::ui::imageNamed("circle-dot")->rgba);
    EXPECT_EQ(dot->width, 8);
}

TEST_F(MenuPointerSubPageTest, AContrastDragStoresTheFixedGreyAtItsStrengthAndThePosition) {
    device = makeCurrentRemote(true);
    device->settings()->setObject(kHighlightVignetteColorIndexKey, Value(20));
    auto& p = make(SubPage::Highlight);
    auto& highlight = static_cast<PZUserMenuSubHighlightViewController&>(p);
    showPage(p);
    EXPECT_DOUBLE_EQ(p.contrastSlider()->doubleValue(), 20);
    EXPECT_DOUBLE_EQ(highlight.vignetteView().alphaValue(), 0.2);
    countStores();
    drag(*p.contrastSlider(), 0.6);
    const double contrast = p.contrastSlider()->doubleValue();
    EXPECT_GT(contrast, 40);
    EXPECT_DOUBLE_EQ(highlight.vignetteView().alphaValue(), contrast / 100) << "the preview follows before the store";
    EXPECT_EQ(stores[kHighlightVignetteColorKey], 0);
    runFor(std::chrono::milliseconds(1));
    EXPECT_EQ(stores[kHighlightVignetteColorKey], 1);
    const auto colour = unarchivedColor(device->settings()->objectForKey(kHighlightVignetteColorKey).data());
    ASSERT_TRUE(colour);
    EXPECT_NEAR(colour->components[0] * 255, 47, 1e-6);
    EXPECT_NEAR(colour->components[1] * 255, 49, 1e-6);
    EXPECT_NEAR(colour->components[2] * 255, 50, 1e-6);
    EXPECT_NEAR(colour->alpha(), contrast / 100, 1e-6);
    EXPECT_EQ(device->settings()->objectForKey(kHighlightVignetteColorIndexKey).integerValue(),
              p.contrastSlider()->integerValue());
    EXPECT_EQ(comparePagePicture(p, "menu-highlight-sub-page"), "");
}

TEST_F(MenuPointerSubPageTest, AColourDragRecoloursThePreviewAndStoresColourAndPositionOnce) {
    for (SubPage which : {SubPage::Magnify, SubPage::Circle}) {
        device = makeCurrentRemote(true);
        const char* colorKey = which == SubPage::Magnify ? kHighlightMagnifierInnerColorKey : kHighlightCircleInnerColorKey;
        const char* indexKey =
            which == SubPage::Magnify ? kHighlightMagnifierInnerColorIndexKey : kHighlightCircleInnerColorIndexKey;
        const auto red = platform::Color::rgba(1, 0, 0, 1);
        device->settings()->setObject(colorKey, Value(archivedColor(red)));
        device->settings()->setObject(indexKey, Value(5));
        auto& p = make(which);
        showPage(p);
        auto preview = [&]() -> std::optional<platform::Color> {
            if (which == SubPage::Magnify) return static_cast<PZUserMenuSubMagnifyViewController&>(p).magView().innerColor();
            return static_cast<PZUserMenuSubCircleViewController&>(p).circleView().innerColor();
        };
        EXPECT_EQ(preview(), red) << "the stored colour, not the knob's, shows first";
        EXPECT_EQ(p.colorSlider()->integerValue(), 5);
        countStores();
        drag(*p.colorSlider(), 0.7);
        EXPECT_EQ(preview(), p.colorSlider()->color());
        EXPECT_EQ(stores[colorKey], 0);
        runFor(std::chrono::milliseconds(1));
        EXPECT_EQ(stores[colorKey], 1);
        EXPECT_EQ(unarchivedColor(device->settings()->objectForKey(colorKey).data()), p.colorSlider()->color());
        EXPECT_EQ(device->settings()->objectForKey(indexKey).integerValue(), p.colorSlider()->integerValue());
        device->settings()->removeObserver(this);
        slideOut(p);
        closePageWindow();
    }
}

TEST_F(MenuPointerSubPageTest, WithoutARemoteNothingIsStoredAndThePageStillAnswers) {
    auto& p = make(SubPage::Magnify);
    showPage(p);
    EXPECT_EQ(p.sizeSliderValue(), 0u);
    ASSERT_TRUE(click(*p.freezeEffectButton()));
    EXPECT_EQ(p.infoText()->stringValue(),
              "With 'freeze the effect' on, the effect remains on-screen when you release the\ntop button");
    drag(*p.sizeSliderControl(), 1.0);
    runFor(std::chrono::milliseconds(1));
    EXPECT_EQ(selections, std::vector<std::int64_t>{3});
}

TEST_F(MenuPointerSubPageTest, TheHighlightSizeSetOnThePageIsTheSizeTheTopButtonShows) {
    auto& bridge = connectRemote();
    device->settings()->setObject(kHighlightVignetteOnKey, Value(true));
    device->settings()->setObject(kHighlightMagnifierOnKey, Value(true));
    device->settings()->setObject(kHighlightVignetteDiameterKey, Value(20));
    auto& p = make(SubPage::Magnify);
    showPage(p);
    EXPECT_EQ((*bridge.dictionaryCtrlIdToTask())[0xD8], 187) << "the magnifier page lends the top button its effect";
    slideOut(p);
    closePageWindow();

    auto& highlight = make(SubPage::Highlight);
    showPage(highlight);
    const std::int32_t task = (*bridge.dictionaryCtrlIdToTask())[0xD8];
    EXPECT_EQ(task, 183);
    drag(*highlight.sizeSliderControl(), 0.75);
    runFor(std::chrono::milliseconds(1));
    const auto size = highlight.sizeSliderControl()->integerValue();
    EXPECT_GT(size, 20);
    EXPECT_LT(size, 80);

    ASSERT_TRUE(remote->executeAction(task, Value(), 0xD8, false));
    auto* shown = PFPresenterFeatureController::instance().vignetteController();
    ASSERT_NE(shown, nullptr);
    EXPECT_DOUBLE_EQ(shown->diameter(), double(size));
    remote->terminateAction(std::uint32_t(task), 0xD8);
    slideOut(highlight);
}
