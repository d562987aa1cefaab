#pragma once

#include "Actions/ZRActionStubs.h"

// Click and open actions. Their effects are not built yet; the classes answer the protocol as
// registered (kinds, default data, the left-click remap) and log their calls.

ZR_GESTURE_ENDED_ACTION_STUB(ZRActionMiddleClick)
ZR_STATELESS_ACTION_STUB(ZRActionRightClick)

ZR_DEFAULT_DATA_ACTION_STUB(ZROpenFileAction, ZRStatelessActionStub)
ZR_DEFAULT_DATA_ACTION_STUB(ZROpenFolderAction, ZRStatelessActionStub)
ZR_DEFAULT_DATA_ACTION_STUB(ZROpenApplicationAction, ZRStatelessActionStub)
ZR_DEFAULT_DATA_ACTION_STUB(ZROpenWebpageAction, ZRStatelessActionStub)
class ZRClickAction : public ZRStatefulActionStub<ZRClickAction> {
  public:
    static constexpr std::string_view className = "ZRClickAction";
    static platform::Value defaultAssignmentDataForTask(std::int32_t task);
    static platform::Value defaultAssignmentDataForDirection(const platform::Value& direction);
    // A plain left click (data present, "click" 0) is served by the left-click control 0x50.
    static bool remapOverrideToControlID(std::int32_t* controlId, const platform::Value& data);
    static bool terminateActionRightAwayWhenGesture() { return true; }
};

class ZRAdvancedClickAction : public ZRClickAction {
  public:
    static constexpr std::string_view className = "ZRAdvancedClickAction";
    static platform::Value defaultAssignmentDataForTask(std::int32_t task);
    static platform::Value defaultAssignmentDataForDirection(const platform::Value& direction);
    // As the plain click, and only without modifiers.
    static bool remapOverrideToControlID(std::int32_t* controlId, const platform::Value& data);
};

struct ZRClickActionsInclusion {
    ZRClickActionsInclusion();
};
static ZRClickActionsInclusion kZRClickActionsInclusion;
