// The whole program on the test's X server with a scenario, and a person at the server: what the
// person does between the scenario's steps reaches the story, the simulated slide show and the run's
// record as it happens.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include "display/XServerFixture.h"
#include "platform/core/Paths.h"
#include "platform/core/Process.h"
#include "platform/core/PropertyList.h"
#include "support/BuildPaths.h"
#include "support/FileText.h"
#include "support/PrivateSessionBus.h"
#include "support/TempRoot.h"

namespace {

constexpr std::uint32_t kRightSymbol = 0xff53;
// What the story tells, with the application's test switch, once the look after a step is over.
constexpr const char* kLookOver = "  (the look after the step is over)";

class ProgramOnXServer : public XServerFixture<> {
  protected:
    // The highlight's freeze switched on in the user's settings before the program starts.
    void freezeTheHighlight() {
        storeFirstModelsSetting("kHighlightVignetteFreezeEffectKey", platform::Value(true));
    }
    // The first model's settings as the bundle holds them, with one changed, stored as the user's.
    void storeFirstModelsSetting(const std::string& key, platform::Value value) {
        auto settings = platform::readPropertyList(build_paths::sourceDir() + "/resources/4c2e1.plist");
        ASSERT_TRUE(settings && settings->isDictionary());
        settings->mutableDictionary()[key] = std::move(value);
        const std::string file = platform::hostPath("~/Library/Preferences/com.velmora.presenter.plist");
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        ASSERT_TRUE(platform::writePropertyList(
            file, platform::Value(platform::Value::Dictionary{{"4c2e1", *settings}}),
            platform::PropertyListFormat::Binary));
    }
    // Starts the program on the scenario with its windows on the server, on the real clock.
    void start(const std::string& scenario) {
        std::ofstream(root_.path() + "/scenario.json") << scenario;
        program_.setExecutable("/bin/sh");
        program_.setArguments({"-c", R"(exec "$0" > "$1" 2> "$2")",
                               build_paths::program("velmora-presentation"), storyFile(),
                               root_.path() + "/errors.txt"});
        auto environment = platform::Process::currentEnvironment();
        environment["VELMORA_ROOT"] = root_.path();
        environment["VELMORA_SCENARIO"] = root_.path() + "/scenario.json";
        environment["VELMORA_EVENT_LOG"] = recordFile();
        environment["VELMORA_STORY_LOOKS"] = "1";
        environment["DISPLAY"] = server_->display();
        environment.erase("VELMORA_DISPLAY");
        environment.erase("VELMORA_VIRTUAL_TIME");
        program_.setEnvironment(environment);
        program_.setStandardInput(platform::Process::Stream::Null);
        ASSERT_TRUE(program_.launch()) << program_.error();
    }
    // Waits until the story tells `line` (a guard only: the program starts slowly under the sanitizers),
    // after `after` when given.
    bool storyTells(const std::string& line, const std::string& after = {},
                    std::chrono::steady_clock::duration bound = std::chrono::minutes(2)) {
        const auto guard = std::chrono::steady_clock::now() + bound;
        const auto told = [&] {
            const std::string story = readFileText(storyFile());
            const auto from = after.empty() ? 0 : story.find(after);
            return from != std::string::npos && story.find(line, from) != std::string::npos;
        };
        while (!told()) {
            if (!program_.isRunning() || std::chrono::steady_clock::now() > guard) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // A test that ended early leaves no program behind.
    void TearDown() override {
        if (program_.isRunning() && program_.terminate(SIGKILL)) program_.waitFor(std::chrono::minutes(1));
        XServerFixture<>::TearDown();
    }
    std::string storyFile() const { return root_.path() + "/story.txt"; }
    std::string recordFile() const { return root_.path() + "/record.txt"; }
    std::string said() const {
        return readFileText(storyFile()) + readFileText(root_.path() + "/errors.txt");
    }

    TempRoot root_;
    // The program posts the device notifications of its simulated remote: on a bus of its own they
    // reach no other test process (a menu test on the shared bus would take them for its remotes).
    PrivateSessionBus bus_;
    platform::Process program_;
};

// The key that ends a frozen highlight both takes it down and moves the slide show on, with no step
// of the scenario after it: the story tells the end and the key, the slide turns, and the record has
// the effect's end before the key. The run then ends on SIGTERM, in order.
// The story hears of each key as the desktop gets it; it also looks at the keys shortly after each
// step. The key is typed once the look after the release is over: no other look comes before the
// end, so the key reaches the story only as it comes.
TEST_F(ProgramOnXServer, TheKeyThatEndsAFrozenHighlightTurnsTheSlideAndIsToldAtOnce) {
#ifndef VELMORA_TEST_SWITCHES
    GTEST_SKIP() << "the application was built without its test switches (VELMORA_TEST_SWITCHES off)";
#endif
    freezeTheHighlight();
    start(R"({"remotes": [{"model": "Lumenor"}],
        "frontmost": {"bundleIdentifier": "com.apple.iWork.Keynote", "name": "Keynote",
                      "slideShow": {"slides": 5, "playing": true}},
        "timeline": [{"at": 300, "remote": 0, "action": "hold", "button": "pointer", "duration": 300},
                     {"at": 600000, "action": "endSlideShow"}]})");
    // The look after the release may come before the effect's freeze or after it.
    const std::string frozen = "the highlight stays on the screen, frozen";
    const std::string release = "The presenter releases pointer on the Lumenor";
    ASSERT_TRUE(storyTells(frozen)) << said();
    ASSERT_TRUE(storyTells(kLookOver, release)) << said();
    XUser person(server_->display());
    ASSERT_TRUE(person.typeSymbol(kRightSymbol));
    // A bound of seconds, not a wait: the key is told within milliseconds.
    EXPECT_TRUE(storyTells("the slide show is on slide 2 of 5", {}, std::chrono::seconds(10)))
        << "the key was not told as it came\n"
        << said();
    const std::string story = readFileText(storyFile());
    const auto look = std::max(story.find(kLookOver, story.find(release)), story.find(frozen));
    const auto stopped = story.find("the highlight stopped", look);
    const auto key = story.find("the computer got Right Arrow pressed", look);
    EXPECT_NE(stopped, std::string::npos) << story;
    EXPECT_LT(stopped, key) << story;
    EXPECT_LT(key, story.find("the slide show is on slide 2 of 5")) << story;
    EXPECT_EQ(story.find("The presenter ends the slide show"), std::string::npos) << story;

    ASSERT_TRUE(program_.terminate(SIGTERM));
    const auto end = program_.waitFor(std::chrono::minutes(2));
    if (!end) program_.terminate(SIGKILL);
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, (platform::ProcessTermination{platform::ProcessTermination::Reason::Exit, 0})) << said();
    const std::string record = readFileText(recordFile());
    const auto hidden = record.find(" effect highlight hidden\n");
    const auto keyDown = record.find(" key Right Arrow down HID\n");
    EXPECT_NE(hidden, std::string::npos) << record;
    EXPECT_NE(keyDown, std::string::npos) << record;
    EXPECT_LT(hidden, keyDown) << record;
}

// The focus screen of a long hold of next during a slide show is told and recorded as the effects
// are: shown after the long press, hidden after the person's click on the server ends it.
TEST_F(ProgramOnXServer, TheFocusScreenIsToldAndRecordedAsTheEffectsAre) {
    storeFirstModelsSetting("kHoldNextActionKey", platform::Value("kHoldActionBlank"));
    start(R"({"remotes": [{"model": "Lumenor"}],
        "frontmost": {"bundleIdentifier": "com.apple.iWork.Keynote", "name": "Keynote",
                      "slideShow": {"slides": 5, "playing": true}},
        "timeline": [{"at": 300, "remote": 0, "action": "hold", "button": "next", "duration": 2000},
                     {"at": 600000, "remote": 0, "action": "press", "button": "back"}]})");
    ASSERT_TRUE(storyTells("the focus screen is shown")) << said();
    ASSERT_TRUE(storyTells("Lumenor: next released after a long press")) << said();
    XUser person(server_->display());
    person.clickAt({320, 240});
    // A bound of seconds, not a wait: the click is told within milliseconds.
    EXPECT_TRUE(storyTells("the focus screen stopped", {}, std::chrono::seconds(10)))
        << "the click did not end the focus screen\n"
        << said();

    ASSERT_TRUE(program_.terminate(SIGTERM));
    const auto end = program_.waitFor(std::chrono::minutes(2));
    if (!end) program_.terminate(SIGKILL);
    ASSERT_TRUE(end);
    const std::string record = readFileText(recordFile());
    const auto shown = record.find(" focus screen shown\n");
    EXPECT_NE(shown, std::string::npos) << record;
    EXPECT_NE(record.find(" focus screen hidden\n", shown), std::string::npos) << record;
}

}  // namespace
