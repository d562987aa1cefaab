#include "Presentation/KeynoteContext.h"
#include "Presentation/PFPresentationDetector.h"
#include "Presentation/PFPresentationLauncher.h"
#include "PresentationTestSupport.h"

namespace {


class LauncherTest : public PresentationTest {
  protected:
    // A program in front with one document window; browsers show a tab with that title.
    int front(const char* bundle, const char* title, const char* info = "") {
        const int pid = launchInFront(bundle, "App", {{"CFBundleGetInfoString", Value(info)}});
        desktop::setWindowList({windowOf(pid, title, kDocument)});
        scripting::setApplication(
            pid, {.windows = {{.id = 1, .bounds = kDocument, .name = title, .tab = {title, ""}}},
                  .documents = {{.name = title, .slideCount = 8, .currentSlide = 3}}});
        return pid;
    }
    // Asks for a start and lets the forced cycle and the start run.
    void requestAndRun() {
        const auto before = monitor().completedCycles();
        monitor().startPresentation();
        ASSERT_TRUE(settle([&] { return monitor().completedCycles() > before; }));
        platform::RunLoop::main()->runFor(std::chrono::milliseconds(500));
    }
};

TEST_F(LauncherTest, StartKeystrokeOfEachProgram) {
    struct Case {
        const char* what;
        const char* bundle;
        const char* title;
        const char* info;
        std::vector<std::string> keys;
    } cases[] = {
        {"PowerPoint 2016",
         "com.microsoft.Powerpoint",
         "Deck",
         "16.16",
         {"0 36 down 0x100000", "5 36 up 0x100000"}},
        {"PowerPoint 2011",
         "com.microsoft.Powerpoint",
         "Deck",
         "14.7",
         {"0 36 down 0x100000", "5 36 up 0x100000"}},
        {"Preview", "com.apple.Preview", "Deck.pdf", "", {"0 3 down 0x140000", "5 3 up 0x140000"}},
        {"Acrobat Reader", "com.adobe.Reader", "Deck.pdf", "", {"0 37 down 0x100000", "5 37 up 0x100000"}},
        {"Slides in Chrome",
         "com.google.Chrome",
         "Deck - Google Slides",
         "",
         {"0 53 down 0x0", "5 53 up 0x0", "205 53 down 0x0", "210 53 up 0x0", "410 36 down 0x100000",
          "415 36 up 0x100000"}},
        {"Slides in Safari",
         "com.apple.Safari",
         "Deck - Google Slides",
         "",
         {"0 53 down 0x0", "5 53 up 0x0", "205 53 down 0x0", "210 53 up 0x0", "410 36 down 0x100000",
          "415 36 up 0x100000"}},
        {"Slides in Firefox",
         "org.mozilla.firefox",
         "Deck - Google Slides",
         "",
         {"0 36 down 0x100000", "5 36 up 0x100000"}},
        {"PowerPoint Online in Safari", "com.apple.Safari", "Deck Microsoft PowerPoint Online", "", {}},
        {"Prezi Next", "com.prezi.pitch.desktop", "Talk", "", {}},
        {"a text editor", "com.example.editor", "Notes", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        desktop::Workspace::shared().resetForTesting();
        PFPresentationMonitor::resetForTesting();
        desktop::clearEventLog();
        front(c.bundle, c.title, c.info);
        startMonitoring();
        requestAndRun();
        EXPECT_EQ(postedKeys(), c.keys);
        EXPECT_FALSE(monitor().launcher().startPresentationRequested());
    }
}

TEST_F(LauncherTest, KeynoteStartsThroughScriptingFromTheCurrentSlide) {
    const int pid = front("com.apple.iWork.Keynote", "Deck");
    startMonitoring();
    requestAndRun();
    ASSERT_TRUE(settle([&] { return scripting::application(pid)->playing; }));
    EXPECT_EQ(scripting::application(pid)->playingFromSlide, 3);
    EXPECT_TRUE(postedKeys().empty());
}

TEST_F(LauncherTest, KeynoteWithoutDocumentStartsNothing) {
    const int pid = front("com.apple.iWork.Keynote", "Deck");
    scripting::updateApplication(pid, [](scripting::Model& m) { m.documents.clear(); });
    startMonitoring();
    requestAndRun();
    platform::RunLoop::main()->runFor(std::chrono::seconds(3));
    EXPECT_FALSE(scripting::application(pid)->playing);
}

TEST_F(LauncherTest, NothingIsSentDuringASlideShow) {
    const int pid = launchInFront("com.apple.Preview", "Preview");
    desktop::setWindowList({windowOf(pid, "Deck.pdf", kScreen0)});
    startMonitoring();
    ASSERT_TRUE(monitor().isPresentationMode());
    requestAndRun();
    EXPECT_TRUE(postedKeys().empty());
}

TEST_F(LauncherTest, KeystrokesGoOnlyToTheProgramInFront) {
    front("com.google.Chrome", "Deck - Google Slides");
    startMonitoring();
    monitor().startPresentation();
    ASSERT_TRUE(settle([&] { return !postedKeys().empty(); }));
    // Another program comes to the front during the Escape waits: nothing more is sent.
    launchInFront("com.example.editor", "Editor");
    platform::RunLoop::main()->runFor(std::chrono::seconds(1));
    EXPECT_EQ(postedKeys(), (std::vector<std::string>{"0 53 down 0x0", "5 53 up 0x0"}));
}

TEST_F(LauncherTest, RequestsWaitForTheCycleInProgressAndCountOnce) {
    front("com.apple.Preview", "Deck.pdf");
    // Before monitoring: no cycle is forced; the first cycle serves the request.
    monitor().startPresentation();
    platform::RunLoop::main()->runOnce();
    EXPECT_EQ(monitor().completedCycles(), 0u);
    startMonitoring();
    EXPECT_TRUE(postedKeys().empty());
    runCycle();
    platform::RunLoop::main()->runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(postedKeys().size(), 2u);

    // Two requests before the forced cycle ends: one start, one cycle.
    desktop::clearEventLog();
    const auto before = monitor().completedCycles();
    monitor().startPresentation();
    monitor().startPresentation();
    platform::RunLoop::main()->runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(monitor().completedCycles(), before + 1);
    EXPECT_EQ(postedKeys().size(), 2u);
}

TEST_F(LauncherTest, AHungKeynoteNeitherBlocksTheRequestNorStartsLater) {
    const int pid = front("com.apple.iWork.Keynote", "Deck");
    // More windows than screens, so the detection scans through scripting.
    desktop::setWindowList({windowOf(pid, "Deck", kDocument), windowOf(pid, "Inspector", kDocument)});
    startMonitoring();
    scripting::updateApplication(pid, [](scripting::Model& m) { m.fault = scripting::Fault::Hang; });
    const auto before = monitor().completedCycles();
    monitor().startPresentation();
    ASSERT_TRUE(settle([] { return scripting::hungCallCount() > 0; }));
    clock_->advance(ScriptingBridgeContext::kScanTimeout);
    ASSERT_TRUE(settle([&] { return monitor().completedCycles() > before; }));
    EXPECT_FALSE(monitor().launcher().startPresentationRequested());
    platform::RunLoop::main()->runFor(std::chrono::seconds(5));
    scripting::updateApplication(pid, [](scripting::Model& m) { m.fault = scripting::Fault::None; });
    scripting::releaseHungCalls();
    ASSERT_TRUE(settle([&] { return !monitor().keynoteContext()->scanInProgress(); }));
    platform::RunLoop::main()->runFor(std::chrono::seconds(1));
    EXPECT_FALSE(scripting::application(pid)->playing) << "the start queued behind the hang was dropped";
}

}  // namespace
