// Usage analytics through the whole program: with the user's consent a scenario's presses, held
// pointer and slide show reach the real agent, which hands them to a local HTTPS collector (its own
// certificate authority given through the agent's setting); without consent no agent runs and its
// folder stays empty.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/core/Paths.h"
#include "platform/core/Process.h"
#include "platform/core/PropertyList.h"
#include "support/BuildPaths.h"
#include "support/FileText.h"
#include "support/HttpsTestServer.h"
#include "support/TempRoot.h"

namespace {

using nlohmann::json;

class AnalyticsE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(root.path() + "/server");
        server = std::make_unique<HttpsTestServer>(root.path() + "/server");
        server->setReplies({{200, "{}"}});
    }
    std::map<std::string, std::string> agentEnvironment() const {
        return {{"VACLIENT_SERVER", server->base()}, {"VACLIENT_CA_BUNDLE", server->caFile()},
                {"VACLIENT_TIME_SCALE", "0.001"}};
    }
    std::string agentFolder() const { return platform::hostPath("~/Library/Application Support/Velmora/vaclient"); }
    // The user's choice in the application's settings, kept beside what its first run stored.
    void consent(bool on) {
        const std::string file = platform::hostPath("~/Library/Preferences/com.velmora.presenter.plist");
        auto stored = platform::readPropertyList(file);
        auto settings = stored && stored->isDictionary() ? stored->dictionary() : platform::Value::Dictionary{};
        settings["kAllowDataCollectionKey"] = platform::Value(on);
        platform::writePropertyList(file, platform::Value(settings));
    }
    int runProgram(const std::string& scenario, std::string* output) {
        const std::string file = root.path() + "/scenario.json";
        std::ofstream(file) << scenario;
        platform::Process process(build_paths::program("velmora-presentation"), {});
        auto environment = platform::Process::currentEnvironment();
        environment["VELMORA_ROOT"] = root.path();
        environment["VELMORA_SCENARIO"] = file;
        environment["VELMORA_VIRTUAL_TIME"] = "1";
        environment["VELMORA_DISPLAY"] = "offscreen";
        for (const auto& [k, v] : agentEnvironment()) environment[k] = v;
        process.setEnvironment(environment);
        process.setStandardInput(platform::Process::Stream::Null);
        process.setStandardOutput(platform::Process::Stream::Pipe);
        process.setStandardError(platform::Process::Stream::Null);
        if (!process.launch()) return -1;
        std::thread reader([&] { process.readToEnd(output); });
        auto end = process.waitFor(std::chrono::seconds(300));
        if (!end) {
            process.terminate(9);
            process.waitUntilExit();
        }
        reader.join();
        return end && end->reason == platform::ProcessTermination::Reason::Exit ? end->status : -1;
    }
    // Runs the agent by itself with `input`, as the program would.
    int runAgent(const std::string& input) {
        platform::Process agent(build_paths::program("vaclient"), {});
        auto environment = platform::Process::currentEnvironment();
        environment["VELMORA_ROOT"] = root.path();
        for (const auto& [k, v] : agentEnvironment()) environment[k] = v;
        agent.setEnvironment(environment);
        agent.setStandardInput(platform::Process::Stream::Pipe);
        agent.setStandardOutput(platform::Process::Stream::Null);
        if (!agent.launch()) return -1;
        agent.writeToStandardInput(input);
        agent.closeStandardInput();
        auto end = agent.waitFor(std::chrono::seconds(30));
        return end ? end->status : -1;
    }
    std::string eventFile() const { return agentFolder() + "/vaevents.json"; }

    TempRoot root;
    std::unique_ptr<HttpsTestServer> server;
};

const char* kScenario = R"({"remotes": [{"model": "Lumenor", "via": "receiver"}],
    "frontmost": {"bundleIdentifier": "com.apple.iWork.Keynote", "name": "Keynote",
                  "slideShow": {"slides": 5, "playing": true}},
    "timeline": [{"at": 3000, "remote": 0, "action": "hold", "button": "pointer", "duration": 1000},
                 {"at": 4500, "remote": 0, "action": "press", "button": "next"},
                 {"at": 4600, "remote": 0, "action": "release", "button": "next"},
                 {"at": 5000, "action": "endSlideShow"}]})";

}  // namespace

TEST_F(AnalyticsE2E, WithConsentTheScenariosEventsReachTheCollector) {
    std::string output;
    // The first run sets the application's settings up; consent is given after it.
    ASSERT_EQ(runProgram(R"({"timeline": []})", &output), 0) << output;
    consent(true);
    output.clear();
    ASSERT_EQ(runProgram(kScenario, &output), 0) << output;
    // The program's agent stores what it got once its input ends.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (readFileText(eventFile()).find("\"evname\":\"close\"") == std::string::npos &&
           std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(readFileText(eventFile()).find("\"evname\":\"close\""), std::string::npos) << output;
    ASSERT_EQ(runAgent(".OFF\n"), 0);
    auto uploads = server->uploads();
    ASSERT_FALSE(uploads.empty());
    std::vector<json> events;
    for (const auto& u : uploads) {
        std::istringstream in(HttpsTestServer::gunzip(u.events));
        for (std::string line; std::getline(in, line);) {
            auto j = json::parse(line, nullptr, false);
            if (j.is_object() && j.contains("evcat")) events.push_back(j);
        }
    }
    auto find = [&](const std::string& cat, const std::string& name) -> const json* {
        for (const auto& e : events)
            if (e["evcat"] == cat && e["evname"] == name) return &e;
        return nullptr;
    };
    std::string all;
    for (const auto& e : events) all += e.dump() + "\n";
    ASSERT_TRUE(find("app", "open")) << all;
    ASSERT_TRUE(find("app", "close")) << all;
    const json* start = find("action", "presentation_start");
    ASSERT_TRUE(start) << all;
    const std::string group = (*start)["evgroup"];
    EXPECT_NE(group, "0");
    const json* screens = find("status", "screen_count");
    ASSERT_TRUE(screens) << all;
    EXPECT_EQ((*screens)["evgroup"], group);
    const json* hold = find("action", "highlight_key_usage");
    ASSERT_TRUE(hold) << all;
    EXPECT_EQ((*hold)["evstatus"], "highlight");
    EXPECT_EQ((*hold)["evgroup"], group);
    EXPECT_NEAR(std::stod((*hold)["evdata"].get<std::string>()), 1.0, 0.2);
    const json* end = find("action", "presentation_end");
    ASSERT_TRUE(end) << all;
    EXPECT_EQ((*end)["evstatus"], "end");
    // Every event of the application carries all its members (the agent adds events of its own).
    for (const auto& e : events) {
        if (e["app"] != "Velmora Presentation") continue;
        for (const char* member : {"evdata", "evdata2", "evstatus", "evgroup", "evextra"})
            EXPECT_TRUE(e.contains(member)) << e.dump();
    }
}

TEST_F(AnalyticsE2E, WithoutConsentNoAgentRunsAndNothingIsWritten) {
    std::string output;
    ASSERT_EQ(runProgram(R"({"timeline": []})", &output), 0) << output;
    consent(false);
    ASSERT_EQ(runProgram(kScenario, &output), 0) << output;
    EXPECT_FALSE(std::filesystem::exists(agentFolder()));
    EXPECT_TRUE(server->uploads().empty());
}
