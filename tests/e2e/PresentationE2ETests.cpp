// The main application as a program: a scenario file presses the buttons of simulated remotes and the
// run's record shows the daemon's device notification, then the slide key at the HID tap. The program
// runs on virtual time, so its seconds of scenario pass at once.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Process.h"
#include "support/FileText.h"
#include "support/TempRoot.h"
#include "support/BuildPaths.h"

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

class PresentationE2E : public ::testing::Test {
  protected:
    // Runs the program on `scenario`; its exit status (-1 when it did not end within the guard time).
    int run(const std::string& scenario, std::string* output) {
        const std::string scenarioFile = root.path() + "/scenario.json";
        std::ofstream(scenarioFile) << scenario;
        platform::Process process(build_paths::program("velmora-presentation"), {});
        auto environment = platform::Process::currentEnvironment();
        environment["VELMORA_ROOT"] = root.path();
        environment["VELMORA_SCENARIO"] = scenarioFile;
        environment["VELMORA_VIRTUAL_TIME"] = "1";
        environment["VELMORA_EVENT_LOG"] = recordFile();
        process.setEnvironment(environment);
        process.setStandardInput(platform::Process::Stream::Null);
        process.setStandardOutput(platform::Process::Stream::Pipe);
        process.setStandardError(platform::Process::Stream::Null);
        if (!process.launch()) {
            ADD_FAILURE() << process.error();
            return -1;
        }
        std::thread reader([&] { process.readToEnd(output); });
        auto end = process.waitFor(std::chrono::seconds(60));
        if (!end) {
            process.terminate(9);
            process.waitUntilExit();
        }
        reader.join();
        if (!end) return -1;
        return end->reason == platform::ProcessTermination::Reason::Exit ? end->status : -2;
    }
    std::string recordFile() const { return root.path() + "/record.txt"; }

    TempRoot root;
};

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
        // The click gives exactly this one key, nothing else reaches the HID tap.
        int keys = 0;
        for (const auto& e : record) keys += e.text.rfind("key ", 0) == 0;
        EXPECT_EQ(keys, 2) << readFileText(recordFile());
    }
}

}  // namespace
