#include <gtest/gtest.h>

#include <thread>

#include "platform/desktop/Desktop.h"
#include "platform/desktop/Scripting.h"
#include "platform/desktop/WindowList.h"

namespace desktop = platform::desktop;
namespace scripting = platform::desktop::scripting;
using platform::Value;

namespace {

class WindowListTest : public ::testing::Test {
  protected:
    void TearDown() override { desktop::resetForTesting(); }
};

TEST_F(WindowListTest, DescriptionsCarryOnlyTheGivenFieldsAndOnScreenOnlyFiltersFrontToBack) {
    desktop::WindowInfo full;
    full.number = 7;
    full.ownerPid = 42;
    full.layer = 3;
    full.bounds = platform::Rect{{10, -20}, 300, 200};
    full.name = "Deck";
    full.alpha = 0.5;
    full.onScreen = true;
    full.sharingState = 1;
    desktop::WindowInfo bare;
    bare.ownerPid = 43;
    desktop::WindowInfo hidden = full;
    hidden.onScreen = false;
    desktop::setWindowList({full, bare, hidden});

    auto all = desktop::copyWindowListInfo(desktop::kCGWindowListOptionAll);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 3u);
    const auto& d = (*all)[0].dictionary();
    EXPECT_EQ(d.size(), 8u);
    EXPECT_EQ(d.at("kCGWindowNumber").integer(), 7);
    EXPECT_EQ(
        d.at("kCGWindowBounds"),
        Value(Value::Dictionary{
            {"X", Value(10.0)}, {"Y", Value(-20.0)}, {"Width", Value(300.0)}, {"Height", Value(200.0)}}));
    EXPECT_EQ((*all)[1].dictionary(), (Value::Dictionary{{"kCGWindowOwnerPID", Value(43)}}));

    auto visible = desktop::copyWindowListInfo(desktop::kCGWindowListOptionOnScreenOnly);
    ASSERT_TRUE(visible);
    ASSERT_EQ(visible->size(), 1u);
    EXPECT_EQ((*visible)[0], (*all)[0]);

    EXPECT_FALSE(desktop::copyWindowListInfo(desktop::kCGWindowListOptionAll, 99))
        << "relative lists are not modelled";
    desktop::setWindowListAvailable(false);
    EXPECT_FALSE(desktop::copyWindowListInfo(desktop::kCGWindowListOptionAll));
    desktop::resetForTesting();
    EXPECT_EQ(desktop::copyWindowListInfo(desktop::kCGWindowListOptionAll)->size(), 0u);
}

TEST_F(WindowListTest, ScriptedApplicationAnswersFromItsModelFailsAndHangsOnRequest) {
    scripting::Model model;
    model.windows = {{.id = 1, .name = "Deck"}, {.id = 2, .name = "Notes", .visible = false}};
    model.documents = {{.name = "Deck", .slideCount = 9, .currentSlide = 4}};
    scripting::setApplication(100, model);
    auto app = scripting::ScriptedApplication::withProcessIdentifier(100);
    EXPECT_TRUE(app->respondsTo("windows"));
    EXPECT_EQ(app->countWindows(), 2u);
    EXPECT_EQ(app->window(1).name, "Notes");
    EXPECT_THROW(app->window(2), scripting::ScriptingError);
    app->startFrom(0, 4);
    EXPECT_TRUE(scripting::application(100)->playing);
    EXPECT_EQ(scripting::application(100)->playingFromSlide, 4);
    EXPECT_THROW(app->startFrom(1, 1), scripting::ScriptingError);

    // Without a model, or not scriptable: no interface.
    EXPECT_FALSE(scripting::ScriptedApplication::withProcessIdentifier(101)->respondsTo("windows"));
    EXPECT_THROW(scripting::ScriptedApplication::withProcessIdentifier(101)->countWindows(),
                 scripting::ScriptingError);
    scripting::setApplication(102, {.scriptable = false});
    EXPECT_FALSE(scripting::ScriptedApplication::withProcessIdentifier(102)->respondsTo("documents"));

    scripting::updateApplication(100, [](scripting::Model& m) { m.fault = scripting::Fault::Fail; });
    EXPECT_THROW(app->countWindows(), scripting::ScriptingError);

    scripting::updateApplication(100, [](scripting::Model& m) { m.fault = scripting::Fault::Hang; });
    bool raised = false;
    std::thread caller([&] {
        try {
            app->documents();
        } catch (const scripting::ScriptingError&) {
            raised = true;
        }
    });
    while (scripting::hungCallCount() == 0) std::this_thread::yield();
    EXPECT_TRUE(app->respondsTo("windows")) << "asking the interface never blocks";
    scripting::releaseHungCalls();
    caller.join();
    EXPECT_TRUE(raised);
    EXPECT_EQ(scripting::hungCallCount(), 0u);
}

}  // namespace
