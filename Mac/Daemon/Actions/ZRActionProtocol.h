#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/core/Value.h"

class ZROrlentaDevice;

// Instance side of an action: a handler made for one press of a stateful action. It sees the press
// (pressed true) and later the release (pressed false, null data, control id 0 — or its own control id
// when the device went away), and must end what it began from what it stored at the press.
class ZRActionProtocol {
  public:
    virtual ~ZRActionProtocol() = default;
    virtual void executeActionKeyPress(const platform::Value& data, ZROrlentaDevice* device, bool pressed,
                                       std::int32_t controlId) = 0;
    virtual std::int32_t ctrlID() const { return 0; }
};

// Class side of an action: what the registry keeps per task id. An action class T offers
//   static constexpr std::string_view className;
//   static void executeAction(const platform::Value& data, ZROrlentaDevice*, std::int32_t controlId);
//   static bool canAutoRepeat();  static bool isStateLess();
// and may offer
//   static platform::Value defaultAssignmentDataForTask(std::int32_t task);
//   static platform::Value defaultAssignmentDataForDirection(const platform::Value& direction);
//   static bool remapOverrideToControlID(std::int32_t* controlId, const platform::Value& data);
//   static bool terminateActionRightAwayWhenGesture();
// The optional ones are null here when the class does not answer them.
struct ZRActionClass {
    std::string_view className;
    void (*executeAction)(const platform::Value& data, ZROrlentaDevice* device, std::int32_t controlId);
    bool (*canAutoRepeat)();
    bool (*isStateLess)();
    // The plain initializer: a handler with zeroed fields.
    std::unique_ptr<ZRActionProtocol> (*create)();
    platform::Value (*defaultAssignmentDataForTask)(std::int32_t task) = nullptr;
    platform::Value (*defaultAssignmentDataForDirection)(const platform::Value& direction) = nullptr;
    bool (*remapOverrideToControlID)(std::int32_t* controlId, const platform::Value& data) = nullptr;
    bool (*terminateActionRightAwayWhenGesture)() = nullptr;
};

// The one descriptor of an action class (the same object for every registration of the class).
template <class T>
const ZRActionClass& actionClass() {
    static const ZRActionClass cls = [] {
        ZRActionClass c{T::className, &T::executeAction, &T::canAutoRepeat, &T::isStateLess,
                        []() -> std::unique_ptr<ZRActionProtocol> { return std::make_unique<T>(); }};
        if constexpr (requires { T::defaultAssignmentDataForTask(0); })
            c.defaultAssignmentDataForTask = &T::defaultAssignmentDataForTask;
        if constexpr (requires { T::defaultAssignmentDataForDirection(platform::Value()); })
            c.defaultAssignmentDataForDirection = &T::defaultAssignmentDataForDirection;
        if constexpr (requires { T::remapOverrideToControlID(nullptr, platform::Value()); })
            c.remapOverrideToControlID = &T::remapOverrideToControlID;
        if constexpr (requires { T::terminateActionRightAwayWhenGesture(); })
            c.terminateActionRightAwayWhenGesture = &T::terminateActionRightAwayWhenGesture;
        return c;
    }();
    return cls;
}
