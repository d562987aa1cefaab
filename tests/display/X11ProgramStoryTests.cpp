// The whole program on the test's X server with a scenario, and a person at the server: what the
// person does between the scenario's steps reaches the story, the simulated slide show and the run's
// record as it happens.
#include <gtest/gtest.h>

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
        environment["DISPLAY"] = server_->display();
        environment.erase("VELMORA_DISPLAY");
        environment.erase("VELMORA_VIRTUAL_TIME");
        program_.setEnvironment(environment);
        program_.setStandardInput(platform::Process::Stream::Null);
        ASSERT_TRUE(program_.launch()) << program_.error();
    }
    // Waits until the story tells `line` (a guard only: the program starts slowly under the sanitizers).
    bool storyTells(const std::string& line) {
        const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (readFileText(storyFile()).find(line) == std::string::npos) {
            if (!program_.isRunning() || std::chrono::steady_clock::now() > guard) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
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
TEST_F(ProgramOnXServer, TheKeyThatEndsAFrozenHighlightTurnsTheSlideAndIsToldAtOnce) {
    freezeTheHighlight();
    start(R"({"remotes": [{"model": "Lumenor"}],
        "frontmost": {"bundleIdentifier": "com.apple.iWork.Keynote", "name": "Keynote",
                      "slideShow": {"slides": 5, "playing": true}},
        "timeline": [{"at": 300, "remote": 0, "action": "hold", "button": "pointer", "duration": 300},
                     {"at": 600000, "action": "endSlideShow"}]})");
    ASSERT_TRUE(storyTells("the highlight stays on the screen, frozen")) << said();
    XUser person(server_->display());
    ASSERT_TRUE(person.typeSymbol(kRightSymbol));
    EXPECT_TRUE(storyTells("the slide show is on slide 2 of 5")) << said();
    const std::string story = readFileText(storyFile());
    const auto frozen = story.find("the highlight stays on the screen, frozen");
    const auto stopped = story.find("the highlight stopped", frozen);
    const auto key = story.find("the computer got Right Arrow pressed", frozen);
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
    EXPECT_NE(hidden, std::string::npos) << record;
    EXPECT_NE(record.find(" key Right Arrow down HID\n"), std::string::npos) << record;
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
    EXPECT_TRUE(storyTells("the focus screen stopped")) << said();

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
