#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "AnalyticsSupport.h"
#include "ApplicationBundleSupport.h"
#include "platform/core/Clock.h"
#include "support/BuildPaths.h"
#include "support/FileText.h"
#include "support/TempRoot.h"

using platform::Value;

namespace {

class AnalyticsBridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::RunLoop::main()->resetForTesting();
        installApplicationBundle();
    }
    void TearDown() override {
        platform::RunLoop::main()->resetForTesting();
        removeApplicationBundle();
    }
    static nlohmann::json parsed(const std::string& line) { return nlohmann::json::parse(line, nullptr, false); }

    TempRoot root_;
    ScriptAgent agent_{root_.path() + "/bin"};
};

}  // namespace

TEST_F(AnalyticsBridgeTest, VersionPartsComeFromTheBundle) {
    struct Row {
        const char* version;  // null: no version
        const char *major, *minor, *build;
    } rows[] = {{"1.60", "1", "60", "0"}, {"1.60.92.7", "1", "60", "92"}, {nullptr, "0", "0", "0"}, {"200", "200", "0", "0"}};
    const std::string app = platform::hostPath("/Applications/Velmora Presentation.app");
    for (const auto& row : rows) {
        Value::Dictionary info{{"CFBundleIdentifier", "com.velmora.presenter"}};
        if (row.version) info["CFBundleVersion"] = Value(row.version);
        platform::writePropertyList(app + "/Contents/Info.plist", Value(info));
        platform::Bundle::setMain(platform::Bundle::atPath(app));
        auto bridge = PZAnalytics::initWithBundleInfo();
        const PZAnalyticsEvent expected{{"app", "Velmora Presentation"}, {"major", row.major}, {"minor", row.minor},
                                        {"build", row.build}};
        EXPECT_EQ(bridge->prefixDict(), expected) << (row.version ? row.version : "none");
    }
}

TEST_F(AnalyticsBridgeTest, EventDocumentsCarryElevenTextMembers) {
    auto bridge = PZAnalytics::initWithApplication("App", "1", "2", "3");
    auto doc = parsed(bridge->eventDocument({{"evcat", "app"}, {"evname", "open"}, {"evextra", ""}, {"other", "x"}}));
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc.size(), 11u);
    EXPECT_EQ(doc["evdata"], "");
    EXPECT_EQ(doc["evextra"], "");
    EXPECT_EQ(doc["app"], "App");
    EXPECT_FALSE(doc.contains("other"));
    // Compact: one line, no spaces between members.
    EXPECT_EQ(bridge->eventDocument({{"evcat", "a"}, {"evname", "b"}}).find(' '), std::string::npos);

    EXPECT_FALSE(bridge->addEventWithDictionary({{"evcat", ""}, {"evname", "open"}}));
    EXPECT_FALSE(bridge->addEventWithDictionary({{"evcat", "app"}}));
    bridge->flush();
    EXPECT_FALSE(bridge->isAgentRunning());
    EXPECT_TRUE(agent_.starts().empty());
}

TEST_F(AnalyticsBridgeTest, TheFirstLineStartsTheAgentWithTheQualityAssuranceLog) {
    {
        auto bridge = PZAnalytics::initWithApplication("App", "1", "2", "3");
        ASSERT_TRUE(bridge->addEventWithDictionary({{"evcat", "app"}, {"evname", "open"}}));
        bridge->closeAnalytics();
        ASSERT_TRUE(agent_.waitForLines(2));
    }
    EXPECT_EQ(agent_.starts(), std::vector<std::string>{"start "});

    std::filesystem::create_directories(platform::hostPath("~/Library/Preferences"));
    platform::writePropertyList(platform::hostPath("~/Library/Preferences/com.vorntest.presentation.setting.qa.plist"),
                                Value(Value::Dictionary{{"analyticsLogPath", "~/Logs/qa/agent.log"}}));
    auto bridge = PZAnalytics::initWithApplication("App", "1", "2", "3");
    bridge->shutoff();
    ASSERT_TRUE(agent_.waitForLines(3));
    const std::string log = platform::hostPath("~/Logs/qa/agent.log");
    EXPECT_EQ(agent_.starts().back(), "start --debugout " + log);
    EXPECT_TRUE(std::filesystem::is_directory(platform::hostPath("~/Logs/qa")));
    const auto lines = agent_.lines();
    EXPECT_EQ(parsed(lines[0])["evname"], "open");
    EXPECT_EQ(lines[1], ".EOF");
    EXPECT_EQ(lines[2], ".OFF");
}

TEST_F(AnalyticsBridgeTest, LinesFromTwoThreadsArriveWhole) {
    auto bridge = PZAnalytics::initWithApplication("App", "1", "2", "3");
    auto writer = [&](const char* name) {
        for (int i = 0; i < 100; ++i) bridge->addEventWithDictionary({{"evcat", "t"}, {"evname", name}, {"evdata", std::string(300, 'x')}});
    };
    std::thread a(writer, "a"), b(writer, "b");
    a.join();
    b.join();
    bridge->closeAnalytics();
    ASSERT_TRUE(agent_.waitForLines(201));
    for (const auto& line : agent_.lines()) {
        if (line != ".EOF") {
            EXPECT_TRUE(parsed(line).is_object()) << line;
        }
    }
}

TEST_F(AnalyticsBridgeTest, AnEndedOrKilledAgentIsReplacedByTheNextLine) {
    auto bridge = PZAnalytics::initWithApplication("App", "1", "2", "3");
    int ended = 0;
    bridge->setOnTerminate([&](const std::shared_ptr<PZAnalytics>& b) {
        EXPECT_EQ(b, bridge);
        ++ended;
    });
    bridge->closeAnalytics();
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return ended == 1; }));
    EXPECT_FALSE(bridge->isAgentRunning());

    bridge->addEventWithDictionary({{"evcat", "app"}, {"evname", "one"}});
    bridge->flush();
    const int pid = bridge->agentProcessIdentifier();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return agent_.starts().size() == 2; }));
    ::kill(pid, SIGKILL);
    // Lines written before the end is reported, and after it, each reach a living agent: none is
    // written into the dead one's pipe (which would also raise SIGPIPE here).
    for (int i = 0; i < 20; ++i) bridge->addEventWithDictionary({{"evcat", "app"}, {"evname", "after"}});
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return ended == 2; }));
    bridge->addEventWithDictionary({{"evcat", "app"}, {"evname", "last"}});
    bridge->closeAnalytics();
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return ended >= 3; }));
    const auto lines = agent_.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(parsed(lines[lines.size() - 2])["evname"], "last");
    EXPECT_EQ(lines.back(), ".EOF");
    EXPECT_GE(agent_.starts().size(), 3u);
}

// The real agent killed in the middle of a run: every event accepted once the next agent runs is in
// the agent's event file at the end.
TEST_F(AnalyticsBridgeTest, TheRealAgentKilledMidRunLosesNoEventAcceptedAfterItsReplacement) {
    PZAnalytics::setAgentPathForTesting(build_paths::program("vaclient"));
    ::setenv("VACLIENT_SERVER", "https://127.0.0.1:1", 1);
    auto bridge = PZAnalytics::initWithApplication("Velmora Presentation", "1", "0", "0");
    int ended = 0;
    bridge->setOnTerminate([&](const std::shared_ptr<PZAnalytics>&) { ++ended; });
    bridge->addEventWithDictionary({{"evcat", "test"}, {"evname", "before"}});
    bridge->flush();
    ASSERT_GT(bridge->agentProcessIdentifier(), 0);
    ::kill(bridge->agentProcessIdentifier(), SIGKILL);
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return ended == 1; }));
    for (int i = 0; i < 50; ++i) bridge->addEventWithDictionary({{"evcat", "test"}, {"evname", "after" + std::to_string(i)}});
    bridge->closeAnalytics();
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return ended == 2; }, std::chrono::milliseconds(20000)));
    ::unsetenv("VACLIENT_SERVER");
    const std::string events = readFileText(platform::hostPath("~/Library/Application Support/Velmora/vaclient/vaevents.json"));
    for (int i = 0; i < 50; ++i)
        EXPECT_NE(events.find("\"evname\":\"after" + std::to_string(i) + "\""), std::string::npos) << i;
}

// When the application ends, so do its agents: one that ends with its input is waited for, one that
// does not (here it ignores both its input and SIGTERM) is ended, and no new agent starts.
TEST_F(AnalyticsBridgeTest, EndingTheAgentsLeavesNoneRunning) {
    auto gone = [](int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; };
    {
        auto bridge = PZAnalytics::initWithApplication("App", "1", "2", "3");
        bridge->addEventWithDictionary({{"evcat", "app"}, {"evname", "one"}});
        ASSERT_TRUE(agent_.waitForLines(1));
        const int pid = bridge->agentProcessIdentifier();
        bridge->endAgent(std::chrono::steady_clock::now() + std::chrono::seconds(30));
        EXPECT_TRUE(gone(pid));
        bridge->addEventWithDictionary({{"evcat", "app"}, {"evname", "late"}});
        bridge->flush();
        EXPECT_FALSE(bridge->isAgentRunning());
        EXPECT_EQ(agent_.starts().size(), 1u);
    }
    const std::string stubborn = root_.path() + "/stubborn";
    std::ofstream(stubborn) << "#!/bin/sh\n"
                               "trap '' TERM\n"
                               "echo ready > \"$0.ready\"\n"
                               "exec sleep 1000\n";
    ::chmod(stubborn.c_str(), 0755);
    PZAnalytics::setAgentPathForTesting(stubborn);
    auto bridge = PZAnalytics::initWithApplication("App", "1", "2", "3");
    bridge->launchApp();
    const int pid = bridge->agentProcessIdentifier();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(platform::RunLoop::main()->runUntil([&] { return readFileText(stubborn + ".ready") == "ready\n"; }));
    bridge->endAgent(std::chrono::steady_clock::now(), std::chrono::milliseconds(0));
    EXPECT_TRUE(gone(pid));
}
