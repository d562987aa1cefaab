#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "UI/PZVornMenuButton.h"
#include "platform/core/Bundle.h"
#include "platform/core/RunLoop.h"
#include "platform/desktop/Desktop.h"
#include "platform/ui/Event.h"
#include "platform/ui/EventDispatch.h"
#include "platform/ui/Window.h"
#include "Utils/TamberAdditions.h"
#include "platform/volumes/Volumes.h"
#include "portable-installer/InstallingPageController.h"
#include "portable-installer/PortableWindow.h"
#include "support/PictureCompare.h"
#include "support/TempRoot.h"
#include "support/VirtualClockTest.h"

namespace simulated = platform::volumes::simulated;
using platform::Point;
using platform::Rect;

namespace {

// The window on simulated drives, its connection check answered by the test; texts and pictures
// from the installer's bundle folder.
class PortableWindowFlow : public VirtualClockTest {
  protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        platform::Bundle::setMain(platform::Bundle::locateApplication("VornPresentation Lite Installer"));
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
        platform::Bundle::setMain(nullptr);
        VirtualClockTest::TearDown();
    }
    void settle() { platform::RunLoop::main()->runFor(std::chrono::milliseconds(1200)); }
    PortableWindowController& open(std::vector<std::string> args = {}, const std::string& locale = "en_GB") {
        ParametersContainer::instance().startWith(args, locale);
        PortableWindowController::Environment env;
        env.serverHost = "http://127.0.0.1:9";
        // Built with an update key (one that never gets to check a package here).
        env.publicKeyPath = root_.path() + "/Velmora Updater Public Key.pem";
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
        ASSERT_NE(button, nullptr) << label << " on " << shown();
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
    const std::string& shown() const { return controller_->page().identifier(); }
    // The page shown, as the page it must be.
    template <class Page>
    Page& as() const {
        auto* page = dynamic_cast<Page*>(&controller_->page());
        if (!page) throw std::runtime_error("another page shows: " + shown());
        return *page;
    }
    ChooseVolumePageController& choose() const { return as<ChooseVolumePageController>(); }
    std::string configuration() const {
        auto* confirm = dynamic_cast<ConfirmPageController*>(&controller_->page());
        return confirm ? confirm->configuration() : "";
    }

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
        {"incompatible and full", {{"STICK", "ext4", little}}, "kConfirmPage", "incompatible"},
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
        EXPECT_EQ(configuration(), c.configuration);
        if (c.page == "kConfirmPage") {
            // Install only moves on from a drive that can take the copy.
            ASSERT_NE(controller_->page().button("INSTALL"), nullptr);
            EXPECT_EQ(controller_->page().button("INSTALL")->isEnabled(), c.configuration == "ready");
        }
    }
}

TEST_F(PortableWindowFlow, TheChoosePageFollowsDrivesAndItsTilesLightUpUnderThePointer) {
    plug("A", "msdos", 1LL << 30);
    plug("B", "msdos", 1LL << 20);
    open();
    throughTheCheck();
    ASSERT_EQ(shown(), "kChooseVolumePage");
    ASSERT_EQ(choose().drives().size(), 2u);
    // A drive whose arrival is told again keeps its one tile.
    choose().approveDrive("/usb/A");
    EXPECT_EQ(choose().drives().size(), 2u);
    auto* a = choose().tile("A");
    auto* b = choose().tile("B");
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(a->warningShown());
    EXPECT_TRUE(b->warningShown());
    // The pointer over a tile lights it up: full or not, and dark again when it leaves.
    struct Step {
        USBDriveViewController* over;
        std::string a, b;
    };
    for (const auto& step : std::vector<Step>{{a, "selectedVolume", "unselectedVolume"},
                                              {b, "unselectedVolume", "selectedFullVolume"},
                                              {nullptr, "unselectedVolume", "unselectedVolume"}}) {
        if (step.over)
            ASSERT_TRUE(platform::ui::moveMouseToView(*step.over->view()));
        else
            platform::ui::moveMouseTo(controller_->window().convertPointToScreen({5, 5}));
        EXPECT_EQ(a->mainImageName(), step.a);
        EXPECT_EQ(b->mainImageName(), step.b);
    }
    // A full drive's tile cannot be chosen; a new drive gets a tile that can.
    ASSERT_TRUE(platform::ui::clickView(*b->view()));
    settle();
    EXPECT_EQ(shown(), "kChooseVolumePage");
    EXPECT_FALSE(choose().tile("B")->Selected());
    plug("C", "msdos", 1LL << 30);
    EXPECT_EQ(choose().drives().size(), 3u);
    ASSERT_TRUE(platform::ui::clickView(*choose().tile("C")->view()));
    settle();
    EXPECT_EQ(shown(), "kConfirmPage");
    EXPECT_EQ(configuration(), "ready");
    EXPECT_EQ(RemovableDriveWatcher::sharedInstance().SelectedVolume(), root_.path() + "/Volumes/C");
}

TEST_F(PortableWindowFlow, FourDrivesPageThroughTilesAndUnpluggingOneReturnsToTheOnlyPage) {
    for (const char* id : {"A", "B", "C", "D"}) plug(id, "msdos", 1LL << 30);
    open();
    throughTheCheck();
    ASSERT_EQ(shown(), "kChooseVolumePage");
    EXPECT_EQ(choose().tiles().pages, 2u);
    EXPECT_NE(choose().tile("A")->view()->superview(), nullptr);
    ASSERT_EQ(choose().dots().size(), 2u);
    EXPECT_EQ(choose().dots()[0]->diameter(), 9);
    EXPECT_EQ(choose().dots()[1]->diameter(), 6);
    EXPECT_FALSE(controller_->page().button("\u2039")->isEnabled());
    click("\u203A");
    EXPECT_EQ(choose().tiles().page, 1u);
    EXPECT_EQ(choose().tile("A")->view()->superview(), nullptr);
    EXPECT_NE(choose().tile("D")->view()->superview(), nullptr);
    EXPECT_EQ(choose().dots()[0]->diameter(), 6);
    EXPECT_EQ(choose().dots()[1]->diameter(), 9);
    EXPECT_FALSE(controller_->page().button("\u203A")->isEnabled());
    simulated::remove("/usb/B");
    settle();
    EXPECT_EQ(choose().tiles().pages, 1u);
    EXPECT_EQ(choose().tiles().page, 0u);
    EXPECT_EQ(controller_->page().button("\u2039"), nullptr);
    EXPECT_TRUE(choose().dots().empty());
    EXPECT_NE(choose().tile("A")->view()->superview(), nullptr);
}

TEST_F(PortableWindowFlow, TheConfirmPageFollowsItsDrivesFreeSpace) {
    plug("STICK", "msdos", 1LL << 30);
    open();
    throughTheCheck();
    ASSERT_EQ(configuration(), "ready");
    simulated::setCapacity(root_.path() + "/Volumes/STICK", 1LL << 20);
    settle();
    EXPECT_EQ(configuration(), "storage full");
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
    // Nothing answers on the test's server address: the download fails, on its own threads and in
    // real time (a busy machine can take longer than any amount of virtual time).
    EXPECT_TRUE(platform::RunLoop::main()->runUntil([&] { return shown() != "kInstallingPage"; },
                                                    std::chrono::seconds(20)));
    settle();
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
    auto& installing = as<InstallingPageController>();
    installing.showPercent(40);
    EXPECT_EQ(installing.lblValue->stringValue(), "40");
    EXPECT_EQ(installing.installingView->percent(), 40u);
    EXPECT_EQ(picture_compare::compareWithReference(flow.window().picture(1), "portable-installer", "installing", 40, 80),
              "");
}

TEST_F(PortableWindowFlow, ConfirmFailedAndHowToUsePictures) {
    // Text is drawn by the system's font machinery: a few pixels of anti-aliasing may differ.
    struct Case {
        const char* picture;
        std::string kind;
        std::int64_t bytes;
    };
    for (const auto& c : std::vector<Case>{{"confirm-ready", "msdos", 1LL << 30},
                                           {"confirm-storage-full", "msdos", 1LL << 20},
                                           {"confirm-incompatible", "ext4", 1LL << 30}}) {
        SCOPED_TRACE(c.picture);
        TearDown();
        SetUp();
        plug("PRESENTER", c.kind, c.bytes);
        auto& flow = open();
        throughTheCheck();
        ASSERT_EQ(shown(), "kConfirmPage");
        EXPECT_EQ(picture_compare::compareWithReference(flow.window().picture(1), "portable-installer", c.picture, 40,
                                                        80),
                  "");
    }
    auto& flow = *controller_;
    flow.flow().setState(kPageInstallFailed);
    flow.flow().updateViews();
    EXPECT_EQ(picture_compare::compareWithReference(flow.window().picture(1), "portable-installer", "failed", 40, 80),
              "");
    flow.flow().setState(kPageHowToUse);
    flow.flow().updateViews();
    EXPECT_EQ(picture_compare::compareWithReference(flow.window().picture(1), "portable-installer", "how-to-use", 40, 80),
              "");
    // The tutorial's last frame.
    platform::RunLoop::main()->runFor(std::chrono::milliseconds(2900));
    EXPECT_EQ(
        picture_compare::compareWithReference(flow.window().picture(1), "portable-installer", "how-to-use-done", 40, 80),
        "");
}

TEST_F(PortableWindowFlow, AnalyticsNoDriveChooseWithAFullDriveAndInstalledPictures) {
    auto matches = [this](const char* name) {
        return picture_compare::compareWithReference(controller_->window().picture(1), "portable-installer", name, 40,
                                                     80);
    };
    open();
    click("CONTINUE");
    EXPECT_EQ(matches("analytics"), "");
    click("NO THANKS");
    checks_.back()(true);
    settle();
    ASSERT_EQ(shown(), "kNothingHerePage");
    EXPECT_EQ(matches("no-drive"), "");
    // Four drives, one of them full, the pointer over the full one on the second tile page.
    for (const auto& [id, bytes] : std::vector<std::pair<std::string, std::int64_t>>{
             {"ALPHA", 1LL << 30}, {"BRAVO", 1LL << 30}, {"CHARLIE", 1LL << 20}, {"DELTA", 1LL << 30}})
        plug(id, "msdos", bytes);
    ASSERT_EQ(shown(), "kChooseVolumePage");
    click("\u203A");
    ASSERT_TRUE(platform::ui::moveMouseToView(*choose().tile("CHARLIE")->view()));
    EXPECT_EQ(matches("choose-full-drive"), "");
    platform::ui::moveMouseTo(controller_->window().convertPointToScreen({5, 5}));
    controller_->flow().setState(kPageInstalled);
    controller_->flow().updateViews();
    EXPECT_EQ(matches("installed"), "");
}

TEST_F(PortableWindowFlow, TheHowToUseCloseButtonActsOnlyOnceTheTutorialHasShownItsLastFrame) {
    open();
    controller_->flow().setState(kPageHowToUse);
    controller_->flow().updateViews();
    ASSERT_EQ(shown(), "kNowToUsePage");
    auto* close = as<NowToUsePageController>().btnClose.get();
    const auto& tutorial = as<NowToUsePageController>().imgView->image();
    ASSERT_TRUE(tutorial);
    EXPECT_EQ(tutorial->loopCount(), 0u);
    EXPECT_EQ(close->label(), "We recommend using the device\u2019s receiver to\nconnect the presenter to your computer");
    // Up to the last frame a click on the button does nothing.
    const auto untilLast = tutorial->frameDuration() * (tutorial->frameCount() - 1);
    platform::RunLoop::main()->runFor(untilLast - std::chrono::milliseconds(1));
    close->sendAction();
    EXPECT_EQ(shown(), "kNowToUsePage");
    EXPECT_EQ(terminations_, 0);
    EXPECT_NE(close->label(), "CLOSE");
    platform::RunLoop::main()->runFor(tutorial->frameDuration());
    EXPECT_EQ(close->label(), "CLOSE");
    EXPECT_TRUE(close->isEnabled());
    // The tutorial goes on from its first frame; the button stays ready.
    platform::RunLoop::main()->runFor(tutorial->frameDuration() * 2);
    EXPECT_EQ(close->label(), "CLOSE");
    press(*close);
    EXPECT_EQ(terminations_, 1);
}

TEST_F(PortableWindowFlow, TextsComeFromTheBundleTableWithTheBrandAndTheirMarkedParts) {
    // The link's marked part in bold and the accent colour, the bars gone.
    open();
    auto* licence = controller_->page().button("By continuing you accept the Software licence agreement");
    ASSERT_NE(licence, nullptr);
    const auto styled = licence->labelField()->attributedStringValue();
    ASSERT_TRUE(styled);
    const auto& last = styled->runs.back();
    EXPECT_EQ(styled->string.substr(last.location, last.length), "Software licence agreement");
    EXPECT_EQ(last.attributes.color, vornEletriccoColor());
    EXPECT_EQ(platform::ui::currentCursor(), platform::ui::Cursor::Arrow);
    ASSERT_TRUE(platform::ui::moveMouseToView(*licence));
    EXPECT_EQ(platform::ui::currentCursor(), platform::ui::Cursor::PointingHand);
    // The regional brand, in upper case where the page asks for it.
    TearDown();
    SetUp();
    open({}, "ja_JP");
    const auto& text = as<StartPageController>().lblText->stringValue();
    EXPECT_NE(text.find("Install Tarnelle Presentation Lite"), std::string::npos) << text;
    controller_->flow().setState(kPageHowToUse);
    controller_->flow().updateViews();
    EXPECT_EQ(as<NowToUsePageController>().lblCaption->stringValue(), "HOW TO USE TARNELLE LITE");
}

// What each page's buttons do: the step they raise through the page's steps delegate, or their own
// action (an address opened, the analytics answer kept, the drive chosen).
class PortableStepRecorder : public InstallerStepsDelegate {
  public:
    void gotoNextStep() override { steps.push_back("Next"); }
    void gotoBackStep() override { steps.push_back("Back"); }
    void gotoErrorStep() override { steps.push_back("Error"); }
    std::vector<std::string> steps;
};

struct PortablePageButtonCase {
    const char* name;
    std::function<std::shared_ptr<PortableViewController>()> make;
    std::function<PZVornMenuButton*(PortableViewController&)> button;
    std::string step;     // empty: none
    std::string address;  // empty: none opened
    bool analyticsOn = false;
};

// A button of a new page of the given kind, by its outlet.
template <class Page, class Owner, class Button>
PortablePageButtonCase portablePageButton(const char* name, std::shared_ptr<Button> Owner::*outlet, std::string step,
                                          std::string address = {}, bool analyticsOn = false) {
    return {name, [] { return std::make_shared<Page>(); },
            [outlet](PortableViewController& page) { return (dynamic_cast<Page&>(page).*outlet).get(); },
            std::move(step), std::move(address), analyticsOn};
}

TEST_F(PortableWindowFlow, EachPageButtonRaisesItsStepOrRunsItsOwnAction) {
    plug("STICK", "msdos", 1LL << 30);
    open();
    const std::string support = "https://support.velmora.com/";
    const std::vector<PortablePageButtonCase> cases = {
        portablePageButton<HeaderViewController>("header back", &HeaderViewController::btnBack, "Back"),
        portablePageButton<StartPageController>("start continue", &StartPageController::btnContinue, "Next"),
        portablePageButton<StartPageController>("start licence", &StartPageController::btnUserAgreement, "",
                                                "https://www.velmora.com/legal/software-license-agreement.html"),
        portablePageButton<AnalitycsPageController>("analytics no", &AnalitycsPageController::btnNoThanks, "Next", "",
                                                    false),
        portablePageButton<AnalitycsPageController>("analytics yes", &AnalitycsPageController::btnYesShare, "Next", "",
                                                    true),
        portablePageButton<AnalitycsPageController>("analytics privacy", &AnalitycsPageController::btnPrivacyPolicy, "",
                                                    "https://www.velmora.com/legal/product-privacy-policy.html"),
        portablePageButton<NothingHereVolumeController>("no drive help", &NothingHereVolumeController::btnHyperLink, "",
                                                        support),
        portablePageButton<ConfirmPageController>("confirm install", &ConfirmPageController::btnInstall, "Next"),
        portablePageButton<InstallationSuccessfulPageController>(
            "installed close", &InstallationSuccessfulPageController::btnClose, "Next"),
        portablePageButton<InstallationFailedPageController>("failed retry", &RetryPageController::btnRetry, "Next"),
        portablePageButton<InstallationFailedPageController>("failed help", &RetryPageController::btnHyperLink, "",
                                                             support),
        portablePageButton<DownloadErrorViewController>("download failed retry", &RetryPageController::btnRetry, "Next"),
        portablePageButton<DownloadErrorViewController>("download failed help", &RetryPageController::btnHyperLink, "",
                                                        support + "hc/en-us/articles/360023300194"),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemovableDriveWatcher::sharedInstance().setSelectedVolume({});
        ParametersContainer::instance().isAnalyticOn = !c.analyticsOn;
        const auto opened = platform::desktop::workspaceCalls().size();
        PortableStepRecorder recorder;
        auto shown = c.make();
        if (auto* steps = dynamic_cast<InstallerViewController*>(shown.get())) steps->setStepsDelegate(&recorder);
        shown->view();
        auto* button = c.button(*shown);
        ASSERT_NE(button, nullptr);
        press(*button);
        EXPECT_EQ(recorder.steps, c.step.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.step});
        const auto calls = platform::desktop::workspaceCalls();
        ASSERT_EQ(calls.size(), opened + (c.address.empty() ? 0 : 1));
        if (!c.address.empty()) {
            EXPECT_EQ(calls.back().argument, c.address);
        }
        if (c.step == "Next" && std::string(c.name).starts_with("analytics")) {
            EXPECT_EQ(ParametersContainer::instance().isAnalyticOn, c.analyticsOn);
        }
        if (std::string(c.name) == "confirm install") {
            EXPECT_EQ(RemovableDriveWatcher::sharedInstance().SelectedVolume(), root_.path() + "/Volumes/STICK");
        }
    }
    // The regional locale's privacy policy is on the regional site.
    ParametersContainer::instance().startWith({}, "ja_JP");
    auto analytics = std::make_shared<AnalitycsPageController>();
    analytics->view();
    press(*analytics->btnPrivacyPolicy);
    EXPECT_EQ(platform::desktop::workspaceCalls().back().argument,
              "https://www.tarnelle.jp/legal/product-privacy-policy.html");
    // The header's close button closes the window, and the program ends with it.
    press(*controller_->headerView().btnClose);
    EXPECT_EQ(controller_->window().closeCount(), 1u);
    EXPECT_EQ(terminations_, 1);
}

TEST(PortableBrand, TheBrandComesFromTheStringsTableAndTakesTheRegionalName) {
    TempRoot root;
    const std::string app = root.path() + "/Brand.app";
    std::filesystem::create_directories(app + "/Contents/Resources/en.lproj");
    std::ofstream(app + "/Contents/Resources/en.lproj/Localizable.strings") << "\"Vornbrand\" = \"Velmora Labs\";\n";
    auto& params = ParametersContainer::instance();
    struct Case {
        bool bundle;
        std::string locale;
        std::string mixed, upper;
    };
    for (const auto& c : std::vector<Case>{{true, "en_US", "Velmora Labs", "VELMORA LABS"},
                                           {true, "ja_JP", "Tarnelle Labs", "TARNELLE LABS"},
                                           {false, "en_US", "Velmora", "VELMORA"},
                                           {false, "ja_JP", "Tarnelle", "TARNELLE"}}) {
        platform::Bundle::setMain(c.bundle ? platform::Bundle::atPath(app) : nullptr);
        params.resetForTesting();
        params.startWith({}, c.locale);
        EXPECT_EQ(params.getVornbrand(false), c.mixed) << c.locale;
        EXPECT_EQ(params.getVornbrand(true), c.upper) << c.locale;
    }
    platform::Bundle::setMain(nullptr);
    params.resetForTesting();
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
