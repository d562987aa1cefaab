#pragma once

#include "Actions/ZRActionBases.h"

// Click and open actions: mouse buttons at the pointer, files, folders, applications and web pages.

class ZRClickAction : public ZRStatefulAction {
  public:
    static constexpr std::string_view className = "ZRClickAction";
    static platform::Value defaultAssignmentDataForTask(std::int32_t task);
    static platform::Value defaultAssignmentDataForDirection(const platform::Value& direction);
    // A plain left click (data present, "click" 0) is served by the left-click control 0x50.
    static bool remapOverrideToControlID(std::int32_t* controlId, const platform::Value& data);
    static bool terminateActionRightAwayWhenGesture() { return true; }

    void executeActionKeyPress(const platform::Value& data, ZROrlentaDevice* device, bool pressed,
                               std::int32_t controlId) override;
    // Click types: 0 left, 1 double, 2 triple, 3 right; any other acts as 0.
    void performClick(std::int32_t clickType, bool pressed, std::uint64_t flags);
    std::int32_t eventFlags() const { return eventFlags_; }
    void setEventFlags(std::int32_t flags) { eventFlags_ = flags; }
    std::int32_t clickType() const { return clickType_; }

  private:
    std::int32_t clickType_ = 0;
    std::int32_t eventFlags_ = 0;
};

class ZRAdvancedClickAction : public ZRClickAction {
  public:
    static constexpr std::string_view className = "ZRAdvancedClickAction";
    static platform::Value defaultAssignmentDataForTask(std::int32_t task);
    static platform::Value defaultAssignmentDataForDirection(const platform::Value& direction);
    // As the plain click, and only without modifiers.
    static bool remapOverrideToControlID(std::int32_t* controlId, const platform::Value& data);

    void executeActionKeyPress(const platform::Value& data, ZROrlentaDevice* device, bool pressed,
                               std::int32_t controlId) override;
    const platform::Value& modifiers() const { return modifiers_; }
    void setModifiers(platform::Value modifiers) { modifiers_ = std::move(modifiers); }

  private:
    platform::Value modifiers_;
};

class ZRActionMiddleClick : public ZRStatefulAction {
  public:
    static constexpr std::string_view className = "ZRActionMiddleClick";
    static bool terminateActionRightAwayWhenGesture() { return true; }
    void executeActionKeyPress(const platform::Value& data, ZROrlentaDevice* device, bool pressed,
                               std::int32_t controlId) override;
};

ZR_STATELESS_ACTION(ZRActionRightClick, false)

#define ZR_OPEN_ACTION(Name)                                                                      \
    class Name : public ZRStatelessAction<false> {                                                \
      public:                                                                                     \
        static constexpr std::string_view className = #Name;                                      \
        static platform::Value defaultAssignmentDataForTask(std::int32_t task);                   \
        static void executeAction(const platform::Value& data, ZROrlentaDevice*, std::int32_t);   \
    };
ZR_OPEN_ACTION(ZROpenFileAction)
ZR_OPEN_ACTION(ZROpenFolderAction)
ZR_OPEN_ACTION(ZROpenApplicationAction)
ZR_OPEN_ACTION(ZROpenWebpageAction)
#undef ZR_OPEN_ACTION

// The address the web-page action opens: the text as it stands when it starts with a scheme, else
// with "http://" in front. Empty when there is nothing to open.
std::string webpageAddressForText(const std::string& text);

struct ZRClickActionsInclusion {
    ZRClickActionsInclusion();
};
static ZRClickActionsInclusion kZRClickActionsInclusion;
