#include "Presentation/PFPresentationDetector.h"
#include "Presentation/PFPresentationLauncher.h"
#include "Presentation/PFSlideshowDetector.h"
#include "PresentationTestSupport.h"

namespace {

const Rect kScreen2 = rect(-1920, 0, 1920, 1080);

class SlideshowDetectorTest : public PresentationTest {};

desktop::WindowInfo win(std::string name, Rect bounds, double alpha = 1.0, bool onScreen = true,
                        int layer = 0, std::optional<int> sharing = std::nullopt) {
    auto w = windowOf(7, std::move(name), bounds, alpha, onScreen, layer);
    w.sharingState = sharing;
    return w;
}

TEST_F(SlideshowDetectorTest, FindersByApplication) {
    struct Case {
        const char* what;
        AppOrTabCode code;
        std::vector<Rect> screens;
        std::vector<desktop::WindowInfo> windows;
        long audience;  // the recorded window's audience screen; -1 no slide show
        Rect powerPoint2011Audience = {};
    };
    const std::string show = "PowerPoint Slide Show - Deck";
    const std::string view = "PowerPoint Presenter View - Deck";
    const Case cases[] = {
        {"2016 one screen", 3, {kScreen0}, {win(show, kScreen0), win("Deck", kDocument)}, 0},
        {"2016 one screen, the show alone", 3, {kScreen0}, {win(show, kScreen0)}, -1},
        {"2016 two screens without presenter view",
         3,
         {kScreen0, kScreen1},
         {win(show, kScreen1), win("Deck", kDocument), win("Notes", kDocument), win("Other", kDocument)},
         -1},
        {"2016 German, two screens",
         3,
         {kScreen0, kScreen1},
         {win("Deck", kDocument), win("PowerPoint-Referentenansicht - Deck", kScreen0),
          win("PowerPoint-Bildschirmpräsentation - Deck", kScreen1), win("x", kDocument)},
         1},
        {"2016 alpha exactly 0.99", 3, {kScreen0}, {win(show, kScreen0, 0.99), win("Deck", kDocument)}, -1},
        {"2016 at layer 1", 3, {kScreen0}, {win(show, kScreen0, 1.0, true, 1), win("Deck", kDocument)}, -1},
        {"2016 off screen", 3, {kScreen0}, {win(show, kScreen0, 1.0, false), win("Deck", kDocument)}, -1},
        {"2016 Slides suffix is no presenter view",
         3,
         {kScreen0, kScreen1},
         {win(show, kScreen1), win("Deck - Google 幻灯片", kScreen0), win("a", kDocument),
          win("b", kDocument)},
         -1},
        {"2016 three screens, view sixth",
         3,
         {kScreen0, kScreen1, kScreen2},
         {win(show, kScreen2), win("a", kDocument), win("b", kDocument), win("c", kDocument),
          win("d", kDocument), win(view, kScreen0)},
         2},
        {"2016 three screens, view seventh",
         3,
         {kScreen0, kScreen1, kScreen2},
         {win(show, kScreen2), win("a", kDocument), win("b", kDocument), win("c", kDocument),
          win("d", kDocument), win("e", kDocument), win(view, kScreen0)},
         -1},
        {"2011 audience from the context",
         2,
         {kScreen0, kScreen1},
         {win("Deck", kDocument), win("Diaporama PowerPoint - Deck", rect(0, 0, 10, 10)),
          win("x", kDocument)},
         1,
         kScreen1},
        {"2011 show beyond the first n + 1",
         2,
         {kScreen0},
         {win("Deck", kDocument), win("x", kDocument), win(show, kScreen0)},
         -1,
         kScreen0},
        {"2011 unknown audience falls back",
         2,
         {kScreen0, kScreen1},
         {win(show, kScreen1), win("x", kDocument), win("y", kDocument)},
         1},
        {"Preview on screen", 8, {kScreen0, kScreen1}, {win("", kScreen1), win("Deck.pdf", kScreen1)}, 1},
        {"Preview off screen", 8, {kScreen0, kScreen1}, {win("Deck.pdf", kScreen1, 1.0, false)}, -1},
        {"Acrobat taller than a screen",
         12,
         {kScreen0, kScreen1},
         {win("Deck.pdf", rect(1920, -20, 1920, 1100))},
         1},
        {"Acrobat exactly a screen", 12, {kScreen0, kScreen1}, {win("Deck.pdf", kScreen1)}, -1},
        {"Acrobat second window ignored",
         12,
         {kScreen0},
         {win("Deck.pdf", kDocument), win("Deck.pdf", rect(0, -20, 1920, 1100))},
         -1},
        // A screen above the main one: window-list y = 1080 - 1080 - 1200 = -1200; the window reaches 20
        // points higher.
        {"Acrobat on a screen above",
         12,
         {kScreen0, rect(0, 1080, 1600, 1200)},
         {win("Deck.pdf", rect(0, -1220, 1600, 1220))},
         1},
        {"Prezi Classic shared", 13, {kScreen0}, {win("Talk", kScreen0, 1.0, true, 0, 1)}, 0},
        {"Prezi Classic not shared", 13, {kScreen0}, {win("Talk", kScreen0, 1.0, true, 0, 0)}, -1},
        {"Prezi Next", 14, {kScreen0, kScreen1}, {win("Talk", kDocument), win("Talk", kScreen1)}, 1},
        {"nothing that presents", kAppOrTabNone, {kScreen0}, {win(show, kScreen0), win("x", kDocument)}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PFPresentationMonitor::resetForTesting();
        setScreens(c.screens);
        desktop::setWindowList(c.windows);
        monitor().detector().setCurrentAppOrTabInFocus(c.code);
        const bool found = monitor().detector().slideshowDetector().slideshowWithinWindows(
            monitor().getWindowsForPID(7), c.powerPoint2011Audience);
        const auto& record = monitor().launcher().lastSlideshowWindow();
        EXPECT_EQ(found, c.audience != -1);
        EXPECT_EQ(record.has_value(), found);
        if (record) {
            EXPECT_EQ(monitor().screenIndexByCoordsSpecial(convertDictToRect(&record->at("bounds"))),
                      c.audience);
            EXPECT_EQ(record->at("pid").integer(), 7);
            EXPECT_EQ(record->size(), 3u);
        }
    }
}

TEST_F(SlideshowDetectorTest, TitleTextsMatchAnywhereInTheTitle) {
    EXPECT_TRUE(PFSlideshowDetector::checkPowerPoint2016SlideShowSubstringInTitle(
        "PowerPoint スライド ショー - Deck"));
    EXPECT_TRUE(PFSlideshowDetector::checkPowerPoint2016PresenterViewSubstringInTitle(
        "x Widok prezentera programu PowerPoint — Deck"));
    EXPECT_TRUE(PFSlideshowDetector::checkPowerPoint2016PresenterViewSubstringInTitle(
        "PowerPoint 演示者视图 - Deck"));
    EXPECT_FALSE(
        PFSlideshowDetector::checkPowerPoint2016PresenterViewSubstringInTitle("Deck - Google 幻灯片"));
    EXPECT_FALSE(PFSlideshowDetector::checkPowerPoint2016SlideShowSubstringInTitle("PowerPoint Slide Show"));
}

class DetectorTest : public PresentationTest {};

TEST_F(DetectorTest, FrontApplicationAndDocumentDecideTheCode) {
    struct Case {
        const char* what;
        const char* bundle;
        const char* info;                 // CFBundleGetInfoString
        std::vector<std::string> titles;  // on-screen windows, front to back
        AppOrTabCode code;
    } cases[] = {
        {"PowerPoint 2016 document", "com.microsoft.Powerpoint", "16.16", {"Deck"}, 3},
        {"PowerPoint 2016 start window last",
         "com.microsoft.Powerpoint",
         "16.16",
         {"Deck", "Microsoft PowerPoint"},
         21},
        {"PowerPoint 2016 document last",
         "com.microsoft.Powerpoint",
         "16.16",
         {"Microsoft PowerPoint", "Deck"},
         3},
        {"PowerPoint 2016 untitled windows skipped", "com.microsoft.Powerpoint", "16.16", {"Deck", ""}, 3},
        {"PowerPoint 2011 gallery",
         "com.microsoft.Powerpoint",
         "14.7.7",
         {"PowerPoint Presentation Gallery"},
         21},
        {"PowerPoint 2011 document", "com.microsoft.Powerpoint", "14.7.7", {"Deck"}, 2},
        {"PowerPoint 15", "com.microsoft.Powerpoint", "15.41", {"Deck"}, 21},
        {"PowerPoint without version", "com.microsoft.Powerpoint", "", {"Deck"}, 21},
        {"Preview document", "com.apple.Preview", "", {"Deck.pdf"}, 8},
        {"Preview open dialog", "com.apple.Preview", "", {"Deck.pdf", "Open"}, 21},
        {"Preview document named with a dialog word inside", "com.apple.Preview", "", {"Aprile.pdf"}, 8},
        {"Preview no windows", "com.apple.Preview", "", {}, 21},
        {"Acrobat start window behind the document",
         "com.adobe.Reader",
         "",
         {"Deck.pdf", "Acrobat Reader"},
         21},
        {"Acrobat document", "com.adobe.Reader", "", {"Acrobat Reader", "Deck.pdf"}, 12},
        {"Prezi Classic start window only", "com.prezi.desktop", "", {"Prezi Classic"}, 21},
        {"Prezi Next with a presentation", "com.prezi.pitch.desktop", "", {"Prezi Next", "Talk"}, 14},
        {"Keynote with an open dialog only", "com.apple.iWork.Keynote", "", {"Öffnen"}, 21},
        {"a text editor", "com.example.editor", "", {"Notes"}, 21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        desktop::Workspace::shared().resetForTesting();
        PFPresentationMonitor::resetForTesting();
        const int pid = launchInFront(c.bundle, "App", {{"CFBundleGetInfoString", Value(c.info)}});
        std::vector<desktop::WindowInfo> windows;
        for (const auto& t : c.titles) windows.push_back(windowOf(pid, t, kDocument));
        windows.push_back(windowOf(pid, "Hidden", kDocument, 1.0, false));
        desktop::setWindowList(windows);
        int answers = 0;
        bool canPresent = true;
        monitor().detector().checkIfFrontmostAppCanPresent([&](bool can) {
            canPresent = can;
            ++answers;
        });
        EXPECT_EQ(answers, 1) << "window-list programs answer before returning";
        EXPECT_EQ(monitor().detector().currentAppOrTabInFocus(), c.code);
        EXPECT_EQ(canPresent, c.code != kAppOrTabNone);
    }
}

TEST_F(DetectorTest, KeynoteWithoutWindowsIsAskedAndAMissingContextAnswersOnce) {
    // Keynote without scripting: no context, the question is still answered once.
    const int pid = launchInFront("com.apple.iWork.Keynote", "Keynote");
    scripting::setApplication(pid, {.scriptable = false});
    int answers = 0;
    bool ongoing = true;
    monitor().detector().checkIfSlideShowOngoing([&](bool o) {
        ongoing = o;
        ++answers;
    });
    settle([&] { return answers > 0; });
    platform::RunLoop::main()->runFor(std::chrono::seconds(3));
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(ongoing);
    EXPECT_EQ(monitor().detector().currentAppOrTabInFocus(), 7);
    EXPECT_TRUE(monitor().detector().presentationAcceptsStartPresentation());
}

TEST_F(DetectorTest, OpenDialogTitles) {
    struct Case {
        const char* title;
        bool dialog;
    } cases[] = {{"Open", true},         {"Ouvrir un fichier", true},
                 {"Datei Öffnen", true}, {"打开", true},
                 {"開く", true},         {"Открыть файл", true},
                 {"Aprile.key", false},  {"Reopening.key", false},
                 {"open", false},        {"OpenOffice.key", false},
                 {"Deck", false},        {"Open: Deck", true},
                 {"Plan (Apri)", true},  {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(PFPresentationDetector::checkOpenWindowStringAsTitle(c.title), c.dialog) << c.title;
}

TEST_F(DetectorTest, GoogleSlidesFullScreenInChromeMakesTheSlideShowOnline) {
    setScreens({kScreen0, kScreen1});
    const int pid =
        launchInFront("com.google.Chrome", "Google Chrome", {{"CFBundleShortVersionString", Value("120.0")}});
    scripting::setApplication(pid, {.windows = {{.id = 1,
                                                 .bounds = kScreen1,
                                                 .name = "Deck",
                                                 .tab = {"Deck - Google Slides", "https://example.com/"}}}});
    auto front = windowOf(pid, "", kScreen1);
    desktop::setWindowList({front, windowOf(pid, "Deck - Google Slides", kScreen1)});
    startMonitoring();
    EXPECT_TRUE(monitor().isPresentationMode());
    EXPECT_TRUE(monitor().isOnlineApp());
    EXPECT_EQ(monitor().detector().currentAppOrTabInFocus(), 10);
    EXPECT_EQ(takePosted(),
              (std::vector<Posted>{{kPresentationModeStartedNotification, -1, "browser:Google Chrome"}}));
    EXPECT_EQ(monitor().audienceScreenIndex(), 1);
}

TEST_F(DetectorTest, PresentationInfoReadsTheWatchedApplicationsBundle) {
    PFPresentationInfo none(monitor());
    EXPECT_EQ(none.indexOfPresentationScreen(), -1);
    EXPECT_FALSE(none.applicationTitle() || none.browserTitle());
    EXPECT_EQ(none.screens().size(), 1u);

    launchInFront("com.apple.Preview", "Preview", {{"CFBundleShortVersionString", Value("11.0")}});
    monitor().setFrontMostApp(desktop::Workspace::shared().frontmostApplication());
    PFPresentationInfo preview(monitor());
    EXPECT_EQ(preview.applicationTitle(), std::optional<std::string>("Preview"));
    EXPECT_EQ(preview.applicationVersion(), std::optional<std::string>("11.0"));
    EXPECT_FALSE(preview.browserTitle());

    // Without a bundle location the names stay empty.
    auto app = *monitor().frontMostApp();
    app.bundlePath.clear();
    monitor().setFrontMostApp(app);
    EXPECT_FALSE(PFPresentationInfo(monitor()).applicationTitle());
}

}  // namespace
