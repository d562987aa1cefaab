#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "Actions/ZRActionProtocol.h"

// Bases of the built action classes. A stateless class declares its class-level executeAction; a
// stateful one overrides executeActionKeyPress and keeps its control id.

template <bool Repeats = false>
class ZRStatelessAction : public ZRActionProtocol {
  public:
    static bool isStateLess() { return true; }
    static bool canAutoRepeat() { return Repeats; }
    void executeActionKeyPress(const platform::Value&, ZROrlentaDevice*, bool, std::int32_t) override {}
};

class ZRStatefulAction : public ZRActionProtocol {
  public:
    static bool isStateLess() { return false; }
    static bool canAutoRepeat() { return false; }
    static void executeAction(const platform::Value&, ZROrlentaDevice*, std::int32_t) {}
    std::int32_t ctrlID() const override { return ctrlID_; }

  protected:
    std::int32_t ctrlID_ = 0;
};

#define ZR_STATELESS_ACTION(Name, Repeats)                                                          \
    class Name : public ZRStatelessAction<Repeats> {                                                \
      public:                                                                                       \
        static constexpr std::string_view className = #Name;                                        \
        static void executeAction(const platform::Value& data, ZROrlentaDevice* device, std::int32_t controlId); \
    };

// What the actions need from the device layer; it installs these, tests install their own.
struct ZRActionEnvironment {
    // The pressing device's per-model settings dictionary (null when unknown).
    static std::function<platform::Value(ZROrlentaDevice*)>& settingsForDevice();
    // Hold back and let go the device library's run-loop events around blocking scripts.
    static std::function<void()>& suspendDevioRunloopEvents();
    static std::function<void()>& resumeDevioRunloopEvents();
};
