#include <gtest/gtest.h>

#include "platform/desktop/Desktop.h"
#include "platform/desktop/DisplayCapture.h"
#include "platform/desktop/HotKeys.h"

namespace desktop = platform::desktop;

namespace {

class HotKeysTest : public ::testing::Test {
protected:
    void SetUp() override { desktop::resetForTesting(); }
    void TearDown() override { desktop::resetForTesting(); }
};

TEST_F(HotKeysTest, ARegisteredKeyGoesToTheHandlerOthersReachTheApplication) {
    std::vector<std::uint32_t> pressed;
    desktop::installApplicationHotKeyHandler([&](desktop::HotKeyID id) {
        pressed.push_back(id.id);
        return 0;
    });
    const std::uint64_t escape = desktop::registerEventHotKey(53, 0, {0x68746B33, 3});
    ASSERT_NE(escape, 0u);
    EXPECT_EQ(desktop::registerEventHotKey(53, 0, {0x68746B39, 9}), 0u) << "a key is taken once";

    struct Press {
        std::uint16_t key;
        std::uint64_t flags;
        bool reachesApplication;
    };
    const Press presses[] = {{53, 0, false}, {36, 0, true}, {53, desktop::EventFlag::Command, true}};
    for (const auto& p : presses) {
        EXPECT_EQ(desktop::injectUserKeyEvent(desktop::EventType::KeyDown, p.key, p.flags), p.reachesApplication)
            << p.key;
        EXPECT_EQ(desktop::injectUserKeyEvent(desktop::EventType::KeyUp, p.key, p.flags), p.reachesApplication)
            << p.key;
    }
    EXPECT_EQ(pressed, (std::vector<std::uint32_t>{3}));

    EXPECT_TRUE(desktop::unregisterEventHotKey(escape));
    EXPECT_FALSE(desktop::unregisterEventHotKey(escape));
    EXPECT_FALSE(desktop::unregisterEventHotKey(0));
    EXPECT_TRUE(desktop::injectUserKeyEvent(desktop::EventType::KeyDown, 53)) << "released";
    EXPECT_EQ(desktop::deliveredUserEvents().size(), 5u);
}

// Listeners hear of every change of the registered keys (a display holds them meanwhile), not of a
// refused registration or a failed unregistration.
TEST_F(HotKeysTest, ListenersHearWhenTheRegisteredKeysChange) {
    std::vector<std::size_t> counts;
    const auto listener =
        desktop::addHotKeysListener([&] { counts.push_back(desktop::registeredHotKeys().size()); });
    const auto escape = desktop::registerEventHotKey(53, 0, {1, 3});
    desktop::registerEventHotKey(53, 0, {1, 9});
    desktop::registerEventHotKey(49, 0, {1, 2});
    desktop::unregisterEventHotKey(escape);
    desktop::unregisterEventHotKey(escape);
    EXPECT_EQ(counts, (std::vector<std::size_t>{1, 2, 1}));
    desktop::resetForTesting();
    EXPECT_EQ(counts.back(), 0u) << "a reset lets go of every key";
    desktop::removeHotKeysListener(listener);
    desktop::registerEventHotKey(49, 0, {1, 2});
    EXPECT_EQ(counts.size(), 4u);
}

TEST_F(HotKeysTest, RefusedRegistrationAndATapBeforeTheHotKeys) {
    desktop::setHotKeyRegistrationAvailable(false);
    EXPECT_EQ(desktop::registerEventHotKey(49, 0, {1, 2}), 0u);
    desktop::setHotKeyRegistrationAvailable(true);
    int handled = 0;
    desktop::installApplicationHotKeyHandler([&](desktop::HotKeyID) { return ++handled, 0; });
    ASSERT_NE(desktop::registerEventHotKey(49, 0, {1, 2}), 0u);
    // A tap that swallows the key sees it first; the hot key then never fires.
    desktop::createEventTap(desktop::EventTap::Session, desktop::eventMaskBit(desktop::EventType::KeyDown),
                            [](const desktop::Event&) { return false; });
    EXPECT_FALSE(desktop::injectUserKeyEvent(desktop::EventType::KeyDown, 49));
    EXPECT_EQ(handled, 0);
}

TEST_F(HotKeysTest, DisplayPicturesPerDisplay) {
    EXPECT_FALSE(desktop::displayCreateImage(1));
    desktop::setDisplayImage(1, desktop::DisplayImage{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}});
    auto image = desktop::displayCreateImage(1);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->rgba.size(), 8u);
    EXPECT_FALSE(desktop::displayCreateImage(2));
    // A picture whose bytes do not match its size is not kept.
    desktop::setDisplayImage(3, desktop::DisplayImage{4, 4, {1, 2, 3}});
    EXPECT_FALSE(desktop::displayCreateImage(3));
    desktop::setDisplayImage(1, std::nullopt);
    EXPECT_FALSE(desktop::displayCreateImage(1));
    EXPECT_EQ(desktop::displayCaptureCount(), 5u);
}

}  // namespace
