#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/core/Bundle.h"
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
