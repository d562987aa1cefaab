#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "Actions/ZRActionProtocol.h"

// Posted on the process's default centre when a press is refused because another button holds its
// stateful action; user info "controlId" (the refused press) and "heldControlId" (the button holding).
inline constexpr const char* kZRActionRefusedNotification = "ZRActionRefusedNotification";

// Runs a device's tasks through the action registry and holds its stateful handlers from press to
// release. The per-device object owns one and forwards its execute, terminate and disconnect calls.
class ZRActionDispatch {
  public:
    explicit ZRActionDispatch(ZROrlentaDevice* device) : device_(device) {}
    ~ZRActionDispatch();
    ZRActionDispatch(const ZRActionDispatch&) = delete;
    ZRActionDispatch& operator=(const ZRActionDispatch&) = delete;

    // False when refused (another button holds a stateful action) or when no class serves the task.
    bool executeAction(std::int32_t task, const platform::Value& data, std::int32_t controlId,
                       bool allowMultipleStatefulHandler);
    // Release of a button: ends the handler held under the task when it belongs to that control;
    // when none is held under the task, every handler of that control.
    void terminateAction(std::uint32_t task, std::int32_t controlId);
    // Disconnection: each held handler is released once with its own control id, then all are dropped.
    void releaseAll();

    const std::map<std::int32_t, std::unique_ptr<ZRActionProtocol>>& dictTaskIdToStatefulHandler() const {
        return handlers_;
    }

  private:
    ZROrlentaDevice* device_;
    std::map<std::int32_t, std::unique_ptr<ZRActionProtocol>> handlers_;
};
