#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Actions/ZRActionDispatch.h"
#include "Actions/ZRActionRegistry.h"
#include "Actions/ZRClickActions.h"
#include "Actions/ZRSystemActions.h"
#include "PZPresenterActions.h"

using platform::Value;

namespace {

struct Registration {
    std::int32_t task;
    std::string_view className;
    bool stateless;
    bool repeats;
};

// Every registration of the system.
const Registration kTable[] = {
    {-100, "ZRDashboardAction", true, false},
    {1, "ZRVolumeControlUpAction", true, true},
    {2, "ZRVolumeControlDownAction", true, true},
    {3, "ZRMuteAction", true, false},
    {4, "ZRPlayPauseAction", true, false},
    {5, "ZRPreviousNextControlUpAction", true, false},
    {6, "ZRPreviousNextControlDownAction", true, false},
    {45, "ZRLumenorWindowAction", true, false},
    {58, "ZRActionMiddleClick", false, false},
    {59, "ZRBrowserBackAction", true, false},
    {61, "ZRBrowserForwardAction", true, false},
    {67, "ZRShowDesktopAction", true, false},
    {68, "ZRLockScreenAction", true, false},
    {69, "ZROpenFileAction", true, false},
    {70, "ZROpenFolderAction", true, false},
    {71, "ZROpenWebpageAction", true, false},
    {73, "ZRKeystrokeAction", false, false},
    {110, "ZRLaunchPadAction", true, false},
    {111, "ZRBrightnessControlDownAction", true, true},
    {112, "ZRBrightnessControlUpAction", true, true},
    {150, "ZRMissionControlAction", true, false},
    {151, "ZRLaunchPadAction", true, false},
    {152, "ZRActionRightClick", true, false},
    {153, "ZRBrowserBackAction", true, false},
    {154, "ZRInputSourceCycleAction", true, false},
    {158, "ZRAppExposeAction", true, false},
    {159, "ZRSmartZoomAction", true, false},
    {160, "ZRLookupAction", true, false},
    {182, "PZPresenterNextAction", true, false},
    {183, "PZPresenterVignetteAction", false, false},
    {184, "PZPresenterBackAction", true, false},
    {187, "PZPresenterMagnifierAction", false, false},
    {602, "ZRPreviousDesktopAction", true, false},
    {603, "ZRNextDesktopAction", true, false},
    {604, "ZRModifiersAction", false, false},
    {605, "ZRClickAction", false, false},
    {606, "ZRAdvancedClickAction", false, false},
    {607, "ZROpenApplicationAction", true, false},
    {10000, "PZPresenterVolumeControlAction", false, false},
    {10001, "PZPresenterScrollAction", false, false},
    {10002, "PZPresenterPanAction", false, false},
    {10004, "PZPresenterFocusScreenAction", true, false},
    {10005, "PZPresenterFastForwardAction", false, false},
    {10006, "PZPresenterFastBackwardAction", false, false},
    {10007, "PZPresenterCircleHighlight", false, false},
    {10008, "PZPresenterNoAction", false, false},
    {10009, "PZPresenterStartPresentationAction", true, false},
};

constexpr std::int32_t kTestTaskBase = 900000;

}  // namespace

TEST(ActionRegistry, AnswersEveryTaskOfTheTable) {
    auto& registry = ZRActionRegistry::sharedInstance();
    size_t systemEntries = 0;
    for (const auto& [task, cls] : registry.classDict())
        if (task < kTestTaskBase) ++systemEntries;
    EXPECT_EQ(systemEntries, std::size(kTable));
    for (const auto& r : kTable) {
        const ZRActionClass* cls = registry.actionClassForTask(r.task);
        ASSERT_NE(cls, nullptr) << r.task;
        EXPECT_EQ(cls->className, r.className) << r.task;
        EXPECT_EQ(cls->isStateLess(), r.stateless) << r.task;
        EXPECT_EQ(cls->canAutoRepeat(), r.repeats) << r.task;
    }
}

TEST(ActionRegistry, UnregisteredAndSharedIds) {
    auto& registry = ZRActionRegistry::sharedInstance();
    for (std::int32_t task : {56, 10003, 0, -1, 100})
        EXPECT_EQ(registry.actionClassForTask(task), nullptr) << task;
    EXPECT_EQ(registry.actionClassForTask(110), registry.actionClassForTask(151));
    EXPECT_EQ(registry.actionClassForTask(153), registry.actionClassForTask(59));
    EXPECT_EQ(registry.actionClassForTask(-100), &actionClass<ZRDashboardAction>());
}

TEST(ActionRegistry, OptionalAnswers) {
    auto& registry = ZRActionRegistry::sharedInstance();
    struct Case {
        std::int32_t task;
        Value defaults;
    } defaults[] = {
        {69, Value::Dictionary{{"name", "openFile"}, {"path", ""}}},
        {70, Value::Dictionary{{"name", "openFolder"}, {"path", ""}}},
        {607, Value::Dictionary{{"name", "openApplication"}, {"path", ""}}},
        {71, Value::Dictionary{{"name", "openWebpage"}, {"URL", ""}}},
        {73, Value::Dictionary{{"name", "keystroke"}, {"modifiers", Value::Array{}}, {"keystroke", 0}}},
        {604, Value::Dictionary{{"name", "modifiers"}, {"modifiers", Value::Array{}}}},
        {605, Value::Dictionary{{"name", "click"}, {"click", 0}}},
        {606, Value::Dictionary{{"name", "advancedClick"}, {"click", 0}, {"modifiers", Value::Array{}}}},
    };
    for (const auto& c : defaults) {
        auto* cls = registry.actionClassForTask(c.task);
        ASSERT_TRUE(cls && cls->defaultAssignmentDataForTask) << c.task;
        EXPECT_EQ(cls->defaultAssignmentDataForTask(c.task), c.defaults) << c.task;
    }
    EXPECT_EQ(registry.actionClassForTask(3)->defaultAssignmentDataForTask, nullptr);
    EXPECT_EQ(registry.actionClassForTask(69)->defaultAssignmentDataForDirection, nullptr);
    EXPECT_EQ(
        registry.actionClassForTask(606)->defaultAssignmentDataForDirection(Value("up")),
        Value(Value::Dictionary{
            {"name", "advancedClick"}, {"click", 0}, {"modifiers", Value::Array{}}, {"direction", "up"}}));

    std::vector<std::int32_t> gestureEnded;
    for (const auto& [task, cls] : registry.classDict())
        if (task < kTestTaskBase && cls->terminateActionRightAwayWhenGesture &&
            cls->terminateActionRightAwayWhenGesture())
            gestureEnded.push_back(task);
    EXPECT_EQ(gestureEnded,
              (std::vector<std::int32_t>{58, 183, 187, 605, 606, 10000, 10001, 10005, 10006, 10007, 10008}));
}

TEST(ActionRegistry, ClickRemapToLeftClickControl) {
    const Value withModifier = Value::Dictionary{{"click", 0}, {"modifiers", Value::Array{225}}};
    struct Case {
        std::int32_t task;
        Value data;
        bool remapped;
    } cases[] = {
        {605, Value::Dictionary{{"click", 0}}, true},  {605, Value::Dictionary{}, true},
        {605, Value::Dictionary{{"click", 1}}, false}, {605, Value(), false},
        {606, Value::Dictionary{{"click", 0}}, true},  {606, withModifier, false},
        {606, Value::Dictionary{{"click", 3}}, false},
    };
    for (const auto& c : cases) {
        std::int32_t control = 7;
        auto* cls = ZRActionRegistry::sharedInstance().actionClassForTask(c.task);
        EXPECT_EQ(cls->remapOverrideToControlID(&control, c.data), c.remapped) << c.task;
        EXPECT_EQ(control, c.remapped ? 0x50 : 7) << c.task;
    }
}

// Test actions that record what the dispatch asks of them.
namespace {

std::vector<std::string> calls;

class RecordingStateless : public ZRActionProtocol {
  public:
    static constexpr std::string_view className = "RecordingStateless";
    static bool isStateLess() { return true; }
    static bool canAutoRepeat() { return false; }
    static void executeAction(const Value& data, ZROrlentaDevice*, std::int32_t controlId) {
        calls.push_back("stateless " + std::to_string(controlId) + (data.isNull() ? " nil" : " data"));
    }
    void executeActionKeyPress(const Value&, ZROrlentaDevice*, bool, std::int32_t) override {}
};

class RecordingStateful : public ZRActionProtocol {
  public:
    static constexpr std::string_view className = "RecordingStateful";
    static bool isStateLess() { return false; }
    static bool canAutoRepeat() { return false; }
    static void executeAction(const Value&, ZROrlentaDevice*, std::int32_t) {}
    void executeActionKeyPress(const Value& data, ZROrlentaDevice*, bool pressed,
                               std::int32_t controlId) override {
        if (pressed) {
            stored_ = controlId;
            calls.push_back("down " + std::to_string(controlId));
        } else {
            // Ends what the press began from the stored control, whatever the release carries.
            calls.push_back("up " + std::to_string(stored_) + " got " + std::to_string(controlId) +
                            (data.isNull() ? " nil" : " data"));
        }
    }
    std::int32_t ctrlID() const override { return stored_; }

  private:
    std::int32_t stored_ = 0;
};

constexpr std::int32_t kStateless = kTestTaskBase + 1;
constexpr std::int32_t kStateful = kTestTaskBase + 2;
constexpr std::int32_t kStateful2 = kTestTaskBase + 3;
const RegisterAction testRegistrations[] = {
    {actionClass<RecordingStateless>(), kStateless},
    {actionClass<RecordingStateful>(), kStateful},
    {actionClass<RecordingStateful>(), kStateful2},
};

class ActionDispatchTest : public ::testing::Test {
  protected:
    void SetUp() override { calls.clear(); }
    ZRActionDispatch dispatch{nullptr};
};

}  // namespace

TEST_F(ActionDispatchTest, StatelessRunsAtOnceAndHoldsNothing) {
    EXPECT_TRUE(dispatch.executeAction(kStateless, Value(), 0xDA, false));
    EXPECT_TRUE(dispatch.dictTaskIdToStatefulHandler().empty());
    EXPECT_FALSE(dispatch.executeAction(56, Value(), 0x50, false));
    EXPECT_EQ(calls, (std::vector<std::string>{"stateless 218 nil"}));
}

TEST_F(ActionDispatchTest, OtherButtonIsRefusedWhileStatefulHeld) {
    EXPECT_TRUE(dispatch.executeAction(kStateful, Value(), 0xDA, false));
    EXPECT_FALSE(dispatch.executeAction(kStateless, Value(), 0xDC, false));
    EXPECT_FALSE(dispatch.executeAction(kStateful2, Value(), 0xDC, false));
    dispatch.terminateAction(kStateful, 0xDC);  // another control's release leaves it held
    EXPECT_EQ(dispatch.dictTaskIdToStatefulHandler().size(), 1u);
    dispatch.terminateAction(kStateful, 0xDA);
    EXPECT_TRUE(dispatch.executeAction(kStateless, Value(), 0xDC, false));
    EXPECT_EQ(calls, (std::vector<std::string>{"down 218", "up 218 got 0 nil", "stateless 220 nil"}));
}

TEST_F(ActionDispatchTest, SameButtonAgainReleasesTheStaleAction) {
    EXPECT_TRUE(dispatch.executeAction(kStateful, Value(), 0xDA, false));
    EXPECT_TRUE(dispatch.executeAction(kStateful2, Value(), 0xDA, false));
    EXPECT_EQ(dispatch.dictTaskIdToStatefulHandler().size(), 1u);
    EXPECT_EQ(dispatch.dictTaskIdToStatefulHandler().count(kStateful2), 1u);
    EXPECT_EQ(calls, (std::vector<std::string>{"down 218", "up 218 got 0 nil", "down 218"}));
}

TEST_F(ActionDispatchTest, ReleaseByControlWhenTaskHoldsNothing) {
    EXPECT_TRUE(dispatch.executeAction(kStateful, Value(), 0xDA, true));
    EXPECT_TRUE(dispatch.executeAction(kStateful2, Value(), 0xDC, true));
    dispatch.terminateAction(kStateless, 0xDC);
    EXPECT_EQ(dispatch.dictTaskIdToStatefulHandler().count(kStateful), 1u);
    EXPECT_EQ(dispatch.dictTaskIdToStatefulHandler().count(kStateful2), 0u);
    EXPECT_EQ(calls.back(), "up 220 got 0 nil");
}

TEST_F(ActionDispatchTest, DisconnectionReleasesEachHeldActionOnceWithItsControl) {
    EXPECT_TRUE(dispatch.executeAction(kStateful, Value(), 0xDA, true));
    EXPECT_TRUE(dispatch.executeAction(kStateful2, Value(), 0xDC, true));
    dispatch.releaseAll();
    dispatch.releaseAll();
    EXPECT_TRUE(dispatch.dictTaskIdToStatefulHandler().empty());
    EXPECT_EQ(calls,
              (std::vector<std::string>{"down 218", "down 220", "up 218 got 218 nil", "up 220 got 220 nil"}));
}

TEST_F(ActionDispatchTest, StubbedStatefulActionsKeepTheirControl) {
    EXPECT_TRUE(dispatch.executeAction(58, Value(), 0xDA, false));
    EXPECT_EQ(dispatch.dictTaskIdToStatefulHandler().at(58)->ctrlID(), 0xDA);
    dispatch.terminateAction(58, 0xDA);
    EXPECT_TRUE(dispatch.dictTaskIdToStatefulHandler().empty());
}
