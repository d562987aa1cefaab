// The hold-action pages (next and back) driven with the pointer and the keyboard over simulated
// remotes: rows by hold type and model, the stored choice read back, the custom keystroke, and the
// presenter-key bridge taking the choice for the next long press.
#include <gtest/gtest.h>

#include "Devices/ZR1B04FeatureImplementation.h"
#include "Devices/ZRDaemonAPI.h"
#include "Devices/ZROrlentaDevice.h"
#include "DeviceTestSupport.h"
#include "MenuPageSupport.h"
#include "PFPresenterFeatureController.h"
#include "Settings/PZSettingsKeysAndConstants.h"
#include "UI/PZUserMenuCustomViewController.h"
#include "UI/PZUserMenuDeviceViewController.h"
#include "platform/core/NotificationCenter.h"
#include "platform/desktop/Desktop.h"

using platform::Value;
namespace desktop = platform::desktop;
namespace ui = platform::ui;
using Tags = std::vector<int>;

namespace {

constexpr std::uint64_t kLumenor = 0x4C2E1, kCorvex = 0x4C2E3;

class MenuHoldPageTest : public MenuPageFixture {
  protected:
    void SetUp() override {
        MenuPageFixture::SetUp();
        center_ = std::make_unique<platform::DistributedNotificationCenter>(kNoSessionBus);
        ZR1B04FeatureImplementation::setNotificationCenterForTesting(center_.get());
        desktop::setProcessTrusted(true);
    }
    void TearDown() override {
        pages_.clear();
        devices_.clear();
        ZRDaemonAPI::resetForTesting();
        PFPresenterFeatureController::resetForTesting();
        ZR1B04FeatureImplementation::setNotificationCenterForTesting(nullptr);
        center_.reset();
        MenuPageFixture::TearDown();
    }
    // A connected remote made the current one, with its presenter-key bridge.
    ZR1B04FeatureImplementation& connect(bool lumenor) {
        device_ = makeCurrentRemote(lumenor);
        devices_.push_back(std::make_shared<ZROrlentaDevice>(remotes_.back().device));
        devices_.back()->onConnected(false);
        devices_.back()->setupDevice(Value(), Value());
        return *devices_.back()->getFeatureImplementation<ZR1B04FeatureImplementation>();
    }
    PZUserMenuCustomViewController& page(int holdType, std::uint64_t model) {
        pages_.push_back(std::make_shared<PZUserMenuCustomViewController>(holdType, 3, nullptr));
        auto& p = *pages_.back();
        showPage(p, 600);
        p.updateMenuForModel(model);
        relayout();
        return p;
    }
    static Tags shownTags(PZUserMenuCustomViewController& p) {
        Tags out;
        for (auto* v : p.stackView().views())
            if (auto* row = dynamic_cast<PZVornMenuButton*>(v)) out.push_back(int(row->tag()));
        return out;
    }
    static Tags selectedTags(PZUserMenuCustomViewController& p) {
        Tags out;
        for (int t = 0; t <= PZUserMenuCustomViewController::kCustomTag; ++t)
            if (p.rowForTag(t).state()) out.push_back(t);
        return out;
    }
    Value stored(const char* key) const { return device_->settings()->objectForKey(key); }
    void turn() {
        while (platform::RunLoop::main()->pendingBlocks() > 0) platform::RunLoop::main()->runOnce();
    }
    // A click as the desktop sees it, at the capture field's place.
    void clickCaptureField(PZUserMenuCustomViewController& p) {
        auto at = ui::screenPointOfView(p.customTextButton());
        ASSERT_TRUE(at);
        desktop::injectUserMouseEvent(
            desktop::createMouseEvent(desktop::SourceKind::None, desktop::EventType::LeftMouseDown, *at, 0), true);
        turn();
    }
    void key(std::uint32_t usage, int value) {
        desktop::injectKeyboardHidValue(usage, value);
        turn();
    }

    std::unique_ptr<platform::DistributedNotificationCenter> center_;
    std::vector<std::shared_ptr<ZROrlentaDevice>> devices_;
    std::vector<std::shared_ptr<PZUserMenuCustomViewController>> pages_;
    std::shared_ptr<PZDevice> device_;
};

}  // namespace

TEST_F(MenuHoldPageTest, RowsFollowHoldTypeAndModel) {
    connect(true);
    struct Case {
        int holdType;
        std::uint64_t model;
        Tags tags;
        const char* header;
    } cases[] = {
        {0, kLumenor, {0, 5, 1, 2, 3, 4, 6}, "HOLD NEXT"},
        {1, kLumenor, {0, 1, 2, 3, 4, 6}, "HOLD BACK"},
        {0, kCorvex, {0, 5, 1, 2, 6}, "HOLD NEXT"},
        {1, kCorvex, {0, 1, 2, 6}, "HOLD BACK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.holdType * 10 + int(c.model == kCorvex));
        auto& p = page(c.holdType, c.model);
        EXPECT_EQ(shownTags(p), c.tags);
        EXPECT_EQ(p.rowForTag(1).label(), c.holdType == 0 ? "Fast forward" : "Fast backward");
    }
}

TEST_F(MenuHoldPageTest, EachActionPickedIsStoredForItsHoldType) {
    for (bool lumenor : {true, false}) {
        connect(lumenor);
        for (int holdType : {0, 1}) {
            auto& p = page(holdType, lumenor ? kLumenor : kCorvex);
            const char* key = holdType == 0 ? kHoldNextActionKey : kHoldBackActionKey;
            const std::vector<std::pair<int, const char*>> picks = {
                {0, kHoldActionNoAction}, {5, kHoldActionPresentation}, {1, kHoldActionFast},
                {2, kHoldActionBlank},    {3, kHoldActionScroll},        {4, kHoldActionVolumeControl}};
            for (const auto& [tag, value] : picks) {
                const Tags shown = shownTags(p);
                if (std::find(shown.begin(), shown.end(), tag) == shown.end()) continue;
                SCOPED_TRACE(std::string(value) + (lumenor ? " lumenor " : " corvex ") + std::to_string(holdType));
                ASSERT_TRUE(click(p.rowForTag(tag), platform::Point{150, 30}));
                EXPECT_EQ(stored(key), Value(value));
                EXPECT_EQ(selectedTags(p), Tags{tag});
            }
        }
    }
}

TEST_F(MenuHoldPageTest, StoredValuesShownAndNothingStoredMeansNoAction) {
    connect(true);
    auto& next = page(0, kLumenor);
    auto& back = page(1, kLumenor);
    struct Case {
        Value value;
        int tag;
    } cases[] = {{Value(), 0}, {Value(kHoldActionPan), 1}, {Value("something else"), 0}, {Value(7), 0},
                 {Value(kHoldActionBlank), 2}};
    for (const auto& c : cases) {
        device_->settings()->setObject(kHoldNextActionKey, c.value);
        next.applyUserDefaults();
        EXPECT_EQ(selectedTags(next), Tags{c.tag}) << c.value.integerValue();
    }
    // What the bridge then runs for a held next button: nothing, as the page shows.
    device_->settings()->removeObject(kHoldNextActionKey);
    EXPECT_EQ(holdActionForStoredValue(stored(kHoldNextActionKey)), kHoldActionNoAction);
    // And the device page's summary says the same.
    auto summary = std::make_shared<PZUserMenuDeviceViewController>(2, nullptr);
    summary->view();
    summary->getDefaultsForHoldNextKey();
    EXPECT_EQ(summary->holdNextButton().setting(), "NO ACTION");
    // The presentation choice has no row on the back page, only its text.
    device_->settings()->setObject(kHoldBackActionKey, Value(kHoldActionPresentation));
    back.applyUserDefaults();
    EXPECT_EQ(back.infoText().stringValue(), "Press and hold the back button to return to your presentation");
}

TEST_F(MenuHoldPageTest, CustomKeystrokeIsRecordedThenChosen) {
    connect(true);
    device_->settings()->setObject(kHoldNextActionKey, Value(kHoldActionBlank));
    auto& p = page(0, kLumenor);
    // No keystroke yet (the bundled settings hold key 0): the row waits for one and the stored
    // choice stays.
    ASSERT_EQ(stored(kHoldNextKeystrokeKey), Value(0));
    ASSERT_TRUE(click(p.rowForTag(6), platform::Point{280, 30}));
    EXPECT_EQ(stored(kHoldNextActionKey), Value(kHoldActionBlank));
    EXPECT_FALSE(p.customTextButton().isHidden());
    ASSERT_TRUE(p.customTextButton().placeholderAttributedString());
    EXPECT_EQ(p.customTextButton().placeholderAttributedString()->string, "Type keystroke");
    // Control-Command-A typed into the capture field: stored with its modifiers, then chosen.
    clickCaptureField(p);
    EXPECT_TRUE(p.customTextButton().capture().capturingKeystroke());
    key(224, 1);
    key(227, 1);
    key(4, 1);
    EXPECT_EQ(stored(kHoldNextKeystrokeKey), Value(4));
    EXPECT_EQ(stored(kHoldNextKeystrokeModifiersKey), Value(Value::Array{Value(224), Value(227)}));
    EXPECT_EQ(stored(kHoldNextActionKey), Value(kHoldActionCustomKeystroke));
    EXPECT_EQ(selectedTags(p), Tags{6});
    EXPECT_EQ(p.customTextButton().stringValue(), "⌃⌘A");
    // Over the row the label shows, away from it the combination.
    ui::moveMouseTo({1000, 1000});
    ui::moveMouseToView(p.rowForTag(6), platform::Point{150, 30});
    EXPECT_FALSE(p.customText().isHidden());
    EXPECT_TRUE(p.customTextButton().isHidden());
    ui::moveMouseTo({1000, 1000});
    EXPECT_TRUE(p.customText().isHidden());
    EXPECT_EQ(p.customTextButton().stringValue(), "⌃⌘A");
}

TEST_F(MenuHoldPageTest, WithoutAccessibilityAClickIntoTheFieldClosesTheMenu) {
    connect(true);
    auto& p = page(1, kLumenor);
    int closes = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        this, "kCloseMainMenuKey", nullptr, [&](const platform::Notification&) { ++closes; });
    desktop::setProcessTrusted(false);
    p.showCustomTextPlaceHolder(true);
    clickCaptureField(p);
    EXPECT_EQ(closes, 0);
    runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(selectedTags(p), Tags{6});
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(MenuHoldPageTest, TheChoiceIsWhatTheNextLongPressRuns) {
    auto& bridge = connect(true);
    auto& p = page(0, kLumenor);
    for (const auto& [tag, task] : std::vector<std::pair<int, std::int32_t>>{{2, 10004}, {0, 0}, {5, 10009}}) {
        ASSERT_TRUE(click(p.rowForTag(tag), platform::Point{150, 30}));
        EXPECT_EQ((*bridge.dictionaryCtrlIdToTask())[0xDA], task) << tag;
    }
}

// The keystroke recorded on a hold page is what the long press of its button types, whole, at the
// press: the modifiers down, the key down, 50 ms, the key up, the modifiers up. The computer gets the
// key with the modifiers held.
TEST_F(MenuHoldPageTest, TheRecordedKeystrokeIsTypedOnTheLongPressOfItsButton) {
    auto& bridge = connect(true);
    ZRDaemonAPI::instance();  // as the program has it: the actions find the pressing remote's settings
    constexpr std::uint64_t kControlShift = 0x60000;
    struct Case {
        const char* what;
        int holdType;
        unsigned longPress;
        std::vector<std::uint32_t> modifiers;
        std::vector<std::string> typed;
    } const cases[] = {
        {"control-shift-K on next", 0, 0xDA, {224, 225}, {"0 K down 0x60000", "50 K up 0x60000"}},
        {"K alone on back", 1, 0xDC, {}, {"0 K down 0x0", "50 K up 0x0"}},
    };
    // What the computer got as keys: when, which (K is key 40), and the modifiers held.
    const auto typed = [] {
        std::vector<std::string> out;
        const auto log = desktop::eventLog();
        for (const auto& e : log) {
            if (e.family != desktop::LogFamily::KeyboardEvent ||
                e.event.type == desktop::EventType::FlagsChanged)
                continue;
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(e.time - log.front().time).count();
            char line[64];
            std::snprintf(line, sizeof line, "%lld %s %s 0x%llX", static_cast<long long>(ms),
                          e.event.virtualKey == 40 ? "K" : std::to_string(e.event.virtualKey).c_str(),
                          e.event.type == desktop::EventType::KeyDown ? "down" : "up",
                          static_cast<unsigned long long>(e.event.flags & kControlShift));
            out.emplace_back(line);
        }
        return out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& p = page(c.holdType, kLumenor);
        ASSERT_TRUE(click(p.rowForTag(6), platform::Point{280, 30}));
        clickCaptureField(p);
        for (auto m : c.modifiers) key(m, 1);
        key(14, 1);  // K
        key(14, 0);
        for (auto m : c.modifiers) key(m, 0);
        ASSERT_EQ(stored(c.holdType == 0 ? kHoldNextActionKey : kHoldBackActionKey),
                  Value(kHoldActionCustomKeystroke));
        desktop::clearEventLog();
        bridge.onKeyChange({c.longPress, 0, 0, 0});
        runFor(std::chrono::milliseconds(100));
        bridge.onKeyChange({0, 0, 0, 0});
        runFor(std::chrono::milliseconds(100));
        EXPECT_EQ(typed(), c.typed);
    }
}

TEST_F(MenuHoldPageTest, Picture) {
    connect(false);
    device_->settings()->setObject(kHoldBackActionKey, Value(kHoldActionBlank));
    auto& p = page(1, kCorvex);
    EXPECT_EQ(comparePagePicture(p, "menu-hold-back-page"), "");
}
