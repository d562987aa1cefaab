#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "support/VirtualClockTest.h"
#include "platform/ui/Controls.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

using platform::Color;
using platform::Rect;
namespace ui = platform::ui;

namespace {

using PictureTest = VirtualClockTest;

class FillView : public ui::View {
public:
    FillView(Rect frame, Color color, bool flipped = false) : View(frame), color_(color), flipped_(flipped) {}
    bool isFlipped() const override { return flipped_; }

protected:
    void drawRect(ui::DrawingContext& context, Rect) override {
        context.fillRect(bounds(), color_);
        // A marker square at the view's own origin shows which corner that is.
        context.fillRect({{0, 0}, 2, 2}, Color::rgba(0, 0, 0, 1));
    }

private:
    Color color_;
    bool flipped_;
};

// Shows a frame made elsewhere (as an OpenGL view does): a 2 x 1 picture, green left, blue right.
class FramedView : public ui::View {
public:
    using View::View;
    std::optional<ui::Image> presentedContents() const override {
        return ui::Image{2, 1, {0, 255, 0, 255, 0, 0, 255, 255}};
    }
};

// One 40 x 30 window: pixels are read top row first.
TEST_F(PictureTest, WindowPictureComposesTheViewTree) {
    ui::Window window({{0, 0}, 40, 30}, ui::Window::kBorderlessStyle, ui::Window::kBufferedBacking, false);
    window.setBackgroundColor(Color::rgba(1, 1, 1, 1));
    auto content = std::make_shared<ui::View>(Rect{{0, 0}, 40, 30});
    window.setContentView(content);
    auto red = std::make_shared<FillView>(Rect{{0, 0}, 10, 10}, Color::rgba(1, 0, 0, 1));
    auto flipped = std::make_shared<FillView>(Rect{{20, 10}, 20, 20}, Color::rgba(0, 0, 1, 1), true);
    auto inFlipped = std::make_shared<FillView>(Rect{{4, 0}, 6, 6}, Color::rgba(0, 1, 0, 1));
    auto hidden = std::make_shared<FillView>(Rect{{0, 20}, 10, 10}, Color::rgba(0, 0, 0, 1));
    auto faint = std::make_shared<FillView>(Rect{{10, 20}, 10, 10}, Color::rgba(0, 0, 0, 1));
    hidden->setHidden(true);
    faint->setAlphaValue(0.5);
    content->addSubview(red);
    content->addSubview(flipped);
    flipped->addSubview(inFlipped);
    content->addSubview(hidden);
    content->addSubview(faint);
    content->addSubview(std::make_shared<FramedView>(Rect{{0, 10}, 10, 5}));

    const ui::Image image = window.picture(1);
    ASSERT_EQ(image.width, 40);
    ASSERT_EQ(image.height, 30);
    EXPECT_EQ(image.pixel(5, 25), 0xFF0000FFu) << "red at the bottom left";
    EXPECT_EQ(image.pixel(0, 29), 0x000000FFu) << "its origin marker at its bottom left";
    EXPECT_EQ(image.pixel(30, 15), 0x0000FFFFu);
    EXPECT_EQ(image.pixel(20, 0), 0x000000FFu) << "a flipped view's origin is its top left";
    EXPECT_EQ(image.pixel(26, 3), 0x00FF00FFu) << "a subview of a flipped view sits from the top";
    EXPECT_EQ(image.pixel(24, 5), 0x000000FFu) << "and has its own origin at its bottom left";
    EXPECT_EQ(image.pixel(5, 5), 0xFFFFFFFFu) << "hidden views are left out";
    EXPECT_NEAR(double(image.pixel(15, 5) >> 24), 127.5, 1) << "half opacity over white";
    EXPECT_EQ(image.pixel(15, 5) & 0xFF, 0xFFu);
    EXPECT_EQ(image.pixel(15, 15), 0xFFFFFFFFu) << "the background";
    EXPECT_EQ(image.pixel(2, 17), 0x00FF00FFu) << "a frame shown by other means, stretched to the view";
    EXPECT_EQ(image.pixel(7, 17), 0x0000FFFFu);

    const ui::Image doubled = window.picture(2);
    EXPECT_EQ(doubled.width, 80);
    EXPECT_EQ(doubled.pixel(11, 51), 0xFF0000FFu);
}

// A snapshot folder that does not exist yet is made, for this user alone; one that cannot be made (a
// file in its place) is told once, naming it, however many pictures would have gone there.
TEST_F(PictureTest, AMissingSnapshotFolderIsMadePrivateAndOneThatCannotBeIsToldOnce) {
    TempRoot root;
    struct SnapshotsOff {
        ~SnapshotsOff() { unsetenv("VELMORA_SNAPSHOTS"); }
    } off;
    ui::Window window({{0, 0}, 20, 20}, ui::Window::kBorderlessStyle, ui::Window::kBufferedBacking, false);
    auto view = std::make_shared<FillView>(Rect{{0, 0}, 20, 20}, Color::rgba(0, 1, 0, 1));
    window.setContentView(view);
    window.orderFront();
    const auto twoChanges = [&] {
        for (int i = 0; i < 2; ++i) {
            view->setNeedsDisplay(true);
            platform::RunLoop::main()->runOnce();
            platform::RunLoop::main()->runOnce();
        }
    };

    const std::string missing = root.path() + "/not yet/snapshots";
    setenv("VELMORA_SNAPSHOTS", missing.c_str(), 1);
    twoChanges();
    ASSERT_TRUE(std::filesystem::is_directory(missing));
    EXPECT_EQ(std::filesystem::status(missing).permissions(), std::filesystem::perms::owner_all);
    EXPECT_FALSE(std::filesystem::is_empty(missing));

    const std::string taken = root.path() + "/a file";
    std::ofstream(taken) << "x";
    setenv("VELMORA_SNAPSHOTS", taken.c_str(), 1);
    LogCapture log;
    twoChanges();
    EXPECT_EQ(log.count("snapshot folder " + taken + " cannot be made"), 1u);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(PictureTest, SnapshotFolderGetsOnePicturePerTurnOfChange) {
    TempRoot root;
    const std::string folder = root.path() + "/snapshots";
    std::filesystem::create_directories(folder);
    setenv("VELMORA_SNAPSHOTS", folder.c_str(), 1);
    // Later tests of this process must not write snapshots, whatever happens here.
    struct SnapshotsOff {
        ~SnapshotsOff() { unsetenv("VELMORA_SNAPSHOTS"); }
    } off;
    class SettingsPanel : public ui::Window {
    public:
        using Window::Window;
    };
    SettingsPanel window({{0, 0}, 20, 20}, ui::Window::kBorderlessStyle, ui::Window::kBufferedBacking, false);
    auto view = std::make_shared<FillView>(Rect{{0, 0}, 20, 20}, Color::rgba(0, 1, 0, 1));
    window.setContentView(view);
    platform::RunLoop::main()->runOnce();
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "nothing while the window is not shown";
    window.orderFront();
    view->setNeedsDisplay(true);
    platform::RunLoop::main()->runOnce();
    platform::RunLoop::main()->runOnce();
    view->setNeedsDisplay(true);
    platform::RunLoop::main()->runOnce();
    platform::RunLoop::main()->runOnce();
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(names[0].find("-SettingsPanel.png"), std::string::npos) << names[0];
    const auto picture = ui::readPNG(folder + "/" + names[1]);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->pixel(10, 10), 0x00FF00FFu);
}

}  // namespace
