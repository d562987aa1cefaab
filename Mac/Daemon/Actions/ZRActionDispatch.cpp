#include "Actions/ZRActionDispatch.h"

#include <vector>

#include "Actions/ZRActionRegistry.h"
#include "platform/core/NotificationCenter.h"

ZRActionDispatch::~ZRActionDispatch() = default;

bool ZRActionDispatch::executeAction(std::int32_t task, const platform::Value& data, std::int32_t controlId,
                                     bool allowMultipleStatefulHandler) {
    if (!allowMultipleStatefulHandler && handlers_.size() == 1) {
        const std::int32_t held = handlers_.begin()->second->ctrlID();
        if (held != controlId) {
            platform::NotificationCenter::defaultCenter().post(
                kZRActionRefusedNotification, device_,
                platform::Value(
                    platform::Value::Dictionary{{"controlId", platform::Value(std::int64_t{controlId})},
                                                {"heldControlId", platform::Value(std::int64_t{held})}}));
            return false;
        }
        // The same button pressed again: its stale action ends before the new one starts.
        terminateAction(static_cast<std::uint32_t>(task), controlId);
    }
    const ZRActionClass* cls = ZRActionRegistry::sharedInstance().actionClassForTask(task);
    if (!cls) return false;
    if (cls->isStateLess()) {
        cls->executeAction(data, device_, controlId);
        return true;
    }
    auto handler = cls->create();
    ZRActionProtocol* started = handler.get();
    handlers_[task] = std::move(handler);
    started->executeActionKeyPress(data, device_, true, controlId);
    return true;
}

void ZRActionDispatch::terminateAction(std::uint32_t task, std::int32_t controlId) {
    const auto id = static_cast<std::int32_t>(task);
    auto it = handlers_.find(id);
    if (it != handlers_.end()) {
        if (it->second->ctrlID() != controlId) return;
        // Taken out before the call, so an action that re-enters the dispatch sees a consistent table.
        auto handler = std::move(it->second);
        handlers_.erase(it);
        handler->executeActionKeyPress(platform::Value(), device_, false, 0);
        return;
    }
    std::vector<std::int32_t> matching;
    for (const auto& [heldTask, handler] : handlers_)
        if (handler->ctrlID() == controlId) matching.push_back(heldTask);
    for (std::int32_t heldTask : matching) terminateAction(static_cast<std::uint32_t>(heldTask), controlId);
}

void ZRActionDispatch::releaseAll() {
    auto held = std::move(handlers_);
    handlers_.clear();
    for (auto& [task, handler] : held)
        handler->executeActionKeyPress(platform::Value(), device_, false, handler->ctrlID());
}
