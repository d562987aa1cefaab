#include <gtest/gtest.h>

#include <filesystem>

#include "Utils/SHResourcesManager.h"
#include "Utils/Utils.h"
#include "platform/core/PropertyList.h"
#include "platform/desktop/AppleEvents.h"
#include "platform/desktop/Desktop.h"
#include "platform/ui/Controls.h"
#include "support/TempRoot.h"

namespace ui = platform::ui;

namespace {

// An application bundle under the root with an Info.plist of these keys and a 48 x 48 icon
// "AppIcon.png" whose left half is red and right half blue.
std::shared_ptr<platform::Bundle> makeIconBundle(const std::string& root, const std::string& name,
                                                 platform::Value::Dictionary info) {
    const std::string folder = root + "/" + name + ".app/Contents";
    std::filesystem::create_directories(folder + "/Resources");
    EXPECT_TRUE(platform::writePropertyList(folder + "/Info.plist", platform::Value(std::move(info)),
                                            platform::PropertyListFormat::Xml));
    ui::Image icon{48, 48, std::vector<std::uint8_t>(48 * 48 * 4, 255)};
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            std::uint8_t* p = &icon.rgba[(std::size_t(y) * 48 + x) * 4];
            p[0] = x < 24 ? 255 : 0;
            p[1] = 0;
            p[2] = x < 24 ? 0 : 255;
        }
    EXPECT_TRUE(ui::writePNG(icon, folder + "/Resources/AppIcon.png"));
    return platform::Bundle::atPath(root + "/" + name + ".app");
}

}  // namespace

TEST(BundleIcon, DrawnAt24PointsAndKeptPerIdentifier) {
    TempRoot root;
    auto bundle = makeIconBundle(root.path(), "One",
                                 {{"CFBundleIdentifier", "com.example.one"}, {"CFBundleIconFile", "AppIcon"}});
    ASSERT_TRUE(bundle);
    const auto icon = bundleIcon(*bundle);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 24);
    EXPECT_EQ(icon->height, 24);
    EXPECT_EQ(icon->pixel(5, 12), 0xFF0000FFu);
    EXPECT_EQ(icon->pixel(18, 12), 0x0000FFFFu);
    // Kept: a changed file does not change the answer for that identifier.
    std::filesystem::remove(bundle->bundlePath() + "/Contents/Resources/AppIcon.png");
    EXPECT_TRUE(bundleIcon(*bundle));

    auto anonymous = makeIconBundle(root.path(), "Two", {{"CFBundleIconFile", "AppIcon.png"}});
    EXPECT_TRUE(bundleIcon(*anonymous)) << "an icon file named with its extension";
    std::filesystem::remove(anonymous->bundlePath() + "/Contents/Resources/AppIcon.png");
    EXPECT_FALSE(bundleIcon(*anonymous)) << "no identifier: nothing kept";
    auto plain = makeIconBundle(root.path(), "Three", {{"CFBundleIdentifier", "com.example.three"}});
    EXPECT_FALSE(bundleIcon(*plain)) << "no icon named";
}

TEST(AppleEvents, SystemProcessRequestIsRecordedWithItsStatus) {
    platform::desktop::resetForTesting();
    const auto restart = platform::desktop::fourCharCode("rrst");
    EXPECT_EQ(Utils::MDSendAppleEventToSystemProcess(restart), 0);
    platform::desktop::setAppleEventSendStatus(-600);
    EXPECT_EQ(Utils::MDSendAppleEventToSystemProcess(restart), -600);
    const auto sent = platform::desktop::appleEventsSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (platform::desktop::AppleEvent{0x61657674, 0x72727374, 0, 1}));
    platform::desktop::resetForTesting();
    EXPECT_TRUE(platform::desktop::appleEventsSent().empty());
}
