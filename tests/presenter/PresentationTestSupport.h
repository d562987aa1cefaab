#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Presentation/PFPresentationInfo.h"
#include "Presentation/PFPresentationMonitor.h"
#include "Presentation/ScriptingBridgeContext.h"
#include "platform/core/NotificationCenter.h"
#include "platform/desktop/Desktop.h"
#include "platform/desktop/Events.h"
#include "platform/desktop/Scripting.h"
#include "platform/desktop/WindowList.h"
#include "platform/desktop/Workspace.h"
#include "support/TempRoot.h"
#include "support/VirtualClockTest.h"

namespace desktop = platform::desktop;
namespace scripting = platform::desktop::scripting;
using platform::Rect;
using platform::Value;

// One presentation notification as observers see it.
struct Posted {
    std::string name;
    long index = -2;
    std::string application;  // title, or "browser:" and the browser's title
    bool operator==(const Posted&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Posted& p) {
    return os << p.name << "(" << p.index << "," << p.application << ")";
}

inline Rect rect(double x, double y, double w, double h) {
    return Rect{{x, y}, w, h};
}

// Two side-by-side 1920x1080 screens and a document window on the first.
inline const Rect kScreen0 = rect(0, 0, 1920, 1080);
inline const Rect kScreen1 = rect(1920, 0, 1920, 1080);
inline const Rect kDocument = rect(100, 100, 800, 600);

// The simulated desktop with presentation programs, a fresh monitor and a virtual clock. Screens are
// given in screen space (origin bottom left); window bounds in the window-list space.
class PresentationTest : public VirtualClockTest {
  protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        desktop::resetForTesting();
        desktop::Workspace::shared().resetForTesting();
        PFPresentationMonitor::resetForTesting();
        for (const char* name : {kPresentationModeStartedNotification, kPresentationModeEndedNotification,
                                 kPResentationDisplaySwappedNotification})
            tokens_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                this, name, nullptr, [this](const platform::Notification& n) {
                    const auto* info = static_cast<const PFPresentationInfo*>(n.object);
                    std::string app = info->applicationTitle().value_or("");
                    if (info->browserTitle()) app = "browser:" + *info->browserTitle();
                    posted.push_back({n.name, info->indexOfPresentationScreen(), app});
                }));
    }
    void TearDown() override {
        scripting::releaseHungCalls();
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        PFPresentationMonitor::resetForTesting();
        desktop::resetForTesting();
        desktop::Workspace::shared().resetForTesting();
        VirtualClockTest::TearDown();
    }

    PFPresentationMonitor& monitor() { return PFPresentationMonitor::instance(); }

    void setScreens(const std::vector<Rect>& frames) {
        std::vector<desktop::Screen> screens;
        std::uint32_t id = 1;
        for (const auto& f : frames) screens.push_back({id++, f, f, 1.0});
        desktop::setScreens(screens);
    }

    // A running application with the given Info keys (name and short version when not given).
    int launch(const std::string& bundleIdentifier, const std::string& name, Value::Dictionary info = {}) {
        info.emplace("CFBundleName", Value(name));
        info.emplace("CFBundleShortVersionString", Value("1.0"));
        desktop::RunningApplication app;
        app.bundleIdentifier = bundleIdentifier;
        app.bundlePath = "/Applications/" + name + ".app";
        app.localizedName = name;
        app.info = std::move(info);
        return desktop::Workspace::shared().launchApplication(app);
    }
    int launchInFront(const std::string& bundleIdentifier, const std::string& name,
                      Value::Dictionary info = {}) {
        const int pid = launch(bundleIdentifier, name, std::move(info));
        desktop::Workspace::shared().setFrontmostApplication(bundleIdentifier);
        return pid;
    }

    // Runs the main loop, without moving virtual time, until the predicate holds. What the loop and
    // the scanning threads bring about while time stands still is there within milliseconds: the
    // bound only ends a wait for what will not come, and the failure says where the monitor stood.
    ::testing::AssertionResult settle(const std::function<bool()>& predicate) {
        constexpr std::chrono::seconds kBound{5};
        if (platform::RunLoop::main()->runUntil(predicate, kBound)) return ::testing::AssertionSuccess();
        auto& m = monitor();
        return ::testing::AssertionFailure()
               << "still not so after " << kBound.count() << " s of the main loop with time standing still; "
               << "the monitor had "
               << (m.monitoringCycleInProgress() ? "a cycle in progress" : "no cycle in progress") << " and "
               << m.completedCycles() << " completed, " << scripting::hungCallCount()
               << " scripting calls hung";
    }
    void startMonitoring() {
        monitor().startMonitoring();
        ASSERT_TRUE(
            settle([this] { return monitor().slideshowState() != PFPresentationMonitor::kStateUnknown; }));
    }
    // Moves time to the next cycle and lets it complete.
    void runCycle() {
        const auto before = monitor().completedCycles();
        clock_->advance(std::chrono::seconds(1));
        ASSERT_TRUE(settle([&] { return monitor().completedCycles() > before; })) << "cycle did not complete";
    }
    // A cycle whose scriptable program hangs: the scan blocks, its time-out answers.
    void runHungCycle() {
        const auto before = monitor().completedCycles();
        clock_->advance(std::chrono::seconds(1));
        ASSERT_TRUE(settle([] { return scripting::hungCallCount() > 0; })) << "no call hung";
        EXPECT_EQ(monitor().completedCycles(), before);
        clock_->advance(ScriptingBridgeContext::kScanTimeout);
        ASSERT_TRUE(settle([&] { return monitor().completedCycles() > before; })) << "hung cycle did not end";
    }

    std::vector<Posted> takePosted() { return std::exchange(posted, {}); }

    std::vector<Posted> posted;
    TempRoot root_;

  private:
    std::vector<platform::ObserverToken> tokens_;
};

// Window-list entries of the usual kinds.
inline desktop::WindowInfo windowOf(int pid, std::string name, Rect bounds, double alpha = 1.0,
                                    bool onScreen = true, int layer = 0) {
    desktop::WindowInfo w;
    w.ownerPid = pid;
    w.name = std::move(name);
    w.bounds = bounds;
    w.alpha = alpha;
    w.onScreen = onScreen;
    w.layer = layer;
    return w;
}

// The desktop's keyboard events as "<ms> <key> down|up <flags>", time from the first one.
inline std::vector<std::string> postedKeys() {
    std::vector<std::string> out;
    auto log = desktop::eventLog();
    if (log.empty()) return out;
    for (const auto& e : log) {
        if (e.family != desktop::LogFamily::KeyboardEvent) continue;
        char buf[96];
        const long ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(e.time - log.front().time).count());
        std::snprintf(buf, sizeof buf, "%ld %u %s 0x%llX%s", ms, e.event.virtualKey,
                      e.event.type == desktop::EventType::KeyDown ? "down" : "up",
                      static_cast<unsigned long long>(e.event.flags),
                      e.tap == desktop::EventTap::AnnotatedSession ? "" : " (other tap)");
        out.emplace_back(buf);
    }
    return out;
}
