#pragma once

#include <cstdint>
#include <map>

#include "Actions/ZRActionProtocol.h"

// Task id to action class. Filled while the program loads (RegisterAction), read afterwards on the
// main thread; it takes no lock.
class ZRActionRegistry {
  public:
    static ZRActionRegistry& sharedInstance();

    // A second registration of an id replaces the first.
    void registerActionClass(const ZRActionClass& actionClass, std::int32_t task);
    // Null when no class is registered for the id.
    const ZRActionClass* actionClassForTask(std::int32_t task) const;
    const std::map<std::int32_t, const ZRActionClass*>& classDict() const { return classDict_; }

  private:
    ZRActionRegistry() = default;
    std::map<std::int32_t, const ZRActionClass*> classDict_;
};

// Load-time registrar: every action unit defines one static object per task id it serves.
class RegisterAction {
  public:
    RegisterAction(const ZRActionClass& actionClass, std::int32_t task);
};
