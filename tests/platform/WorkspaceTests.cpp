#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/core/Bundle.h"
#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/core/Paths.h"
#include "platform/core/PropertyList.h"
#include "platform/desktop/Desktop.h"
#include "platform/desktop/Workspace.h"
#include "support/TempRoot.h"

using platform::Value;
using platform::desktop::RunningApplication;
using platform::desktop::Workspace;

namespace {

class WorkspaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Workspace::shared().resetForTesting();
        const auto app = platform::hostPath("/Applications/Velmora Presentation.app");
        std::filesystem::create_directories(app + "/Contents");
        ASSERT_TRUE(platform::writePropertyList(
            app + "/Contents/Info.plist",
            Value(Value::Dictionary{{"CFBundleIdentifier", Value("com.velmora.presenter")}})));
        platform::Bundle::setMain(platform::Bundle::atPath(app));
    }
    void TearDown() override {
        platform::Bundle::setMain(nullptr);
        Workspace::shared().resetForTesting();
    }
    TempRoot root_;
};

std::vector<std::string> ids(const std::vector<RunningApplication>& apps) {
    std::vector<std::string> out;
    for (const auto& a : apps) out.push_back(a.bundleIdentifier);
    return out;
}

}  // namespace

TEST_F(WorkspaceTest, RunningApplicationsListThisProgramAndTheLaunchedOnes) {
    auto& ws = Workspace::shared();
    auto own = ws.runningApplications();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].processIdentifier, ::getpid());
    EXPECT_EQ(own[0].bundleIdentifier, "com.velmora.presenter");

    const int lite =
        ws.launchApplication({0, "com.velmora.presenterlite", "/Volumes/VornLiteInstaller/x.app", "Lite"});
    ws.launchApplication({4321, "com.velmora.presenter", "", "second copy"});
    EXPECT_EQ(ids(ws.runningApplications()),
              (std::vector<std::string>{"com.velmora.presenter", "com.velmora.presenterlite",
                                        "com.velmora.presenter"}));
    EXPECT_EQ(ws.runningApplicationsWithBundleIdentifier("com.velmora.presenter").size(), 2u);
    EXPECT_EQ(ws.runningApplicationsWithBundleIdentifier("com.velmora.presenterlite")[0].processIdentifier,
              lite);
    EXPECT_TRUE(ws.runningApplicationsWithBundleIdentifier("com.velmora.Onboarding").empty());
}

TEST_F(WorkspaceTest, TerminatedApplicationLeavesTheListWithANotification) {
    auto& ws = Workspace::shared();
    const int pid = ws.launchApplication({0, "com.apple.Keynote", "", "Keynote"});
    std::vector<std::int64_t> terminated;
    ws.notificationCenter().addObserver(
        nullptr, Workspace::kDidTerminateApplicationNotification, nullptr,
        [&](const platform::Notification& n) {
            terminated.push_back(n.userInfo.find("NSApplicationProcessIdentifier")->integer());
        });
    ws.terminateApplication(pid + 1);  // not running: nothing to tell
    ws.terminateApplication(pid);
    EXPECT_EQ(terminated, (std::vector<std::int64_t>{pid}));
    EXPECT_TRUE(ws.runningApplicationsWithBundleIdentifier("com.apple.Keynote").empty());
}

TEST_F(WorkspaceTest, FrontmostApplicationIsTheDesktops) {
    auto& ws = Workspace::shared();
    EXPECT_FALSE(ws.frontmostApplication());
    const int pid = ws.launchApplication({0, "com.velmora.Onboarding", "", "Onboarding"});
    ws.setFrontmostApplication("com.velmora.Onboarding");
    EXPECT_EQ(platform::desktop::frontmostApplicationBundleIdentifier(), "com.velmora.Onboarding");
    ASSERT_TRUE(ws.frontmostApplication());
    EXPECT_EQ(ws.frontmostApplication()->processIdentifier, pid);
    platform::desktop::setFrontmostApplication("com.apple.Safari");  // scripted without a process
    ASSERT_TRUE(ws.frontmostApplication());
    EXPECT_EQ(ws.frontmostApplication()->bundleIdentifier, "com.apple.Safari");
    EXPECT_EQ(ws.frontmostApplication()->processIdentifier, 0);
}

TEST_F(WorkspaceTest, SessionAndPowerEventsArePostedOnTheWorkspaceCentre) {
    auto& ws = Workspace::shared();
    const std::pair<void (Workspace::*)(), const char*> cases[] = {
        {&Workspace::sessionDidBecomeActive, Workspace::kSessionDidBecomeActiveNotification},
        {&Workspace::sessionDidResignActive, Workspace::kSessionDidResignActiveNotification},
        {&Workspace::willSleep, Workspace::kWillSleepNotification},
        {&Workspace::didWake, Workspace::kDidWakeNotification},
    };
    for (const auto& [event, name] : cases) {
        SCOPED_TRACE(name);
        std::vector<std::string> seen;
        auto token = ws.notificationCenter().addObserver(
            nullptr, "", nullptr, [&](const platform::Notification& n) { seen.push_back(n.name); });
        (ws.*event)();
        ws.notificationCenter().removeObserver(token);
        EXPECT_EQ(seen, (std::vector<std::string>{name}));
    }
}

// On a real desktop the addresses go to its opener: one argument each, never through a shell;
// what is not an address is refused, and an opener that fails is logged.
TEST_F(WorkspaceTest, AddressesGoToTheDesktopsOpenerAsOneArgument) {
    platform::desktop::resetForTesting();
    const std::string folder = root_.path() + "/opener";
    std::filesystem::create_directories(folder);
    const std::string opened = folder + "/opened";
    const std::string program = folder + "/open";
    {
        std::ofstream script(program);
        script << "#!/bin/sh\n"
                  "[ \"$1\" = \"https://fails.example/\" ] && exit 3\n"
                  "printf '%s|%s' \"$#\" \"$1\" > \"" << opened << ".part\" && mv \"" << opened << ".part\" \"" << opened
               << "\"\n";
    }
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    std::vector<std::string> lines;
    platform::setLogSink([&](platform::LogLevel, std::string_view line) { lines.emplace_back(line); });
    platform::desktop::setURLOpener(platform::desktop::commandURLOpener(program));
    auto loop = platform::RunLoop::main();
    auto openedText = [&] {
        std::ifstream in(opened);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    struct Case {
        std::string url;
        bool handedOver;
    };
    const Case cases[] = {
        {"https://example.test/a?b=1&c=$(touch x);d 'e'", true},
        {"mailto:support@example.test", true},
        {"-v", false},
        {"", false},
        {"no scheme here", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::filesystem::remove(opened);
        EXPECT_EQ(platform::desktop::workspaceOpenURL(c.url), c.handedOver);
        if (c.handedOver)
            EXPECT_TRUE(loop->runUntil([&] { return openedText() == "1|" + c.url; }, std::chrono::seconds(10)))
                << openedText();
        else
            EXPECT_FALSE(std::filesystem::exists(opened));
    }
    EXPECT_EQ(platform::desktop::workspaceCalls().size(), std::size(cases));
    // The opener ran but could not open it: said in the log.
    EXPECT_TRUE(platform::desktop::workspaceOpenURL("https://fails.example/"));
    auto logged = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(loop->runUntil([&] { return logged("could not open https://fails.example/ (status 3)"); },
                               std::chrono::seconds(10)));
    // A program that cannot start at all is logged at once.
    platform::desktop::setURLOpener(platform::desktop::commandURLOpener(folder + "/missing"));
    EXPECT_FALSE(platform::desktop::workspaceOpenURL("https://example.test/"));
    EXPECT_TRUE(logged("could not open https://example.test/"));
    platform::setLogSink(nullptr);
    platform::desktop::resetForTesting();
}
