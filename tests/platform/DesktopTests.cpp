#include <gtest/gtest.h>

#include "platform/desktop/Desktop.h"
#include "platform/desktop/Dock.h"

namespace desktop = platform::desktop;

TEST(Desktop, PointerWarpsAreRecorded) {
    desktop::resetForTesting();
    EXPECT_EQ(desktop::pointerLocation(), (platform::Point{0, 0}));
    desktop::warpPointer({10, 20});
    desktop::warpPointer({-5, 7.5});
    EXPECT_EQ(desktop::pointerLocation(), (platform::Point{-5, 7.5}));
    EXPECT_EQ(desktop::pointerWarps(), (std::vector<platform::Point>{{10, 20}, {-5, 7.5}}));
    desktop::resetForTesting();
    EXPECT_TRUE(desktop::pointerWarps().empty());
}

TEST(Desktop, FrontmostApplication) {
    desktop::resetForTesting();
    EXPECT_EQ(desktop::frontmostApplicationBundleIdentifier(), "");
    desktop::setFrontmostApplication("com.velmora.Onboarding");
    EXPECT_EQ(desktop::frontmostApplicationBundleIdentifier(), "com.velmora.Onboarding");
    desktop::setFrontmostApplication("com.example.slides");
    desktop::setFrontmostApplication("com.example.slides");
    EXPECT_EQ(desktop::previousFrontmostApplicationBundleIdentifier(), "com.velmora.Onboarding")
        << "bringing the application in front to the front changes nothing";
    desktop::resetForTesting();
    EXPECT_EQ(desktop::previousFrontmostApplicationBundleIdentifier(), "");
}

// A real display's pointer answers while it can, and a warp moves it as well as the simulated one.
TEST(Desktop, ARealDisplaysPointerAnswersWhileItCan) {
    desktop::resetForTesting();
    std::optional<platform::Point> real = platform::Point{300, 40};
    std::vector<platform::Point> moved;
    desktop::setRealPointer(desktop::RealPointer{
        [&] { return real; }, [&](platform::Point p) { moved.push_back(p); }, {}, {}, {}, {}});
    EXPECT_EQ(desktop::pointerLocation(), (platform::Point{300, 40}));
    desktop::warpPointer({10, 20});
    EXPECT_EQ(moved, (std::vector<platform::Point>{{10, 20}}));
    real.reset();
    EXPECT_EQ(desktop::pointerLocation(), (platform::Point{10, 20})) << "the display cannot say";
    desktop::setRealPointer(std::nullopt);
    desktop::warpPointer({5, 5});
    EXPECT_EQ(moved.size(), 1u);
    desktop::resetForTesting();
}

TEST(Desktop, DockPreferencesAnswerOnlyWhileTheDockAnswers) {
    using platform::Value;
    desktop::resetForTesting();
    desktop::setDockPreferences({{"a", true}, {"b", 1}});
    EXPECT_EQ(desktop::dockCopyPreferences({"a", "c"}), (Value::Dictionary{{"a", true}}));
    EXPECT_TRUE(desktop::dockSetPreferences({{"c", false}}));
    desktop::setDockAnswers(false);
    EXPECT_FALSE(desktop::dockCopyPreferences({"a"}));
    EXPECT_FALSE(desktop::dockSetPreferences({{"a", false}}));
    desktop::dockSendNotification("n");
    EXPECT_EQ(desktop::dockPreferences(), (Value::Dictionary{{"a", true}, {"b", 1}, {"c", false}}));
    EXPECT_EQ(desktop::dockPreferenceWrites().size(), 1u);
    EXPECT_EQ(desktop::dockNotifications(), std::vector<std::string>{"n"});
    desktop::resetForTesting();
    EXPECT_TRUE(desktop::dockPreferences().empty());
    EXPECT_TRUE(desktop::dockCopyPreferences({"a"}));
}
