#pragma once

#include <cstdint>
#include <string_view>

#include "Actions/ZRActionProtocol.h"

// Bases of the action classes whose behaviour is not built yet: they answer the protocol as their
// registration says (kind, repeat) and only log what they were asked to do.

void logActionNotBuilt(std::string_view className, std::string_view operation, std::int32_t controlId);

template <class Derived>
class ZRStatelessActionStub : public ZRActionProtocol {
  public:
    static bool isStateLess() { return true; }
    static bool canAutoRepeat() { return false; }
    static void executeAction(const platform::Value&, ZROrlentaDevice*, std::int32_t controlId) {
        logActionNotBuilt(Derived::className, "executeAction", controlId);
    }
    void executeActionKeyPress(const platform::Value&, ZROrlentaDevice*, bool, std::int32_t) override {}
};

template <class Derived>
class ZRStatefulActionStub : public ZRActionProtocol {
  public:
    static bool isStateLess() { return false; }
    static bool canAutoRepeat() { return false; }
    static void executeAction(const platform::Value&, ZROrlentaDevice*, std::int32_t) {}
    void executeActionKeyPress(const platform::Value&, ZROrlentaDevice*, bool pressed,
                               std::int32_t controlId) override {
        if (pressed) ctrlID_ = controlId;
        logActionNotBuilt(Derived::className, pressed ? "press" : "release", pressed ? controlId : ctrlID_);
    }
    std::int32_t ctrlID() const override { return ctrlID_; }

  protected:
    std::int32_t ctrlID_ = 0;
};

// Stateless: the class-level execute is the action. Repeating: may run again while its button is held.
// Stateful: a handler per press; the gesture variant ends at once when a gesture starts.
#define ZR_STATELESS_ACTION_STUB(Name)                       \
    class Name : public ZRStatelessActionStub<Name> {        \
      public:                                                \
        static constexpr std::string_view className = #Name; \
    };
#define ZR_REPEATING_ACTION_STUB(Name)                       \
    class Name : public ZRStatelessActionStub<Name> {        \
      public:                                                \
        static constexpr std::string_view className = #Name; \
        static bool canAutoRepeat() { return true; }         \
    };
#define ZR_STATEFUL_ACTION_STUB(Name)                        \
    class Name : public ZRStatefulActionStub<Name> {         \
      public:                                                \
        static constexpr std::string_view className = #Name; \
    };
#define ZR_GESTURE_ENDED_ACTION_STUB(Name)                                 \
    class Name : public ZRStatefulActionStub<Name> {                       \
      public:                                                              \
        static constexpr std::string_view className = #Name;               \
        static bool terminateActionRightAwayWhenGesture() { return true; } \
    };
// An action that also answers its default assignment data (Kind: ZRStatelessActionStub or
// ZRStatefulActionStub).
#define ZR_DEFAULT_DATA_ACTION_STUB(Name, Kind)                                 \
    class Name : public Kind<Name> {                                            \
      public:                                                                   \
        static constexpr std::string_view className = #Name;                    \
        static platform::Value defaultAssignmentDataForTask(std::int32_t task); \
    };
