#include <gtest/gtest.h>

#include "platform/desktop/Desktop.h"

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
    desktop::resetForTesting();
}
