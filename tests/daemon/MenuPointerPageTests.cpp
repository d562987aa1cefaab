// The pointer page over a simulated remote: the effect switches stored in the remote's settings,
// the rows on or off with them, and the advice by the number of effects on.
#include <gtest/gtest.h>

#include "MenuPageSupport.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "UI/PZUserMenuHighlightViewController.h"
#include "Utils/TamberAdditions.h"

using platform::Value;

namespace {

class MenuPointerPageTest : public MenuPageFixture {
  protected:
    void SetUp() override {
        MenuPageFixture::SetUp();
        page = std::make_shared<PZUserMenuHighlightViewController>(3, nullptr);
    }
    std::shared_ptr<PZUserMenuHighlightViewController> page;
};

const char* const kKeys[] = {kHighlightVignetteOnKey, kHighlightMagnifierOnKey, kHighlightCircleOnKey};

}  // namespace

TEST_F(MenuPointerPageTest, SwitchesStoreTheEffectsAndTheAdviceFollowsTheirCount) {
    auto device = makeCurrentRemote(true);
    for (const char* key : kKeys) device->settings()->setObject(key, Value(false));
    showPage(*page);
    for (int e = 0; e < 3; ++e) {
        EXPECT_FALSE(page->effectButton(e).isEnabled());
        EXPECT_EQ(*page->effectText(e).textColor(), vornGreyTwoTextColor());
        EXPECT_EQ(page->effectChevron(e).image()->rgba, platform::ui::imageNamed("ChevronOff")->rgba);
    }
    EXPECT_EQ(page->moreInfoText().stringValue(),
              "When all pointer effects are disabled you will only see the mouse cursor");
    const char* advice[] = {"We recommend you to use one or two pointer effects",
                            "Double click on the top button to toggle between pointer modes",
                            "Double click on the top button to toggle between pointer modes"};
    int opened = -1;
    page->setRowActions({[&] { opened = 0; }, [&] { opened = 1; }, [&] { opened = 2; }});
    for (int e = 0; e < 3; ++e) {
        SCOPED_TRACE(e);
        ASSERT_TRUE(click(page->effectOnButton(e)));
        EXPECT_TRUE(device->settings()->objectForKey(kKeys[e]).boolValue());
        EXPECT_TRUE(page->effectButton(e).isEnabled());
        EXPECT_EQ(*page->effectText(e).textColor(), platform::Color::grey(1, 1));
        EXPECT_EQ(page->moreInfoText().stringValue(), advice[e]);
        ASSERT_TRUE(click(page->effectButton(e), platform::Point{60, 30}));
        EXPECT_EQ(opened, e) << "an effect that is on opens its settings";
    }
    // Off again: its row no longer opens anything.
    ASSERT_TRUE(click(page->effectOnButton(1)));
    EXPECT_FALSE(device->settings()->objectForKey(kKeys[1]).boolValue());
    opened = -1;
    click(page->effectButton(1), platform::Point{60, 30});
    EXPECT_EQ(opened, -1);
    EXPECT_EQ(comparePagePicture(*page, "menu-pointer-page"), "");
}

TEST_F(MenuPointerPageTest, WithoutARemoteEverythingIsOffAndNothingIsStored) {
    showPage(*page);
    for (int e = 0; e < 3; ++e) EXPECT_FALSE(page->effectOnButton(e).state());
    ASSERT_TRUE(click(page->effectOnButton(0)));
    EXPECT_EQ(page->moreInfoText().stringValue(),
              "When all pointer effects are disabled you will only see the mouse cursor");
    // The next showing reads the settings again: still nothing on.
    slideOut(*page);
    page->menuWillSlideIn();
    EXPECT_FALSE(page->effectOnButton(0).state());
}
