// The main application as a program: a scenario file presses, holds and moves simulated remotes, and
// the run's record shows the daemon's device notification, then the slide key at the HID tap or the
// effect on the screen. The program runs on virtual time, so its seconds of scenario pass at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/Paths.h"
#include "platform/core/Process.h"
#include "platform/core/PropertyList.h"
#include "platform/core/RunLoop.h"
#include "platform/ipc/DistributedNotificationCenter.h"
#include "support/BuildPaths.h"
#include "support/DiversionWrites.h"
#include "support/FileText.h"
#include "support/HostileFiles.h"
#include "support/PrivateSessionBus.h"
#include "support/TempRoot.h"

namespace {

struct Entry {
    long long ms = 0;
    std::string text;
};

// "<milliseconds> <text>" lines of the record; nothing for a line that is not one.
std::vector<Entry> parseRecord(const std::string& text) {
    std::vector<Entry> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        Entry e;
        std::istringstream fields(line);
        if (!(fields >> e.ms)) continue;
        std::getline(fields >> std::ws, e.text);
        out.push_back(e);
    }
    return out;
}

const Entry* find(const std::vector<Entry>& record, const std::string& text) {
    for (const auto& e : record)
        if (e.text == text) return &e;
    return nullptr;
}

// The entries whose text starts with `prefix`, in the record's order.
std::vector<const Entry*> startingWith(const std::vector<Entry>& record, const std::string& prefix) {
    std::vector<const Entry*> out;
    for (const auto& e : record)
        if (e.text.rfind(prefix, 0) == 0) out.push_back(&e);
    return out;
}

// The "(x, y)" at the end of an effect entry.
std::pair<long, long> position(const Entry& e) {
    long x = 0, y = 0;
    std::sscanf(e.text.c_str() + e.text.rfind('('), "(%ld, %ld)", &x, &y);
    return {x, y};
}

class PresentationE2E : public ::testing::Test {
  protected:
    struct Options {
        // On the platform's real clock instead of virtual time (for what virtual time passes over:
        // the program's own fades still running when it ends).
        bool realTime = false;
        // Called while the program runs, with the process and its story so far, until it answers
        // true. The story then goes through a file (the shell that starts the program hands it
        // its standard output and makes way for it), so it can be read while the program runs.
        std::function<bool(platform::Process&, const std::string& story)> during;
        // A folder for the pictures of the shown windows (none when empty).
        std::string snapshots;
        // Where VELMORA_EVENT_LOG points, left as it is (recordFile(), made afresh, when empty).
        std::string record;
    };

    // Runs the program on `scenario`; its exit status (-1 when it did not end within the guard time).
    int run(const std::string& scenario, std::string* output, std::string* errors = nullptr) {
        return run(scenario, output, errors, Options{});
    }
    int run(const std::string& scenario, std::string* output, std::string* errors, const Options& options) {
        const std::string program = build_paths::program("velmora-presentation");
        const std::string storyFile = root.path() + "/story.txt";
        platform::Process process(program, {});
        if (options.during) {
            // The story of an earlier run must not stand for this one's.
            std::filesystem::remove(storyFile);
            process.setExecutable("/bin/sh");
            process.setArguments({"-c", R"(exec "$0" > "$1")", program, storyFile});
        }
        process.setEnvironment(environmentFor(scenario, options));
        process.setStandardInput(platform::Process::Stream::Null);
        process.setStandardOutput(platform::Process::Stream::Pipe);
        process.setStandardError(errors ? platform::Process::Stream::Pipe : platform::Process::Stream::Null);
        if (!process.launch()) {
            ADD_FAILURE() << process.error();
            return -1;
        }
        std::thread reader([&] { process.readToEnd(output, errors); });
        if (options.during) {
            // A guard only: a busy machine may take long to start the program under the sanitizers.
            const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(5);
            while (!options.during(process, readFileText(storyFile)) &&
                   !process.waitFor(std::chrono::milliseconds(2)) && std::chrono::steady_clock::now() < guard) {
            }
        }
        auto end = process.waitFor(std::chrono::minutes(2));
        if (options.during) *output += readFileText(storyFile);
        if (!end) {
            process.terminate(9);
            process.waitUntilExit();
        }
        reader.join();
        if (!end) return -1;
        return end->reason == platform::ProcessTermination::Reason::Exit ? end->status : -2;
    }
    std::string recordFile() const { return root.path() + "/record.txt"; }
    // The program's environment for a run on `scenario` (written into the root), without the
    // record of an earlier run.
    platform::Process::Environment environmentFor(const std::string& scenario, const Options& options) {
        const std::string scenarioFile = root.path() + "/scenario.json";
        std::ofstream(scenarioFile) << scenario;
        // Nor the record of an earlier run.
        if (options.record.empty()) std::filesystem::remove(recordFile());
        auto environment = platform::Process::currentEnvironment();
        environment["VELMORA_ROOT"] = root.path();
        environment["VELMORA_SCENARIO"] = scenarioFile;
        if (options.realTime)
            environment.erase("VELMORA_VIRTUAL_TIME");
        else
            environment["VELMORA_VIRTUAL_TIME"] = "1";
        environment["VELMORA_EVENT_LOG"] = options.record.empty() ? recordFile() : options.record;
        if (!options.snapshots.empty()) environment["VELMORA_SNAPSHOTS"] = options.snapshots;
        // Whatever display the test runs under, the program's windows stay off-screen.
        environment["VELMORA_DISPLAY"] = "offscreen";
        return environment;
    }

    TempRoot root;
};

// The reporting writes the record shows `model` received up to `until` ms, in order, but for those of
// the left click (0x50): it goes to and from the remote with the connection and the slide show, not
// with the model's key bindings.
DiversionWrites diversionWrites(const std::vector<Entry>& record, const std::string& model, long long until) {
    constexpr unsigned kLeftClick = 0x50;
    const std::string prefix = model + " reporting write: ";
    DiversionWrites out;
    for (const Entry* e : startingWith(record, prefix)) {
        unsigned control = 0, flags = 0;
        if (e->ms > until ||
            std::sscanf(e->text.c_str() + prefix.size(), "control 0x%x flags 0x%x", &control, &flags) != 2)
            continue;
        if (control != kLeftClick) out.push_back({control, static_cast<int>(flags)});
    }
    return out;
}

TEST_F(PresentationE2E, NextAndBackGiveTheNotificationThenTheArrowKeyHeldTwentyMilliseconds) {
    struct Case {
        const char* model;
        const char* via;
        const char* button;
        const char* note;
        const char* key;
    } cases[] = {
        {"Lumenor", "direct", "next", "Lumenor: next pressed", "Right Arrow"},
        {"Corvex", "direct", "back", "Corvex: back pressed", "Left Arrow"},
        {"Lumenor", "receiver", "next", "Lumenor: next pressed", "Right Arrow"},
        {"Lumenor", "receiver", "back", "Lumenor: back pressed", "Left Arrow"},
        {"Corvex", "receiver", "next", "Corvex: next pressed", "Right Arrow"},
        {"Corvex", "receiver", "back", "Corvex: back pressed", "Left Arrow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " via " + c.via + ", " + c.button);
        const std::string button = c.button;
        const std::string scenario = std::string(R"({"remotes": [{"model": ")") + c.model + R"(", "via": ")" + c.via +
                                     R"("}], "frontmost": {"bundleIdentifier": "com.velmora.test.slides"},
            "timeline": [{"at": 3000, "remote": 0, "action": "press", "button": ")" + button + R"("},
                         {"at": 3150, "remote": 0, "action": "release", "button": ")" + button + R"("}]})";
        std::string output;
        ASSERT_EQ(run(scenario, &output), 0) << output;
        EXPECT_NE(output.find("Scenario over"), std::string::npos) << output;
        const auto record = parseRecord(readFileText(recordFile()));
        // The daemon posts the notification before any key goes out, and it reaches its observers.
        const Entry* posted = find(record, std::string("posted ") + c.note + " after 0 keys");
        const Entry* delivered = find(record, c.note);
        const Entry* down = find(record, std::string("key ") + c.key + " down HID");
        const Entry* up = find(record, std::string("key ") + c.key + " up HID");
        ASSERT_TRUE(posted && delivered && down && up) << readFileText(recordFile());
        EXPECT_GE(posted->ms, 3000);
        EXPECT_LE(posted->ms, down->ms);
        EXPECT_GE(up->ms - down->ms, 20);
        // The remote was set up with its own model's diversions before its key went out.
        EXPECT_EQ(diversionWrites(record, c.model, down->ms), defaultDiversionWrites(c.model))
            << readFileText(recordFile());
        // The click gives exactly this one key, nothing else reaches the HID tap.
        int keys = 0;
        for (const auto& e : record) keys += e.text.rfind("key ", 0) == 0;
        EXPECT_EQ(keys, 2) << readFileText(recordFile());
    }
}

// The pointer button, behind a receiver or connected directly, shows the effect the model's settings
// bind (the highlight by default) while it is held; the effect follows the remote's motion and stops
// at the release, and no key goes out meanwhile. All of it while a slide show plays, which the story
// finds, turns with the next key and sees end. (The Corvex leaves its pointer button to the remote.)
TEST_F(PresentationE2E, AHeldPointerButtonShowsTheHighlightThatFollowsTheRemoteUntilTheRelease) {
    struct Case {
        const char* model;
        const char* via;
    } cases[] = {{"Lumenor", "receiver"}, {"Lumenor", "direct"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " via " + c.via);
        const std::string model = c.model;
        const std::string scenario = R"({"remotes": [{"model": ")" + model + R"(", "via": ")" + c.via + R"("}],
            "frontmost": {"bundleIdentifier": "com.apple.iWork.Keynote", "name": "Keynote",
                          "slideShow": {"slides": 5, "playing": true}},
            "timeline": [{"at": 3000, "remote": 0, "action": "hold", "button": "pointer", "duration": 1000},
                         {"at": 3300, "remote": 0, "action": "move", "dx": 100, "dy": -40},
                         {"at": 4500, "remote": 0, "action": "hold", "button": "next", "duration": 100},
                         {"at": 5000, "action": "endSlideShow"}]})";
        std::string output;
        ASSERT_EQ(run(scenario, &output), 0) << output;
        EXPECT_NE(output.find("Presentation detected: Keynote plays its slide show (slide 1 of 5)"), std::string::npos)
            << output;
        const std::string text = readFileText(recordFile());
        const auto record = parseRecord(text);
        const Entry* held = find(record, model + ": pointer button held");
        const Entry* released = find(record, model + ": pointer button released");
        // The release as the program posts it: the effect ends when the program takes the release,
        // which may be before the notification has come back to the story.
        const Entry* releasePosted =
            find(record, "posted " + model + ": pointer button released after 0 keys");
        const auto shown = startingWith(record, "effect highlight shown at ");
        const auto moved = startingWith(record, "effect highlight moved to ");
        const auto hidden = startingWith(record, "effect highlight hidden");
        ASSERT_TRUE(held && released && releasePosted) << text;
        ASSERT_EQ(shown.size(), 1u) << text;
        ASSERT_EQ(moved.size(), 1u) << text;
        ASSERT_EQ(hidden.size(), 1u) << text;
        // Shown after the press, moved while held, hidden after the release, in this order.
        EXPECT_GE(shown[0]->ms, held->ms);
        EXPECT_LT(shown[0], moved[0]);
        EXPECT_LE(moved[0]->ms, released->ms);
        EXPECT_LT(moved[0], hidden[0]);
        EXPECT_GE(hidden[0]->ms, releasePosted->ms);
        // The remote moved right and up; the effect went with it, all of the way.
        const auto [x0, y0] = position(*shown[0]);
        const auto [x1, y1] = position(*moved[0]);
        EXPECT_EQ(x1 - x0, 100) << text;
        EXPECT_EQ(y1 - y0, 40) << text;
        for (const Entry* key : startingWith(record, "key ")) EXPECT_GE(key->ms, 4500) << text;
        EXPECT_NE(output.find("the highlight stopped"), std::string::npos) << output;
        // The slide show: found before the press, on its next slide after the next key, ended after its end.
        const Entry* detected = find(record, "presentation detected");
        const Entry* ended = find(record, "presentation ended");
        ASSERT_TRUE(detected && ended) << text;
        EXPECT_LT(detected->ms, held->ms);
        EXPECT_GE(ended->ms, 5000);
        EXPECT_NE(output.find("the slide show is on slide 2 of 5"), std::string::npos) << output;
    }
}

// Two remotes of one model: the story names each by its number among that model, with its own
// battery, and the highlight is the last pressed remote's until that one lets go. The record is in
// time order throughout, the keys among the rest.
TEST_F(PresentationE2E, TwoRemotesOfOneModelAreToldApartAndTheEffectIsTheLastPressedOnes) {
    const struct {
        const char* first;
        const char* second;
    } cases[] = {{"receiver", "direct"}, {"receiver", "receiver"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " and " + c.second);
        const std::string scenario = std::string(R"({"remotes": [{"model": "Lumenor", "via": ")") + c.first +
                                     R"(", "battery": 85}, {"model": "Lumenor", "via": ")" + c.second +
                                     R"(", "battery": 60}],
            "timeline": [{"at": 1000, "remote": 0, "action": "press", "button": "pointer"},
                         {"at": 1500, "remote": 1, "action": "press", "button": "pointer"},
                         {"at": 2000, "remote": 0, "action": "release", "button": "pointer"},
                         {"at": 2500, "remote": 1, "action": "move", "dx": 100, "dy": 0},
                         {"at": 3500, "remote": 1, "action": "release", "button": "pointer"},
                         {"at": 4000, "remote": 0, "action": "hold", "button": "next", "duration": 100}]})";
        std::string output;
        ASSERT_EQ(run(scenario, &output), 0) << output;
        for (const char* line : {"Plugged a Lumenor 1 ", "Plugged a Lumenor 2 ",
                                 "Lumenor 1 connected, battery 85%", "Lumenor 2 connected, battery 60%",
                                 "Lumenor 2: pointer button held", "Lumenor 1: next pressed"})
            EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
        const std::string text = readFileText(recordFile());
        const auto record = parseRecord(text);
        const Entry* firstLetGo = find(record, "Lumenor 1: pointer button released");
        const auto moved = startingWith(record, "effect highlight moved to ");
        const auto hidden = startingWith(record, "effect highlight hidden");
        ASSERT_TRUE(firstLetGo) << text;
        ASSERT_EQ(moved.size(), 1u) << "the holder's move after the other's release\n" << text;
        ASSERT_EQ(hidden.size(), 1u) << text;
        EXPECT_GT(moved[0]->ms, firstLetGo->ms);
        EXPECT_GE(hidden[0]->ms, 3500);
        ASSERT_FALSE(startingWith(record, "key ").empty()) << text;
        for (std::size_t i = 1; i < record.size(); ++i)
            EXPECT_LE(record[i - 1].ms, record[i].ms) << "line " << i << " of\n" << text;
    }
}

// Without a show the first effect starts where the pointer is, and the simulated pointer starts
// where a person's is: at the middle of the main screen.
TEST_F(PresentationE2E, TheFirstEffectWithoutAShowStartsAtTheMiddleOfTheMainScreen) {
    const struct {
        const char* screens;
        const char* shown;
    } cases[] = {{"", "effect highlight shown at (960, 540)"},
                 {R"("screens": [{"width": 1280, "height": 800}, {"width": 1920, "height": 1080}],)",
                  "effect highlight shown at (640, 400)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        const std::string scenario = std::string("{") + c.screens + R"("remotes": [{"model": "Lumenor"}],
            "timeline": [{"at": 500, "remote": 0, "action": "hold", "button": "pointer", "duration": 500}]})";
        std::string output;
        ASSERT_EQ(run(scenario, &output), 0) << output;
        const std::string text = readFileText(recordFile());
        EXPECT_TRUE(find(parseRecord(text), c.shown)) << text;
    }
}

// A pointer hold as soon as the remotes have connected (the timeline's 0 ms) shows the highlight
// through the hold: a remote alone, direct or behind its receiver, and two of one model that arrive
// together, one behind its receiver and one direct, whichever remote holds, though the other's set-up
// is still under way.
TEST_F(PresentationE2E, RemotesHeldAsSoonAsTheyHaveConnectedShowTheHighlightThroughTheHold) {
    const char* const both =
        R"([{"model": "Lumenor", "via": "receiver"}, {"model": "Lumenor", "via": "direct"}])";
    const struct {
        const char* remotes;
        const char* holds;
    } cases[] = {
        {R"([{"model": "Lumenor", "via": "direct"}])",
         R"({"at": 0, "remote": 0, "action": "hold", "button": "pointer", "duration": 1500})"},
        {R"([{"model": "Lumenor", "via": "receiver"}])",
         R"({"at": 0, "remote": 0, "action": "hold", "button": "pointer", "duration": 1500})"},
        {both, R"({"at": 0, "remote": 0, "action": "hold", "button": "pointer", "duration": 1500},
                  {"at": 0, "remote": 1, "action": "hold", "button": "pointer", "duration": 1500})"},
        {both, R"({"at": 0, "remote": 0, "action": "hold", "button": "pointer", "duration": 1500})"},
        {both, R"({"at": 0, "remote": 1, "action": "hold", "button": "pointer", "duration": 1500})"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.remotes) + c.holds);
        const std::string scenario =
            std::string(R"({"remotes": )") + c.remotes + R"(, "timeline": [)" + c.holds + "]}";
        std::string output;
        ASSERT_EQ(run(scenario, &output), 0) << output;
        const std::string text = readFileText(recordFile());
        const auto record = parseRecord(text);
        const auto shown = startingWith(record, "effect highlight shown at ");
        const auto hidden = startingWith(record, "effect highlight hidden");
        ASSERT_EQ(shown.size(), 1u) << text;
        ASSERT_EQ(hidden.size(), 1u) << text;
        EXPECT_LT(shown[0]->ms, 1500) << text;
        EXPECT_GE(hidden[0]->ms, 1500) << text;
    }
}

// An effect still on the screen or fading when the program ends, by its scenario, by SIGTERM or by
// Ctrl-C, is taken down and told, and shut down before the window registry and the GL library it uses: the program exits with
// 0 (under the sanitizers any use after free would end it otherwise). Signals that keep coming while
// it ends are ignored, and one that comes as soon as the remote is plugged ends it in order too; the
// run's record is written all the same. On the real clock, since virtual time lets every fade finish
// before the end; the press is due once the remote has connected, however long that takes on a busy
// machine.
TEST_F(PresentationE2E, AnEffectOnTheScreenOrFadingAtTheEndLeavesAnOrderedExit) {
    const std::string lumenor = R"({"remotes": [{"model": "Lumenor"}], "timeline": [)";
    const std::string effectShown = "the highlight is shown";
    const std::string heldLong =
        lumenor + R"({"at": 400, "remote": 0, "action": "press", "button": "pointer"},
                      {"at": 60000, "remote": 0, "action": "release", "button": "pointer"}]})";
    struct Case {
        const char* name;
        std::string scenario;
        std::string signalWhen;  // the story line after which the signal goes (none: the scenario ends)
        int signal;
        bool again;  // signals go on, alternately SIGTERM and SIGINT, until the program has ended
    } cases[] = {
        {"the scenario ends during a hold",
         lumenor + R"({"at": 400, "remote": 0, "action": "press", "button": "pointer"}]})", "", 0, false},
        {"SIGTERM while the effect fades in", heldLong, effectShown, SIGTERM, false},
        {"Ctrl-C while the effect fades in", heldLong, effectShown, SIGINT, false},
        {"signals again and again while the program ends", heldLong, effectShown, SIGTERM, true},
        {"Ctrl-C as the remote is plugged", heldLong, "Plugged a Lumenor", SIGINT, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        options.realTime = true;
        int signalled = 0;
        if (c.signal)
            options.during = [&](platform::Process& process, const std::string& story) {
                if (story.find(c.signalWhen) == std::string::npos) return false;
                // Once the ordered end is over, what is left of the exit is the runtime's own (under
                // the sanitizers, the leak check, whose tracer a signal breaks).
                if (story.find("Shut down: devices, then the device library") != std::string::npos) return true;
                if ((signalled == 0 || c.again) && process.terminate(signalled % 2 ? SIGINT : c.signal))
                    ++signalled;
                return !c.again;
            };
        std::string output, errors;
        EXPECT_EQ(run(c.scenario, &output, &errors, options), 0) << output << errors;
        if (c.signalWhen != "Plugged a Lumenor") {
            EXPECT_NE(output.find(effectShown), std::string::npos) << output;
            // The run's record is written on every ordered end, a signal's too, with the effect.
            EXPECT_FALSE(startingWith(parseRecord(readFileText(recordFile())), "effect highlight shown").empty())
                << readFileText(recordFile());
            // The held effect goes with the program, and the story and the record tell its end.
            EXPECT_NE(output.find("the highlight stopped"), std::string::npos) << output;
            EXPECT_FALSE(startingWith(parseRecord(readFileText(recordFile())), "effect highlight hidden").empty())
                << readFileText(recordFile());
        }
        EXPECT_EQ(signalled > 0, c.signal != 0);
        EXPECT_NE(output.find("Shut down: devices, then the device library"), std::string::npos) << output;
    }
}

// Another process of the user floods the bus with device notifications while a scenario runs: the
// story tells the first few as that process's and then once that it tells no more (the record, when
// one is kept, takes the same few); the scenario's own remote is still told, and the run ends in
// order when asked. The flood names the scenario's own model, as a forger would.
TEST_F(PresentationE2E, AFloodOfDeviceNotificationsFromAnotherProcessAddsABoundedPartToTheStory) {
    PrivateSessionBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon to start a private bus";
    constexpr int kFlood = 100000;
    constexpr std::uint32_t kLumenorProductId = 0x6A51;
    const char* const kDeviceNotification = "com.velmora.presenter.daemon.device_notification";
    platform::DistributedNotificationCenter center(bus.address());
    ASSERT_TRUE(center.isConnectedToBus());
    const platform::UserInfo nextPressed{{"notificationType", platform::NotificationValue(std::int32_t{7})},
                                         {"productId", platform::NotificationValue(kLumenorProductId)},
                                         {"deviceAddress", platform::NotificationValue("forged")}};
    Options options;
    options.realTime = true;  // the timeline's step lies far off: the run ends when the test asks
    int looks = 0;
    bool flooded = false;
    options.during = [&](platform::Process&, const std::string& story) {
        if (story.find("Lumenor connected") == std::string::npos) return false;
        if (!flooded) {
            for (int i = 0; i < kFlood; ++i)
                center.post(kDeviceNotification, std::nullopt, nextPressed, true);
            flooded = true;
        }
        // After the flood on the same connection; asked again while the program's bounded inbox may
        // have dropped the request.
        if (looks++ % 50 == 0)
            center.post("com.velmora.presenter.daemon.request_stop", std::nullopt, {}, true);
        return false;
    };
    const std::string scenario = R"({"remotes": [{"model": "Lumenor"}],
        "timeline": [{"at": 600000, "remote": 0, "action": "press", "button": "next"}]})";
    std::string output;
    EXPECT_EQ(run(scenario, &output, nullptr, options), 0) << output.substr(0, 4000);
    // The posts this process made were also queued for its own observers, which it has none of.
    platform::RunLoop::main()->discardPending();
    ASSERT_TRUE(flooded) << output.substr(0, 4000);

    const auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
        return n;
    };
    EXPECT_EQ(count(output, "Another process posted: Lumenor: next pressed\n"), 10u)
        << output.substr(0, 4000);
    EXPECT_EQ(count(output, "Another process posts more device notifications: they are not told\n"), 1u);
    EXPECT_EQ(count(output, "Lumenor: next pressed\n"), 10u) << "the scenario's own remote pressed nothing";
    EXPECT_EQ(count(output, "Lumenor connected"), 1u);
    EXPECT_NE(output.find("Shut down: devices, then the device library"), std::string::npos);
}

// `count` copies of `item`, separated by commas.
std::string repeated(const std::string& item, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += (i ? "," : "") + item;
    return out;
}

// The record file is named by whoever runs the program: a pipe nobody reads or a folder there is not
// written, the run still ends in order, and standard error says why.
TEST_F(PresentationE2E, ARecordThatCannotBeAFileIsToldAndHoldsNothingUp) {
    const std::string scenario =
        R"({"remotes": [{"model": "Lumenor"}], "timeline": [{"at": 10, "action": "press", "button": "next"}]})";
    struct Case {
        HostileFile kind;
        const char* name;
    } cases[] = {{HostileFile::NamedPipe, "a named pipe"}, {HostileFile::Folder, "a folder"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        options.record = root.path() + "/planted-record";
        ASSERT_TRUE(placeHostileFile(options.record, c.kind, 0));
        std::string output, errors;
        EXPECT_EQ(run(scenario, &output, &errors, options), 0) << output << errors;
        EXPECT_NE(errors.find("cannot write \"" + options.record + "\": not a regular file"),
                  std::string::npos)
            << errors;
    }
}

// A record named through a link is written beside it and renamed into the link's place: the file the
// link leads to stays as it was.
TEST_F(PresentationE2E, ARecordNamedThroughALinkReplacesTheLinkNotItsTarget) {
    const std::string scenario =
        R"({"remotes": [{"model": "Lumenor"}], "timeline": [{"at": 10, "action": "press", "button": "next"}]})";
    const std::string victim = root.path() + "/someone-elses-file";
    std::ofstream(victim) << "keep me\n";
    Options options;
    options.record = root.path() + "/linked-record";
    ASSERT_EQ(::symlink(victim.c_str(), options.record.c_str()), 0);
    std::string output, errors;
    EXPECT_EQ(run(scenario, &output, &errors, options), 0) << output << errors;
    EXPECT_EQ(readFileText(victim), "keep me\n");
    EXPECT_FALSE(std::filesystem::is_symlink(options.record));
    EXPECT_NE(readFileText(options.record).find(" key "), std::string::npos) << readFileText(options.record);
}

// Objects `levels` deep, one inside the other.
std::string nested(int levels) {
    std::string out = "0";
    for (int i = 0; i < levels; ++i) out = R"({"a": )" + out + "}";
    return out;
}

// A scenario the program cannot run ends it at once with status 2 and a message naming the field.
TEST_F(PresentationE2E, ABadScenarioIsAnErrorNamingTheField) {
    const std::string remote = R"({"remotes": [{"model": "Lumenor"}], )";
    const std::string slides = R"({"frontmost": {"bundleIdentifier": "com.apple.iWork.Keynote", )";
    struct Case {
        std::string scenario;
        const char* message;
    } cases[] = {
        {remote + R"("timeline": [{"at": 10, "action": "hold", "button": "pointer"}]})",
         R"("timeline[0].duration" is needed for a hold)"},
        {remote + R"("timeline": [{"at": 10, "action": "hold", "button": "pointer", "duration": 0}]})",
         R"("timeline[0].duration" must be from 1 to)"},
        {remote + R"("timeline": [{"at": 10}, {"at": 20, "action": "move"}]})", R"("timeline[0].action" is "press")"},
        {remote + R"("timeline": [{"at": 20, "action": "move"}]})", R"("timeline[0].dx" or "dy" must be other than 0)"},
        {remote + R"("timeline": [{"at": 20, "action": "move", "dx": "left"}]})",
         R"("timeline[0].dx" must be a whole number)"},
        {remote + R"("timeline": [{"at": 20, "remote": 1, "action": "move", "dx": 5}]})",
         R"("timeline[0].remote" names a remote the scenario does not plug)"},
        {remote + R"("timeline": [{"at": -5, "action": "press", "button": "next"}]})",
         R"("timeline[0].at" must be from 0 to)"},
        {remote + R"("timeline": [{"at": 20, "action": "endSlideShow"}]})",
         R"("timeline[0].action" needs a slide show ("frontmost.slideShow"))"},
        {slides + R"("slideShow": {"slides": 0}}})", R"("frontmost.slideShow.slides" must be from 1 to 10000)"},
        {remote + R"("timeline": [{"at": 20, "action": "clickMenuRow"}]})",
         R"("timeline[0].title" names a row of the menu)"},
        {remote + R"("timeline": [{"at": 20, "action": "checkForUpdates"}]})",
         R"("timeline[0].action" needs an update server ("updatePackages"))"},
        {remote + R"("timeline": [{"at": 20, "action": "click", "title": ""}]})",
         R"("timeline[0].title" names a button of a window)"},
        {remote + R"("updatePackages": "no-such-folder"})", R"("updatePackages" must name a folder)"},
        {remote + R"("updatePackages": 7})", R"("updatePackages" must be a text)"},
        {remote + R"("updaterTool": false})", R"("updaterTool" needs an update server ("updatePackages"))"},
        {remote + R"("timer": {"minutes": 0}})", R"("timer.minutes" must be from 1 to 999)"},
        {remote + R"("timer": {"oneScreen": 1}})", R"("timer.oneScreen" must be true or false)"},
        {slides + R"("slideShow": {"slides": 3, "playing": "yes"}}})",
         R"("frontmost.slideShow.playing" must be true or false)"},
        {slides + R"("slideShow": 12}})", R"("frontmost.slideShow" must be an object)"},
        {R"({"remotes": [{"battery": 120}]})", R"("remotes[0].battery" must be from 0 to 100)"},
        // Sizes and counts the simulated desktop could not hold, or could not turn into pixels.
        {R"({"screens": [{"width": 100000, "height": 100000}]})", R"("screens[0].width" must be from 100 to 8192)"},
        {R"({"screens": [{"width": 1e300}]})", R"("screens[0].width" must be from 100 to 8192)"},
        {R"({"screens": [{}, {"width": 1e15}]})", R"("screens[1].width" must be from 100 to 8192)"},
        {R"({"screens": [{"height": 0}]})", R"("screens[0].height" must be from 100 to 8192)"},
        {R"({"screens": [{"height": -1e-300}]})", R"("screens[0].height" must be from 100 to 8192)"},
        {R"({"screens": [)" + repeated("{}", 2000) + "]}", R"("screens" holds at most 8 entries)"},
        {R"({"remotes": [)" + repeated("{}", 9) + "]}", R"("remotes" holds at most 8 entries)"},
        {R"({"timeline": [)" + repeated(R"({"at": 1, "action": "press", "button": "next"})", 10001) + "]}",
         R"("timeline" holds at most 10000 entries)"},
        // Any list or object longer than the timeline may be stops the reading there, named by its place.
        {R"({"timeline": [)" + repeated("{}", 80000) + "]}", R"("timeline" holds at most 10000 entries)"},
        {slides + R"("slideShow": {"x": [0, {"y": [)" + repeated("0", 10001) + "]}]}}}",
         R"(: "frontmost.slideShow.x[1].y" holds at most 10000 entries)"},
        {"{" + repeated(R"("k": 0)", 10001) + "}", R"(" holds at most 10000 entries)"},
        {remote + R"("timeline": [{"at": 18446744073709551615, "action": "press", "button": "next"}]})",
         R"("timeline[0].at" must be from 0 to)"},
        {remote + R"("timeline": [{"at": 1e300, "action": "press", "button": "next"}]})",
         R"("timeline[0].at" must be a whole number)"},
        // Past the signed range a whole number does not wrap around to a small one (-5 here).
        {remote + R"("timeline": [{"at": 20, "action": "move", "dx": 18446744073709551611}]})",
         R"("timeline[0].dx" must be from -10000 to 10000)"},
        // A NUL would cut the text where the story tells it.
        {R"({"frontmost": {"bundleIdentifier": "com.example.show", "name": "Sh\u0000ow"}})",
         R"("frontmost.name" must not hold a NUL character)"},
        // Text that is no JSON is refused with the parser's reason.
        {R"({"remotes": [{"battery": 1e400}]})",
         "is not JSON: [json.exception.out_of_range.406] number overflow"},
        {"{\"remotes\": [{\"model\": \"\xff\"}]}", "is not JSON: [json.exception.parse_error.101]"},
        {R"({"frontmost": {"bundleIdentifier": "\ud800"}})", "is not JSON: [json.exception.parse_error.101]"},
        // Values past what any scenario holds, each list within its bound: the reading stops there.
        {R"({"notes": [)" + repeated("[" + repeated("{}", 10000) + "]", 17) + "]}",
         "holds more than 160000 values"},
        // Read no further than a scenario could nest: the parser would build every level.
        {remote + R"("timeline": )" + std::string(17, '[') + std::string(17, ']') + "}",
         "nests deeper than 16 levels"},
        {remote + R"("timeline": [{"at": 1, "x": )" + nested(13) + "}]}",
         R"("timeline[0].action" is "press")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        std::string output, errors;
        EXPECT_EQ(run(c.scenario, &output, &errors), 2) << output << errors;
        EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
        EXPECT_EQ(output.find("Plugged"), std::string::npos) << output;
    }
}

}  // namespace

// The presentation timer through the whole program: the slide show's start shows the timer window
// (on the one screen, as the scenario allows), the first press starts the 15-minute countdown, and the
// story tells what it showed when the slide show ended, still counting or in overtime.
TEST_F(PresentationE2E, TheTimerWindowCountsDownFromTheFirstPressToTheEndOfTheSlideShow) {
    struct Case {
        long long endAt;
        const char* told;
        bool pictures;
        std::vector<std::string> alerts;  // told and recorded as they fire, with the remote's vibration
    } cases[] = {{4000, "The timer window showed 14:57 left", true, {}},
                 {905000, "The timer window showed overtime 0:04", false, {"5 MIN LEFT", "TIME IS UP"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.told);
        const std::string scenario = R"({"remotes": [{"model": "Lumenor"}], "timer": {"minutes": 15, "oneScreen": true},
            "frontmost": {"bundleIdentifier": "com.apple.iWork.Keynote", "name": "Keynote",
                          "slideShow": {"slides": 5, "playing": true}},
            "timeline": [{"at": 3000, "remote": 0, "action": "hold", "button": "next", "duration": 100},
                         {"at": )" + std::to_string(c.endAt) + R"(, "action": "endSlideShow"}]})";
        Options options;
        if (c.pictures) {
            options.snapshots = root.path() + "/pictures";
            std::filesystem::create_directories(options.snapshots);
        }
        std::string output;
        ASSERT_EQ(run(scenario, &output, nullptr, options), 0) << output;
        EXPECT_NE(output.find("The timer window counts down 15 MIN: 15:00 left"), std::string::npos) << output;
        EXPECT_NE(output.find(c.told), std::string::npos) << output;
        const auto record = parseRecord(readFileText(recordFile()));
        EXPECT_EQ(startingWith(record, "timer alert ").size(), c.alerts.size()) << readFileText(recordFile());
        for (const auto& alert : c.alerts) {
            EXPECT_NE(output.find("The timer alerts: " + alert + ", and the remote vibrates"),
                      std::string::npos)
                << output;
            EXPECT_TRUE(find(record, "timer alert " + alert + ", remote vibrated"))
                << readFileText(recordFile());
        }
        if (!c.pictures) continue;
        int timerPictures = 0;
        for (const auto& entry : std::filesystem::directory_iterator(options.snapshots))
            timerPictures += entry.path().filename().string().find("-PZTimerWindow.png") != std::string::npos;
        EXPECT_GE(timerPictures, 2) << "the window shown and counting";
    }
}

// Detection learns of a slide show up to a second after it starts, and may need two sightings of it;
// the presenter turns the first slide at once. That press still starts the countdown, counted from the
// press itself. On the real clock, where the detection cycles fall where they may against the press:
// one run with three shows, the first press 0.2, 0.5 and 0.8 s after each show starts.
TEST_F(PresentationE2E, TheFirstPressBeforeDetectionKnowsOfTheSlideShowStartsTheCountdownFromThatPress) {
    const long long pressAfter[] = {200, 500, 800};
    std::string timeline;
    long long showAt = 3000;
    for (const auto after : pressAfter) {
        timeline += (timeline.empty() ? "" : ",") + std::string(R"({"at": )") + std::to_string(showAt) +
                    R"(, "action": "startSlideShow"}, {"at": )" + std::to_string(showAt + after) +
                    R"(, "remote": 0, "action": "hold", "button": "next", "duration": 100}, {"at": )" +
                    std::to_string(showAt + 2500) + R"(, "action": "endSlideShow"})";
        showAt += 6000;
    }
    const std::string scenario =
        R"({"remotes": [{"model": "Lumenor"}], "timer": {"minutes": 15, "oneScreen": true},
        "frontmost": {"bundleIdentifier": "com.apple.iWork.Keynote", "name": "Keynote",
                      "slideShow": {"slides": 5, "playing": false}},
        "timeline": [)" +
        timeline + "]}";
    Options options;
    options.realTime = true;
    std::string output;
    ASSERT_EQ(run(scenario, &output, nullptr, options), 0) << output;
    const auto record = parseRecord(readFileText(recordFile()));
    const auto presses = startingWith(record, "Lumenor: next pressed");
    const auto started = startingWith(record, "timer started ");
    ASSERT_EQ(presses.size(), std::size(pressAfter)) << readFileText(recordFile());
    ASSERT_EQ(started.size(), std::size(pressAfter)) << "a first press started nothing\n" << output;
    std::size_t from = 0;
    for (std::size_t i = 0; i < std::size(pressAfter); ++i) {
        SCOPED_TRACE(pressAfter[i]);
        const auto pressed = output.find("The presenter holds next on the", from);
        const auto counting = output.find("The timer window counts down 15 MIN: ", from);
        const auto ended = output.find("The presenter ends the slide show", from);
        ASSERT_NE(pressed, std::string::npos) << output;
        ASSERT_NE(ended, std::string::npos) << output;
        EXPECT_LT(pressed, counting) << output;
        // The story tells the countdown when it next looks, which on a loaded machine may come after the
        // show's end step was told; it belongs to this show while the next show has not started.
        EXPECT_LT(counting, output.find("The presenter starts the slide show", ended))
            << "the first press started nothing\n" << output;
        from = std::max(ended, counting == std::string::npos ? ended : counting) + 1;
        // The press reaches the timer and the record a moment apart, in either order; a countdown that
        // started at the next cycle instead would start most of a second later.
        EXPECT_LT(std::abs(started[i]->ms - presses[i]->ms), 150)
            << "the countdown does not start at the press\n"
            << readFileText(recordFile());
    }
}

namespace {

// Which signals the process ignores and which it catches, from /proc/<pid>/status.
struct Dispositions {
    std::uint64_t ignored = 0, caught = 0;
    bool ignores(int signal) const { return (ignored >> (signal - 1)) & 1; }
    bool catches(int signal) const { return (caught >> (signal - 1)) & 1; }
};
Dispositions dispositionsOf(pid_t pid) {
    Dispositions d;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("SigIgn:", 0) == 0) d.ignored = std::stoull(line.substr(7), nullptr, 16);
        if (line.rfind("SigCgt:", 0) == 0) d.caught = std::stoull(line.substr(7), nullptr, 16);
    }
    return d;
}

}  // namespace

// A closed terminal (SIGHUP) ends the program in order as SIGTERM does, and a story whose reader went
// away (`| head -2`) only fails its writes: the program still ends in order on SIGTERM, its record
// written, with status 0. SIGPIPE is ignored from the first story line on, and Ctrl-C or a hang-up
// that the parent ignores (a background job of a script, nohup) stays ignored. On the real clock, the
// timeline's one step far off: each run ends when the test signals it.
TEST_F(PresentationE2E, AHangUpOrAStoryReaderThatLeavesEndsTheRunInOrderAndInheritedIgnoresStay) {
    struct Case {
        const char* name;
        const char* parent;  // what the shell does before the program takes its place
        bool readerLeaves;   // the story's reader stops after two lines
        int signal;
        std::vector<int> ignored, caught;
    } cases[] = {
        {"SIGHUP", "", false, SIGHUP, {SIGPIPE}, {SIGTERM, SIGINT, SIGHUP}},
        {"SIGTERM once the story's reader left", "", true, SIGTERM, {SIGPIPE}, {SIGTERM, SIGINT, SIGHUP}},
        {"Ctrl-C ignored by the parent",
         "trap '' INT;",
         false,
         SIGTERM,
         {SIGPIPE, SIGINT},
         {SIGTERM, SIGHUP}},
        {"hang-ups ignored by the parent",
         "trap '' HUP;",
         false,
         SIGTERM,
         {SIGPIPE, SIGHUP},
         {SIGTERM, SIGINT}},
    };
    const std::string scenario = R"({"remotes": [{"model": "Lumenor"}],
        "timeline": [{"at": 600000, "remote": 0, "action": "press", "button": "next"}]})";
    const std::string fifo = root.path() + "/story.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Options options;
    options.realTime = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The story's reader is this test, there before the program, so the program's start never waits.
        int story = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(story, 0);
        platform::Process process("/bin/sh", {"-c", std::string(c.parent) + R"( exec "$0" > "$1")",
                                              build_paths::program("velmora-presentation"), fifo});
        process.setEnvironment(environmentFor(scenario, options));
        process.setStandardInput(platform::Process::Stream::Null);
        process.setStandardError(platform::Process::Stream::Null);
        ASSERT_TRUE(process.launch()) << process.error();
        std::string text;
        const auto readStory = [&] {
            char buffer[4096];
            for (ssize_t n; story >= 0 && (n = ::read(story, buffer, sizeof buffer)) > 0;)
                text.append(buffer, std::size_t(n));
        };
        // A guard only: the program starts slowly under the sanitizers on a busy machine.
        const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        const std::string ready = c.readerLeaves ? "\n" : "Lumenor connected";
        while ((c.readerLeaves ? std::count(text.begin(), text.end(), '\n') < 2
                               : text.find(ready) == std::string::npos) &&
               !process.waitFor(std::chrono::milliseconds(2)) && std::chrono::steady_clock::now() < guard)
            readStory();
        ASSERT_TRUE(process.isRunning()) << text;
        if (c.readerLeaves) {
            ::close(story);
            story = -1;
        }
        const auto d = dispositionsOf(process.processIdentifier());
        for (const int s : c.ignored) EXPECT_TRUE(d.ignores(s)) << "signal " << s;
        for (const int s : c.caught) EXPECT_TRUE(d.catches(s)) << "signal " << s;
        ASSERT_TRUE(process.terminate(c.signal));
        auto end = process.waitFor(std::chrono::minutes(2));
        if (!end) {
            process.terminate(SIGKILL);
            end = process.waitUntilExit();
        }
        readStory();
        if (story >= 0) ::close(story);
        EXPECT_EQ(*end, (platform::ProcessTermination{platform::ProcessTermination::Reason::Exit, 0}))
            << text;
        // The ordered end writes the run's record.
        EXPECT_TRUE(std::filesystem::exists(recordFile()));
        if (!c.readerLeaves) {
            const auto shutDown = text.find("Shut down: devices, then the device library");
            EXPECT_NE(shutDown, std::string::npos) << text;
            // The step still to come is told before the scenario's end and the shut-down's line.
            const auto leftOut =
                text.find("Left out, the run ended first: pressing next on the Lumenor (due at 600.0 s)");
            const auto over = text.find("Scenario over: shutting down");
            EXPECT_NE(leftOut, std::string::npos) << text;
            EXPECT_NE(over, std::string::npos) << "the signalled end tells the scenario's end too\n" << text;
            EXPECT_LT(leftOut, over) << text;
            EXPECT_LT(over, shutDown) << text;
        }
    }
}

// A second copy started on the same root leaves the run to the copy that runs and ends at once with
// status 0, its scenario not begun: one line says why. It asks that copy to reopen when the copy is on
// its session bus; one started from another session (another bus) cannot hear the request, and the
// line says so instead. Both copies start on a bus of the test's own, whatever session the test runs
// in (or none).
TEST_F(PresentationE2E, ASecondCopyOnTheSameRootSaysWhetherTheCopyThatRunsWasAskedToReopen) {
    struct Case {
        const char* name;
        bool otherBus;
        const char* told;
        const char* logged;
    } cases[] = {
        {"on the same bus", false,
         "Another copy of the program runs on this root: it was asked to reopen, and this one ends "
         "without the scenario",
         "another copy of the application runs: it was asked to reopen"},
        {"on another bus", true,
         "Another copy of the program runs on this root, out of reach of this session bus: it could not be "
         "asked to reopen, and this one ends without the scenario",
         "cannot be reached on this session bus: it was not asked to reopen"},
    };
    const std::string scenario = R"({"remotes": [{"model": "Lumenor"}],
        "timeline": [{"at": 600000, "remote": 0, "action": "press", "button": "next"}]})";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateSessionBus bus;
        ASSERT_FALSE(bus.address().empty()) << "no session bus daemon could be started";
        Options options;
        options.realTime = true;  // the first copy runs until the test ends it
        int secondStatus = -1;
        std::string second, secondErrors;
        options.during = [&](platform::Process& process, const std::string& story) {
            if (story.find("Lumenor connected") == std::string::npos) return false;
            {
                // The second copy's environment names the bus this test has while it runs it.
                std::optional<PrivateSessionBus> otherBus;
                if (c.otherBus) {
                    otherBus.emplace();
                    if (otherBus->address().empty()) ADD_FAILURE() << "no second session bus daemon could be started";
                }
                secondStatus = run(scenario, &second, &secondErrors);
            }
            process.terminate(SIGTERM);
            return true;
        };
        std::string first;
        EXPECT_EQ(run(scenario, &first, nullptr, options), 0) << first;
        EXPECT_EQ(secondStatus, 0) << second << secondErrors;
        const auto reason = second.find(c.told);
        EXPECT_NE(reason, std::string::npos) << second;
        // The shut-down's line stays the last, and the steps that never began are not each told.
        EXPECT_LT(reason, second.find("Shut down: devices, then the device library")) << second;
        EXPECT_EQ(second.find("Left out"), std::string::npos) << second;
        EXPECT_EQ(second.find("without the scenario"), second.rfind("without the scenario")) << second;
        EXPECT_EQ(second.find("Scenario over"), std::string::npos) << second;
        EXPECT_NE(secondErrors.find(c.logged), std::string::npos) << secondErrors;
        EXPECT_EQ(second.find("Plugged"), std::string::npos) << second;
    }
}

// The story tells the menu after each menu step; a menu that stays closed is told closed once.
TEST_F(PresentationE2E, TheStoryTellsAClosedMenuOnceUntilItOpensAgain) {
    struct Case {
        const char* timeline;
        std::vector<std::string> told;
    } const cases[] = {
        {R"([{"at": 500, "action": "openMenu"}, {"at": 2000, "action": "openMenu"},
             {"at": 3500, "action": "clickMenuRow", "title": "NO SUCH ROW"},
             {"at": 5000, "action": "clickMenuRow", "title": "NO SUCH ROW"},
             {"at": 6500, "action": "openMenu"}, {"at": 8000, "action": "openMenu"}])",
         {"The menu shows", "The menu is closed", "The menu shows no \"NO SUCH ROW\" to click",
          "The menu shows no \"NO SUCH ROW\" to click", "The menu shows", "The menu is closed"}},
        // Clicks on the menu-bar icon half a second apart: each opening and closing is told once.
        {R"([{"at": 500, "action": "openMenu"}, {"at": 1000, "action": "openMenu"},
             {"at": 1500, "action": "openMenu"}, {"at": 2000, "action": "openMenu"}])",
         {"The menu shows", "The menu is closed", "The menu shows", "The menu is closed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeline);
        const std::string scenario =
            std::string(R"({"frontmost": {"bundleIdentifier": "com.velmora.test.slides"}, "timeline": )") +
            c.timeline + "}";
        std::string output;
        ASSERT_EQ(run(scenario, &output), 0) << output;
        std::vector<std::string> menu;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("The menu ", 0) == 0) menu.push_back(line.substr(0, line.find(':')));
        EXPECT_EQ(menu, c.told) << output;
    }
}

// While the pointer button holds its effect, a press of next or back is refused, and the story says so.
TEST_F(PresentationE2E, APressWhileThePointerButtonIsHeldIsToldAsRefused) {
    for (const std::string button : {"next", "back"}) {
        SCOPED_TRACE(button);
        const std::string scenario = R"({"remotes": [{"model": "Lumenor"}],
            "timeline": [{"at": 300, "remote": 0, "action": "press", "button": "pointer"},
                         {"at": 800, "remote": 0, "action": "hold", "button": ")" +
                                     button + R"(", "duration": 100},
                         {"at": 1300, "remote": 0, "action": "release", "button": "pointer"}]})";
        std::string output;
        ASSERT_EQ(run(scenario, &output), 0) << output;
        EXPECT_NE(
            output.find("  the press of " + button + " is refused: the pointer button holds its action"),
            std::string::npos)
            << output;
        const auto record = parseRecord(readFileText(recordFile()));
        EXPECT_TRUE(find(record, "press refused: " + button + " while the pointer button is held"))
            << readFileText(recordFile());
    }
}

// The end guard ends a run whose steps still wait: each step it leaves out is told. Here a click waits
// for a button that never shows (it would look for a minute), and a hold of next comes due behind it.
TEST_F(PresentationE2E, TheEndGuardTellsEachStepItLeavesOut) {
    const std::string scenario = R"({"remotes": [{"model": "Lumenor"}],
        "timeline": [{"at": 100, "action": "click", "title": "NO SUCH BUTTON"},
                     {"at": 200, "remote": 0, "action": "hold", "button": "next", "duration": 2000}]})";
    std::string output;
    ASSERT_EQ(run(scenario, &output), 0) << output;
    const std::string leftOut = "Left out, the run ended first: ";
    std::size_t at = 0;
    for (const char* step : {"clicking \"NO SUCH BUTTON\" (due at 0.1 s)",
                             "holding next on the Lumenor for 2.0 s (due at 0.2 s)"}) {
        at = output.find(leftOut + step, at);
        EXPECT_NE(at, std::string::npos) << step << "\n" << output;
    }
    // The hold is told once: its long press and release go with it.
    EXPECT_EQ(output.find(leftOut + "releasing next"), std::string::npos) << output;
    EXPECT_EQ(output.find(leftOut + "the long press"), std::string::npos) << output;
    EXPECT_LT(output.find(leftOut), output.find("Scenario over: shutting down")) << output;
    EXPECT_EQ(output.find("The presenter holds next"), std::string::npos) << output;
}

// A custom keystroke chosen for next and back (as the hold page stores it, kept over a restart) is
// what their long presses type: the computer gets the key with its modifiers, once per long press,
// after the one arrow key of the press.
TEST_F(PresentationE2E, ALongPressTypesTheCustomKeystrokeWithItsModifiers) {
    std::string output;
    ASSERT_EQ(run(R"({"remotes": [{"model": "Lumenor"}], "timeline": []})", &output), 0) << output;
    const std::string file = platform::hostPath("~/Library/Preferences/com.velmora.presenter.plist");
    auto stored = platform::readPropertyList(file);
    ASSERT_TRUE(stored && stored->isDictionary() && stored->find("4c2e1"))
        << "the first run stored no settings";
    auto& lumenor = stored->mutableDictionary()["4c2e1"].mutableDictionary();
    using platform::Value;
    lumenor["kHoldNextActionKey"] = Value("kHoldActionCustomKeystroke");
    lumenor["kHoldNextKeystrokeKey"] = Value(14);  // K
    lumenor["kHoldNextKeystrokeModifiersKey"] = Value(Value::Array{Value(224), Value(225)});
    lumenor["kHoldBackActionKey"] = Value("kHoldActionCustomKeystroke");
    lumenor["kHoldBackKeystrokeKey"] = Value(14);
    lumenor["kHoldBackKeystrokeModifiersKey"] = Value(Value::Array{});
    ASSERT_TRUE(platform::writePropertyList(file, *stored));

    ASSERT_EQ(run(R"({"remotes": [{"model": "Lumenor"}], "timeline": [
        {"at": 1000, "remote": 0, "action": "hold", "button": "next", "duration": 2500},
        {"at": 5000, "remote": 0, "action": "hold", "button": "back", "duration": 2500}]})",
                  &output),
              0)
        << output;
    // In the story, in this order.
    std::size_t at = 0;
    for (const char* line :
         {"Lumenor: next held long", "the computer got Control-Shift-K pressed",
          "the computer got Control-Shift-K released", "Lumenor: next released after a long press",
          "Lumenor: back held long", "the computer got K pressed", "the computer got K released",
          "Lumenor: back released after a long press"}) {
        at = output.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << output;
    }
    const auto record = parseRecord(readFileText(recordFile()));
    EXPECT_EQ(startingWith(record, "key Control-Shift-K down HID").size(), 1u);
    EXPECT_EQ(startingWith(record, "key K down HID").size(), 1u);
    EXPECT_EQ(startingWith(record, "key Right Arrow down").size(), 1u);
    EXPECT_EQ(startingWith(record, "key Left Arrow down").size(), 1u);
}

// A hold of next or back longer than the remote's long-press time is the remote's long press: the held
// button gives way to its long-press control, which runs the model's hold action (fast forward or
// backward by default: the arrow key again and again until the release). A shorter hold stays one press.
TEST_F(PresentationE2E, AHoldPastTheLongPressTimeIsTheRemotesLongPress) {
    struct Case {
        const char* button;
        int duration;
        const char* key;
        const char* longPress;  // the notification of the long press (none: a plain press)
    } cases[] = {
        {"next", 2000, "Right Arrow", "Lumenor: next held long"},
        {"back", 2000, "Left Arrow", "Lumenor: back held long"},
        {"next", 900, "Right Arrow", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " for " + std::to_string(c.duration) + " ms");
        const std::string scenario = R"({"remotes": [{"model": "Lumenor"}],
            "timeline": [{"at": 300, "remote": 0, "action": "hold", "button": ")" +
                                     std::string(c.button) + R"(", "duration": )" +
                                     std::to_string(c.duration) + "}]}";
        std::string output;
        ASSERT_EQ(run(scenario, &output), 0) << output;
        const std::string text = readFileText(recordFile());
        const auto record = parseRecord(text);
        const auto downs = startingWith(record, std::string("key ") + c.key + " down");
        // The button is released once, at the end of the hold: a long press's start is no release.
        EXPECT_EQ(output.find(std::string("Lumenor: ") + c.button + " released\n") != std::string::npos,
                  !c.longPress)
            << output;
        if (!c.longPress) {
            EXPECT_EQ(downs.size(), 1u) << text;
            EXPECT_EQ(output.find("held long"), std::string::npos) << output;
            continue;
        }
        // When the program posts the long press and its end (the keys go out from then on).
        const auto held = startingWith(record, std::string("posted ") + c.longPress + " after ");
        const auto released =
            startingWith(record, std::string("posted Lumenor: ") + c.button + " released after a long press");
        ASSERT_EQ(held.size(), 1u) << text;
        ASSERT_EQ(released.size(), 1u) << text;
        EXPECT_TRUE(find(record, c.longPress)) << text;
        EXPECT_GE(held[0]->ms, 1300) << text;
        EXPECT_NE(output.find(std::string("The Lumenor reports ") + c.button + " held long"),
                  std::string::npos)
            << output;
        // One key at the press, then the hold action's keys while the long press lasts.
        ASSERT_GE(downs.size(), 5u) << text;
        EXPECT_LT(downs[0]->ms, held[0]->ms) << text;
        EXPECT_GE(downs[1]->ms, held[0]->ms) << text;
        EXPECT_LE(downs.back()->ms, released[0]->ms) << text;
    }
}
