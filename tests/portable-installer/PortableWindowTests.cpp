#include <gtest/gtest.h>

#include <filesystem>

#include "UI/PZVornMenuButton.h"
#include "platform/core/RunLoop.h"
#include "platform/ui/Event.h"
#include "platform/ui/Window.h"
#include "platform/volumes/Volumes.h"
#include "portable-installer/PortableWindow.h"
#include "support/PictureCompare.h"
#include "support/TempRoot.h"
#include "support/VirtualClockTest.h"

namespace simulated = platform::volumes::simulated;
using platform::Point;
using platform::Rect;

namespace {

// The window on simulated drives, its connection check answered by the test.
class PortableWindowFlow : public VirtualClockTest {
  protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        simulated::enable();
        RemovableDriveWatcher::sharedInstance().resetForTesting();
        ParametersContainer::instance().resetForTesting();
    }
    void TearDown() override {
        controller_.reset();
        checks_.clear();
        RemovableDriveWatcher::sharedInstance().resetForTesting();
        settle();
        simulated::resetForTesting();
        ParametersContainer::instance().resetForTesting();
        VirtualClockTest::TearDown();
    }
    void settle() { platform::RunLoop::main()->runFor(std::chrono::milliseconds(1200)); }
    PortableWindowController& open(std::vector<std::string> args = {}) {
        ParametersContainer::instance().startWith(args, "en_GB");
        PortableWindowController::Environment env;
        env.serverHost = "http://127.0.0.1:9";
        env.temporaryFolder = root_.path() + "/tmp";
        env.terminate = [this] { ++terminations_; };
        env.checkInternet = [this](std::function<void(bool)> answer) { checks_.push_back(std::move(answer)); };
        controller_ = std::make_unique<PortableWindowController>(env);
        controller_->showWindow();
        return *controller_;
    }
    void plug(const std::string& id, const std::string& kind, std::int64_t bytes) {
        std::string folder = root_.path() + "/Volumes/" + id;
        std::filesystem::create_directories(folder);
        simulated::setCapacity(folder, bytes);
        simulated::arrive({"/usb/" + id, id, kind, folder, "USB", true});
        settle();
    }
    void click(const std::string& label) {
        auto* button = controller_->page().button(label);
        ASSERT_NE(button, nullptr) << label << " on " << controller_->page().identifier;
        press(*button);
    }
    // A click: a disabled button does not act.
    void press(PZVornMenuButton& button) {
        if (button.isEnabled()) button.sendAction();
        settle();
    }
    // Start, analytics, then the connection check answered yes.
    void throughTheCheck() {
        click("CONTINUE");
        click("NO THANKS");
        ASSERT_EQ(checks_.size(), 1u);
        checks_.back()(true);
        settle();
    }
    const std::string& shown() const { return controller_->page().identifier; }

    TempRoot root_;
    std::unique_ptr<PortableWindowController> controller_;
    std::vector<std::function<void(bool)>> checks_;
    int terminations_ = 0;
};

TEST_F(PortableWindowFlow, DrivePagesAsAUserSeesThem) {
    struct Case {
        const char* name;
        std::vector<std::tuple<std::string, std::string, std::int64_t>> drives;
        std::string page;
        std::string configuration;
    };
    const std::int64_t plenty = 1LL << 30, little = 10LL << 20;
    const std::vector<Case> cases = {
        {"no drive waits", {}, "kNothingHerePage", ""},
        {"good drive", {{"STICK", "msdos", plenty}}, "kConfirmPage", "ready"},
        {"full drive", {{"STICK", "msdos", little}}, "kConfirmPage", "storage full"},
        {"incompatible drive with room", {{"STICK", "ext4", plenty}}, "kConfirmPage", "incompatible"},
        {"incompatible and full", {{"STICK", "ext4", little}}, "kConfirmPage", "storage full"},
        {"two drives", {{"A", "msdos", plenty}, {"B", "exfat", plenty}}, "kChooseVolumePage", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        for (const auto& [id, kind, bytes] : c.drives) plug(id, kind, bytes);
        open();
        EXPECT_EQ(shown(), "kStartPage");
        EXPECT_TRUE(controller_->headerShown());
        EXPECT_FALSE(controller_->backShown());
        throughTheCheck();
        EXPECT_EQ(shown(), c.page);
        EXPECT_TRUE(controller_->backShown());
        EXPECT_EQ(controller_->page().configuration, c.configuration);
        if (c.page == "kConfirmPage") {
            // Install only moves on from a drive that can take the copy.
            ASSERT_NE(controller_->page().button("INSTALL"), nullptr);
            EXPECT_EQ(controller_->page().button("INSTALL")->isEnabled(), c.configuration == "ready");
        }
    }
}

TEST_F(PortableWindowFlow, TheChoosePageFollowsDrivesAndAFullDriveCannotBeChosen) {
    plug("A", "msdos", 1LL << 30);
    plug("B", "msdos", 1LL << 20);
    open();
    throughTheCheck();
    ASSERT_EQ(shown(), "kChooseVolumePage");
    ASSERT_EQ(controller_->page().buttons.size(), 2u);
    click("B");
    EXPECT_EQ(shown(), "kChooseVolumePage");
    plug("C", "msdos", 1LL << 30);
    EXPECT_EQ(controller_->page().buttons.size(), 3u);
    click("C");
    EXPECT_EQ(shown(), "kConfirmPage");
    EXPECT_EQ(controller_->page().configuration, "ready");
    EXPECT_EQ(RemovableDriveWatcher::sharedInstance().SelectedVolume(), root_.path() + "/Volumes/C");
}

TEST_F(PortableWindowFlow, FourDrivesPageThroughTilesAndUnpluggingOneReturnsToTheOnlyPage) {
    for (const char* id : {"A", "B", "C", "D"}) plug(id, "msdos", 1LL << 30);
    open();
    throughTheCheck();
    ASSERT_EQ(shown(), "kChooseVolumePage");
    EXPECT_EQ(controller_->page().tiles.pages, 2u);
    EXPECT_NE(controller_->page().button("A"), nullptr);
    EXPECT_FALSE(controller_->page().button("\u2039")->isEnabled());
    click("\u203A");
    EXPECT_EQ(controller_->page().tiles.page, 1u);
    EXPECT_EQ(controller_->page().button("A"), nullptr);
    EXPECT_NE(controller_->page().button("D"), nullptr);
    EXPECT_FALSE(controller_->page().button("\u203A")->isEnabled());
    simulated::remove("/usb/B");
    settle();
    EXPECT_EQ(controller_->page().tiles.pages, 1u);
    EXPECT_EQ(controller_->page().tiles.page, 0u);
    EXPECT_EQ(controller_->page().button("\u2039"), nullptr);
    EXPECT_NE(controller_->page().button("A"), nullptr);
}

TEST_F(PortableWindowFlow, TheConfirmPageFollowsItsDrivesFreeSpace) {
    plug("STICK", "msdos", 1LL << 30);
    open();
    throughTheCheck();
    ASSERT_EQ(controller_->page().configuration, "ready");
    simulated::setCapacity(root_.path() + "/Volumes/STICK", 1LL << 20);
    settle();
    EXPECT_EQ(controller_->page().configuration, "storage full");
    press(*controller_->page().button("INSTALL"));
    EXPECT_EQ(shown(), "kConfirmPage");
}

TEST_F(PortableWindowFlow, AFailedInstallationEndsOnTheFailedPageAndRetryStartsOver) {
    plug("STICK", "msdos", 1LL << 30);
    open({"--export"});
    click("CONTINUE");
    checks_.back()(true);
    settle();
    click("INSTALL");
    // Nothing answers on the test's server address: the download fails.
    for (int i = 0; i < 100 && shown() == "kInstallingPage"; ++i) settle();
    EXPECT_EQ(shown(), "kInstallationFailedPage");
    EXPECT_FALSE(controller_->backShown());
    click("RETRY");
    EXPECT_EQ(shown(), "kStartPage");
    EXPECT_EQ(RemovableDriveWatcher::sharedInstance().SelectedVolume(), "");
}

TEST_F(PortableWindowFlow, AFailedCheckOffersRetryAndTheCloseButtonEndsTheProgram) {
    open({"--export"});
    click("CONTINUE");
    checks_.back()(false);
    settle();
    EXPECT_EQ(shown(), "kDownloadFailedPage");
    click("RETRY");
    EXPECT_EQ(checks_.size(), 2u);
    controller_->close();
    EXPECT_EQ(terminations_, 1);
}

TEST_F(PortableWindowFlow, StartChooseAndInstallingPictures) {
    plug("PRESENTER", "msdos", 1LL << 30);
    plug("BACKUP", "exfat", 1LL << 30);
    auto& flow = open();
    // Text is drawn by the system's font machinery: a few pixels of anti-aliasing may differ.
    EXPECT_EQ(picture_compare::compareWithReference(flow.window().picture(1), "portable-installer", "start", 40, 80), "");
    throughTheCheck();
    EXPECT_EQ(picture_compare::compareWithReference(flow.window().picture(1), "portable-installer", "choose", 40, 80), "");
    flow.flow().setState(kPageInstalling);
    flow.flow().updateViews();
    flow.page().disc->setPercent(40);
    EXPECT_EQ(picture_compare::compareWithReference(flow.window().picture(1), "portable-installer", "installing", 40, 80),
              "");
}

TEST(PortableWindowDrag, TheWindowFollowsThePointerBelowTheTopOfTheVisibleArea) {
    struct Case {
        Point origin, pressed, current;
        Rect visible;
        Point expected;
    };
    const std::vector<Case> cases = {
        {{100, 100}, {10, 10}, {30, 5}, {{0, 0}, 1000, 800}, {120, 95}},
        {{100, 300}, {10, 10}, {10, 100}, {{0, 0}, 1000, 800}, {100, 355}},  // top kept at 800
        {{100, 300}, {10, 10}, {10, 100}, {}, {100, -445}},                   // no screen: the empty area
    };
    for (const auto& c : cases) {
        const Point got = draggedWindowOrigin(c.origin, c.pressed, c.current, c.visible, 445);
        EXPECT_EQ(got.x, c.expected.x);
        EXPECT_EQ(got.y, c.expected.y);
    }
}

}  // namespace

namespace {

TEST(PortableChooseTiles, ThreeTilesAPageAndTheLastPageShowsTheLastThree) {
    struct Case {
        std::size_t tiles, page;
        ShownTiles expected;
    };
    const std::vector<Case> cases = {
        {0, 0, {0, 0, 0, 0}}, {2, 0, {0, 2, 0, 1}}, {3, 0, {0, 3, 0, 1}}, {4, 0, {0, 3, 0, 2}},
        {4, 1, {1, 3, 1, 2}},  // tiles 2-4: the last page repeats one of the first
        {4, 5, {1, 3, 1, 2}},  // past the end: back to the last page
        {7, 1, {3, 3, 1, 3}}, {7, 2, {4, 3, 2, 3}},
    };
    for (const auto& c : cases) {
        const auto got = shownTiles(c.tiles, c.page);
        EXPECT_EQ(got.first, c.expected.first) << c.tiles << "/" << c.page;
        EXPECT_EQ(got.count, c.expected.count) << c.tiles << "/" << c.page;
        EXPECT_EQ(got.page, c.expected.page) << c.tiles << "/" << c.page;
        EXPECT_EQ(got.pages, c.expected.pages) << c.tiles << "/" << c.page;
    }
}

}  // namespace
